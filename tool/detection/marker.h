// The orientation marker (base/orientation.h) in an ordered grid, and the grid re-indexed into the
// display's order once the photo's orientation is known.
//
// A dot is one of the marker's larger dots when its mass is at least kLargerMass times, and its
// size, mass over peak contrast, at least kLargerSize times what the other dots within two places
// of it have: first their lower median (the marker's four dots are never half of them), then,
// for a dot that stands out so, the plane through those that do not (which follows the dots'
// sizes where lens and keystone change them across the window). Mass (contrast summed over the
// dot) stays with the dot under blur; the size test keeps a dot lit among shadowed neighbours,
// which has more mass but not more size, from counting, and a dot clipped by glare has a larger
// size but less mass. Only dots within one place of where the marker can lie are looked at: the
// middle of the grid, where the dots' size changes least. The marker's dots have 1.69 times the
// area; lens and keystone change neighbouring dots' areas by a few per cent.
#pragma once

#include "base/geometry.h"
#include "base/orientation.h"
#include "detection/grid.h"
#include "image/image.h"

#include <string>
#include <vector>

namespace morvex {

constexpr double kLargerMass = 1.3;
constexpr double kLargerSize = 1.12;

enum class MarkerState {
    None,    // no dot is larger than its neighbours
    Found,   // the larger dots are the marker as the photo shows it in `orientation`
    Partial, // larger dots that are not the whole marker: part of it, or something else
};

struct MarkerReading {
    MarkerState state = MarkerState::None;
    Orientation orientation;         // Found: how the photo shows the display
    std::vector<GridPlace> larger;   // the larger dots, in the grid's order as given
    std::vector<Point> largerAt;     // their centres
};

// The marker in `grid`, ordered as the image shows it (its shape is `display` as seen in one of
// the orientations, see seenShape). Only orientations that give the grid's shape are candidates.
MarkerReading readMarker(const GridResult &grid, GridShape display);

// The centres of the marker's dots and of the dots beside them, measured again (centroid.h) with
// the contrast gradient taken from their grid neighbours, the marker's masses scaled down to the
// others'. Detection takes the gradient from the nearest dots of a like mass, which beside the
// marker are too few or of both kinds. `grid` is as readMarker read it; its centres and dots change.
void recentreAroundMarker(const GrayImage &image, bool darkDots, const MarkerReading &reading, GridResult &grid);

// The centres of the dots `redo` marks measured again (centroid.h) with the contrast gradient
// taken from the masses, each over `massScale`, of the nearest 9 of their grid neighbours within
// `reach` places that `usable` marks (the dot's own among them); each dot's background ring stays
// clear of every `present` neighbour. The masks and scales are row-major over `grid`, whose
// centres and dots change.
void recentreWithNeighbours(const GrayImage &image, bool darkDots, GridResult &grid, const std::vector<char> &redo,
                            const std::vector<char> &present, const std::vector<char> &usable,
                            const std::vector<double> &massScale, int reach);

// "3 larger dots, at (812.3, 604.1), ..." for messages.
std::string largerDotsText(const MarkerReading &reading);

// The grid ordered as the image shows it, re-indexed into the display's order: display dot
// (i, j) is seen's dot at seenPlace(o, display, {i, j}). Recovered dots' places follow.
GridResult reindexed(const GridResult &seen, Orientation o, GridShape display);

// The ratio of the grid's column step to its row step over the middle of the grid (median of the
// local ratios): how wide against how tall its cells look.
double cellProportions(const PointGrid &grid);

} // namespace morvex
