// What is left of a display's distortion with its warp loaded, from a photo of the display showing
// its pattern through the warp: each dot's position in the photo (the camera's lens taken out)
// against the ideal similarity, the least-squares similarity taking the display's dot places to the
// dots seen. With a good distortion map loaded the display shows its pattern undistorted, zoomed
// and turned as the mesh's zoom and rotation say, and the camera sees it through a similarity of
// its own: whatever the similarity leaves is the residual distortion. A zoom or rotation alone is
// therefore none; what the photo cannot tell from the camera's own view it does not count.
// Dots the warp moved off the display or cut at its edge (warp_sampling.h) are left out.
#pragma once

#include "base/geometry.h"
#include "mesh/warp_sampling.h"
#include "report/calibration_figures.h"

#include <string>
#include <vector>

namespace morvex {

// The fewest dots measured, in at least 3 rows and 3 columns, that tell a residual from the
// similarity's own freedom (4 of the 2 per dot).
constexpr int kMinResidualDots = 9;

struct ResidualFigures {
    double scale = 0.0;          // photo px per display px, of the similarity
    double rotationDeg = 0.0;    // of the similarity, positive clockwise on the screen
    bool mirrored = false;       // the photo shows the display mirrored
    int measured = 0;            // dots measured: those the display shows whole
    DotStatistic residual;       // |displacement| over the measured dots, display px
    std::vector<DotFigure> dots; // row-major, every dot; displacement only where measured
    std::vector<DiscShown> shown; // row-major: how the display shows each dot
};

// The residual of the dots `shown` marks Whole, whose photo positions `photo` holds (the camera's
// lens taken out); the others' photo positions are not read. Throws ToolError(Internal) for fewer
// than 2 measured dots.
ResidualFigures residualFigures(const PointGrid &display, const PointGrid &photo, const std::vector<DiscShown> &shown);

// Whether the dots shown whole (row-major, a grid of `shape`) are enough to measure by:
// kMinResidualDots in 3 rows and 3 columns.
bool enoughToMeasure(const std::vector<DiscShown> &shown, GridShape shape);

// The dots left out, for people, by why: "2 at the display's edge (row 1, column 1; row 1,
// column 16), 1 moved off it (row 9, column 16)", at most `listed` named of each kind (0: all),
// the rest counted; empty when none is.
std::string leftOutText(const ResidualFigures &figures, std::size_t listed = 0);

} // namespace morvex
