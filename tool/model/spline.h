// Bicubic interpolating spline of 2-D values given on the integer lattice of a grid: node (r, c)
// sits at u = c, v = r and the spline passes through its value there. It is the tensor-product
// C2 cubic spline, stored per node as value, d/du, d/dv and d2/dudv and evaluated cell by cell in
// Hermite form. Beyond the outer nodes the border cells' cubics continue (Beyond::Cubic), or the
// spline continues linearly along each axis with its border value and slope (Beyond::Linear; the
// cross term keeps the continuation C1 in the corners).
//
// End conditions per axis: NotAKnot (the two outer cells share one cubic, which reproduces any
// cubic exactly; a 3-node axis gets the parabola through its nodes) or ZeroSlope (first
// derivative 0 at the outer nodes, used where the spline fades out to 0).
#pragma once

#include "base/geometry.h"

#include <Eigen/Core>

#include <vector>

namespace morvex {

enum class SplineEnds { NotAKnot, ZeroSlope };
enum class Beyond { Cubic, Linear };

// Value and first derivatives of a 2-D valued function of (u, v).
struct PointDerivatives {
    Point value;
    Point du;
    Point dv;
};

class GridSpline {
public:
    GridSpline() = default;
    // values: rows x cols, row-major; rows, cols >= 3 for NotAKnot, >= 2 for ZeroSlope.
    GridSpline(const PointGrid &values, SplineEnds ends);

    int rows() const { return rows_; }
    int cols() const { return cols_; }

    Point value(double u, double v, Beyond beyond = Beyond::Cubic) const { return evaluate(u, v, beyond).value; }
    PointDerivatives evaluate(double u, double v, Beyond beyond = Beyond::Cubic) const
    {
        return evaluate(u, v, beyond, beyond);
    }
    // Continued beyond the outer nodes one way along u and another along v.
    PointDerivatives evaluate(double u, double v, Beyond alongU, Beyond alongV) const;

private:
    struct Node {
        Point f, fu, fv, fuv;
    };
    const Node &node(int r, int c) const { return nodes_[static_cast<std::size_t>(r) * cols_ + c]; }

    int rows_ = 0;
    int cols_ = 0;
    std::vector<Node> nodes_;
};

// Slopes of the 1-D C2 cubic spline through y[0..n-1] at unit spacing; exposed for tests.
std::vector<Point> splineSlopes(const std::vector<Point> &y, SplineEnds ends);

// Leave-one-out prediction of node k of a line of n nodes at unit spacing: the polynomial through
// the nearest `points` other nodes (the nearer side first when both are equally near; fewer on
// short lines) evaluated at k. value(k) - sum weight[i] value(k + offset[i]) is the prediction's
// miss; gain = sqrt(1 + sum weight^2) is what it multiplies independent noise of the values by.
struct LineStencil {
    int count = 0;
    int offset[4] = {};
    double weight[4] = {};
    double gain = 1.0;
};
LineStencil lineStencil(int n, int k, int points = 4);

// Penalised least squares on a rows x cols lattice of 2-D values R (a discrete smoothing spline):
//   V = argmin |V - R|^2 + lambda (|D_u^3 V|^2 + |D_v^3 V|^2),
// D^3 the third differences along rows and along columns. Both penalties are diagonal in the
// eigenvectors of the 1-D difference matrices, so V, its residual and the trace of the smoothing
// matrix cost O(rows * cols) per lambda once the values are transformed. lambda = 0 returns R; a
// large lambda leaves a biquadratic function.
class LatticeSmoother {
public:
    // Smallest lambda chooseByGcv tries; below it the smoothing is indistinguishable from none.
    static constexpr double kLeastLambda = 1e-6;

    LatticeSmoother() = default;
    LatticeSmoother(int rows, int cols);

    PointGrid smooth(const PointGrid &values, double lambda) const;

    // Values in the penalties' eigenvectors, for scoring many lambdas at one transform's cost.
    struct Transformed {
        Eigen::MatrixXd x, y;
    };
    Transformed transform(const PointGrid &values) const;
    // values - smooth(values, lambda) from their transform.
    PointGrid misses(const Transformed &values, double lambda) const;

    // The lambda of least generalised cross-validation score n RSS / (n - trace)^2, which
    // estimates the error of predicting a left-out value; 0 when interpolation scores best (clean
    // values). The score needs no estimate of the noise. The values may be residuals of a fit
    // with `fitted` coefficients per component: the trace is then at least that. *score (optional)
    // receives the score, to compare fits.
    double chooseByGcv(const PointGrid &values, double fitted = 0.0, double *score = nullptr) const;
    double chooseByGcv(const Transformed &values, double fitted = 0.0, double *score = nullptr) const;

    // Diagonal of the smoothing matrix, row-major: how much each value pulls its own fit.
    std::vector<double> hatDiagonal(double lambda) const;

    // Trace of the smoothing matrix over the lattice size: 1 interpolates, 9 / (rows * cols)
    // leaves only the biquadratic part.
    double freedom(double lambda) const;

private:
    int rows_ = 0;
    int cols_ = 0;
    Eigen::MatrixXd rowBasis_; // eigenvectors over the rows (rows x rows)
    Eigen::VectorXd rowEigen_;
    Eigen::MatrixXd colBasis_;
    Eigen::VectorXd colEigen_;
};

} // namespace morvex
