// placeholder, filled in by the detect stage
