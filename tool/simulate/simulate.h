// Photos with known truth: a display's dots seen through a synthetic camera, and where each dot
// centre lands in the photo. What the simulate command writes, and the benchmark's scene.
#pragma once

#include "base/geometry.h"
#include "simulate/render.h"

#include <string>
#include <vector>

namespace morvex {

// The display's dot centres: dot (i, j) of the pattern at (i, j).
PointGrid patternDots(const DotPattern &pattern);

// The photo position of each display point: camera.toPhoto. Throws ToolError(Internal) for a
// point the camera does not see (beyond the fold of a strong pincushion).
PointGrid photoPositions(const PointGrid &display, const SyntheticCamera &camera);

// A header line "row,col,x,y", then one line per point, row by row, with `decimals` decimals:
// what detect writes.
std::string dotsCsv(const PointGrid &grid, int decimals);

// generate's options that describe the pattern's display in automatic mode, values attached:
// "-w1920", "-h1088", "--ncol=60", ... "--act_vstart=16". The spacing and the first dot are
// whole numbers of pixels there, as the pattern command makes them.
std::vector<std::string> automaticModeOptions(const DotPattern &pattern);

} // namespace morvex
