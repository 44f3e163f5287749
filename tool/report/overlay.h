// The detection overlay: the photo, dimmed, with every dot found marked at its centre, the grid's
// rows and columns joined by lines and numbered from 1 at the top left (as the messages count
// them), and the dots that need a look in their own colours: found only by looking again,
// flagged by the fit, or found but not part of the grid. Every dot the log or an error message
// names is ringed in its colour, and every place a message names as missing a dot is ringed in
// white. On a failed detection it shows what was placed and says why the grid was not made out.
#pragma once

#include "base/geometry.h"
#include "detection/detect.h"
#include "image/image.h"
#include "image/raster.h"

#include <string>
#include <vector>

namespace morvex {

enum class DotMark { Grid, Recovered, Flagged };

struct OverlayDot {
    int row = 0; // counting from 0 at the top left; drawn counting from 1
    int col = 0;
    Point centre; // photo px
    DotMark mark = DotMark::Grid;
    bool named = false; // named by the log or an error message: ringed (as recovered and flagged dots always are)
};

struct Overlay {
    std::vector<OverlayDot> placed; // on the grid, or on the lattice when ordering failed
    std::vector<OverlayDot> missing; // places a message names as missing a dot, where one was expected
    std::vector<Dot> others;        // found by detection, not placed
    std::vector<std::string> lines; // the banner at the top: the outcome, a failure's message
    bool failed = false;
};

// Colours of the marks, also named in the legend drawn into the picture.
constexpr Colour kGridColour{60, 220, 80};
constexpr Colour kRecoveredColour{255, 160, 0};
constexpr Colour kFlaggedColour{255, 60, 220};
constexpr Colour kOtherColour{240, 40, 40};
constexpr Colour kLineColour{0, 190, 255};
constexpr Colour kMissingColour{255, 255, 255};

// Whether a placed dot is drawn ringed.
inline bool ringed(const OverlayDot &dot) { return dot.named || dot.mark != DotMark::Grid; }

// Small photos are drawn enlarged (at most 4 times) so that the numbers can be read.
int overlayZoom(const GrayImage &photo);

RgbImage drawOverlay(const GrayImage &photo, const Overlay &overlay);

} // namespace morvex
