// placeholder, filled in by the render stage
