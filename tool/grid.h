// Orders detected dots into the rows and columns of the dot grid.
//
// Grows the lattice from a seed near the middle of the dots: the neighbour of node (i, j) in
// a direction is the dot nearest to the position predicted from the nodes already placed,
// P(i, j+1) ~ 2 P(i, j) - P(i, j-1) where the row goes on, else P(i, j) + the step of a
// neighbouring row or of the node itself, so keystone and lens distortion bend the prediction
// with the grid. Rows are the lattice direction nearer horizontal (the photo is rotated by at
// most 30 degrees), row 0 is the top row and column 0 the left column.
#pragma once

#include "detect.h"
#include "geometry.h"

#include <vector>

namespace morvex {

struct GridResult {
    PointGrid grid;
    std::vector<int> dotIndex; // row-major, index into the dots passed in
    int unused = 0;            // dots that are not part of the grid (distractors)
};

// Throws ToolError(Detection) explaining what was found when the dots do not form exactly a
// grid of `shape`: how many dots against how many expected, the grid's found shape, a row that
// stops early or the position where a dot is missing.
GridResult orderGrid(const std::vector<Dot> &dots, GridShape shape);

} // namespace morvex
