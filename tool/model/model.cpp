#include "model/model.h"

#include "base/errors.h"
#include "base/text.h"
#include "model/evidence.h"
#include "model/inside_fit.h"
#include "model/near_field.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace morvex {

using detail::Box;
using detail::NearField;
using detail::Profile;

namespace {

// Newton's method stops once f(x) is this close to the target (photo px).
constexpr double kInverseTolerancePx = 1e-7;
// The rings (pitches out) on which the continuation is checked before the homography takes
// over; the last is further out than any mesh node of a sensible layout.
constexpr double kHandOverRings[] = {2.0, 3.0, 4.0, 6.0, 8.0, 12.0, 16.0};
// A global continuation keeps its curvature beyond the fade when it predicted the left-out
// rings within this factor of the centres' noise (what the smoothing moved the dots by) plus
// this floor (photo px, clean dots).
constexpr double kFamilyNoiseFactor = 2.0;
constexpr double kFamilyFloorPx = 0.03;
// Points checked along each ring: enough to catch a fold, which spans several pitches.
constexpr double kRingSamples = 64.0;
// The far map counts as tame while its Jacobian stays within this factor of the homography's
// in every direction: a lens bending more than that is about to fold. (F keeps the slope it
// has two pitches out, so a strong wide-angle lens needs more than a factor 2 there.)
constexpr double kTameFactor = 4.0;
// The fold checks probe the hand-over this far out along each axis (pitches), up to one grid
// size: no mesh node of a sensible layout lies further from the dots.
constexpr double kProbeOffsets[] = {0.5, 2.0, 8.0, 32.0};

// Calls check(point, outward direction) at about kRingSamples points along the ring t pitches
// beyond the hull, its corners among them; false as soon as one check fails.
template <class Check>
bool alongRing(const Box &hull, double t, Check &&check)
{
    const Box box = hull.grown(t);
    const Point size = box.hi - box.lo;
    const double step = std::max(1.0, 2.0 * (size.x + size.y) / kRingSamples);
    for (double a = 0.0; a <= size.x + 1e-9; a += std::min(step, std::max(size.x - a, 1e-3)))
        if (!check(Point{box.lo.x + a, box.lo.y}, Point{0, -1}) || !check(Point{box.lo.x + a, box.hi.y}, Point{0, 1}))
            return false;
    for (double a = 0.0; a <= size.y + 1e-9; a += std::min(step, std::max(size.y - a, 1e-3)))
        if (!check(Point{box.lo.x, box.lo.y + a}, Point{-1, 0}) || !check(Point{box.hi.x, box.lo.y + a}, Point{1, 0}))
            return false;
    for (const Point corner : {Point{-1, -1}, Point{1, -1}, Point{-1, 1}, Point{1, 1}})
        if (!check(Point{corner.x < 0 ? box.lo.x : box.hi.x, corner.y < 0 ? box.lo.y : box.hi.y}, corner))
            return false;
    return true;
}

// The furthest ring of kHandOverRings (at least kFadePitches) up to which the far map F of
// `near` stays tame: F and the homography H keep the orientation, F's Jacobian stays within
// kTameFactor of H's in every direction, and M = J_H^-1 J_F has a positive definite symmetric
// part, so that no mix (1 - s) J_H + s J_F, as the hand-over to H makes, is singular.
double tameReach(const NearField &near, const GlobalModel &homography, double orientation)
{
    auto tame = [&](Point u, Point) {
        Eigen::Matrix2d je, jh;
        near.far(u, &je);
        homography.evaluate(u, &jh);
        if (!(je.determinant() * orientation > 0.0) || !(jh.determinant() * orientation > 0.0))
            return false;
        const Eigen::Matrix2d m = jh.inverse() * je;
        const Eigen::JacobiSVD<Eigen::Matrix2d> svd(m);
        const Eigen::Matrix2d symmetric = m + m.transpose();
        return svd.singularValues()(0) <= kTameFactor && svd.singularValues()(1) >= 1.0 / kTameFactor &&
               symmetric(0, 0) > 0.0 && symmetric.determinant() > 0.0;
    };
    double reach = DistortionModel::kFadePitches;
    for (const double t : kHandOverRings) {
        if (t > reach && !alongRing(near.hull, t, tame))
            break;
        reach = t;
    }
    return reach;
}

// What the inside fit chose and how far its smoothing moved the dots, for the summary.
void summariseInsideFit(const detail::InsideFit &fit, ModelSummary &summary)
{
    summary.insideDegree = fit.global.degree();
    summary.smoothing = fit.smoothing.lambda;
    summary.smoothingLevels = fit.smoothing.levels;
    summary.freedom = fit.freedom;
    double sum = 0.0;
    for (const Point &m : fit.moved) {
        const double moved = length(m);
        sum += moved * moved;
        summary.fitMaxPx = std::max(summary.fitMaxPx, moved);
    }
    summary.fitRmsPx = std::sqrt(sum / static_cast<double>(fit.moved.size()));
}

} // namespace

std::string outsideName(Outside outside, int degree)
{
    switch (outside) {
    case Outside::ByEvidence:
        return "chosen by evidence";
    case Outside::GlobalModel:
        return "global model of degree " + std::to_string(degree);
    case Outside::Homography:
        return "homography";
    case Outside::Linear:
        return "linear continuation of the dots' spline";
    case Outside::Cubic:
        return "cubic continuation of the dots' spline";
    }
    return {};
}

ModelOptions frozenChoices(const ModelSummary &chosen)
{
    ModelOptions options;
    options.smoothing = chosen.smoothing;
    options.smoothingDegree = chosen.insideDegree;
    options.smoothingLevels = chosen.smoothingLevels;
    options.outside = chosen.outside;
    options.outsideDegree = chosen.outsideDegree;
    options.cornerCubics = chosen.cornerCubics;
    options.straight = chosen.straight ? 1 : 0;
    options.handBack = chosen.handBack ? 1 : 0;
    options.handOverPitches = chosen.handOverPitches;
    // The family's fits up to the degrees used, and no higher: its normal equations grow with
    // the square of the terms, and a held model never looks at the others.
    options.global.maxDegree = std::max({1, chosen.insideDegree, chosen.outsideDegree});
    return options;
}

DistortionModel::DistortionModel(const PointGrid &display, const PointGrid &photo, const ModelOptions &options)
    : options_(options), rows_(display.rows), cols_(display.cols)
{
    if (photo.rows != rows_ || photo.cols != cols_ || rows_ < 3 || cols_ < 3 ||
        display.points.size() != static_cast<std::size_t>(rows_) * cols_ ||
        photo.points.size() != display.points.size())
        throw ToolError(ExitCode::Internal, "the distortion model needs two grids of the same shape, 3 x 3 dots or more");

    grid_ = fitRegularGrid(display);
    const std::size_t n = display.points.size();
    std::vector<Point> index(n);
    for (std::size_t k = 0; k < n; ++k)
        index[k] = grid_.toIndex(display.points[k]);
    const Box extent = detail::dotExtent(index);
    hullLo_ = extent.lo;
    hullHi_ = extent.hi;

    if (options_.continuation != Continuation::Global)
        spline_ = detail::fitSpline(index, photo.points, rows_, cols_, &dotMismatchPx_);
    else
        fitInsideAndBeyond(index, photo.points);

    Eigen::Matrix2d jacobian;
    evaluateIndex({0.5 * (cols_ - 1), 0.5 * (rows_ - 1)}, &jacobian);
    orientation_ = jacobian.determinant() < 0 ? -1.0 : 1.0;
    if (options_.continuation != Continuation::Global)
        return;
    if (options_.handOverPitches > 0.0) {
        handOver_ = std::max(options_.handOverPitches, kFadePitches);
        summary_.handOverPitches = handOver_;
    } else {
        chooseHandOver();
    }
    summary_.straight = straight_;
    summary_.handBack = handBack_;
}

void DistortionModel::fitInsideAndBeyond(const std::vector<Point> &index, const std::vector<Point> &photo)
{
    const detail::InsideFit fit(GlobalFamily(index, photo, rows_, cols_, options_.global), index, photo, rows_, cols_,
                                {options_.smoothingDegree, options_.smoothing, options_.smoothingLevels});
    family_ = std::make_shared<const GlobalFamily>(fit.family);
    global_ = fit.global;
    spline_ = fit.spline;
    dotMismatchPx_ = fit.mismatch;
    homography_ = fit.family.model(1);
    summariseInsideFit(fit, summary_);

    const detail::Evidence choice = detail::chooseContinuation(options_, fit, index, photo, rows_, cols_);
    outside_ = choice.outside;
    cornerCubics_ = choice.cornerCubics;
    summary_.outsideScorePx = choice.score;
    summary_.leftOutRings = choice.rings;
    const bool global = outside_ == Outside::GlobalModel || outside_ == Outside::Homography;
    if (global)
        continuation_ = fit.family.model(choice.degree);
    // Beyond the fade: as the evidence found where the grid was large enough to test it; else a
    // global model that predicts the left-out rings within the centres' own noise describes a
    // lens of its family, and follows it further than any straight line.
    straight_ = options_.straight >= 0 ? options_.straight == 1
                : choice.straight >= 0 ? choice.straight == 1
                                       : outside_ != Outside::GlobalModel ||
                                             choice.score > kFamilyNoiseFactor * summary_.fitRmsPx + kFamilyFloorPx;
    handBack_ = options_.handBack >= 0 ? options_.handBack == 1 : choice.handBack;
    if (handBack_)
        straight_ = true;
    summary_.outside = outside_;
    summary_.outsideDegree = global ? continuation_.degree() : 0;
    summary_.cornerCubics = cornerCubics_;
}

Point DistortionModel::evaluateIndex(Point index, Eigen::Matrix2d *jacobian) const
{
    const Box hull{hullLo_, hullHi_};
    if (options_.continuation != Continuation::Global) {
        const PointDerivatives s =
            spline_.evaluate(index.x, index.y, options_.continuation == Continuation::Linear ? Beyond::Linear : Beyond::Cubic);
        if (jacobian)
            *jacobian << s.du.x, s.dv.x, s.du.y, s.dv.y;
        return s.value;
    }
    const NearField near{spline_, {}, hull, outside_, continuation_, straight_, cornerCubics_, handBack_};
    if (hull.grown(kFadePitches).contains(index))
        return near(index, jacobian);
    if (hull.grown(handOver_).contains(index))
        return near.far(index, jacobian);
    // Beyond the hand-over: the homography plus the continuation's offset from it, levelling off.
    Eigen::Matrix2d jh, jx;
    const Point h = homography_.evaluate(index, jacobian ? &jh : nullptr);
    auto offset = [this, &near](Point x, Eigen::Matrix2d *j) {
        Eigen::Matrix2d je, jhx;
        const Point value = near.far(x, j ? &je : nullptr) - homography_.evaluate(x, j ? &jhx : nullptr);
        if (j)
            *j = je - jhx;
        return value;
    };
    const Point x = detail::continueBeyond(offset, hull.grown(handOver_), index, Profile::LevelOff, jacobian ? &jx : nullptr);
    if (jacobian)
        *jacobian = jh + jx;
    return h + x;
}

void DistortionModel::chooseHandOver()
{
    // The rings' tameness is judged on the continuation chosen first, also
    // after a fall-back below; the fold checks evaluate f as it stands.
    // E keeps its own curvature only where it stays tame beyond the fade; else the map would
    // hand over at once, and F goes further.
    if (!straight_ &&
        tameReach(NearField{spline_, {}, Box{hullLo_, hullHi_}, outside_, continuation_, false, cornerCubics_},
                  homography_, orientation_) <= kFadePitches)
        straight_ = true;
    const NearField near{spline_, {}, Box{hullLo_, hullHi_}, outside_, continuation_, straight_, cornerCubics_,
                         handBack_};
    for (;;) {
        handOver_ = tameReach(near, homography_, orientation_);
        bool far = keepsOrientationBeyondHandOver();
        while (!far && handOver_ > kFadePitches) {
            handOver_ = *std::prev(std::lower_bound(std::begin(kHandOverRings), std::end(kHandOverRings), handOver_));
            far = keepsOrientationBeyondHandOver();
        }
        if ((far && keepsOrientationNear()) || outside_ == Outside::Homography)
            break;
        fallBackFromFold();
    }
    summary_.handOverPitches = handOver_;
}

bool DistortionModel::keepsOrientationAt(Point index) const
{
    Eigen::Matrix2d j;
    evaluateIndex(index, &j);
    return j.determinant() * orientation_ > 0.0;
}

bool DistortionModel::keepsOrientationNear() const
{
    const Box hull{hullLo_, hullHi_};
    for (const double t : {0.0, 0.5, 1.0, 1.5, kFadePitches})
        if (!alongRing(hull, t, [&](Point u, Point) { return keepsOrientationAt(u); }))
            return false;
    return true;
}

bool DistortionModel::keepsOrientationBeyondHandOver() const
{
    const double reach = std::max(rows_, cols_);
    return alongRing(Box{hullLo_, hullHi_}, handOver_, [&](Point u, Point out) {
        for (const double t : kProbeOffsets)
            if (t <= reach && !keepsOrientationAt(u + t * out))
                return false;
        return true;
    });
}

void DistortionModel::fallBackFromFold()
{
    // The linear continuation rarely folds, the homography does not near the dots.
    outside_ = outside_ == Outside::Linear ? Outside::Homography : Outside::Linear;
    straight_ = true;
    cornerCubics_ = false;
    handBack_ = false;
    if (outside_ == Outside::Homography)
        continuation_ = homography_;
    summary_.outside = outside_;
    summary_.outsideDegree = outside_ == Outside::Homography ? 1 : 0;
    summary_.cornerCubics = false;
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

double DistortionModel::pitchesOutside(Point display) const
{
    const Box hull{hullLo_, hullHi_};
    const Point d = hull.beyond(grid_.toIndex(display));
    return std::max(d.x, d.y);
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
                                                 ", so it has no single inverse there");
    return grid_.toDisplay(index);
}

} // namespace morvex
