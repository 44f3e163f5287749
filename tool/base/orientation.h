// How a photo shows the display's dot grid: turned by quarter turns and perhaps mirrored, and the
// orientation marker in the pattern that tells which.
//
// Orientation: the photo shows the display, first mirrored left to right when `mirrored` (a
// display seen through an odd number of mirrors), then turned clockwise by `turn` degrees, 0, 90,
// 180 or 270 (a camera on its side or upside down); a few degrees more or less are the camera's
// own tilt, which detection and the fit take as they come. The grid is ordered in the photo as it
// appears there: row 0 at the top, column 0 on the left, rows the lattice direction nearer the
// horizontal. seenPlace says where display dot (row, column) is in that order; applying it is a
// re-indexing of the ordered grid, which leaves every dot centre as it was measured.
//
// The marker: four dots of the grid drawn kMarkerRadiusFactor times as large (1.69 times the
// area), in an arrangement that no turn or mirroring maps onto itself. With the grid's middle dot
// M at row (R - 1) / 2 and column (C - 1) / 2, rounded down: M, the dots left and right of it,
// and the dot above the left one:
//
//     o  .  .
//     o  o  o      (row (R-1)/2 - 1 and row (R-1)/2, columns (C-1)/2 - 1 to (C-1)/2 + 1)
//
// It fits every grid of 3 x 3 dots or more, and keeps to the middle, where the dots' size in a
// photo is the typical one. docs/calibration.md shows it.
#pragma once

#include "base/geometry.h"

#include <array>
#include <string>
#include <vector>

namespace morvex {

struct GridPlace {
    int row = 0;
    int col = 0;

    bool operator==(const GridPlace &other) const { return row == other.row && col == other.col; }
    bool operator!=(const GridPlace &other) const { return !(*this == other); }
    bool operator<(const GridPlace &other) const { return row != other.row ? row < other.row : col < other.col; }
};

struct Orientation {
    int turn = 0; // degrees clockwise in the photo: 0, 90, 180 or 270
    bool mirrored = false;

    bool upright() const { return turn == 0 && !mirrored; }
    bool operator==(const Orientation &other) const { return turn == other.turn && mirrored == other.mirrored; }
    bool operator!=(const Orientation &other) const { return !(*this == other); }
};

// The eight orientations, upright first.
std::array<Orientation, 8> allOrientations();

// The shape a display grid of `display` has in the photo: rows and columns swap at 90 and 270.
GridShape seenShape(Orientation o, GridShape display);

// Where the display's dot `place` of a grid of `display` lies in the photo's order.
GridPlace seenPlace(Orientation o, GridShape display, GridPlace place);

// "upright", "turned 90 deg", "mirrored", "turned 180 deg and mirrored".
std::string orientationText(Orientation o);

// Marker dots against the others: radius factor, and so area factor.
constexpr double kMarkerRadiusFactor = 1.3;
constexpr double kMarkerAreaFactor = kMarkerRadiusFactor * kMarkerRadiusFactor;

// The marker's dots in a grid of `shape` (at least 3 x 3), in the display's order.
std::vector<GridPlace> markerPlaces(GridShape shape);

bool isMarkerPlace(GridShape shape, GridPlace place);

} // namespace morvex
