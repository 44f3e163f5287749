#include "model.h"

#include "errors.h"
#include "text.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>

namespace morvex {

namespace {

// Fills the `pad` rings of padding around the residual node values: ring k continues the
// residual's outermost slope, tapered by (1 - k/pad), so the outermost ring is 0. A straight
// taper keeps the cells along the border as faithful as inside, where padding with zeros would
// bend the spline there; the differences used average, not magnify, the noise of two dots.
void taperPadding(PointGrid &values, int pad)
{
    if (pad == 0)
        return;
    const int rows = values.rows - 2 * pad, cols = values.cols - 2 * pad;
    auto taper = [pad](Point edge, Point inner, int k) { return (1.0 - double(k) / pad) * (edge + double(k) * (edge - inner)); };
    for (int i = pad; i < pad + rows; ++i)
        for (int k = 1; k <= pad; ++k) {
            values.at(i, pad - k) = taper(values.at(i, pad), values.at(i, pad + 1), k);
            values.at(i, pad + cols - 1 + k) = taper(values.at(i, pad + cols - 1), values.at(i, pad + cols - 2), k);
        }
    for (int j = 0; j < values.cols; ++j)
        for (int k = 1; k <= pad; ++k) {
            values.at(pad - k, j) = taper(values.at(pad, j), values.at(pad + 1, j), k);
            values.at(pad + rows - 1 + k, j) = taper(values.at(pad + rows - 1, j), values.at(pad + rows - 2, j), k);
        }
}

// The fit of spline node values stops once every dot is reproduced this closely (photo px).
constexpr double kDotTolerancePx = 1e-9;
// Newton's method stops once f(x) is this close to the target (photo px).
constexpr double kInverseTolerancePx = 1e-7;

} // namespace

DistortionModel::DistortionModel(const PointGrid &display, const PointGrid &photo, const ModelOptions &options)
    : options_(options), rows_(display.rows), cols_(display.cols)
{
    if (photo.rows != rows_ || photo.cols != cols_ || rows_ < 3 || cols_ < 3 ||
        display.points.size() != static_cast<std::size_t>(rows_) * cols_ ||
        photo.points.size() != display.points.size())
        throw ToolError(ExitCode::Internal, "the distortion model needs two grids of the same shape, 3 x 3 dots or more");
    options_.fadeCells = std::max(1, options_.fadeCells);

    grid_ = fitRegularGrid(display);
    const std::size_t n = display.points.size();
    std::vector<Point> index(n);
    for (std::size_t k = 0; k < n; ++k)
        index[k] = grid_.toIndex(display.points[k]);

    std::vector<Point> target = photo.points;
    int pad = 0;
    if (options_.continuation == Continuation::Global) {
        global_ = GlobalModel(index, photo.points, rows_, cols_, options_.global);
        for (std::size_t k = 0; k < n; ++k)
            target[k] = photo.points[k] - global_.evaluate(index[k]);
        pad = options_.fadeCells;
    }
    const SplineEnds ends = options_.continuation == Continuation::Global ? SplineEnds::ZeroSlope : SplineEnds::NotAKnot;

    // Node values such that the spline meets every dot at its own (fractional) index. Dots of a
    // reference image may sit a fraction of a pixel off the lattice; the spline is then fitted
    // by a few corrections of its node values (each shrinks the mismatch by about the dots'
    // offset in pitches). Dots exactly on the lattice are met at once.
    PointGrid values(rows_ + 2 * pad, cols_ + 2 * pad);
    for (int i = 0; i < rows_; ++i)
        for (int j = 0; j < cols_; ++j)
            values.at(i + pad, j + pad) = target[static_cast<std::size_t>(i) * cols_ + j];
    for (int iteration = 0;; ++iteration) {
        taperPadding(values, pad);
        spline_ = GridSpline(values, ends);
        double worst = 0.0;
        std::vector<Point> miss(n);
        for (std::size_t k = 0; k < n; ++k) {
            miss[k] = target[k] - spline_.value(index[k].x + pad, index[k].y + pad);
            worst = std::max(worst, length(miss[k]));
        }
        dotMismatchPx_ = worst;
        if (worst <= kDotTolerancePx || iteration == 50)
            break;
        for (int i = 0; i < rows_; ++i)
            for (int j = 0; j < cols_; ++j)
                values.at(i + pad, j + pad) = values.at(i + pad, j + pad) + miss[static_cast<std::size_t>(i) * cols_ + j];
    }

    Eigen::Matrix2d jacobian;
    evaluateIndex({0.5 * (cols_ - 1), 0.5 * (rows_ - 1)}, &jacobian);
    orientation_ = jacobian.determinant() < 0 ? -1.0 : 1.0;
}

Point DistortionModel::evaluateIndex(Point index, Eigen::Matrix2d *jacobian) const
{
    switch (options_.continuation) {
    case Continuation::Global: {
        Point value = global_.evaluate(index, jacobian);
        const int pad = options_.fadeCells;
        const double u = index.x + pad, v = index.y + pad;
        // Outside the padded lattice the residual spline is 0 with zero slope at its edge.
        if (u >= 0.0 && v >= 0.0 && u <= spline_.cols() - 1 && v <= spline_.rows() - 1) {
            const PointDerivatives s = spline_.evaluate(u, v);
            value = value + s.value;
            if (jacobian) {
                (*jacobian)(0, 0) += s.du.x;
                (*jacobian)(1, 0) += s.du.y;
                (*jacobian)(0, 1) += s.dv.x;
                (*jacobian)(1, 1) += s.dv.y;
            }
        }
        return value;
    }
    case Continuation::EndPieces:
    case Continuation::Linear: {
        Point at = index;
        if (options_.continuation == Continuation::Linear)
            at = {std::clamp(index.x, 0.0, cols_ - 1.0), std::clamp(index.y, 0.0, rows_ - 1.0)};
        const PointDerivatives s = spline_.evaluate(at.x, at.y);
        if (jacobian)
            *jacobian << s.du.x, s.dv.x, s.du.y, s.dv.y;
        // Beyond the border the linear continuation uses the border slope; its Jacobian there
        // is taken as that slope, which is all the comparison needs.
        return s.value + (index.x - at.x) * s.du + (index.y - at.y) * s.dv;
    }
    }
    return {};
}

Point DistortionModel::evaluate(Point display, Eigen::Matrix2d *jacobian) const
{
    const Point index = grid_.toIndex(display);
    if (!jacobian)
        return evaluateIndex(index, nullptr);
    Eigen::Matrix2d toIndex;
    toIndex << grid_.colStep.x, grid_.rowStep.x, grid_.colStep.y, grid_.rowStep.y;
    Eigen::Matrix2d inIndex;
    const Point value = evaluateIndex(index, &inIndex);
    *jacobian = inIndex * toIndex.inverse();
    return value;
}

bool DistortionModel::keepsOrientation(Point display) const
{
    Eigen::Matrix2d jacobian;
    evaluate(display, &jacobian);
    return jacobian.determinant() * orientation_ > 0.0;
}

Point DistortionModel::inverse(Point photo, Point start) const
{
    Point index = grid_.toIndex(start);
    Eigen::Matrix2d jacobian;
    Point value = evaluateIndex(index, &jacobian);
    double error = length(value - photo);
    bool converged = error <= kInverseTolerancePx;
    for (int iteration = 0; iteration < 100 && !converged; ++iteration) {
        const Eigen::Vector2d step = jacobian.partialPivLu().solve(Eigen::Vector2d(photo.x - value.x, photo.y - value.y));
        if (!step.allFinite())
            break;
        // Halve the step until it brings f(x) closer; a full step is taken near the solution.
        bool improved = false;
        for (double t = 1.0; t > 1e-6; t *= 0.5) {
            const Point trial = {index.x + t * step(0), index.y + t * step(1)};
            Eigen::Matrix2d trialJacobian;
            const Point trialValue = evaluateIndex(trial, &trialJacobian);
            const double trialError = length(trialValue - photo);
            if (trialError < error) {
                index = trial;
                value = trialValue;
                jacobian = trialJacobian;
                error = trialError;
                improved = true;
                break;
            }
        }
        converged = error <= kInverseTolerancePx;
        if (!improved)
            break;
    }
    if (!converged)
        throw ToolError(ExitCode::Detection,
                        "cannot invert the measured distortion at photo point " + pointText(photo, 2) +
                            ": the search from display point " + pointText(start, 2) + " ended " +
                            fixed(error, 6) + " photo px away");
    if (jacobian.determinant() * orientation_ <= 0.0)
        throw ToolError(ExitCode::Detection, "the measured distortion folds over near display point " +
                                                 pointText(grid_.toDisplay(index), 2) +
                                                 ", too far outside the dot grid to be inverted");
    return grid_.toDisplay(index);
}

} // namespace morvex
