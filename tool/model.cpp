// placeholder, filled in by the model stage
