// f, the map from display pixels to photo pixels measured by the dot grid: f(P(i,j)) = C(i,j).
//
// A display point p goes to index coordinates u = A^-1(p - o) (the affine fit of P, see fits.h),
// and f(p) = G(u) + S(u): G the global least-squares model of C over u, S a bicubic spline of the
// residuals C - G that interpolates every dot exactly and fades to 0 over `fadeCells` pitches
// outside the grid (its padding nodes continue the border slope, tapered linearly to 0, with
// zero value and slope at the padding's edge). Inside the grid f follows the dots exactly;
// outside it hands over smoothly to G, whose coefficients average the centre noise of all dots
// instead of magnifying the outermost ones.
//
// Continuation::EndPieces and ::Linear replace G + S by a plain interpolating spline of C that
// beyond the outer dots continues its border cubics, or its border value and slope; they are
// kept to measure the global model against (benchmarks, tests), not for meshes.
#pragma once

#include "fits.h"
#include "geometry.h"
#include "spline.h"

#include <Eigen/Core>

namespace morvex {

enum class Continuation { Global, EndPieces, Linear };

struct ModelOptions {
    Continuation continuation = Continuation::Global;
    GlobalModelOptions global;
    int fadeCells = 2; // pitches beyond the outer dots over which S fades to 0
};

class DistortionModel {
public:
    // display and photo: the same rows x cols dots (rows, cols >= 3). Throws ToolError(Detection)
    // when the display dots are not a regular grid (fitRegularGrid).
    DistortionModel(const PointGrid &display, const PointGrid &photo, const ModelOptions &options = {});

    Point operator()(Point display) const { return evaluate(display, nullptr); }
    // f(display); jacobian (optional) is d(photo)/d(display).
    Point evaluate(Point display, Eigen::Matrix2d *jacobian) const;

    // The display point x with f(x) = photo, by damped Newton iterations from start; throws
    // ToolError(Detection) when they do not converge or end where f folds over (its Jacobian
    // changes orientation), naming the point.
    Point inverse(Point photo, Point start) const;

    // True when f keeps the orientation it has at the grid centre at this display point, i.e.
    // f does not fold over there.
    bool keepsOrientation(Point display) const;

    const GridAffine &displayGrid() const { return grid_; }
    const GlobalModel &globalModel() const { return global_; }
    // Largest |f(P) - C| over the dots after fitting, photo px (rounding level).
    double dotMismatchPx() const { return dotMismatchPx_; }

private:
    Point evaluateIndex(Point index, Eigen::Matrix2d *jacobian) const;

    ModelOptions options_;
    GridAffine grid_;
    GlobalModel global_;
    GridSpline spline_; // of residuals (padded by fadeCells) or, for the comparisons, of C
    int rows_ = 0;
    int cols_ = 0;
    double orientation_ = 1.0;
    double dotMismatchPx_ = 0.0;
};

} // namespace morvex
