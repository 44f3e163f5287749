// The inside map of one grid of dots (model.h): S, the not-a-knot spline through the dots'
// photo positions smoothed towards a global model G by penalised least squares, lambda by
// generalised cross-validation and G's degree by leave-one-out cross-validation. With clean dots
// lambda is 0 and S is the plain interpolating spline. Index coordinates: (column, row).
#pragma once

#include "base/geometry.h"
#include "model/fits.h"
#include "model/model.h"
#include "model/spline.h"

#include <vector>

namespace morvex::detail {

// The not-a-knot spline over the dots' lattice that meets each target at the dot's own
// (fractional) index, continued linearly beyond the outer nodes as the model uses it. Dots of a reference image may sit a fraction of a pixel off the lattice;
// the node values are then corrected a few times (each shrinks the mismatch by about the dots'
// offset in pitches). Dots exactly on the lattice are met at once.
GridSpline fitSpline(const std::vector<Point> &index, const std::vector<Point> &target, int rows, int cols,
                     double *mismatch);

// How the dots' values are smoothed: towards the global model of this degree, with this lambda
// of the lattice smoother (kSmoothingByGcv or a degree of 0: to be chosen), less where the dots
// show it: level l at a dot smooths it with lambda / 4^l, a fractional level blends the two fits
// on either side. levels: one per dot, row-major; empty: chosen from the dots.
struct Smoothing {
    int degree = 0;
    double lambda = kSmoothingByGcv;
    std::vector<double> levels;

    // The same smoothing for a grid of other dots: its levels chosen from them.
    Smoothing forOtherDots() const { return {degree, lambda, {}}; }
};

// The inside map of one grid: S, the not-a-knot spline through the dots' values smoothed
// towards a global model G. With clean dots lambda is 0 and S is the plain interpolating spline.
struct InsideFit {
    GlobalFamily family;
    Smoothing smoothing;
    GlobalModel global; // G, the smoothing target
    GridSpline spline;
    std::vector<Point> moved; // what the smoothing moved each dot by
    double freedom = 1.0;
    double mismatch = 0.0;

    // index: the dots' coordinates on the spline's lattice; photo: in the family's order.
    InsideFit(GlobalFamily fits, const std::vector<Point> &index, const std::vector<Point> &photo, int rows, int cols,
              Smoothing wanted);
};

} // namespace morvex::detail
