// How the model continues beyond the outer dots (model.h), chosen by evidence: the dots without
// their outer two rings are fitted as the model fits all of them, and each candidate continuation
// predicts the left-out rings. Another continuation replaces the linear one only when it predicts
// clearly better, and still predicts the outer ring from all the other dots no worse; between
// near equals a global model is preferred. On large grids the dots without their outer four
// rings then say how the map goes on beyond the fade: straight, with E's own curvature, or, where
// E's far map predicts worse than the linear continuation's, handing back to that.
#pragma once

#include "base/geometry.h"
#include "model/inside_fit.h"
#include "model/model.h"

#include <vector>

namespace morvex::detail {

struct Evidence {
    Outside outside = Outside::Linear;
    int degree = 0;
    double score = 0.0;
    int rings = 0;
    bool cornerCubics = false; // NearField::cornerCubics
    // Beyond the fade: 1 straight on, 0 E's own curvature, -1 not tested (too few dots).
    int straight = -1;
    bool handBack = false; // straight on, handing back to the linear continuation (NearField)
};

// The continuation the options force, or the evidence's. fit: the inside map of all the dots;
// index and photo: the dots in index and photo coordinates, rows x cols of them.
Evidence chooseContinuation(const ModelOptions &options, const InsideFit &fit, const std::vector<Point> &index,
                            const std::vector<Point> &photo, int rows, int cols);

} // namespace morvex::detail
