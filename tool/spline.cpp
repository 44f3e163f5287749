#include "spline.h"

#include "errors.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace morvex {

namespace {

// Thomas algorithm for a tridiagonal system; the systems here are diagonally dominant apart
// from the not-a-knot end rows, which stay safe because their neighbours are.
std::vector<Point> solveTridiagonal(std::vector<double> sub, std::vector<double> diag, std::vector<double> super,
                                    std::vector<Point> rhs)
{
    const std::size_t n = diag.size();
    for (std::size_t i = 1; i < n; ++i) {
        const double w = sub[i] / diag[i - 1];
        diag[i] -= w * super[i - 1];
        rhs[i] = rhs[i] - w * rhs[i - 1];
    }
    std::vector<Point> x(n);
    x[n - 1] = (1.0 / diag[n - 1]) * rhs[n - 1];
    for (std::size_t i = n - 1; i-- > 0;)
        x[i] = (1.0 / diag[i]) * (rhs[i] - super[i] * x[i + 1]);
    return x;
}

// Cubic Hermite basis on [0, 1] (value weights h0, h1 for the ends' values, d0, d1 for their
// slopes) and its derivative; s may lie outside [0, 1] to continue the cell's cubic.
struct HermiteBasis {
    double h0, h1, d0, d1;    // weights
    double h0s, h1s, d0s, d1s; // their derivatives in s
};

HermiteBasis hermite(double s)
{
    const double s2 = s * s;
    const double s3 = s2 * s;
    return {2 * s3 - 3 * s2 + 1, -2 * s3 + 3 * s2, s3 - 2 * s2 + s, s3 - s2,
            6 * s2 - 6 * s,      -6 * s2 + 6 * s,  3 * s2 - 4 * s + 1, 3 * s2 - 2 * s};
}

} // namespace

std::vector<Point> splineSlopes(const std::vector<Point> &y, SplineEnds ends)
{
    const std::size_t n = y.size();
    if (n < 2)
        return std::vector<Point>(n);
    if (ends == SplineEnds::NotAKnot && n == 2)
        return {y[1] - y[0], y[1] - y[0]};
    if (ends == SplineEnds::NotAKnot && n == 3) // one parabola through all three
        return {0.5 * (-3.0 * y[0] + 4.0 * y[1] - y[2]), 0.5 * (y[2] - y[0]), 0.5 * (y[0] - 4.0 * y[1] + 3.0 * y[2])};

    std::vector<double> sub(n, 1.0), diag(n, 4.0), super(n, 1.0);
    std::vector<Point> rhs(n);
    for (std::size_t k = 1; k + 1 < n; ++k)
        rhs[k] = 3.0 * (y[k + 1] - y[k - 1]);
    if (ends == SplineEnds::ZeroSlope) {
        diag[0] = diag[n - 1] = 1.0;
        super[0] = sub[n - 1] = 0.0;
        // rhs[0] and rhs[n-1] stay 0
    } else {
        // Third derivative continuous at the second and last-but-one node, folded with the
        // neighbouring row to keep the system tridiagonal.
        diag[0] = 1.0;
        super[0] = 2.0;
        rhs[0] = 0.5 * (-5.0 * y[0] + 4.0 * y[1] + y[2]);
        sub[n - 1] = 2.0;
        diag[n - 1] = 1.0;
        rhs[n - 1] = 0.5 * (5.0 * y[n - 1] - 4.0 * y[n - 2] - y[n - 3]);
    }
    return solveTridiagonal(std::move(sub), std::move(diag), std::move(super), std::move(rhs));
}

GridSpline::GridSpline(const PointGrid &values, SplineEnds ends)
    : rows_(values.rows), cols_(values.cols), nodes_(values.points.size())
{
    const int minimum = ends == SplineEnds::NotAKnot ? 3 : 2;
    if (rows_ < minimum || cols_ < minimum || values.points.size() != static_cast<std::size_t>(rows_) * cols_)
        throw ToolError(ExitCode::Internal, "spline needs a full grid of at least " + std::to_string(minimum) + " x " +
                                                std::to_string(minimum) + " values");

    auto at = [this](int r, int c) -> Node & { return nodes_[static_cast<std::size_t>(r) * cols_ + c]; };
    std::vector<Point> line;
    for (int r = 0; r < rows_; ++r) {
        line.assign(values.points.begin() + static_cast<std::ptrdiff_t>(r) * cols_,
                    values.points.begin() + static_cast<std::ptrdiff_t>(r + 1) * cols_);
        const std::vector<Point> slopes = splineSlopes(line, ends);
        for (int c = 0; c < cols_; ++c) {
            at(r, c).f = line[c];
            at(r, c).fu = slopes[c];
        }
    }
    std::vector<Point> lineU(rows_);
    line.resize(rows_);
    for (int c = 0; c < cols_; ++c) {
        for (int r = 0; r < rows_; ++r) {
            line[r] = at(r, c).f;
            lineU[r] = at(r, c).fu;
        }
        const std::vector<Point> fv = splineSlopes(line, ends);
        const std::vector<Point> fuv = splineSlopes(lineU, ends);
        for (int r = 0; r < rows_; ++r) {
            at(r, c).fv = fv[r];
            at(r, c).fuv = fuv[r];
        }
    }
}

PointDerivatives GridSpline::evaluate(double u, double v) const
{
    const int c = std::clamp(static_cast<int>(std::floor(u)), 0, cols_ - 2);
    const int r = std::clamp(static_cast<int>(std::floor(v)), 0, rows_ - 2);
    const HermiteBasis bu = hermite(u - c);
    const HermiteBasis bv = hermite(v - r);

    // Per corner: weight of value, u-slope, v-slope, cross term; and their u and v derivatives.
    const double hu[2] = {bu.h0, bu.h1}, du[2] = {bu.d0, bu.d1}, hus[2] = {bu.h0s, bu.h1s}, dus[2] = {bu.d0s, bu.d1s};
    const double hv[2] = {bv.h0, bv.h1}, dv[2] = {bv.d0, bv.d1}, hvs[2] = {bv.h0s, bv.h1s}, dvs[2] = {bv.d0s, bv.d1s};

    PointDerivatives out;
    for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < 2; ++i) {
            const Node &n = node(r + j, c + i);
            out.value = out.value + hu[i] * hv[j] * n.f + du[i] * hv[j] * n.fu + hu[i] * dv[j] * n.fv +
                        du[i] * dv[j] * n.fuv;
            out.du = out.du + hus[i] * hv[j] * n.f + dus[i] * hv[j] * n.fu + hus[i] * dv[j] * n.fv +
                     dus[i] * dv[j] * n.fuv;
            out.dv = out.dv + hu[i] * hvs[j] * n.f + du[i] * hvs[j] * n.fu + hu[i] * dvs[j] * n.fv +
                     du[i] * dvs[j] * n.fuv;
        }
    }
    return out;
}

} // namespace morvex
