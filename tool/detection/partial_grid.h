// The dot grid of a photo that lacks some of the display's dots: a display showing its pattern
// through a warp, which moves dots near its edges off the display or cuts them there. The lattice
// that orderGrid grows (from the middle, looking again where a dot should be: grid.h) holds the
// dots seen, with holes; it is placed in the display's grid by the orientation marker, which says
// both how the photo shows the display and which display dot the lattice's first one is, or, for
// a plain grid, in the orientation given, where it covers most of the places expected to be seen.
// Once placed, the marker's dots are centred again and every centre is freed of the bend of the
// map across its dot, as for a whole grid (marker.h, projected.h), from the dots expected alone:
// a dot seen where none is expected (cut) is off as a whole dot is not.
#pragma once

#include "base/geometry.h"
#include "base/orientation.h"
#include "detection/detect.h"
#include "detection/grid.h"
#include "detection/marker.h"
#include "image/image.h"

#include <optional>
#include <vector>

namespace morvex {

struct PartialGrid {
    PointGrid grid;              // the display's shape and order; photo px where `present`
    std::vector<Dot> dots;       // row-major, the dot at each present place
    std::vector<char> present;   // row-major: the photo shows this dot
    std::vector<char> recovered; // row-major: found by looking again
    MarkerReading marker;        // as read in the photo's order of the placement chosen
    Orientation orientation;     // how the photo shows the display
    bool fromMarker = false;     // the marker told the orientation, else it was given
    GridShape lattice;           // rows and columns the dots seen span, as the photo shows them
    int unused = 0;              // dots found that are not part of the lattice
};

// The lattice of the photo's dots, holes and all, grown as orderGrid grows it for a grid of
// `display` turned any way. Throws ToolError(Detection) with orderGrid's message when it grows
// none (fewer than 5 dots, no regular grid among them).
LatticeSketch latticeOf(const GrayImage &image, const DetectResult &found, GridShape display);

// How large the lattice's dots look on the display: the photo's px per display px (the median
// area of the lattice's cells against the mean cell of `display`, the dots' places), the dots'
// median radius, and how far from its centre a dot's measurement reaches: its radius and the
// centroid's background ring beyond (centroid.h). Empty when the lattice holds no whole cell.
struct LatticeDots {
    double scale = 0.0;  // photo px per display px
    double radius = 0.0; // display px
    double reach = 0.0;  // display px
};
std::optional<LatticeDots> latticeDots(const LatticeSketch &lattice, const PointGrid &display);

// The lattice placed in the display's grid. `expected` (row-major, the display's order) marks the
// dots the photo should show: for a plain grid, whose lattice may sit at more than one place, the
// place covering most of them is taken; `assumed` is its orientation. Throws
// ToolError(Detection), in the photo's words (rows and columns counted from 1), when the lattice
// spans more rows or columns than the grid, when the larger dots are part of the marker or do not
// form it, or when two places fit a plain grid's lattice equally well.
PartialGrid placeLattice(const GrayImage &image, const DetectResult &found, const LatticeSketch &lattice,
                         GridShape display, const std::vector<char> &expected, Orientation assumed);

} // namespace morvex
