#include "model/spline.h"

#include "base/errors.h"
#include "base/dense_solvers.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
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

// The same weights continued linearly beyond the cell's ends: value and slope of the end node.
HermiteBasis hermiteBeyond(double s, Beyond beyond)
{
    if (beyond == Beyond::Linear && s < 0.0)
        return {1.0, 0.0, s, 0.0, 0.0, 0.0, 1.0, 0.0};
    if (beyond == Beyond::Linear && s > 1.0)
        return {0.0, 1.0, 0.0, s - 1.0, 0.0, 0.0, 0.0, 1.0};
    return hermite(s);
}

// D^T D for the difference matrix D of the given order over n points: the penalty of one axis.
Eigen::MatrixXd differencePenalty(int n, int order)
{
    static const double weights[4][4] = {{}, {-1, 1}, {1, -2, 1}, {-1, 3, -3, 1}};
    Eigen::MatrixXd p = Eigen::MatrixXd::Zero(n, n);
    for (int k = 0; k + order < n; ++k)
        for (int a = 0; a <= order; ++a)
            for (int b = 0; b <= order; ++b)
                p(k + a, k + b) += weights[order][a] * weights[order][b];
    return p;
}

// log10(lambda) searched by generalised cross-validation: from interpolation to all but bilinear.
const double kLogLambdaMin = std::log10(LatticeSmoother::kLeastLambda);
constexpr double kLogLambdaMax = 6.0;
constexpr double kLogLambdaStep = 1.0; // a decade; golden-section search refines it
// Third differences: a lens bends the dot rows smoothly, and the penalty should leave that
// curvature (quadratics along rows and columns) alone and take only what changes from dot to dot.
constexpr int kPenaltyOrder = 3;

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

PointDerivatives GridSpline::evaluate(double u, double v, Beyond alongU, Beyond alongV) const
{
    const int c = std::clamp(static_cast<int>(std::floor(u)), 0, cols_ - 2);
    const int r = std::clamp(static_cast<int>(std::floor(v)), 0, rows_ - 2);
    const HermiteBasis bu = hermiteBeyond(u - c, alongU);
    const HermiteBasis bv = hermiteBeyond(v - r, alongV);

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

LineStencil lineStencil(int n, int k, int points)
{
    LineStencil s;
    const int wanted = std::min({points, n - 1, 4});
    for (int distance = 1; s.count < wanted && distance < n; ++distance)
        for (const int side : {-1, 1})
            if (s.count < wanted && k + side * distance >= 0 && k + side * distance < n)
                s.offset[s.count++] = side * distance;
    double sum = 1.0;
    for (int i = 0; i < s.count; ++i) {
        double w = 1.0;
        for (int j = 0; j < s.count; ++j)
            if (j != i)
                w *= double(0 - s.offset[j]) / double(s.offset[i] - s.offset[j]);
        s.weight[i] = w;
        sum += w * w;
    }
    s.gain = std::sqrt(sum);
    return s;
}

namespace {

// The penalty's eigenvectors over a lattice side. Every fit of a grid needs them, and the many
// fits of one grid (the uncertainty's moves, a batch of like units) share them: kept for the
// last few sides.
SymmetricEigen penaltyEigen(int size)
{
    static std::mutex guard;
    static std::map<int, SymmetricEigen> known;
    const std::lock_guard<std::mutex> lock(guard);
    auto found = known.find(size);
    if (found == known.end()) {
        if (known.size() >= 8)
            known.clear();
        found = known.emplace(size, symmetricEigen(differencePenalty(size, kPenaltyOrder))).first;
    }
    return found->second;
}

} // namespace

LatticeSmoother::LatticeSmoother(int rows, int cols) : rows_(rows), cols_(cols)
{
    const SymmetricEigen rowSolver = penaltyEigen(rows);
    const SymmetricEigen colSolver = penaltyEigen(cols);
    rowBasis_ = rowSolver.vectors;
    rowEigen_ = rowSolver.values.cwiseMax(0.0); // the null space {1, t, t^2} rounds to +-1e-16
    colBasis_ = colSolver.vectors;
    colEigen_ = colSolver.values.cwiseMax(0.0);
}

namespace {

// The x and y components of a grid as rows x cols matrices.
void split(const PointGrid &values, Eigen::MatrixXd &x, Eigen::MatrixXd &y)
{
    x.resize(values.rows, values.cols);
    y.resize(values.rows, values.cols);
    for (int i = 0; i < values.rows; ++i)
        for (int j = 0; j < values.cols; ++j) {
            x(i, j) = values.at(i, j).x;
            y(i, j) = values.at(i, j).y;
        }
}

} // namespace

PointGrid LatticeSmoother::smooth(const PointGrid &values, double lambda) const
{
    if (values.rows != rows_ || values.cols != cols_)
        throw ToolError(ExitCode::Internal, "lattice smoother applied to a grid of another shape");
    if (!(lambda > 0.0))
        return values;
    Eigen::MatrixXd x, y;
    split(values, x, y);
    Eigen::MatrixXd tx = rowBasis_.transpose() * x * colBasis_;
    Eigen::MatrixXd ty = rowBasis_.transpose() * y * colBasis_;
    for (int i = 0; i < rows_; ++i)
        for (int j = 0; j < cols_; ++j) {
            const double gain = 1.0 / (1.0 + lambda * (rowEigen_(i) + colEigen_(j)));
            tx(i, j) *= gain;
            ty(i, j) *= gain;
        }
    x = rowBasis_ * tx * colBasis_.transpose();
    y = rowBasis_ * ty * colBasis_.transpose();
    PointGrid out(rows_, cols_);
    for (int i = 0; i < rows_; ++i)
        for (int j = 0; j < cols_; ++j)
            out.at(i, j) = {x(i, j), y(i, j)};
    return out;
}

std::vector<double> LatticeSmoother::hatDiagonal(double lambda) const
{
    Eigen::MatrixXd keep(rows_, cols_);
    for (int i = 0; i < rows_; ++i)
        for (int j = 0; j < cols_; ++j)
            keep(i, j) = 1.0 / (1.0 + std::max(lambda, 0.0) * (rowEigen_(i) + colEigen_(j)));
    const Eigen::MatrixXd diagonal =
        rowBasis_.cwiseAbs2() * keep * colBasis_.cwiseAbs2().transpose(); // A_kk = sum_ij Qr^2 keep Qc^2
    std::vector<double> out(static_cast<std::size_t>(rows_) * cols_);
    for (int i = 0; i < rows_; ++i)
        for (int j = 0; j < cols_; ++j)
            out[static_cast<std::size_t>(i) * cols_ + j] = diagonal(i, j);
    return out;
}

double LatticeSmoother::freedom(double lambda) const
{
    double trace = 0.0;
    for (int i = 0; i < rows_; ++i)
        for (int j = 0; j < cols_; ++j)
            trace += 1.0 / (1.0 + std::max(lambda, 0.0) * (rowEigen_(i) + colEigen_(j)));
    return trace / (double(rows_) * cols_);
}

LatticeSmoother::Transformed LatticeSmoother::transform(const PointGrid &values) const
{
    if (values.rows != rows_ || values.cols != cols_)
        throw ToolError(ExitCode::Internal, "lattice smoother applied to a grid of another shape");
    Eigen::MatrixXd x, y;
    split(values, x, y);
    return {rowBasis_.transpose() * x * colBasis_, rowBasis_.transpose() * y * colBasis_};
}

PointGrid LatticeSmoother::misses(const Transformed &values, double lambda) const
{
    Eigen::MatrixXd tx = values.x, ty = values.y;
    for (int i = 0; i < rows_; ++i)
        for (int j = 0; j < cols_; ++j) {
            const double p = std::max(lambda, 0.0) * (rowEigen_(i) + colEigen_(j));
            const double drop = p / (1.0 + p);
            tx(i, j) *= drop;
            ty(i, j) *= drop;
        }
    const Eigen::MatrixXd x = rowBasis_ * tx * colBasis_.transpose();
    const Eigen::MatrixXd y = rowBasis_ * ty * colBasis_.transpose();
    PointGrid out(rows_, cols_);
    for (int i = 0; i < rows_; ++i)
        for (int j = 0; j < cols_; ++j)
            out.at(i, j) = {x(i, j), y(i, j)};
    return out;
}

double LatticeSmoother::chooseByGcv(const PointGrid &values, double fitted, double *gcv) const
{
    return chooseByGcv(transform(values), fitted, gcv);
}

double LatticeSmoother::chooseByGcv(const Transformed &values, double fitted, double *gcv) const
{
    const double n = double(rows_) * cols_;
    // Each eigenvector's energy and penalty, computed once for all the lambdas scored.
    const Eigen::MatrixXd energy = values.x.cwiseAbs2() + values.y.cwiseAbs2();
    const Eigen::MatrixXd penalty = rowEigen_.replicate(1, cols_) + colEigen_.transpose().replicate(rows_, 1);
    auto score = [&](double logLambda) {
        const double lambda = std::pow(10.0, logLambda);
        double rss = 0.0, trace = 0.0;
        for (Eigen::Index k = 0; k < energy.size(); ++k) {
            const double p = lambda * penalty(k);
            const double keep = 1.0 / (1.0 + p);
            const double drop = p * keep;
            rss += drop * drop * energy(k);
            trace += keep;
        }
        // The global fit's coefficients add freedom where the smoother removes more than they
        // hold (a large lambda); a small lambda already counts them among its own.
        const double free = n - std::max(trace, fitted); // per component; both share lambda
        return free > 0.0 ? n * rss / (free * free) : 1e300;
    };
    double best = kLogLambdaMin, bestScore = score(best);
    for (double l = kLogLambdaMin + kLogLambdaStep; l <= kLogLambdaMax + 1e-9; l += kLogLambdaStep) {
        const double s = score(l);
        if (s < bestScore) {
            best = l;
            bestScore = s;
        }
    }
    if (gcv)
        *gcv = bestScore;
    if (best <= kLogLambdaMin)
        return 0.0; // interpolation scores best: clean values
    // Golden-section refinement within the neighbouring grid steps.
    double a = best - kLogLambdaStep, b = std::min(best + kLogLambdaStep, kLogLambdaMax);
    const double ratio = 0.5 * (std::sqrt(5.0) - 1.0);
    double c = b - ratio * (b - a), d = a + ratio * (b - a);
    double sc = score(c), sd = score(d);
    for (int iteration = 0; iteration < 20; ++iteration) {
        if (sc < sd) {
            b = d;
            d = c;
            sd = sc;
            c = b - ratio * (b - a);
            sc = score(c);
        } else {
            a = c;
            c = d;
            sc = sd;
            d = a + ratio * (b - a);
            sd = score(d);
        }
    }
    if (gcv)
        *gcv = std::min({bestScore, sc, sd});
    return std::pow(10.0, 0.5 * (a + b));
}

} // namespace morvex
