// placeholder, filled in by the grid stage
