#include "calibration_figures.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>

namespace morvex {
namespace {

// A dot is flagged when the model's smooth part misses it, and it stands apart from its
// neighbours' misses, by more than this many times the typical miss (a robust sigma from the
// median) and at least kFlagFloorPx. Centre noise alone never gets there; the smooth part's own
// error, largest at the grid's corners under a strong lens, reaches about 5 sigma there.
constexpr double kFlagSigmas = 8.0;
constexpr double kFlagFloorPx = 0.2;
// The median of a 2-D Gaussian miss's length, in sigmas: sqrt(2 ln 2).
constexpr double kMedianToSigma = 1.1774;

template <class Value> DotStatistic statisticOf(const std::vector<DotFigure> &dots, Value value)
{
    DotStatistic s;
    for (std::size_t k = 0; k < dots.size(); ++k) {
        const double v = value(dots[k]);
        s.mean += v;
        s.rms += v * v;
        if (s.worst < 0 || v > s.max) {
            s.max = v;
            s.worst = static_cast<int>(k);
        }
    }
    if (!dots.empty()) {
        s.mean /= static_cast<double>(dots.size());
        s.rms = std::sqrt(s.rms / static_cast<double>(dots.size()));
    }
    return s;
}

// Larger over smaller singular value of the linear part of the least-squares affine map P -> C.
double anisotropyOf(const PointGrid &display, const PointGrid &photo)
{
    const Eigen::Index n = static_cast<Eigen::Index>(display.points.size());
    Eigen::MatrixXd a(n, 3);
    Eigen::MatrixXd b(n, 2);
    for (Eigen::Index k = 0; k < n; ++k) {
        a.row(k) << display.points[k].x, display.points[k].y, 1.0;
        b.row(k) << photo.points[k].x, photo.points[k].y;
    }
    const Eigen::MatrixXd x = a.colPivHouseholderQr().solve(b); // 3 x 2
    const Eigen::Matrix2d linear = x.topRows(2).transpose();
    const Eigen::Vector2d s = Eigen::JacobiSVD<Eigen::Matrix2d>(linear).singularValues();
    return s(1) > 0 ? s(0) / s(1) : 0.0;
}

double medianOf(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// The miss of the dots around (i, j), itself left out: the median of each coordinate.
Point neighboursMiss(const std::vector<Point> &miss, int rows, int cols, int i, int j)
{
    std::vector<double> xs, ys;
    for (int di = -1; di <= 1; ++di)
        for (int dj = -1; dj <= 1; ++dj)
            if ((di || dj) && i + di >= 0 && j + dj >= 0 && i + di < rows && j + dj < cols) {
                xs.push_back(miss[static_cast<std::size_t>(i + di) * cols + j + dj].x);
                ys.push_back(miss[static_cast<std::size_t>(i + di) * cols + j + dj].y);
            }
    return {medianOf(xs), medianOf(ys)};
}

// A smooth model error is shared by neighbouring dots; a bad centre stands out from them.
void flagOutliers(CalibrationFigures &figures, const std::vector<Point> &miss, int rows, int cols)
{
    std::vector<double> residuals;
    for (const DotFigure &d : figures.dots)
        residuals.push_back(d.residualPx);
    figures.flagLimitPx = std::max(kFlagFloorPx, kFlagSigmas * medianOf(residuals) / kMedianToSigma);
    for (DotFigure &d : figures.dots) {
        const std::size_t k = static_cast<std::size_t>(d.row) * cols + d.col;
        d.apartPx = length(miss[k] - neighboursMiss(miss, rows, cols, d.row, d.col));
        if (d.residualPx > figures.flagLimitPx && d.apartPx > figures.flagLimitPx) {
            d.flagged = true;
            ++figures.flagged;
        }
    }
}

} // namespace

CalibrationFigures measureCalibration(const PointGrid &display, const PointGrid &photo, const MeshParams &params)
{
    const DisplayWarp warp(display, photo, params);
    const Similarity &g = warp.similarity();
    const DistortionModel &model = warp.model();
    CalibrationFigures figures;
    figures.scale = g.magnification();
    figures.rotationDeg = g.angleDegrees();
    figures.similarityRmsPx = g.rmsPx;
    figures.anisotropy = anisotropyOf(display, photo);
    figures.displayGridRmsPx = model.displayGrid().rmsPx;
    figures.modelDegree = model.globalModel().degree();
    std::vector<Point> miss; // C - G(u), photo px, row-major
    for (int i = 0; i < display.rows; ++i)
        for (int j = 0; j < display.cols; ++j) {
            DotFigure d;
            d.row = i;
            d.col = j;
            d.display = display.at(i, j);
            d.photo = photo.at(i, j);
            d.displacement = g.applyInverse(d.photo) - d.display;
            const Point index = model.displayGrid().toIndex(d.display);
            miss.push_back(d.photo - model.globalModel().evaluate(index));
            d.residualPx = length(miss.back());
            figures.dots.push_back(d);
        }
    figures.distortion = statisticOf(figures.dots, [](const DotFigure &d) { return length(d.displacement); });
    figures.residual = statisticOf(figures.dots, [](const DotFigure &d) { return d.residualPx; });
    flagOutliers(figures, miss, display.rows, display.cols);
    return figures;
}

std::string dotName(const DotFigure &dot)
{
    return "row " + std::to_string(dot.row) + ", column " + std::to_string(dot.col);
}

} // namespace morvex
