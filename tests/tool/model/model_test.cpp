// The fits, the spline, the smoother and f (display -> photo) against synthetic distortions of
// known truth, and the dots' check against their neighbours.
#include "base/errors.h"
#include "model/dot_check.h"
#include "model/fits.h"
#include "model/model.h"
#include "model/spline.h"
#include "model_synthetic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace morvex;

namespace {

double distance(Point a, Point b) { return length(a - b); }

// ---- spline -------------------------------------------------------------------------------

// A not-a-knot spline reproduces any bicubic exactly, inside and (by its end pieces) outside.
TEST(GridSpline, NotAKnotReproducesCubicsEverywhere)
{
    auto cubic = [](double u, double v) {
        return Point{0.3 * u * u * u - u * v + 2.0 * v * v - 0.1 * u * v * v * v + 5.0,
                     -0.2 * v * v * v + u * u * v - 3.0 * u + 0.05 * u * u * u * v * v};
    };
    for (const int size : {3, 4, 7}) {
        PointGrid values(size, size + 1);
        for (int r = 0; r < values.rows; ++r)
            for (int c = 0; c < values.cols; ++c)
                values.at(r, c) = cubic(c, r);
        const GridSpline spline(values, SplineEnds::NotAKnot);
        // A 3-node axis gets a parabola, which cannot carry a cubic: check only its nodes.
        const double step = size == 3 ? 1.0 : 0.37;
        for (double u = -2.0; u <= values.cols + 1.0; u += step)
            for (double v = -2.0; v <= values.rows + 1.0; v += step) {
                if (size == 3 && (u < 0 || v < 0 || u > values.cols - 1 || v > values.rows - 1))
                    continue;
                if (size == 3 && (std::abs(v - std::round(v)) > 1e-9))
                    continue;
                EXPECT_LT(distance(spline.value(u, v), cubic(u, v)), 1e-9) << "size " << size << " at " << u << ", " << v;
            }
    }
}

TEST(GridSpline, DerivativesMatchDifferences)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<double> value(-5.0, 5.0);
    PointGrid values(5, 6);
    for (Point &p : values.points)
        p = {value(random), value(random)};
    for (const SplineEnds ends : {SplineEnds::NotAKnot, SplineEnds::ZeroSlope}) {
        const GridSpline spline(values, ends);
        for (const Point at : {Point{0.3, 0.7}, Point{2.5, 3.9}, Point{4.99, 0.01}, Point{-0.5, 4.5}}) {
            const PointDerivatives d = spline.evaluate(at.x, at.y);
            const double h = 1e-6;
            const Point du = (0.5 / h) * (spline.value(at.x + h, at.y) - spline.value(at.x - h, at.y));
            const Point dv = (0.5 / h) * (spline.value(at.x, at.y + h) - spline.value(at.x, at.y - h));
            EXPECT_LT(distance(d.du, du), 1e-6);
            EXPECT_LT(distance(d.dv, dv), 1e-6);
        }
        // Interpolation at every node.
        for (int r = 0; r < values.rows; ++r)
            for (int c = 0; c < values.cols; ++c)
                EXPECT_LT(distance(spline.value(c, r), values.at(r, c)), 1e-12);
    }
    // ZeroSlope: flat across the outer nodes, as the fading residual spline needs.
    const GridSpline flat(values, SplineEnds::ZeroSlope);
    for (int r = 0; r < values.rows; ++r) {
        EXPECT_LT(std::hypot(flat.evaluate(0.0, r).du.x, flat.evaluate(0.0, r).du.y), 1e-12);
        EXPECT_LT(std::hypot(flat.evaluate(5.0, r).du.x, flat.evaluate(5.0, r).du.y), 1e-12);
    }
}

// Beyond the outer nodes the linear continuation keeps value and slope: C1 across the border,
// the cross term included, and straight along each axis.
TEST(GridSpline, LinearContinuationIsC1AndStraight)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<double> value(-5.0, 5.0);
    PointGrid values(5, 6);
    for (Point &p : values.points)
        p = {value(random), value(random)};
    const GridSpline spline(values, SplineEnds::NotAKnot);
    const double e = 1e-7;
    for (const Point at : {Point{0.0, 2.3}, Point{5.0, 1.7}, Point{2.6, 0.0}, Point{3.1, 4.0}, Point{0.0, 0.0}, Point{5.0, 4.0}}) {
        const Point out = at + e * Point{at.x == 0.0 ? -1.0 : at.x == 5.0 ? 1.0 : 0.0, at.y == 0.0 ? -1.0 : at.y == 4.0 ? 1.0 : 0.0};
        const PointDerivatives a = spline.evaluate(at.x, at.y, Beyond::Linear);
        const PointDerivatives b = spline.evaluate(out.x, out.y, Beyond::Linear);
        EXPECT_LT(distance(b.value - a.value, (out.x - at.x) * a.du + (out.y - at.y) * a.dv), 1e-9);
        EXPECT_LT(distance(a.du, b.du), 1e-5) << at.x << ", " << at.y;
        EXPECT_LT(distance(a.dv, b.dv), 1e-5) << at.x << ", " << at.y;
    }
    // Two and four pitches beyond the left border lie on one straight line with the border.
    const Point border = spline.value(0.0, 1.5, Beyond::Linear);
    const Point two = spline.value(-2.0, 1.5, Beyond::Linear), four = spline.value(-4.0, 1.5, Beyond::Linear);
    EXPECT_LT(distance(four - two, two - border), 1e-9);
}

// Each stencil predicts a cubic exactly from its neighbours; its gain is the noise it passes.
TEST(LineStencil, PredictsCubicsAndReportsItsNoise)
{
    auto cubic = [](double t) { return Point{0.2 * t * t * t - t + 3.0, -0.5 * t * t + 2.0 * t}; };
    for (const int n : {3, 4, 5, 9})
        for (int k = 0; k < n; ++k) {
            const LineStencil s = lineStencil(n, k);
            Point predicted;
            double sum = 1.0;
            for (int i = 0; i < s.count; ++i) {
                predicted = predicted + s.weight[i] * cubic(k + s.offset[i]);
                sum += s.weight[i] * s.weight[i];
            }
            if (s.count >= 4) {
                EXPECT_LT(distance(predicted, cubic(k)), 1e-9) << n << ", " << k;
            }
            EXPECT_NEAR(s.gain, std::sqrt(sum), 1e-12);
        }
    EXPECT_NEAR(lineStencil(9, 4).gain, std::sqrt(35.0 / 18.0), 1e-12); // (-1/6, 2/3, 2/3, -1/6)
}

// ---- the lattice smoother ----------------------------------------------------------------

TEST(LatticeSmoother, KeepsBiquadraticsAndChoosesSmoothingFromTheData)
{
    const int rows = 12, cols = 17;
    const LatticeSmoother smoother(rows, cols);
    PointGrid quadratic(rows, cols), smoothSignal(rows, cols);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            quadratic.at(i, j) = {0.3 * i * i * j * j - 2.0 * i * j + 5.0, 1.5 * j * j - 0.1 * i * i * j};
            smoothSignal.at(i, j) = {std::sin(0.45 * j) + 0.3 * std::cos(0.7 * i), std::cos(0.35 * j + 0.5 * i)};
        }
    // The penalty's null space passes untouched, whatever lambda.
    const PointGrid kept = smoother.smooth(quadratic, 1e4);
    for (std::size_t k = 0; k < kept.points.size(); ++k)
        EXPECT_LT(distance(kept.points[k], quadratic.points[k]), 1e-6);
    EXPECT_NEAR(smoother.freedom(0.0), 1.0, 1e-12);
    EXPECT_NEAR(smoother.freedom(1e12), 9.0 / (rows * cols), 1e-3);
    // Clean values are interpolated ...
    EXPECT_EQ(smoother.chooseByGcv(smoothSignal), 0.0);
    // ... noisy ones smoothed, and closer to the signal than before.
    std::mt19937 random(4);
    std::normal_distribution<double> noise(0.0, 0.05);
    PointGrid noisy = smoothSignal;
    for (Point &p : noisy.points)
        p = p + Point{noise(random), noise(random)};
    const double lambda = smoother.chooseByGcv(noisy);
    EXPECT_GT(lambda, 0.0);
    const PointGrid smoothed = smoother.smooth(noisy, lambda);
    double before = 0.0, after = 0.0;
    for (std::size_t k = 0; k < noisy.points.size(); ++k) {
        before += std::pow(distance(noisy.points[k], smoothSignal.points[k]), 2);
        after += std::pow(distance(smoothed.points[k], smoothSignal.points[k]), 2);
    }
    EXPECT_LT(after, 0.6 * before);
    // The hat diagonal sums to the freedom.
    const std::vector<double> hat = smoother.hatDiagonal(lambda);
    double trace = 0.0;
    for (const double h : hat)
        trace += h;
    EXPECT_NEAR(trace / (rows * cols), smoother.freedom(lambda), 1e-9);
}

// ---- display grid and similarity ----------------------------------------------------------

struct GridCase {
    const char *name;
    double jitter;      // uniform +- px added to every display dot
    double barrel;      // fraction of radial bending at the grid's corners
    bool accepted;
};

class RegularGrid : public ::testing::TestWithParam<GridCase> {};

TEST_P(RegularGrid, AcceptsLatticesAndRefusesDistortedGrids)
{
    const GridCase &c = GetParam();
    std::mt19937 random(11);
    std::uniform_real_distribution<double> jitter(-c.jitter, c.jitter);
    // A rotated, sheared lattice as a reference image could give.
    PointGrid display(9, 12);
    for (int i = 0; i < display.rows; ++i)
        for (int j = 0; j < display.cols; ++j) {
            const Point ideal{40.0 + 31.5 * j + 0.8 * i, 25.0 - 0.5 * j + 29.0 * i};
            const Point centre{40.0 + 31.5 * 5.5 + 0.8 * 4, 25.0 - 0.5 * 5.5 + 29.0 * 4};
            const Point d = ideal - centre;
            const double r2 = (d.x * d.x + d.y * d.y) / (200.0 * 200.0);
            display.at(i, j) = centre + (1.0 - c.barrel * r2) * d + Point{jitter(random), jitter(random)};
        }
    if (c.accepted) {
        const GridAffine fit = fitRegularGrid(display);
        EXPECT_LT(fit.maxPx, 0.5);
        EXPECT_NEAR(fit.colStep.x, 31.5, 0.05);
        EXPECT_NEAR(fit.rowStep.y, 29.0, 0.05);
        for (int i = 0; i < display.rows; ++i)
            for (int j = 0; j < display.cols; ++j)
                EXPECT_LT(distance(fit.toIndex(display.at(i, j)), {double(j), double(i)}), 0.5 / 28.0);
        const Point p{123.4, -56.7};
        EXPECT_LT(distance(fit.toDisplay(fit.toIndex(p)), p), 1e-9);
    } else {
        try {
            fitRegularGrid(display);
            FAIL() << "a distorted display grid was accepted";
        } catch (const ToolError &e) {
            EXPECT_EQ(e.code(), ExitCode::Detection);
            const std::string message = e.what();
            EXPECT_NE(message.find("limit 0.5 px"), std::string::npos) << message;
            EXPECT_NE(message.find("row "), std::string::npos) << message;
            EXPECT_NE(message.find("column "), std::string::npos) << message;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RegularGrid,
                         ::testing::Values(GridCase{"exact", 0.0, 0.0, true}, GridCase{"jitter", 0.3, 0.0, true},
                                           GridCase{"barrel", 0.0, 0.02, false},
                                           GridCase{"jitter and barrel", 0.1, 0.03, false}),
                         [](const auto &info) {
                             std::string name = info.param.name;
                             for (char &ch : name)
                                 if (ch == ' ')
                                     ch = '_';
                             return name;
                         });

TEST(RegularGrid, RefusesCoincidentDots)
{
    PointGrid display(3, 3);
    for (Point &p : display.points)
        p = {5.0, 5.0};
    EXPECT_THROW(fitRegularGrid(display), ToolError);
}

// Plain and mirrored (x negated before the turn, as a photo of a display seen in a mirror).
TEST(Similarity, RecoversAKnownSimilarityExactly)
{
    const PointGrid from = synthetic::displayGrid(4, 5, 30.0, 20.0, 10.0, 7.0);
    for (const bool mirrored : {false, true})
        for (const double degrees : {0.0, 17.0, -120.0, 90.0, 180.0}) {
            const double a = 1.7 * std::cos(degrees * kPi / 180.0), b = 1.7 * std::sin(degrees * kPi / 180.0);
            auto known = [&](Point p) {
                const double x = mirrored ? -p.x : p.x;
                return Point{a * x - b * p.y + 312.0, b * x + a * p.y - 45.5};
            };
            const Similarity s = fitSimilarity(from, synthetic::photoGrid(from, known));
            EXPECT_EQ(s.mirrored, mirrored) << degrees;
            EXPECT_NEAR(s.magnification(), 1.7, 1e-12);
            EXPECT_NEAR(std::remainder(s.angleDegrees() - degrees, 360.0), 0.0, 1e-9);
            EXPECT_NEAR(s.rmsPx, 0.0, 1e-9);
            const Point p{-3.0, 444.0};
            EXPECT_LT(distance(s.apply(p), known(p)), 1e-9);
            EXPECT_LT(distance(s.applyInverse(s.apply(p)), p), 1e-9);
        }
}

// ---- the global model -----------------------------------------------------------------------

TEST(GlobalModel, DegreeFitsTheGrid)
{
    struct Case {
        int rows, cols, maxDegree, expected;
    } cases[] = {{3, 3, 12, 1}, {5, 5, 12, 2}, {9, 11, 12, 6}, {9, 16, 12, 7}, {34, 60, 12, 12}, {34, 60, 6, 6}, {3, 60, 12, 1}};
    for (const Case &c : cases)
        EXPECT_EQ(chooseDegree(c.rows, c.cols, c.maxDegree), c.expected) << c.rows << " x " << c.cols;
}

std::vector<Point> latticeIndex(int rows, int cols)
{
    std::vector<Point> index;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            index.push_back({double(j), double(i)});
    return index;
}

// The Jacobian Newton's inverse and the fold check rely on, against central differences, for
// every degree (the Legendre derivatives enter from degree 2), inside and far outside the grid.
TEST(GlobalModel, JacobianMatchesDifferences)
{
    const PointGrid display = synthetic::displayGrid(14, 20, 24.0, 24.0, 12.0, 12.0);
    const synthetic::Lens lens = synthetic::makeLens(synthetic::kLensCases[6], 480, 336);
    const GlobalFamily family(latticeIndex(14, 20), synthetic::photoGrid(display, lens).points, 14, 20, {});
    ASSERT_GE(family.maxDegree(), 10);
    for (int degree = 1; degree <= family.maxDegree(); ++degree) {
        const GlobalModel g = family.model(degree);
        for (const Point u : {Point{3.3, 7.1}, Point{0.0, 0.0}, Point{19.0, 13.0}, Point{-4.5, 6.0}, Point{25.0, -3.0}}) {
            Eigen::Matrix2d j;
            g.evaluate(u, &j);
            const double h = 1e-5;
            const Point du = (0.5 / h) * (g.evaluate(u + Point{h, 0}) - g.evaluate(u - Point{h, 0}));
            const Point dv = (0.5 / h) * (g.evaluate(u + Point{0, h}) - g.evaluate(u - Point{0, h}));
            const double scale = 1e-7 * (1.0 + j.norm());
            EXPECT_LT(distance({j(0, 0), j(1, 0)}, du), scale) << "degree " << degree << " at " << u.x << ", " << u.y;
            EXPECT_LT(distance({j(0, 1), j(1, 1)}, dv), scale) << "degree " << degree << " at " << u.x << ", " << u.y;
        }
    }
}

// A family over some of the dots, or with some dots moved, gives the fits made from scratch.
TEST(GlobalFamily, SubsetsAndMovedDotsMatchDirectFits)
{
    const int rows = 10, cols = 13;
    const PointGrid display = synthetic::displayGrid(rows, cols, 30.0, 30.0, 15.0, 15.0);
    const synthetic::Lens lens = synthetic::makeLens(synthetic::kLensCases[2], 390, 300);
    const std::vector<Point> index = latticeIndex(rows, cols), photo = synthetic::photoGrid(display, lens, 0.05, 3).points;
    GlobalModelOptions options;
    options.homography = false; // the same variables for every subset: the fits must then agree
    const GlobalFamily family(index, photo, rows, cols, options);
    std::vector<bool> keep(index.size());
    std::vector<Point> keptIndex, keptPhoto, movedPhoto = photo;
    for (std::size_t k = 0; k < index.size(); ++k) {
        keep[k] = k % 7 != 3;
        if (keep[k]) {
            keptIndex.push_back(index[k]);
            keptPhoto.push_back(photo[k]);
        }
    }
    std::vector<std::pair<std::size_t, Point>> moves = {{5, photo[5] + Point{3.0, -1.0}}, {77, photo[77] + Point{-2.0, 0.5}}};
    for (const auto &[k, to] : moves)
        movedPhoto[k] = to;
    const GlobalFamily subset = family.subset(keep, rows, cols), moved = family.moved(moves);
    const GlobalFamily direct(keptIndex, keptPhoto, rows, cols, options), directMoved(index, movedPhoto, rows, cols, options);
    for (int degree = 1; degree <= 5; ++degree)
        for (const Point u : {Point{1.5, 2.5}, Point{11.0, 8.0}, Point{-1.0, 4.0}}) {
            EXPECT_LT(distance(subset.model(degree).evaluate(u), direct.model(degree).evaluate(u)), 1e-7) << degree;
            EXPECT_LT(distance(moved.model(degree).evaluate(u), directMoved.model(degree).evaluate(u)), 1e-7) << degree;
        }
    // Leverages: the hat matrix's diagonal, computed from the design directly.
    const int degree = 3;
    Eigen::MatrixXd x(static_cast<Eigen::Index>(index.size()), 10);
    const GlobalModel g = family.model(degree);
    for (std::size_t k = 0; k < index.size(); ++k) {
        // The basis is the model's; recover it column by column from unit coefficients is not
        // possible from outside, so compare with monomials spanning the same space.
        const double u = index[k].x, v = index[k].y;
        x.row(Eigen::Index(k)) << 1, u, v, u * u, u * v, v * v, u * u * u, u * u * v, u * v * v, v * v * v;
    }
    const Eigen::MatrixXd hat = x * (x.transpose() * x).inverse() * x.transpose();
    const Eigen::MatrixXd leverage = family.leverages({0, 6, 64, 129});
    const int dots[] = {0, 6, 64, 129};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(leverage(i, degree - 1), hat(dots[i], dots[i]), 1e-9) << dots[i];
}

// ---- f against known lenses ---------------------------------------------------------------

// The model against the two plain references fed the same centres: the interpolating spline
// (not-a-knot, no padding) inside the hull, and the same continued linearly one and two pitches
// out. Bounds are ratios to the reference; each row says where the model falls short.
struct LensGridCase {
    const char *lens; // a name from the lens tables
    const char *grid; // a name from kGridCases
    double insideMax = 1.02; // model / plain spline, maximum inside the hull and in the outer cells
    double rings = 1.05;     // model / linear continuation, RMS and maximum on rings 1 and 2
    double noisyRms = 0.75;  // model / plain spline, RMS inside, with centre noise
};

void PrintTo(const LensGridCase &c, std::ostream *os) { *os << c.lens << " on " << c.grid; }

const LensGridCase kLensGridCases[] = {
    {"strong barrel", "60x34"},
    {"strong barrel", "20x12"},
    {"strong barrel", "11x9"},
    {"strong pincushion, correction form", "60x34"},
    // Small grids: the lens bends faster near the corners than 12 rows show; smoothing costs
    // a little there while the RMS still drops, and the smoothed border slope continues a
    // little differently from the raw one.
    {"strong pincushion, correction form", "20x12", 1.08},
    {"strong pincushion, correction form", "11x9", 1.15, 1.06, 0.8},
    {"division barrel", "60x34"},
    {"division barrel", "20x12"},
    {"division barrel", "11x9", 1.02, 1.03},
    {"camera-side lens after strong perspective", "60x34"},
    // The evidence picks a continuation that is better on the whole but not at every point.
    {"camera-side lens after strong perspective", "20x12", 1.02, 1.1},
    {"camera-side lens after strong perspective", "11x9"},
    {"radial, strong k2", "60x34"},
    {"radial, strong k2", "20x12"},
    {"radial, strong k2", "11x9", 1.02, 1.03},
    // The kink of r * |r| at the lens centre: smoothing must keep it, so small grids gain little.
    {"ptlens, sizeable c", "60x34", 1.06},
    {"ptlens, sizeable c", "20x12", 1.13, 1.05, 1.0},
    {"ptlens, sizeable c", "11x9", 1.02, 1.05, 1.0},
};

synthetic::LensCase lensNamed(const std::string &name)
{
    for (const synthetic::LensCase &c : synthetic::kLensCases)
        if (name == c.name)
            return c;
    for (const synthetic::LensCase &c : synthetic::kOutsideFamilyCases)
        if (name == c.name)
            return c;
    throw std::runtime_error("no lens " + name);
}

synthetic::GridCase gridNamed(const std::string &name)
{
    for (const synthetic::GridCase &g : synthetic::kGridCases)
        if (name == g.name)
            return g;
    throw std::runtime_error("no grid " + name);
}

class LensGrid : public ::testing::TestWithParam<LensGridCase> {};

TEST_P(LensGrid, NeverWorseThanThePlainSplineAndBetterUnderNoise)
{
    const LensGridCase &c = GetParam();
    const synthetic::GridCase g = gridNamed(c.grid);
    const PointGrid display = synthetic::displayGrid(g.rows, g.cols, g.pitchX, g.pitchY, 0.5 * g.pitchX, 0.5 * g.pitchY);
    const synthetic::Lens lens = synthetic::makeLens(lensNamed(c.lens), g.cols * g.pitchX, g.rows * g.pitchY);
    const double scale = fitSimilarity(display, synthetic::photoGrid(display, lens)).magnification();
    ModelOptions plainOptions, linearOptions;
    plainOptions.continuation = Continuation::EndPieces;
    linearOptions.continuation = Continuation::Linear;
    for (const double sigma : {0.0, 0.02, 0.05}) {
        SCOPED_TRACE("centre noise " + std::to_string(sigma));
        const PointGrid photo = synthetic::photoGrid(display, lens, sigma, 5);
        synthetic::CaseErrors model, plain, linear;
        synthetic::addErrors(model, DistortionModel(display, photo), lens, scale, g.rows, g.cols, 0.5);
        synthetic::addErrors(plain, DistortionModel(display, photo, plainOptions), lens, scale, g.rows, g.cols, 0.5);
        synthetic::addErrors(linear, DistortionModel(display, photo, linearOptions), lens, scale, g.rows, g.cols, 0.5);
        const double slack = 1e-6; // display px: rounding of equal maps
        EXPECT_LE(model.inside.rms(), plain.inside.rms() * (sigma > 0 ? c.noisyRms : 1.0) + slack);
        EXPECT_LE(model.inside.max, plain.inside.max * c.insideMax + slack);
        EXPECT_LE(model.outerCells.max, plain.outerCells.max * c.insideMax + slack);
        for (int ring = 0; ring < 2; ++ring) {
            EXPECT_LE(model.ring[ring].rms(), linear.ring[ring].rms() * c.rings + slack) << "ring " << ring + 1;
            EXPECT_LE(model.ring[ring].max, linear.ring[ring].max * c.rings + slack) << "ring " << ring + 1;
            // Centre noise is not magnified outside as the spline's end cubics magnify it (on
            // the full grid; on small ones the lens curvature the linear reference misses can
            // outweigh the cubics' noise, and the comparison with it above holds).
            if (sigma > 0 && g.rows == 34) {
                EXPECT_LT(model.ring[ring].max, 0.5 * plain.ring[ring].max) << "ring " << ring + 1;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LensGrid, ::testing::ValuesIn(kLensGridCases), [](const auto &info) {
    std::string name = std::string(info.param.lens) + "_" + info.param.grid;
    for (char &ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

// A lens of the global model's family on a full grid is continued by the global model, which
// follows it far beyond the dots; a small grid keeps the linear continuation.
TEST(DistortionModel, ContinuationChosenByEvidence)
{
    const synthetic::GridCase full = gridNamed("60x34"), small = gridNamed("11x9");
    for (const synthetic::GridCase &g : {full, small}) {
        const PointGrid display = synthetic::displayGrid(g.rows, g.cols, g.pitchX, g.pitchY, 0.5 * g.pitchX, 0.5 * g.pitchY);
        const synthetic::Lens lens = synthetic::makeLens(synthetic::kLensCases[2], g.cols * g.pitchX, g.rows * g.pitchY);
        const DistortionModel f(display, synthetic::photoGrid(display, lens));
        if (g.rows == full.rows) {
            EXPECT_EQ(f.summary().outside, Outside::GlobalModel);
            EXPECT_GT(f.summary().handOverPitches, 4.0);
            EXPECT_EQ(f.summary().leftOutRings, 2);
            synthetic::CaseErrors e;
            synthetic::addErrors(e, f, lens, 2.0, g.rows, g.cols, 1.0);
            EXPECT_LT(e.ring[1].max, 0.01);
        } else {
            EXPECT_EQ(f.summary().outside, Outside::Linear);
        }
    }
}

// A model made with another's choices held (frozenChoices) is that model, in every zone: the
// uncertainty of the mesh moves the dots under those choices. Noisy dots, so that the smoothing,
// the evidence's continuation (a spline's, going on straight, or a global model's) and the
// hand-over all matter.
TEST(DistortionModel, FrozenChoicesRebuildTheSameMap)
{
    const PointGrid display = synthetic::displayGrid(16, 22, 30.0, 28.0, 15.0, 14.0);
    for (const synthetic::LensCase &c : {synthetic::kLensCases[2], synthetic::kLensCases[4], synthetic::kOutsideFamilyCases[1]}) {
        SCOPED_TRACE(c.name);
        const synthetic::Lens lens = synthetic::makeLens(c, 22 * 30.0, 16 * 28.0);
        const PointGrid photo = synthetic::photoGrid(display, lens, 0.03, 5);
        const DistortionModel f(display, photo);
        const DistortionModel g(display, photo, frozenChoices(f.summary()));
        EXPECT_EQ(g.summary().outside, f.summary().outside);
        EXPECT_EQ(g.summary().straight, f.summary().straight);
        EXPECT_EQ(g.summary().handOverPitches, f.summary().handOverPitches);
        for (const double u : {-30.0, -4.0, -1.0, 0.0, 7.3, 21.0, 22.5, 25.0, 60.0})
            for (const double v : {-20.0, -1.5, 0.0, 8.2, 15.0, 17.0, 40.0}) {
                const Point p = f.displayGrid().toDisplay({u, v});
                EXPECT_LT(distance(f(p), g(p)), 1e-9) << "index " << u << ", " << v;
            }
    }
}

// Held choices keep the smoothing's local levels too, so that the map is linear in the dots, as
// the uncertainty assumes: a kinked lens whose centre the smoothing leaves less smoothed; under
// the choices of one photo the map of the mean of two photos is the mean of their maps (to first
// order: the global models are fitted through a homography).
TEST(DistortionModel, FrozenChoicesHoldTheLocalSmoothing)
{
    const int rows = 12, cols = 20;
    const PointGrid display = synthetic::displayGrid(rows, cols, 96.0, 90.0, 48.0, 45.0);
    const synthetic::Lens lens = synthetic::makeLens(synthetic::kRealLensProfiles[4], 1920.0, 1080.0);
    ASSERT_STREQ(synthetic::kRealLensProfiles[4].name, "ptlens strong a b c 0.02");
    const PointGrid first = synthetic::photoGrid(display, lens, 0.02, 7), second = synthetic::photoGrid(display, lens, 0.02, 8);
    PointGrid mean = first;
    for (std::size_t k = 0; k < mean.points.size(); ++k)
        mean.points[k] = 0.5 * (first.points[k] + second.points[k]);
    const DistortionModel f(display, first);
    const std::vector<double> &levels = f.summary().smoothingLevels;
    ASSERT_EQ(levels.size(), display.points.size());
    EXPECT_GT(*std::max_element(levels.begin(), levels.end()), 0.5);
    EXPECT_EQ(levels.front(), 0.0); // the border keeps lambda
    const ModelOptions held = frozenChoices(f.summary());
    const DistortionModel a(display, first, held), b(display, second, held), m(display, mean, held);
    EXPECT_EQ(b.summary().smoothingLevels, levels);
    for (double u = 0.0; u <= cols - 1; u += 0.75)
        for (double v = 0.0; v <= rows - 1; v += 0.75) {
            const Point p = f.displayGrid().toDisplay({u, v});
            EXPECT_LT(distance(a(p), f(p)), 1e-9);
            EXPECT_LT(distance(m(p), 0.5 * (a(p) + b(p))), 1e-6) << "index " << u << ", " << v;
        }
}

// Clean dots are interpolated; noisy ones smoothed by an amount that follows the noise.
TEST(DistortionModel, SmoothsOnlyNoisyDots)
{
    const PointGrid display = synthetic::displayGrid(20, 30, 24.0, 24.0, 12.0, 12.0);
    const synthetic::Lens lens = synthetic::makeLens(synthetic::kLensCases[2], 720, 480);
    // Essentially interpolating: no dot moved by more than a thousandth of a pixel.
    const DistortionModel clean(display, synthetic::photoGrid(display, lens));
    EXPECT_GT(clean.summary().freedom, 0.9);
    EXPECT_LT(clean.summary().fitMaxPx, 1e-3);
    for (std::size_t k = 0; k < display.points.size(); k += 17)
        EXPECT_LT(distance(clean(display.points[k]), lens(display.points[k])), 1e-3);
    double previous = 0.0;
    for (const double sigma : {0.02, 0.05}) {
        const DistortionModel noisy(display, synthetic::photoGrid(display, lens, sigma, 3));
        const ModelSummary &s = noisy.summary();
        EXPECT_GT(s.smoothing, 0.0);
        EXPECT_LT(s.freedom, 0.5);
        // What the smoothing moved the dots by is about the noise (per axis: RMS sqrt(2) sigma).
        EXPECT_GT(s.fitRmsPx, 0.7 * std::sqrt(2.0) * sigma);
        EXPECT_LT(s.fitRmsPx, 1.2 * std::sqrt(2.0) * sigma);
        EXPECT_GT(s.fitRmsPx, previous);
        previous = s.fitRmsPx;
    }
}

// ---- zones, Jacobian and continuity ---------------------------------------------------------

// Every continuation, forced, and the one the evidence chooses; the cubic beyond the corners
// both ways, and a far map that hands back to the linear continuation.
struct OutsideCase {
    const char *name;
    Outside outside;
    int degree;
    bool cornerCubics = false;
    bool handBack = false;
};

void PrintTo(const OutsideCase &c, std::ostream *os) { *os << c.name; }

const OutsideCase kOutsideCases[] = {{"by evidence", Outside::ByEvidence, 0},
                                     {"global model", Outside::GlobalModel, 8},
                                     {"homography", Outside::Homography, 0},
                                     {"linear", Outside::Linear, 0},
                                     {"cubic", Outside::Cubic, 0},
                                     {"cubic, corner cells' bicubics", Outside::Cubic, 0, true},
                                     {"global model, handing back", Outside::GlobalModel, 8, false, true}};

// f's Jacobian at lattice index `index` against central differences. The step, in display px,
// is small for the differences' own error, large for the rounding of values that carry a mixed
// derivative from a difference (the corners of the hand-over).
void expectJacobianMatchesDifferences(const DistortionModel &f, Point index)
{
    const double h = 1e-3;
    const Point p = f.displayGrid().toDisplay(index);
    Eigen::Matrix2d j;
    f.evaluate(p, &j);
    const Point dx = (0.5 / h) * (f(p + Point{h, 0}) - f(p - Point{h, 0}));
    const Point dy = (0.5 / h) * (f(p + Point{0, h}) - f(p - Point{0, h}));
    EXPECT_LT(distance({j(0, 0), j(1, 0)}, dx), 5e-5) << "index " << index.x << ", " << index.y;
    EXPECT_LT(distance({j(0, 1), j(1, 1)}, dy), 5e-5) << "index " << index.x << ", " << index.y;
}

class Zones : public ::testing::TestWithParam<OutsideCase> {
protected:
    static constexpr int kRows = 16, kCols = 22;
    PointGrid display = synthetic::displayGrid(kRows, kCols, 30.0, 28.0, 15.0, 14.0);
    synthetic::Lens lens = synthetic::makeLens(synthetic::kLensCases[4], kCols * 30.0, kRows * 28.0);

    DistortionModel model() const
    {
        ModelOptions options;
        options.outside = GetParam().outside;
        options.outsideDegree = GetParam().degree;
        options.cornerCubics = GetParam().cornerCubics;
        options.handBack = GetParam().handBack ? 1 : -1;
        return DistortionModel(display, synthetic::photoGrid(display, lens, 0.02, 9), options);
    }
    // Index coordinates: the hull is [0, kCols - 1] x [0, kRows - 1].
    static Point at(const DistortionModel &f, Point index) { return f.displayGrid().toDisplay(index); }
};

// The boundaries of the zones along one axis, pitches beyond the hull: the hull itself, the end
// of the fade, the end of a hand-back to the linear continuation, the hand-over, and points well
// inside each zone.
std::vector<double> zoneDepths(const DistortionModel &f)
{
    const double t = f.summary().handOverPitches, fade = DistortionModel::kFadePitches;
    return {-3.0, -0.4, 0.0, 0.7, 1.5, fade, 1.5 * fade, 2.0 * fade, 0.5 * (fade + t), t, t + 0.6, t + 3.0, t + 25.0};
}

TEST_P(Zones, JacobianMatchesDifferencesEverywhere)
{
    const DistortionModel f = model();
    for (const double du : zoneDepths(f))
        for (const double dv : {-2.5, 0.3, 4.0, du})
            for (const Point index : {Point{-du, dv}, Point{kCols - 1 + du, kRows - 1 - dv}, Point{dv, -du}})
                expectJacobianMatchesDifferences(f, index);
}

// The plain interpolating spline, the benchmarks' reference, evaluates its Jacobian on a path of
// its own: it must agree with the differences too, inside and out.
TEST(DistortionModel, PlainSplineJacobianMatchesDifferences)
{
    const PointGrid display = synthetic::displayGrid(9, 11, 30.0, 28.0, 15.0, 14.0);
    const synthetic::Lens lens = synthetic::makeLens(synthetic::kLensCases[4], 11 * 30.0, 9 * 28.0);
    for (const Continuation c : {Continuation::EndPieces, Continuation::Linear}) {
        ModelOptions options;
        options.continuation = c;
        const DistortionModel f(display, synthetic::photoGrid(display, lens, 0.02, 9), options);
        for (const Point index : {Point{3.3, 2.6}, Point{-1.5, 4.2}, Point{11.5, -1.0}})
            expectJacobianMatchesDifferences(f, index);
    }
}

// Value and Jacobian agree on both sides of every boundary: the hull's edges and corners, the
// end of the fade, the hand-over, and the lines between edge and corner regions. Across a step
// 2e, the value's miss from the first-order prediction shrinks as e^2 and the Jacobian's change
// as e where the map is C1; a jump keeps either as e shrinks.
TEST_P(Zones, ContinuousAndSmoothAcrossEveryBoundary)
{
    const DistortionModel f = model();
    const double t = f.summary().handOverPitches;
    std::vector<std::pair<Point, Point>> across; // (point, direction across the boundary)
    for (const double depth : {0.0, DistortionModel::kFadePitches, 2.0 * DistortionModel::kFadePitches, t}) {
        for (const double v : {0.0, 3.7, double(kRows - 1)}) {
            across.push_back({{-depth, v}, {1, 0}});
            across.push_back({{kCols - 1 + depth, v}, {1, 0}});
        }
        for (const double u : {0.0, 9.2, double(kCols - 1)}) {
            across.push_back({{u, -depth}, {0, 1}});
            across.push_back({{u, kRows - 1 + depth}, {0, 1}});
        }
        across.push_back({{-depth, -depth}, {1, 1}});
        across.push_back({{kCols - 1 + depth, kRows - 1 + depth}, {1, 1}});
        // Between an edge region and a corner region beyond the hull.
        across.push_back({{-depth - 0.8, 0.0}, {0, 1}});
        across.push_back({{kCols - 1 + 0.6, -depth - 1.2}, {1, 0}});
    }
    for (const auto &[point, direction] : across) {
        double miss[2], change[2];
        for (int k = 0; k < 2; ++k) {
            const double e = k == 0 ? 1e-3 : 1e-4; // index units
            const Point a = at(f, point - e * direction), b = at(f, point + e * direction);
            Eigen::Matrix2d ja, jb;
            const Point fa = f.evaluate(a, &ja), fb = f.evaluate(b, &jb);
            const Eigen::Vector2d predicted = ja * Eigen::Vector2d(b.x - a.x, b.y - a.y);
            miss[k] = distance(fb - fa, {predicted(0), predicted(1)});
            change[k] = (ja - jb).norm();
        }
        EXPECT_LT(miss[1], 0.05 * miss[0] + 1e-9) << "value jumps at index " << point.x << ", " << point.y;
        EXPECT_LT(change[1], 0.2 * change[0] + 1e-7) << "slope jumps at index " << point.x << ", " << point.y;
    }
}

// The map keeps its orientation and can be inverted far beyond the dots: no fold, whatever the
// continuation.
TEST_P(Zones, InvertibleFarOutside)
{
    const DistortionModel f = model();
    for (const double depth : {0.5, 3.0, 8.0, 20.0})
        for (const Point index : {Point{-depth, -depth}, Point{kCols - 1 + depth, 5.0}, Point{7.0, kRows - 1 + depth},
                                  Point{kCols - 1 + depth, -depth}}) {
            const Point p = at(f, index);
            EXPECT_TRUE(f.keepsOrientation(p)) << depth;
            EXPECT_LT(distance(f.inverse(f(p), at(f, {0.5 * kCols, 0.5 * kRows})), p), 1e-5) << depth;
        }
}

INSTANTIATE_TEST_SUITE_P(Continuations, Zones, ::testing::ValuesIn(kOutsideCases), [](const auto &info) {
    std::string name = info.param.name;
    for (char &ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

// ---- inverse ----------------------------------------------------------------------------------

TEST(DistortionModel, InverseUndoesTheMap)
{
    const PointGrid display = synthetic::displayGrid(20, 30, 24.0, 24.0, 12.0, 12.0);
    for (const synthetic::LensCase &c : synthetic::kLensCases) {
        const DistortionModel f(display, synthetic::photoGrid(display, synthetic::makeLens(c, 720, 480), 0.02, 9));
        for (const Point p : {Point{0, 0}, Point{300.5, 200.25}, Point{-40, 500}, Point{30 * 24 + 30, -35}}) {
            EXPECT_LT(distance(f.inverse(f(p), p + Point{15.0, -12.0}), p), 1e-6) << c.name;
            EXPECT_TRUE(f.keepsOrientation(p)) << c.name;
        }
    }
}

// Dots that fold over (a bend so strong that the map turns back) are followed inside the grid;
// the inverse refuses to return a point where the map has turned back.
TEST(DistortionModel, RefusesToInvertWhereItFolds)
{
    const PointGrid display = synthetic::displayGrid(9, 13, 20.0, 20.0, 10.0, 10.0);
    const double centre = 130.0, half = 120.0;
    const PointGrid photo = synthetic::photoGrid(display, [&](Point p) {
        const double t = (p.x - centre) / half;
        return Point{centre + 2.0 * half * (t - 0.6 * t * t * t), 2.0 * p.y};
    });
    const DistortionModel f(display, photo);
    const Point folded{centre + 0.95 * half, 90.0}, straight{centre + 0.2 * half, 90.0};
    EXPECT_TRUE(f.keepsOrientation(straight));
    EXPECT_FALSE(f.keepsOrientation(folded));
    EXPECT_LT(distance(f.inverse(f(straight), straight), straight), 1e-6);
    try {
        f.inverse(f(folded), folded);
        FAIL() << "a point where the map folds over was returned";
    } catch (const ToolError &e) {
        EXPECT_EQ(e.code(), ExitCode::Detection);
        EXPECT_NE(std::string(e.what()).find("folds over"), std::string::npos) << e.what();
    }
}

// Reference images: dots a fraction of a pixel off the lattice are met exactly at their own
// position (without smoothing), and the lens between them is unharmed.
TEST(DistortionModel, MeetsJitteredReferenceDotsExactly)
{
    PointGrid display = synthetic::displayGrid(12, 16, 20.0, 20.0, 10.0, 10.0);
    std::mt19937 random(2);
    std::uniform_real_distribution<double> jitter(-0.3, 0.3);
    for (Point &p : display.points)
        p = p + Point{jitter(random), jitter(random)};
    const synthetic::Lens lens = synthetic::makeLens(synthetic::kLensCases[2], 320, 240);
    const PointGrid photo = synthetic::photoGrid(display, lens);
    ModelOptions options;
    options.smoothing = 0.0;
    const DistortionModel f(display, photo, options);
    EXPECT_LT(f.dotMismatchPx(), 1e-8);
    for (std::size_t k = 0; k < display.points.size(); ++k)
        EXPECT_LT(distance(f(display.points[k]), photo.points[k]), 1e-8);
    EXPECT_LT(distance(f({105.0, 95.0}), lens({105.0, 95.0})), 0.02);
    // Chosen smoothing leaves them essentially where they are.
    const DistortionModel chosen(display, photo);
    for (std::size_t k = 0; k < display.points.size(); ++k)
        EXPECT_LT(distance(chosen(display.points[k]), photo.points[k]), 1e-4);
}

// ---- the dots against their neighbours ------------------------------------------------------

struct DotCase {
    const char *lens;
    const char *grid;
    double sigma;
};

void PrintTo(const DotCase &c, std::ostream *os) { *os << c.lens << " on " << c.grid << ", noise " << c.sigma; }

class DotCheckTable : public ::testing::TestWithParam<DotCase> {};

// A clean photo raises nothing; a dot moved by 0.6 display px is named and refused, one moved by
// 0.25 px only named; its neighbours are not. A corner dot is named, never refused.
TEST_P(DotCheckTable, NamesTheDisplacedDotAlone)
{
    const DotCase &c = GetParam();
    const synthetic::GridCase g = gridNamed(c.grid);
    const PointGrid display = synthetic::displayGrid(g.rows, g.cols, g.pitchX, g.pitchY, 0.5 * g.pitchX, 0.5 * g.pitchY);
    const synthetic::Lens lens = synthetic::makeLens(lensNamed(c.lens), g.cols * g.pitchX, g.rows * g.pitchY);
    const PointGrid photo = synthetic::photoGrid(display, lens, c.sigma, 11);
    const DistortionModel model(display, photo);
    const DotCheck clean = checkDots(model, display, photo);
    EXPECT_TRUE(clean.suspects.empty()) << "worst " << clean.worst.displayPx << " at row " << clean.worst.row
                                        << ", column " << clean.worst.col;
    EXPECT_NEAR(clean.centreNoisePx, c.sigma / 2.0, 0.3 * c.sigma / 2.0 + 0.002);
    EXPECT_NO_THROW(refuseDamagedDots(clean, 0.5));

    // Where the dot lies, and what a shift of it (display px) gives: named and refused, or named
    // only. A corner, which its neighbours can only extrapolate, shows only part of its shift and
    // is never refused, however far off. Photo px are about 2 display px here.
    const struct Place {
        const char *name;
        int row, col;
        double refused, named; // shifts; 0: none is refused
    } places[] = {{"inner", g.rows / 2, g.cols / 3, 0.6, 0.25},
                  {"border", g.rows / 3, g.cols - 1, 0.6, 0.25},
                  {"bottom left corner", g.rows - 1, 0, 0.0, 4.0},
                  {"top right corner", 0, g.cols - 1, 0.0, 4.0}};
    for (const Place &place : places)
        for (const double shift : {place.refused, place.named}) {
            const int row = place.row, col = place.col;
            const bool corner = place.refused == 0.0;
            if (shift == 0.0)
                continue;
            // The dot moves `shift` display px in the photo: through the local Jacobian.
            Eigen::Matrix2d j;
            model.evaluate(display.at(row, col), &j);
            const Eigen::Vector2d move = j * Eigen::Vector2d(0.8 * shift, 0.6 * shift);
            PointGrid damaged = photo;
            damaged.at(row, col) = damaged.at(row, col) + Point{move(0), move(1)};
            const DotCheck check = checkDots(DistortionModel(display, damaged), display, damaged);
            SCOPED_TRACE(std::string(place.name) + " dot, shift " + std::to_string(shift));
            ASSERT_FALSE(check.suspects.empty());
            if (!corner) { // a corner's neighbours may follow it a little
                EXPECT_EQ(check.suspects.size(), 1u) << "second: row " << check.suspects.back().row << ", column "
                                                     << check.suspects.back().col;
            }
            EXPECT_EQ(check.suspects[0].row, row + 1);
            EXPECT_EQ(check.suspects[0].col, col + 1);
            EXPECT_TRUE(check.suspects[0].isolated);
            EXPECT_EQ(check.suspects[0].corner, corner);
            if (corner) // above the limit, yet left to the warnings
                EXPECT_GT(check.suspects[0].displayPx, 0.5);
            else
                EXPECT_NEAR(check.suspects[0].displayPx, shift, 0.2 * shift);
            if (shift == place.refused) {
                try {
                    refuseDamagedDots(check, 0.5);
                    ADD_FAILURE() << "a dot " << shift << " px off was accepted";
                } catch (const ToolError &e) {
                    EXPECT_EQ(e.code(), ExitCode::Detection);
                    const std::string expected = "row " + std::to_string(row + 1) + ", column " + std::to_string(col + 1);
                    EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
                    EXPECT_NE(std::string(e.what()).find("partly covered"), std::string::npos) << e.what();
                }
            } else {
                EXPECT_NO_THROW(refuseDamagedDots(check, 0.5));
            }
        }
}

// The smallest grids: a dot with fewer than 12 neighbours in its window is not judged (its
// residual is 0), which left it a stencil of dots without weights and crashed the check on 3 x 3
// and 3 x 4 grids. A grid of 3 x 5 judges every dot again.
TEST(DotCheck, SmallestGridsLeaveDotsTheyCannotJudge)
{
    const struct Case {
        int rows, cols;
        bool judged;
    } cases[] = {{3, 3, false}, {3, 4, false}, {4, 3, false}, {3, 5, true}, {4, 4, true}};
    for (const Case &c : cases) {
        const PointGrid display = synthetic::displayGrid(c.rows, c.cols, 64.0, 64.0, 32.0, 32.0);
        const synthetic::Lens lens = synthetic::makeLens(lensNamed("strong barrel"), c.cols * 64.0, c.rows * 64.0);
        PointGrid photo = synthetic::photoGrid(display, lens, 0.02, 5);
        photo.at(1, 1) = photo.at(1, 1) + Point{2.0, 1.0}; // damaged: 1 display px off and more
        const DotCheck check = checkDots(DistortionModel(display, photo), display, photo);
        if (c.judged) {
            EXPECT_GT(check.worst.displayPx, 0.5) << c.rows << " x " << c.cols;
            continue;
        }
        EXPECT_EQ(check.worst.displayPx, 0.0) << c.rows << " x " << c.cols;
        EXPECT_EQ(check.rmsPx, 0.0) << c.rows << " x " << c.cols;
        EXPECT_TRUE(check.suspects.empty()) << c.rows << " x " << c.cols;
        EXPECT_NO_THROW(refuseDamagedDots(check, 0.5));
    }
}

// Profiles of real lenses (ptlens with c up to 0.03 in size, the cubic profile with k1 of
// +-0.1; model_synthetic.h), each grid spread over a 1920 x 1080 display, clean and noisy: no
// sound dot is refused, among them on the four profiles on which the check once refused a sound
// dot beside a corner. A dot moved by 0.6 display px inside the grid or on its border is refused
// by name, and a corner moved by 4 px is named and left to the warnings, wherever the grid
// samples the lens finely enough for a moved dot to stand above its warning level: on 11 x 9
// dots the strongest profiles bend faster between dots than that (the check's centre noise
// reads 0.09 to 0.35 px on their clean grids).
class RealLens : public ::testing::TestWithParam<synthetic::LensCase> {};

TEST_P(RealLens, NoSoundDotRefusedAndMovedDotsNamed)
{
    const synthetic::LensCase &lensCase = GetParam();
    const synthetic::Lens lens = synthetic::makeLens(lensCase, 1920.0, 1080.0);
    for (const synthetic::GridCase &g : synthetic::kGridCases)
        for (const double sigma : {0.0, 0.03}) {
            SCOPED_TRACE(std::string(g.name) + ", noise " + std::to_string(sigma));
            const double pitchX = 1920.0 / g.cols, pitchY = 1080.0 / g.rows;
            const PointGrid display = synthetic::displayGrid(g.rows, g.cols, pitchX, pitchY, 0.5 * pitchX, 0.5 * pitchY);
            const PointGrid photo = synthetic::photoGrid(display, lens, sigma, 11);
            const DistortionModel model(display, photo);
            const DotCheck clean = checkDots(model, display, photo);
            EXPECT_NO_THROW(refuseDamagedDots(clean, 0.5));
            if (kDotWarningSigmas * clean.centreNoisePx > 0.4)
                continue; // a moved dot may lie under its warning level
            const struct {
                int row, col;
                double shift; // display px
            } moves[] = {{g.rows / 2, g.cols / 3, 0.6}, {g.rows / 3, g.cols - 1, 0.6}, {g.rows - 1, 0, 4.0}};
            for (const auto &move : moves) {
                SCOPED_TRACE("row " + std::to_string(move.row + 1) + ", column " + std::to_string(move.col + 1));
                Eigen::Matrix2d j;
                model.evaluate(display.at(move.row, move.col), &j);
                const Eigen::Vector2d by = j * Eigen::Vector2d(0.8 * move.shift, 0.6 * move.shift);
                PointGrid damaged = photo;
                damaged.at(move.row, move.col) = damaged.at(move.row, move.col) + Point{by(0), by(1)};
                const DotCheck check = checkDots(DistortionModel(display, damaged), display, damaged);
                const std::string name = "row " + std::to_string(move.row + 1) + ", column " + std::to_string(move.col + 1) + " ";
                const bool corner = move.shift > 1.0;
                const bool named = std::any_of(check.suspects.begin(), check.suspects.end(), [&](const DotResidual &r) {
                    return r.row == move.row + 1 && r.col == move.col + 1;
                });
                EXPECT_TRUE(named);
                try {
                    refuseDamagedDots(check, 0.5);
                    EXPECT_TRUE(corner) << "a dot moved by " << move.shift << " px was accepted";
                } catch (const ToolError &e) {
                    EXPECT_FALSE(corner) << e.what();
                    EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
                }
            }
        }
}

// A real lens, coarse and fine grids over a 1920 x 1080 display: inside the dots every quarter
// pitch, and from one pitch out to six, ring by ring, the model misses the lens by no more than a
// plain interpolating spline continued linearly from the outer dots (RMS and worst point), on
// clean dots and on dots with 0.02 px of noise (four seeds pooled). Inside, one lambda for the
// whole grid flattens the kink a ptlens profile's c r term puts at the lens centre. Outside, a
// continuation that extrapolates curvature beyond where the dots back it misses by many times
// more 3 to 6 pitches out; one that wins on a smaller grid than the one continued can lose on the
// whole grid; a border cubic magnifies the noise, the more so extrapolated beyond a corner both
// ways.
TEST_P(RealLens, NoWorseThanThePlainSpline)
{
    const synthetic::Lens lens = synthetic::makeLens(GetParam(), 1920.0, 1080.0);
    ModelOptions plainOptions;
    plainOptions.continuation = Continuation::Linear;
    for (const auto &[rows, cols] : {std::pair{12, 20}, std::pair{30, 56}})
        for (const double sigma : {0.0, 0.02}) {
            const double pitchX = 1920.0 / cols, pitchY = 1080.0 / rows;
            const PointGrid display = synthetic::displayGrid(rows, cols, pitchX, pitchY, 0.5 * pitchX, 0.5 * pitchY);
            synthetic::ErrorStats byModel[7], byPlain[7]; // [0]: inside the dots
            for (unsigned seed = 7; seed < (sigma > 0.0 ? 11u : 8u); ++seed) {
                const PointGrid photo = synthetic::photoGrid(display, lens, sigma, seed);
                const DistortionModel model(display, photo), plain(display, photo, plainOptions);
                for (int ring = 0; ring <= 6; ++ring)
                    for (const Point &u : ring == 0 ? synthetic::InsidePoints(rows, cols, 0.25).all
                                                    : synthetic::ringPoints(rows, cols, ring)) {
                        const Point p = model.displayGrid().toDisplay(u);
                        byModel[ring].add(length(model(p) - lens(p)));
                        byPlain[ring].add(length(plain(p) - lens(p)));
                    }
            }
            for (int ring = 0; ring <= 6; ++ring) {
                SCOPED_TRACE(std::to_string(cols) + " x " + std::to_string(rows) + " dots, noise " +
                             std::to_string(sigma) + ", " + std::to_string(ring) + " pitches out");
                EXPECT_LE(byModel[ring].rms(), 1.02 * byPlain[ring].rms() + 1e-3);
                EXPECT_LE(byModel[ring].max, 1.02 * byPlain[ring].max + 1e-3);
            }
        }
}

// A continuation whose lead over the linear one shrinks as the fitted grid grows loses it at the
// whole grid's border. A zoom lens on 20 x 12 noisy dots, photos on which a global model of
// degree 3 predicted the inner grids' left-out rings 2.5 times better than the linear
// continuation, then 1.25 times, and missed the lens one pitch out by 1.3 times more in RMS (1.8
// at the worst point): the model goes on linearly there.
TEST(DistortionModel, LeadThatShrinksAsTheGridGrowsIsNotFollowed)
{
    const int rows = 12, cols = 20;
    const PointGrid display = synthetic::displayGrid(rows, cols, 96.0, 90.0, 48.0, 45.0);
    ASSERT_STREQ(synthetic::kRealLensProfiles[1].name, "ptlens zoom c 0.025");
    const synthetic::Lens lens = synthetic::makeLens(synthetic::kRealLensProfiles[1], 1920.0, 1080.0);
    ModelOptions plainOptions;
    plainOptions.continuation = Continuation::Linear;
    for (const unsigned seed : {0u, 5u, 20u, 29u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const PointGrid photo = synthetic::photoGrid(display, lens, 0.02, seed);
        const DistortionModel model(display, photo), plain(display, photo, plainOptions);
        synthetic::ErrorStats byModel, byPlain;
        for (const Point &u : synthetic::ringPoints(rows, cols, 1)) {
            const Point p = model.displayGrid().toDisplay(u);
            byModel.add(length(model(p) - lens(p)));
            byPlain.add(length(plain(p) - lens(p)));
        }
        EXPECT_LE(byModel.rms(), 1.05 * byPlain.rms());
        EXPECT_LE(byModel.max, 1.1 * byPlain.max);
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, RealLens, ::testing::ValuesIn(synthetic::kRealLensProfiles),
                         [](const auto &info) {
                             std::string name = info.param.name;
                             for (char &ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

INSTANTIATE_TEST_SUITE_P(Cases, DotCheckTable,
                         ::testing::Values(DotCase{"none", "60x34", 0.0}, DotCase{"strong barrel", "60x34", 0.02},
                                           DotCase{"division barrel", "60x34", 0.02},
                                           DotCase{"camera-side lens after strong perspective", "20x12", 0.0},
                                           DotCase{"radial, strong k2", "20x12", 0.02},
                                           DotCase{"strong pincushion, correction form", "11x9", 0.02},
                                           DotCase{"strong barrel", "11x9", 0.0}),
                         [](const auto &info) {
                             std::string name = std::string(info.param.lens) + "_" + info.param.grid + "_" +
                                                std::to_string(int(info.param.sigma * 100));
                             for (char &ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

} // namespace
