// Orders detected dots into the rows and columns of the dot grid.
//
// Grows the lattice from a seed near the middle of the dots: the neighbour of node (i, j) in
// a direction is the dot nearest to the position predicted from the nodes already placed,
// P(i, j+1) ~ 2 P(i, j) - P(i, j-1) where the row goes on, else P(i, j) + the step of a
// neighbouring row or of the node itself, so keystone and lens distortion bend the prediction
// with the grid. Rows are the lattice direction nearer horizontal (the photo is rotated by at
// most 30 degrees), row 0 is the top row and column 0 the left column.
//
// Where the lattice predicts a dot that detection missed, it looks again there (LookAgain, see
// detect.h), and grows on from what it finds, up to the grid's size. When the lattice holds
// more rows or columns than the grid, the block of the grid's size that is complete and fits
// best is the grid: its dots agree with each other in size, contrast and shape and its lattice
// is regular, while the dots around it are missing or of another kind.
#pragma once

#include "base/geometry.h"
#include "detection/detect.h"

#include <string>
#include <vector>

namespace morvex {

struct RecoveredDot {
    int row = 0; // in the grid returned
    int col = 0;
    Point centre;
    MissedBecause cause = MissedBecause::Threshold;
};

struct GridResult {
    PointGrid grid;
    std::vector<Dot> dots;               // row-major, the dot at each place, recovered ones too
    std::vector<int> dotIndex;           // row-major, index into the dots passed in; -1: recovered
    int unused = 0;                      // dots passed in that are not part of the grid (distractors)
    std::vector<RecoveredDot> recovered; // dots that detection missed and looking again found
    GridShape lattice;                   // rows and columns of grid-like dots the grid was chosen from
    bool turned = false;                 // the grid lies across the photo: its rows and columns swapped
};

// The dots ordering placed on the lattice it grew, also when it then fails: what an overlay
// shows of a photo whose grid cannot be made out. Rows and columns count from 0 at the lattice's
// top left; the failure messages count the same places from 1.
struct PlacedDot {
    int row = 0;
    int col = 0;
    Point centre;
    bool recovered = false; // found by looking again
    Dot dot;                // as found (placed dots only): its size, mass and spread
};

struct LatticeSketch {
    std::vector<PlacedDot> placed;
    // The places the failure message names as missing a dot, where the lattice expects it.
    std::vector<PlacedDot> missing;
    GridShape extent; // rows and columns the placed dots span
};

// Throws ToolError(Detection) explaining what was found when the dots do not form exactly a
// grid of `shape`: how many dots against how many expected, the grid's found shape, a row that
// stops early or the position where a dot is missing, or two blocks of the grid's size that fit
// equally well ("ambiguous"). Messages speak of rows and columns; the caller names its options.
// Without lookAgain no dot is looked for again. `sketch`, when given, receives the lattice before
// the grid is cut from it, so it holds what was placed whether or not a grid comes out.
// mayBeTurned: the grid may also lie turned by 90 degrees, its rows and columns swapped (a photo
// turned on its side); the result then has the swapped shape and says so (`turned`). A square
// grid looks the same either way.
GridResult orderGrid(const std::vector<Dot> &dots, GridShape shape, const LookAgain &lookAgain = {},
                     LatticeSketch *sketch = nullptr, bool mayBeTurned = false);

// The recovered dots for a log line, rows and columns counting from 1 as in every message, e.g.
// "3 dots near a change of brightness (row 8 column 1, row 8 column 2, row 8 column 3)"; empty
// when there are none.
std::string recoveredText(const std::vector<RecoveredDot> &recovered);

} // namespace morvex
