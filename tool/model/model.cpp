#include "model/model.h"

#include "base/errors.h"
#include "base/text.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <utility>

namespace morvex {

namespace {

// The fit of spline node values stops once every dot is reproduced this closely (photo px).
constexpr double kDotTolerancePx = 1e-9;
// Newton's method stops once f(x) is this close to the target (photo px).
constexpr double kInverseTolerancePx = 1e-7;
// Step of the central difference that gives the mixed second derivative of a smooth global
// function (index units): its error, h^2/6 times a fourth derivative, stays far below 1e-9 px.
constexpr double kMixedStep = 1e-3;
// Rings of dots along the border whose leverage the cross-validation computes exactly.
constexpr int kBorderRings = 2;
// Rings the evidence leaves out: the continuation must carry the map two pitches, to where the
// fade ends. Grids with fewer dots across than kEvidenceGrid keep the linear continuation: two
// rings would be too large a share of them for the rest to say how the full grid continues
// (a lens bends harder further out), and one ring does not test the second pitch.
constexpr int kLeftOutRings = 2;
constexpr int kEvidenceGrid = 12;
// Another continuation replaces the linear one only when it predicts the left-out rings at
// least this much better, in RMS and at the worst dot: the evidence comes from a smaller grid
// than the one continued.
constexpr double kEvidenceMargin = 0.5;
// Left-out dots the candidates are scored on at most: more only add time.
constexpr std::size_t kEvidenceDots = 200;
// Scores within this factor are near equals: the left-out dots' own noise blurs them.
constexpr double kNearEqual = 1.25;
// Beyond the hand-over the offset from the homography keeps its slope for about this many
// pitches, then levels off (tanh).
constexpr double kLevelOffPitches = 2.0;
// The rings (pitches out) on which the continuation is checked before the homography takes
// over; the last is further out than any mesh node of a sensible layout.
constexpr double kHandOverRings[] = {2.0, 3.0, 4.0, 6.0, 8.0, 12.0, 16.0};
// Points checked along each ring: enough to catch a fold, which spans several pitches.
constexpr double kRingSamples = 64.0;
// The continuation counts as tame while its Jacobian stays within this factor of the
// homography's in every direction: a lens bending more than that is about to fold.
constexpr double kTameFactor = 2.0;
// The fold checks probe the hand-over this far out along each axis (pitches), up to one grid
// size: no mesh node of a sensible layout lies further from the dots.
constexpr double kProbeOffsets[] = {0.5, 2.0, 8.0, 32.0};

struct Box {
    Point lo, hi;
    Box grown(double t) const { return {lo - Point{t, t}, hi + Point{t, t}}; }
    bool contains(Point u) const { return u.x >= lo.x && u.y >= lo.y && u.x <= hi.x && u.y <= hi.y; }
    Point clamp(Point u) const { return {std::clamp(u.x, lo.x, hi.x), std::clamp(u.y, lo.y, hi.y)}; }
    // Per-axis distance beyond the box (0 within its range along that axis).
    Point beyond(Point u) const { return {std::abs(u.x - std::clamp(u.x, lo.x, hi.x)), std::abs(u.y - std::clamp(u.y, lo.y, hi.y))}; }
};

Point column(const Eigen::Matrix2d &m, int c) { return {m(0, c), m(1, c)}; }

enum class Profile { Linear, LevelOff };

// psi(t) and psi'(t) of the continuation: psi(0) = 0, psi'(0) = 1, odd.
double profile(Profile p, double t, double *slope)
{
    if (p == Profile::Linear) {
        *slope = 1.0;
        return t;
    }
    const double th = std::tanh(t / kLevelOffPitches);
    *slope = 1.0 - th * th;
    return kLevelOffPitches * th;
}

// Continues q beyond the box along each axis from the nearest point b of the box:
//   q(b) + psi(du) q_u(b) + psi(dv) q_v(b) + psi(du) psi(dv) q_uv(b),
// which is C1 across the box's edges and in its corners. q(u, jacobian) is a C1 function that
// can be evaluated a little beyond the box (for the mixed derivative).
template <class Q>
Point continueBeyond(const Q &q, const Box &box, Point u, Profile p, Eigen::Matrix2d *jacobian)
{
    const Point b = box.clamp(u);
    const Point d = u - b;
    if (d.x == 0.0 && d.y == 0.0)
        return q(u, jacobian);
    Eigen::Matrix2d j;
    const Point value = q(b, &j);
    const Point qu = column(j, 0), qv = column(j, 1);
    Point quv;
    if ((d.x != 0.0 && d.y != 0.0) || jacobian) {
        Eigen::Matrix2d up, down;
        q(b + Point{0.0, kMixedStep}, &up);
        q(b - Point{0.0, kMixedStep}, &down);
        quv = (0.5 / kMixedStep) * (column(up, 0) - column(down, 0));
    }
    double su, sv;
    const double pu = profile(p, d.x, &su), pv = profile(p, d.y, &sv);
    if (jacobian) {
        const Point cu = su * (qu + pv * quv), cv = sv * (qv + pu * quv);
        *jacobian << cu.x, cv.x, cu.y, cv.y;
    }
    return value + pu * qu + pv * qv + (pu * pv) * quv;
}

// s(t): 1 on the outer dots, 0 from kFadePitches out, C1 (a cubic with zero slope at both ends).
double fade(double t, double *slope)
{
    const double x = t / DistortionModel::kFadePitches;
    if (x >= 1.0) {
        *slope = 0.0;
        return 0.0;
    }
    *slope = (-6.0 * x + 6.0 * x * x) / DistortionModel::kFadePitches;
    return 1.0 - 3.0 * x * x + 2.0 * x * x * x;
}

// The weight w = s(du) s(dv) of the inside map's continuation, and its gradient.
double fadeWeight(const Box &hull, Point u, Point *gradient)
{
    const Point d = hull.beyond(u);
    double su, sv;
    const double wu = fade(d.x, &su), wv = fade(d.y, &sv);
    const double signU = u.x < hull.lo.x ? -1.0 : 1.0, signV = u.y < hull.lo.y ? -1.0 : 1.0;
    *gradient = {signU * su * wv, signV * wu * sv};
    return wu * wv;
}

// The box the dots span in index coordinates: the lattice's, give or take the fraction of a
// pitch that reference-image dots sit off it.
Box dotExtent(const std::vector<Point> &index)
{
    Box box{index.front(), index.front()};
    for (const Point &u : index)
        box = {{std::min(box.lo.x, u.x), std::min(box.lo.y, u.y)}, {std::max(box.hi.x, u.x), std::max(box.hi.y, u.y)}};
    return box;
}

// The map within two pitches of the hull, for one grid's inside map S and one continuation;
// shared by the model and by the evidence that chooses its continuation.
struct NearField {
    const GridSpline &spline; // S, over the dots' lattice
    Point origin;             // index coordinates of the spline's node (0, 0)
    Box hull;
    Outside outside;
    // E for Outside::GlobalModel and ::Homography; for the spline's continuations, the global
    // model they blend into beyond the fade when `blend` is set.
    const GlobalModel &continuation;
    bool blend = false;

    static Point fromSpline(const PointDerivatives &s, Eigen::Matrix2d *jacobian)
    {
        if (jacobian)
            *jacobian << s.du.x, s.dv.x, s.du.y, s.dv.y;
        return s.value;
    }
    // S continued linearly (F_lin) or by its border cubics beyond the hull.
    Point linear(Point u, Eigen::Matrix2d *jacobian) const
    {
        return fromSpline(spline.evaluate(u.x - origin.x, u.y - origin.y, Beyond::Linear), jacobian);
    }
    Point cubic(Point u, Eigen::Matrix2d *jacobian) const
    {
        return fromSpline(spline.evaluate(u.x - origin.x, u.y - origin.y, Beyond::Cubic), jacobian);
    }

    // The spline's continuation; with `blend`, from the end of the fade on it hands over to
    // the global model over as many pitches again (the evidence speaks for two pitches only).
    Point splineContinuation(Point u, Eigen::Matrix2d *jacobian) const
    {
        const bool isLinear = outside == Outside::Linear;
        const Box fadeEnd = hull.grown(DistortionModel::kFadePitches);
        if (!blend || fadeEnd.contains(u))
            return isLinear ? linear(u, jacobian) : cubic(u, jacobian);
        Eigen::Matrix2d js, jg;
        const Point e = isLinear ? linear(u, jacobian ? &js : nullptr) : cubic(u, jacobian ? &js : nullptr);
        const Point g = continuation.evaluate(u, jacobian ? &jg : nullptr);
        Point gradient;
        const double w = fadeWeight(fadeEnd, u, &gradient);
        const Point d = e - g;
        if (jacobian) {
            Eigen::Matrix2d outer;
            outer << d.x * gradient.x, d.x * gradient.y, d.y * gradient.x, d.y * gradient.y;
            *jacobian = jg + w * (js - jg) + outer;
        }
        return g + w * d;
    }

    // E on its own.
    Point far(Point u, Eigen::Matrix2d *jacobian) const
    {
        if (outside == Outside::Linear || outside == Outside::Cubic)
            return splineContinuation(u, jacobian);
        return continuation.evaluate(u, jacobian);
    }

    // f within kFadePitches of the hull: S inside, E + w (S - E)_lin beyond, where (S - E)_lin
    // = S_lin - E_lin, both continued linearly from the hull.
    Point operator()(Point u, Eigen::Matrix2d *jacobian) const
    {
        if (outside == Outside::Linear || outside == Outside::Cubic)
            return splineContinuation(u, jacobian);
        if (hull.contains(u))
            return linear(u, jacobian);
        Eigen::Matrix2d je, jl, js;
        const Point e = continuation.evaluate(u, jacobian ? &je : nullptr);
        const Point el = continueBeyond([this](Point x, Eigen::Matrix2d *j) { return continuation.evaluate(x, j); },
                                        hull, u, Profile::Linear, jacobian ? &jl : nullptr);
        const Point d = linear(u, jacobian ? &js : nullptr) - el;
        Point gradient;
        const double w = fadeWeight(hull, u, &gradient);
        if (jacobian) {
            Eigen::Matrix2d outer;
            outer << d.x * gradient.x, d.x * gradient.y, d.y * gradient.x, d.y * gradient.y;
            *jacobian = je + w * (js - jl) + outer;
        }
        return e + w * d;
    }
};

// The not-a-knot spline over the dots' lattice that meets each target at the dot's own
// (fractional) index, continued linearly beyond the outer nodes as the model uses it. Dots of a reference image may sit a fraction of a pixel off the lattice;
// the node values are then corrected a few times (each shrinks the mismatch by about the dots'
// offset in pitches). Dots exactly on the lattice are met at once.
GridSpline fitSpline(const std::vector<Point> &index, const std::vector<Point> &target, int rows, int cols,
                     double *mismatch)
{
    PointGrid values(rows, cols);
    values.points = target;
    GridSpline spline;
    for (int iteration = 0;; ++iteration) {
        spline = GridSpline(values, SplineEnds::NotAKnot);
        double worst = 0.0;
        std::vector<Point> miss(target.size());
        for (std::size_t k = 0; k < target.size(); ++k) {
            miss[k] = target[k] - spline.value(index[k].x, index[k].y, Beyond::Linear);
            worst = std::max(worst, length(miss[k]));
        }
        *mismatch = worst;
        if (worst <= kDotTolerancePx || iteration == 50)
            return spline;
        for (std::size_t k = 0; k < target.size(); ++k)
            values.points[k] = values.points[k] + miss[k];
    }
}

// How the dots' values are smoothed: towards the global model of this degree, with this lambda
// of the lattice smoother (kSmoothingByGcv or a degree of 0: to be chosen).
struct Smoothing {
    int degree = 0;
    double lambda = kSmoothingByGcv;
};

// The residual of the dots from the global model of one degree, as a lattice.
PointGrid residualGrid(const GlobalFamily &family, int degree, const std::vector<Point> &photo, int rows, int cols)
{
    const std::vector<Point> g = family.fitted(degree);
    PointGrid residual(rows, cols);
    for (std::size_t k = 0; k < photo.size(); ++k)
        residual.points[k] = photo[k] - g[k];
    return residual;
}

// Each degree gets its lambda by GCV; the degree is then chosen by leave-one-out cross-
// validation, which unlike GCV sees each dot's own leverage: a high degree that pulls hard on the
// corner dots predicts them badly, and a low one leaves curvature the smoother must not remove.
Smoothing chooseSmoothing(const GlobalFamily &family, const LatticeSmoother &smoother, const std::vector<Point> &photo,
                          int rows, int cols)
{
    auto terms = [](int degree) { return (degree + 1.0) * (degree + 2.0) / 2.0; };
    // A dot's leverage is far above the mean only near the border; inside, the mean will do.
    std::vector<int> border;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            if (std::min({i, j, rows - 1 - i, cols - 1 - j}) < kBorderRings)
                border.push_back(i * cols + j);
    const Eigen::MatrixXd borderLeverage = family.leverages(border);
    const double n = static_cast<double>(photo.size());
    Smoothing best;
    double bestScore = 0.0;
    for (int degree = 1; degree <= family.maxDegree(); ++degree) {
        const PointGrid residual = residualGrid(family, degree, photo, rows, cols);
        const LatticeSmoother::Transformed transformed = smoother.transform(residual);
        const double lambda = smoother.chooseByGcv(transformed, terms(degree));
        // Interpolation's leave-one-out misses are the limit of a vanishing lambda.
        const double scored = std::max(lambda, LatticeSmoother::kLeastLambda);
        const PointGrid misses = smoother.misses(transformed, scored);
        const std::vector<double> hat = smoother.hatDiagonal(scored);
        std::vector<double> leverage(photo.size(), terms(degree) / n);
        for (std::size_t i = 0; i < border.size(); ++i)
            leverage[static_cast<std::size_t>(border[i])] = borderLeverage(Eigen::Index(i), degree - 1);
        double score = 0.0;
        for (std::size_t k = 0; k < photo.size(); ++k) {
            const double keep = std::max((1.0 - hat[k]) * (1.0 - leverage[k]), 1e-9);
            const Point miss = misses.points[k];
            score += (miss.x * miss.x + miss.y * miss.y) / (keep * keep);
        }
        if (degree == 1 || score < bestScore) {
            bestScore = score;
            best = {degree, lambda};
        }
    }
    if (best.lambda == 0.0) // clean dots: the target does not matter, report the best fit
        best.degree = family.chooseDegreeByAic();
    return best;
}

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
              Smoothing wanted)
        : family(std::move(fits)), smoothing(wanted)
    {
        const LatticeSmoother smoother(rows, cols);
        if (smoothing.degree <= 0 && smoothing.lambda < 0.0)
            smoothing = chooseSmoothing(family, smoother, photo, rows, cols);
        if (smoothing.degree <= 0)
            smoothing.degree = family.chooseDegreeByAic();
        smoothing.degree = std::min(smoothing.degree, family.maxDegree());
        const PointGrid residual = residualGrid(family, smoothing.degree, photo, rows, cols);
        if (smoothing.lambda < 0.0)
            smoothing.lambda = smoother.chooseByGcv(residual, (smoothing.degree + 1.0) * (smoothing.degree + 2.0) / 2.0);
        global = family.model(smoothing.degree);
        const PointGrid smoothed = smoother.smooth(residual, smoothing.lambda);
        freedom = smoother.freedom(smoothing.lambda);

        const std::size_t n = photo.size();
        moved.resize(n);
        for (std::size_t k = 0; k < n; ++k)
            moved[k] = residual.points[k] - smoothed.points[k];
        std::vector<Point> target(n);
        for (std::size_t k = 0; k < n; ++k)
            target[k] = photo[k] - moved[k];
        spline = fitSpline(index, target, rows, cols, &mismatch);
    }
};

struct Evidence {
    Outside outside = Outside::Linear;
    int degree = 0;
    double score = 0.0;
    int rings = 0;
    int globalDegree = 0; // the global model that predicted best, 0 without evidence
};

// Fits the dots without their outer rings as the model does (same smoothing) and lets every
// candidate continuation predict the left-out rings. A global model that cannot predict the
// border is thus never used to extrapolate.
Evidence chooseByEvidence(const GlobalFamily &family, const std::vector<Point> &index, const std::vector<Point> &photo,
                          int rows, int cols, Smoothing smoothing, int aicDegree)
{
    Evidence best;
    best.outside = Outside::Linear;
    best.degree = 0;
    const int m = kLeftOutRings;
    if (std::min(rows, cols) < kEvidenceGrid)
        return best; // too few dots for evidence: the linear continuation
    std::vector<bool> keep(index.size());
    std::vector<Point> innerIndex, innerPhoto, outerIndex, outerPhoto;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            const std::size_t k = static_cast<std::size_t>(i) * cols + j;
            keep[k] = i >= m && j >= m && i < rows - m && j < cols - m;
            if (keep[k]) {
                innerIndex.push_back(index[k] - Point{double(m), double(m)});
                innerPhoto.push_back(photo[k]);
            } else {
                outerIndex.push_back(index[k]);
                outerPhoto.push_back(photo[k]);
            }
        }
    const int innerRows = rows - 2 * m, innerCols = cols - 2 * m;
    const InsideFit fit(family.subset(keep, innerRows, innerCols), innerIndex, innerPhoto, innerRows, innerCols,
                        smoothing);
    Box hull = dotExtent(innerIndex);
    hull = {hull.lo + Point{double(m), double(m)}, hull.hi + Point{double(m), double(m)}};

    // Every left-out dot on small grids, an even spread of kEvidenceDots on large ones.
    const std::size_t stride = (outerIndex.size() + kEvidenceDots - 1) / kEvidenceDots;
    struct Score {
        double rms = 0.0, max = 0.0;
    };
    auto score = [&](Outside outside, const GlobalModel &e) {
        const NearField near{fit.spline, {double(m), double(m)}, hull, outside, e};
        Score out;
        std::size_t count = 0;
        for (std::size_t k = 0; k < outerIndex.size(); k += stride, ++count) {
            const double miss = length(near(outerIndex[k], nullptr) - outerPhoto[k]);
            out.rms += miss * miss;
            out.max = std::max(out.max, miss);
        }
        out.rms = std::sqrt(out.rms / static_cast<double>(count));
        return out;
    };
    best.rings = m;
    // The candidates' scores; a global model extrapolates further than the spline's cubic
    // continuation, so among near equals (the left-out dots' own noise blurs the scores) it is
    // preferred: the cubic must beat the best global model by the margin, as both must beat the
    // linear continuation, on the whole and at the worst dot.
    const Score linear = score(Outside::Linear, fit.global), cubic = score(Outside::Cubic, fit.global);
    Score global{1e300, 1e300};
    std::vector<Score> byDegree(static_cast<std::size_t>(fit.family.maxDegree()) + 1);
    for (int degree = 1; degree <= fit.family.maxDegree(); ++degree) {
        const Score s = score(degree == 1 ? Outside::Homography : Outside::GlobalModel, fit.family.model(degree));
        byDegree[static_cast<std::size_t>(degree)] = s;
        if (s.rms < global.rms) {
            global = s;
            best.globalDegree = degree;
        }
    }
    // The degree the information criterion gives all the dots is kept when it predicts nearly
    // as well as the best: between near equals, the fit to all dots knows the border better.
    const int fitted = std::min(aicDegree, fit.family.maxDegree());
    if (fitted > 0 && byDegree[static_cast<std::size_t>(fitted)].rms <= kNearEqual * global.rms &&
        byDegree[static_cast<std::size_t>(fitted)].max <= kNearEqual * global.max) {
        global = byDegree[static_cast<std::size_t>(fitted)];
        best.globalDegree = fitted;
    }
    auto clearlyBetter = [](const Score &a, const Score &b) {
        return a.rms < kEvidenceMargin * b.rms && a.max < kEvidenceMargin * b.max;
    };
    best.score = linear.rms;
    if (clearlyBetter(cubic, linear) && clearlyBetter(cubic, global)) {
        best.outside = Outside::Cubic;
        best.score = cubic.rms;
    } else if (clearlyBetter(global, linear)) {
        best.outside = best.globalDegree == 1 ? Outside::Homography : Outside::GlobalModel;
        best.degree = best.globalDegree;
        best.score = global.rms;
    } else if (clearlyBetter(cubic, linear)) {
        best.outside = Outside::Cubic;
        best.score = cubic.rms;
    }
    return best;
}

// The continuation the options force, or the evidence's.
Evidence chooseContinuation(const ModelOptions &options, const InsideFit &fit, const std::vector<Point> &index,
                            const std::vector<Point> &photo, int rows, int cols)
{
    if (options.outside == Outside::ByEvidence)
        return chooseByEvidence(fit.family, index, photo, rows, cols, fit.smoothing, fit.family.chooseDegreeByAic());
    Evidence forced;
    forced.outside = options.outside;
    forced.degree = options.outside == Outside::Homography ? 1
                    : options.outsideDegree > 0                ? options.outsideDegree
                                                               : fit.global.degree();
    return forced;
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
    const Box extent = dotExtent(index);
    hullLo_ = extent.lo;
    hullHi_ = extent.hi;

    if (options_.continuation != Continuation::Global) {
        spline_ = fitSpline(index, photo.points, rows_, cols_, &dotMismatchPx_);
    } else {
        const InsideFit fit(GlobalFamily(index, photo.points, rows_, cols_, options_.global), index, photo.points, rows_,
                            cols_, {options_.smoothingDegree, options_.smoothing});
        family_ = std::make_shared<const GlobalFamily>(fit.family);
        global_ = fit.global;
        spline_ = fit.spline;
        dotMismatchPx_ = fit.mismatch;
        homography_ = fit.family.model(1);
        summary_.insideDegree = fit.global.degree();
        summary_.smoothing = fit.smoothing.lambda;
        summary_.freedom = fit.freedom;
        double sum = 0.0;
        for (std::size_t k = 0; k < n; ++k) {
            const double moved = length(fit.moved[k]);
            sum += moved * moved;
            summary_.fitMaxPx = std::max(summary_.fitMaxPx, moved);
        }
        summary_.fitRmsPx = std::sqrt(sum / static_cast<double>(n));

        const Evidence choice = chooseContinuation(options_, fit, index, photo.points, rows_, cols_);
        outside_ = choice.outside;
        summary_.outsideScorePx = choice.score;
        summary_.leftOutRings = choice.rings;
        const bool global = outside_ == Outside::GlobalModel || outside_ == Outside::Homography;
        if (global) {
            continuation_ = fit.family.model(choice.degree);
        } else if (choice.globalDegree > 0) {
            continuation_ = fit.family.model(choice.globalDegree);
            blend_ = true;
        }
        summary_.outside = outside_;
        summary_.outsideDegree = global ? continuation_.degree() : 0;
        summary_.farDegree = blend_ ? continuation_.degree() : 0;
    }

    Eigen::Matrix2d jacobian;
    evaluateIndex({0.5 * (cols_ - 1), 0.5 * (rows_ - 1)}, &jacobian);
    orientation_ = jacobian.determinant() < 0 ? -1.0 : 1.0;
    if (options_.continuation == Continuation::Global)
        chooseHandOver();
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
    const NearField near{spline_, {}, hull, outside_, continuation_, blend_};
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
    const Point x = continueBeyond(offset, hull.grown(handOver_), index, Profile::LevelOff, jacobian ? &jx : nullptr);
    if (jacobian)
        *jacobian = jh + jx;
    return h + x;
}

void DistortionModel::chooseHandOver()
{
    const Box hull{hullLo_, hullHi_};
    const NearField near{spline_, {}, hull, outside_, continuation_, blend_};
    // About kRingSamples points along the ring t pitches out, its corners among them; `check`
    // gets each point and the outward direction there.
    auto ring = [&](double t, auto &&check) {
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
    };
    auto tame = [&](Point u, Point) {
        Eigen::Matrix2d je, jh;
        near.far(u, &je);
        homography_.evaluate(u, &jh);
        if (!(je.determinant() * orientation_ > 0.0) || !(jh.determinant() * orientation_ > 0.0))
            return false;
        const Eigen::JacobiSVD<Eigen::Matrix2d> svd(jh.inverse() * je);
        return svd.singularValues()(0) <= kTameFactor && svd.singularValues()(1) >= 1.0 / kTameFactor;
    };
    auto keeps = [&](Point u) {
        Eigen::Matrix2d j;
        evaluateIndex(u, &j);
        return j.determinant() * orientation_ > 0.0;
    };
    auto nearKeeps = [&]() {
        for (const double t : {0.0, 0.5, 1.0, 1.5, kFadePitches})
            if (!ring(t, [&](Point u, Point) { return keeps(u); }))
                return false;
        return true;
    };
    const double reach = std::max(rows_, cols_);
    auto farKeeps = [&]() {
        return ring(handOver_, [&](Point u, Point out) {
            for (const double t : kProbeOffsets)
                if (t <= reach && !keeps(u + t * out))
                    return false;
            return true;
        });
    };

    for (;;) {
        handOver_ = kFadePitches;
        for (const double t : kHandOverRings) {
            if (t > handOver_ && !ring(t, tame))
                break;
            handOver_ = t;
        }
        bool far = farKeeps();
        while (!far && handOver_ > kFadePitches) {
            handOver_ = *std::prev(std::lower_bound(std::begin(kHandOverRings), std::end(kHandOverRings), handOver_));
            far = farKeeps();
        }
        if ((far && nearKeeps()) || outside_ == Outside::Homography)
            break;
        // The chosen continuation folds: the linear continuation rarely does, the homography
        // does not near the dots.
        outside_ = outside_ == Outside::Linear ? Outside::Homography : Outside::Linear;
        blend_ = false;
        summary_.farDegree = 0;
        if (outside_ == Outside::Homography)
            continuation_ = homography_;
        summary_.outside = outside_;
        summary_.outsideDegree = outside_ == Outside::Homography ? 1 : 0;
    }
    summary_.handOverPitches = handOver_;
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

const char *const kDotDamageCauses = "it may be partly covered, or a speck or a dead pixel may lie on it";

std::string describeDot(const DotResidual &dot)
{
    return "the dot in row " + std::to_string(dot.row) + ", column " + std::to_string(dot.col) +
           " (counting from 1 at the top left), at photo point " + pointText(dot.photo, 2) + ", lies " +
           general(dot.displayPx, 3) + " display px from where its neighbours place it";
}

void refuseDamagedDots(const DotCheck &check, double maxDotErrorPx)
{
    const DotResidual *worst = nullptr;
    for (const DotResidual &dot : check.suspects)
        if (dot.isolated && !dot.corner && dot.displayPx > maxDotErrorPx && (!worst || dot.displayPx > worst->displayPx))
            worst = &dot;
    if (worst)
        throw DamagedDotError(describeDot(*worst) + " (limit " + general(maxDotErrorPx, 3) +
                                                 " px, typical " + general(check.typicalPx, 2) + " px): " + kDotDamageCauses +
                                                 "; a mesh that followed it would be wrong around it");
}

DotCheck checkDots(const DistortionModel &model, const PointGrid &display, const PointGrid &photo)
{
    // The neighbours a dot is predicted from: a window of this many dots along each axis around
    // it, shifted inwards at the border, through which a quadratic surface is fitted.
    constexpr int kWindow = 5;
    constexpr int kSurfaceTerms = 6;
    // A dot stands out of its neighbourhood when none of its neighbours is off by more than
    // this share of its own residual.
    constexpr double kIsolatedShare = 0.5;

    const int rows = photo.rows, cols = photo.cols;
    const std::size_t n = photo.points.size();
    const GridAffine &grid = model.displayGrid();
    std::vector<Point> index(n);
    std::vector<Eigen::Matrix2d> toDisplay(n);
    for (std::size_t k = 0; k < n; ++k) {
        index[k] = grid.toIndex(display.points[k]);
        Eigen::Matrix2d jacobian;
        model.evaluate(display.points[k], &jacobian);
        toDisplay[k] = jacobian.inverse();
    }

    // Each dot's prediction from its window: the least-squares surface's value at the dot is a
    // weighted sum of the other dots, the weights depending only on which dots take part.
    struct Stencil {
        std::vector<std::size_t> dots;
        std::vector<double> weights;
        double gain = 0.0; // 0: too few neighbours to judge
        bool centred = false;
    };
    std::vector<Stencil> stencils(n);
    std::vector<bool> excluded(n, false);
    auto window = [kWindow](int at, int size) {
        const int w = std::min(kWindow, size);
        return std::clamp(at - w / 2, 0, size - w);
    };
    // Without exclusions the weights depend only on the dot's place in its window: one solve
    // per place, kept by (row offset, column offset).
    std::vector<Stencil> byPlace(kWindow * kWindow);
    std::vector<bool> placed(kWindow * kWindow, false);
    auto makeStencils = [&]() {
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < cols; ++j) {
                const std::size_t k = static_cast<std::size_t>(i) * cols + j;
                Stencil &s = stencils[k];
                s = Stencil{};
                const int i0 = window(i, rows), j0 = window(j, cols);
                bool clear = true;
                for (int a = i0; a < std::min(i0 + kWindow, rows); ++a)
                    for (int b = j0; b < std::min(j0 + kWindow, cols); ++b)
                        clear = clear && !excluded[static_cast<std::size_t>(a) * cols + b];
                const std::size_t place = static_cast<std::size_t>((i - i0) * kWindow + (j - j0));
                if (clear && placed[place]) {
                    s = byPlace[place];
                    for (std::size_t &m : s.dots) // the cached dots are relative to (0, 0)
                        m += static_cast<std::size_t>(i0) * cols + j0;
                    continue;
                }
                Eigen::MatrixXd design(kWindow * kWindow, kSurfaceTerms);
                for (int a = i0; a < std::min(i0 + kWindow, rows); ++a)
                    for (int b = j0; b < std::min(j0 + kWindow, cols); ++b) {
                        const std::size_t m = static_cast<std::size_t>(a) * cols + b;
                        if (m == k || excluded[m])
                            continue;
                        const double u = b - j, v = a - i;
                        design.row(Eigen::Index(s.dots.size())) << 1.0, u, v, u * u, u * v, v * v;
                        s.dots.push_back(m);
                    }
                if (s.dots.size() < 2 * kSurfaceTerms)
                    continue; // too few neighbours to judge
                const Eigen::MatrixXd x = design.topRows(Eigen::Index(s.dots.size()));
                const Eigen::LDLT<Eigen::MatrixXd> solver(x.transpose() * x);
                // The surface's value at the dot (u = v = 0): e_1^T (X^T X)^-1 X^T y.
                const Eigen::VectorXd w = x * solver.solve(Eigen::VectorXd::Unit(kSurfaceTerms, 0));
                s.weights.assign(w.data(), w.data() + w.size());
                s.gain = std::sqrt(1.0 + w.squaredNorm());
                s.centred = i - i0 == kWindow / 2 && j - j0 == kWindow / 2;
                if (clear) {
                    byPlace[place] = s;
                    for (std::size_t &m : byPlace[place].dots)
                        m -= static_cast<std::size_t>(i0) * cols + j0;
                    placed[place] = true;
                }
            }
    };
    auto misses = [&](const std::vector<Point> &offset) {
        std::vector<Point> out(n);
        for (std::size_t k = 0; k < n; ++k) {
            out[k] = offset[k];
            for (std::size_t t = 0; t < stencils[k].dots.size(); ++t)
                out[k] = out[k] - stencils[k].weights[t] * offset[stencils[k].dots[t]];
        }
        return out;
    };

    // Offsets from a smooth global fit: what is left for the neighbours to predict. Its degree is
    // the one the surfaces follow best: a high degree that wiggles near the border would make
    // sound dots there look wanting.
    const GlobalFamily *family = model.globalFamily();
    makeStencils();
    std::vector<Point> offset(n);
    auto offsetsFrom = [&](const std::vector<Point> &fitted) {
        for (std::size_t k = 0; k < n; ++k)
            offset[k] = photo.points[k] - fitted[k];
    };
    offsetsFrom(std::vector<Point>(n));
    int degree = 0;
    if (family) {
        double best = 0.0;
        for (int d = 1; d <= family->maxDegree(); ++d) {
            std::vector<Point> trial(n);
            const std::vector<Point> fitted = family->fitted(d);
            for (std::size_t k = 0; k < n; ++k)
                trial[k] = photo.points[k] - fitted[k];
            const std::vector<Point> m = misses(trial);
            double score = 0.0;
            for (std::size_t k = 0; k < n; ++k)
                if (stencils[k].gain > 0.0)
                    score += (m[k].x * m[k].x + m[k].y * m[k].y) / (stencils[k].gain * stencils[k].gain);
            if (d == 1 || score < best) {
                best = score;
                degree = d;
                offset = trial;
            }
        }
    }

    DotCheck check;
    std::vector<DotResidual> all(n);
    auto judge = [&]() {
        const std::vector<Point> photoMisses = misses(offset);
        std::vector<Point> m(n);
        for (std::size_t k = 0; k < n; ++k) {
            const Eigen::Vector2d d = toDisplay[k] * Eigen::Vector2d(photoMisses[k].x, photoMisses[k].y);
            m[k] = stencils[k].gain > 0.0 ? Point{d(0), d(1)} : Point{};
        }
        std::vector<double> noise; // |miss| / gain / sqrt(2) of centred windows, all on small grids
        for (int pass = 0; pass < 2 && noise.empty(); ++pass)
            for (std::size_t k = 0; k < n; ++k)
                if (stencils[k].gain > 0.0 && (stencils[k].centred || pass == 1))
                    noise.push_back(length(m[k]) / stencils[k].gain / std::sqrt(2.0));
        // ... which for a 2-D normal variable has median 0.8326 sigma.
        check.centreNoisePx = 0.0;
        if (!noise.empty()) {
            std::nth_element(noise.begin(), noise.begin() + static_cast<std::ptrdiff_t>(noise.size() / 2), noise.end());
            check.centreNoisePx = noise[noise.size() / 2] / 0.8326;
        }
        double sum = 0.0;
        for (std::size_t k = 0; k < n; ++k) {
            DotResidual &r = all[k];
            r = {int(k) / cols + 1, int(k) % cols + 1, photo.points[k], length(m[k]), 0.0};
            r.levelPx = std::max(kDotWarningPx, kDotWarningSigmas * check.centreNoisePx * stencils[k].gain);
            sum += r.displayPx * r.displayPx;
        }
        check.rmsPx = std::sqrt(sum / static_cast<double>(n));
    };
    judge();
    // Again without the worst dot of each cluster found wanting in its neighbours' surfaces:
    // they looked wanting through it.
    bool any = false;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            const std::size_t k = static_cast<std::size_t>(i) * cols + j;
            bool worst = all[k].displayPx > all[k].levelPx;
            for (int a = std::max(i - 1, 0); worst && a <= std::min(i + 1, rows - 1); ++a)
                for (int b = std::max(j - 1, 0); b <= std::min(j + 1, cols - 1); ++b)
                    worst = worst && all[static_cast<std::size_t>(a) * cols + b].displayPx <= all[k].displayPx;
            excluded[k] = worst;
            any = any || worst;
        }
    if (any) {
        // The global fit, too, holds those dots where their neighbours put them instead.
        if (family) {
            const std::vector<Point> before = misses(offset);
            std::vector<std::pair<std::size_t, Point>> moves;
            for (std::size_t k = 0; k < n; ++k)
                if (excluded[k])
                    moves.push_back({k, photo.points[k] - before[k]});
            const GlobalModel refit = family->moved(moves).model(degree);
            for (std::size_t k = 0; k < n; ++k)
                offset[k] = photo.points[k] - refit.evaluate(index[k]);
        }
        makeStencils();
        judge();
    }
    // Damage is local: a dot that stands out of its neighbourhood; a region of dots off the
    // surfaces is the lens bending faster than the grid samples it.
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            DotResidual &r = all[static_cast<std::size_t>(i) * cols + j];
            r.corner = (i == 0 || i == rows - 1) && (j == 0 || j == cols - 1);
            r.isolated = true;
            for (int a = std::max(i - 1, 0); a <= std::min(i + 1, rows - 1); ++a)
                for (int b = std::max(j - 1, 0); b <= std::min(j + 1, cols - 1); ++b)
                    if (a != i || b != j)
                        r.isolated = r.isolated && all[static_cast<std::size_t>(a) * cols + b].displayPx <=
                                                       kIsolatedShare * r.displayPx;
        }
    std::vector<double> sizes;
    for (const DotResidual &r : all)
        sizes.push_back(r.displayPx);
    std::nth_element(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(sizes.size() / 2), sizes.end());
    check.typicalPx = sizes[sizes.size() / 2];
    for (const DotResidual &r : all) {
        if (r.displayPx > check.worst.displayPx)
            check.worst = r;
        if (r.displayPx > r.levelPx)
            check.suspects.push_back(r);
    }
    std::sort(check.suspects.begin(), check.suspects.end(),
              [](const DotResidual &a, const DotResidual &b) { return a.displayPx > b.displayPx; });
    return check;
}

} // namespace morvex
