// The dot check: each dot's residual against a smooth fit of its neighbours, in display px, and
// the verdict on dots that stand out. It must tell damage (a dot that stands out of its
// neighbourhood in a way no lens makes) from a lens's curvature (a smooth pattern across many
// dots, however strong). The steps (dot_check.cpp):
//   stencils:    a dot's offset from a global model is predicted by a least-squares polynomial
//                surface through the other dots of a window around it (shifted inwards at the
//                border): a quartic through 7 x 7 dots, a cubic through 5 x 5 on grids under 10
//                dots along an axis, a quadratic where a cubic has too few; the prediction is a
//                fixed weighted sum of those dots;
//   global fit:  the offsets are taken from the global model of the degree the surfaces
//                follow best, the worst dots not voting;
//   judging:     each dot's miss in display px, the centre noise from the misses, each dot's
//                warning level;
//   culprits:    near each dot found wanting, the dot whose displacement alone explains the
//                misses around it best (its signature: its own miss and its share in its
//                neighbours' surfaces and in the global fit) is the one that moved;
//   second pass: the culprits are left out of their neighbours' surfaces, and the global fit
//                holds them where their neighbours put them through that same fit; all dots are
//                judged again, so a damaged dot shows its whole displacement while its
//                neighbours do not;
//   verdict:     corners and isolated dots marked, the typical residual, the worst, the suspects.
#pragma once

#include "base/geometry.h"
#include "model/model.h"

#include <string>
#include <vector>

namespace morvex {

struct DotResidual {
    int row = 0; // counting from 1 at the top left
    int col = 0;
    Point photo;          // the dot's centre in the photo
    double displayPx = 0; // its residual, display px
    double levelPx = 0;   // the warning level for this dot, display px
    // No neighbour is off by more than half as much: damage (a cover, a speck) rather than a
    // lens bending faster than the grid samples it.
    bool isolated = false;
    // A grid corner: its neighbours can only extrapolate it, so it is never refused.
    bool corner = false;
};

struct DotCheck {
    int judged = 0;             // dots with enough neighbours to be judged
    double centreNoisePx = 0.0; // centre noise per axis estimated from the residuals, display px
    double rmsPx = 0.0;         // residuals over all dots, display px
    double typicalPx = 0.0;     // their median
    DotResidual worst; // row 0 when no dot is judged
    std::vector<DotResidual> suspects; // above their warning level, worst first
    // The refusal level applies to isolated dots only; see DotResidual::isolated.
};

// The warning level of a dot is kDotWarningSigmas times the noise its residual carries (the
// estimated centre noise times the prediction's noise gain), and at least kDotWarningPx.
constexpr double kDotWarningSigmas = 6.0;
constexpr double kDotWarningPx = 0.1;

// display and photo: the dots the model was fitted to. A dot with fewer than 12 neighbours in its
// window (every dot of a 3 x 3 or 3 x 4 grid) cannot be judged: its residual is 0.
DotCheck checkDots(const DistortionModel &model, const PointGrid &display, const PointGrid &photo);

// Throws ToolError(Detection) naming the worst isolated dot above maxDotErrorPx (display px),
// its position and residual and what may cause it; a grid corner, which its neighbours can
// only extrapolate, is left to the warnings.
void refuseDamagedDots(const DotCheck &check, double maxDotErrorPx);

// The centre noise per axis of one photo's dots on their own, photo px: the dot check's estimate
// through the model fitted to them alone, taken to the photo by the similarity's magnification;
// 0 when the grid is too small to judge its dots. Nothing is refused: for comparing photos.
double photoCentreNoisePx(const PointGrid &display, const PointGrid &photo);

// "the dot in row R, column C (counting from 1 at the top left), at photo point (x, y), lies
// D display px from where its neighbours place it"
std::string describeDot(const DotResidual &dot);
extern const char *const kDotDamageCauses;

} // namespace morvex
