// placeholder, filled in by the image stage
