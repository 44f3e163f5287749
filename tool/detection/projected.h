// The centre of a dot seen in perspective. The centroid of a round dot's image is the centre of
// the ellipse the camera sees, not the image of the dot's centre: across a dot of radius r the
// map f from the display to the photo bends, and the area centroid lies off f(centre) by
//   J M g + 1/2 sum_ab M_ab d_a d_b f,
// J the map's Jacobian at the centre, g the gradient of ln |det J| (the part of the dot nearer
// the camera looks larger and weighs more), M the dot's second moments on the display (r^2/4 I
// for a disc). To second order in r this holds for any smooth f, lens distortion included; with
// strong keystone and large dots it reaches a few tenths of a px.
//
// The first term the centroid already removes: its weights are divided by the gradient of the
// neighbouring dots' masses (centroid.h), which is that of their areas, det J, times that of
// their contrast. What is left is the bend, o = 1/2 sum_ab M_ab d_a d_b f, taken out here once
// the grid is ordered: f near each dot is the quadratic through the centres of the 3 x 3 dots
// around it, in lattice coordinates (at the grid's border the block one place in, its second
// derivatives carried on to the dot by their change from the block further in: keystone bends
// the map most at the near border), and M comes from
// the dot's measured spread S in the photo, M = J^-1 S J^-T, so that neither the dot's size nor
// the display's spacing need be known; the blur's part of S (centroid.h: blurVariance) is taken
// out of it first.
#pragma once

#include "base/geometry.h"
#include "detection/detect.h"

#include <vector>

namespace morvex {

// Moves each centre of `grid` by -o (the second term above). dots: row-major, the dot at each place with its spread
// (grid.h's GridResult::dots). A grid under 3 x 3 dots, or a dot without a spread, is left as
// it is. With `present` (row-major) only the places it marks hold dots: each is corrected through
// a 3 x 3 block of present dots around it, the one nearest to centred on it, and left as it is
// where it has none.
void correctProjectedCircles(PointGrid &grid, const std::vector<Dot> &dots, const std::vector<char> *present = nullptr);

} // namespace morvex
