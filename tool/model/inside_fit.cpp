#include "model/inside_fit.h"

#include <Eigen/Core>

#include <algorithm>
#include <utility>

namespace morvex::detail {

namespace {

// The fit of spline node values stops once every dot is reproduced this closely (photo px).
constexpr double kDotTolerancePx = 1e-9;
// Rings of dots along the border whose leverage the cross-validation computes exactly.
constexpr int kBorderRings = 2;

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

} // namespace morvex::detail
