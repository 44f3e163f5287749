#include "model/inside_fit.h"

#include "base/errors.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <utility>

namespace morvex::detail {

namespace {

// The fit of spline node values stops once every dot is reproduced this closely (photo px).
constexpr double kDotTolerancePx = 1e-9;
// Rings of dots along the border whose leverage the cross-validation computes exactly.
constexpr int kBorderRings = 2;

// Local smoothing: the levels below lambda a dot may take, each a quarter of the one before;
// the half-width of the window of dots whose leave-one-out misses score a level at its centre;
// how much lower a level's score must be to be taken; and the rings along the border that keep
// lambda, since the continuation beyond the dots carries their noise outwards.
constexpr int kLocalLevels = 3;
constexpr double kLocalStep = 4.0;
constexpr int kLocalWindow = 2;
constexpr double kLocalGain = 0.9;
constexpr int kLocalBorderRings = 3;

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
            best = {degree, lambda, {}};
        }
    }
    if (best.lambda == 0.0) // clean dots: the target does not matter, report the best fit
        best.degree = family.chooseDegreeByAic();
    return best;
}

// One lambda's smoothed values; scored, also its hat diagonal and each dot's squared
// leave-one-out miss.
struct LevelFit {
    PointGrid smoothed;
    std::vector<double> hat;
    std::vector<double> looMiss2;
};

LevelFit levelFit(const LatticeSmoother &smoother, const LatticeSmoother::Transformed &transformed,
                  const PointGrid &residual, double lambda, bool scored)
{
    LevelFit fit;
    const PointGrid misses = smoother.misses(transformed, lambda);
    fit.smoothed = residual;
    for (std::size_t k = 0; k < residual.points.size(); ++k)
        fit.smoothed.points[k] = residual.points[k] - misses.points[k];
    if (!scored)
        return fit;
    fit.hat = smoother.hatDiagonal(lambda);
    fit.looMiss2.resize(residual.points.size());
    for (std::size_t k = 0; k < residual.points.size(); ++k) {
        const Point m = misses.points[k];
        const double keep = std::max(1.0 - fit.hat[k], 1e-9);
        fit.looMiss2[k] = (m.x * m.x + m.y * m.y) / (keep * keep);
    }
    return fit;
}

// A lens whose curvature changes abruptly (the c r term of a ptlens profile kinks it at the lens
// centre) is flattened there by the lambda that suits the rest of the grid. Each dot away from
// the border takes the lowest level whose leave-one-out misses over the window around it are
// clearly below those of the best level above it; the levels are then averaged over each dot's
// neighbours, so the smoothing changes gradually across the grid.
std::vector<double> chooseLevels(const std::vector<LevelFit> &fits, int rows, int cols)
{
    std::vector<double> chosen(static_cast<std::size_t>(rows) * cols, 0.0);
    for (int i = kLocalBorderRings; i < rows - kLocalBorderRings; ++i)
        for (int j = kLocalBorderRings; j < cols - kLocalBorderRings; ++j) {
            double best = 0.0;
            for (int level = 0; level < static_cast<int>(fits.size()); ++level) {
                double score = 0.0;
                for (int a = std::max(0, i - kLocalWindow); a <= std::min(rows - 1, i + kLocalWindow); ++a)
                    for (int b = std::max(0, j - kLocalWindow); b <= std::min(cols - 1, j + kLocalWindow); ++b)
                        score += fits[static_cast<std::size_t>(level)].looMiss2[static_cast<std::size_t>(a) * cols + b];
                if (level == 0 || score < kLocalGain * best) {
                    best = score;
                    chosen[static_cast<std::size_t>(i) * cols + j] = level;
                }
            }
        }
    std::vector<double> levels(chosen.size());
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            double sum = 0.0;
            int count = 0;
            for (int a = std::max(0, i - 1); a <= std::min(rows - 1, i + 1); ++a)
                for (int b = std::max(0, j - 1); b <= std::min(cols - 1, j + 1); ++b, ++count)
                    sum += chosen[static_cast<std::size_t>(a) * cols + b];
            levels[static_cast<std::size_t>(i) * cols + j] = sum / count;
        }
    return levels;
}

} // namespace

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

InsideFit::InsideFit(GlobalFamily fits, const std::vector<Point> &index, const std::vector<Point> &photo, int rows,
                     int cols, Smoothing wanted)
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
    const std::size_t n = photo.size();
    if (!smoothing.levels.empty() && smoothing.levels.size() != n)
        throw ToolError(ExitCode::Internal, "smoothing levels given for another grid");
    PointGrid smoothed = residual;
    freedom = 1.0;
    if (!(smoothing.lambda > 0.0)) {
        smoothing.levels.clear();
    } else {
        // Held levels need only the fits they use (most often lambda's alone).
        const bool choose = smoothing.levels.empty();
        double deepest = 0.0;
        for (const double level : smoothing.levels)
            deepest = std::max(deepest, level);
        const int used = choose ? kLocalLevels : std::min(kLocalLevels, static_cast<int>(std::ceil(deepest)) + 1);
        const LatticeSmoother::Transformed transformed = smoother.transform(residual);
        std::vector<LevelFit> fits;
        double lambda = smoothing.lambda;
        for (int level = 0; level < used; ++level, lambda /= kLocalStep)
            fits.push_back(levelFit(smoother, transformed, residual, lambda, used > 1));
        if (choose)
            smoothing.levels = chooseLevels(fits, rows, cols);
        if (used == 1) {
            smoothed = fits[0].smoothed;
            freedom = smoother.freedom(smoothing.lambda);
        } else {
            // Row k of the blend is the blend of the two fits' rows: so is its hat diagonal.
            double trace = 0.0;
            for (std::size_t k = 0; k < n; ++k) {
                const double level = std::clamp(smoothing.levels[k], 0.0, used - 1.0);
                const std::size_t lo = static_cast<std::size_t>(std::min(std::floor(level), used - 2.0));
                const double w = level - static_cast<double>(lo);
                smoothed.points[k] = (1.0 - w) * fits[lo].smoothed.points[k] + w * fits[lo + 1].smoothed.points[k];
                trace += (1.0 - w) * fits[lo].hat[k] + w * fits[lo + 1].hat[k];
            }
            freedom = trace / static_cast<double>(n);
        }
    }

    moved.resize(n);
    for (std::size_t k = 0; k < n; ++k)
        moved[k] = residual.points[k] - smoothed.points[k];
    std::vector<Point> target(n);
    for (std::size_t k = 0; k < n; ++k)
        target[k] = photo[k] - moved[k];
    spline = fitSpline(index, target, rows, cols, &mismatch);
}

} // namespace morvex::detail
