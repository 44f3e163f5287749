// The fits, the spline and f (display -> photo) against synthetic distortions of known truth.
#include "errors.h"
#include "fits.h"
#include "model.h"
#include "model_synthetic.h"
#include "spline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

using namespace morvex;

namespace {

// Builds point grids from formulas whose answer is known, hands them to the splines, fits and
// distortion models, and checks the results against that answer. The tests go from the parts to
// the whole: first the spline, then the regular grid, similarity and degree choice, and last the
// full model against synthetic lenses. The lens tests share a fixture that holds one display grid
// and the lens under test; each test derives its photo dots from these. Random input comes from
// fixed seeds, so a failure can be repeated. Bad input must end in a ToolError, not in a wrong
// result.
double distance(Point a, Point b) { return length(a - b); }

// ---- spline -------------------------------------------------------------------------------

// A not-a-knot spline reproduces any bicubic exactly, inside and (by its end pieces) outside.
TEST(GridSpline, NotAKnotReproducesCubicsEverywhere)
{
    // Neither u nor v rises above the third power in any term, though a product such as u * u * u
    // * v * v has a higher total degree. That is the limit of what a bicubic can carry.
    auto cubic = [](double u, double v) {
        return Point{0.3 * u * u * u - u * v + 2.0 * v * v - 0.1 * u * v * v * v + 5.0,
                     -0.2 * v * v * v + u * u * v - 3.0 * u + 0.05 * u * u * u * v * v};
    };
    // The grid has one column more than rows, so size 3 gives 3 nodes along v but 4 along u, and
    // swapped axes would show up.
    for (const int size : {3, 4, 7}) {
        PointGrid values(size, size + 1);
        for (int r = 0; r < values.rows; ++r)
            for (int c = 0; c < values.cols; ++c)
                values.at(r, c) = cubic(c, r);
        const GridSpline spline(values, SplineEnds::NotAKnot);
        // A 3-node axis gets a parabola, which cannot carry a cubic: check only its nodes.
        const double step = size == 3 ? 1.0 : 0.37;
        // Both loops start two cells before the first node and reach up to two past the last, so
        // the extrapolation is tested as strictly as the inside.
        for (double u = -2.0; u <= values.cols + 1.0; u += step)
            for (double v = -2.0; v <= values.rows + 1.0; v += step) {
                // With step 1.0 from -2.0 the samples fall on whole numbers, so once the outside
                // is skipped only nodes remain.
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
        // Nodes span 0 to 5 in u and 0 to 4 in v: the first three points are inside, the third
        // close to a corner, and the last is outside on both axes.
        for (const Point at : {Point{0.3, 0.7}, Point{2.5, 3.9}, Point{4.99, 0.01}, Point{-0.5, 4.5}}) {
            const PointDerivatives d = spline.evaluate(at.x, at.y);
            // Central differences err by about h squared, near 1e-12, plus rounding of roughly
            // 1e-9 from dividing by h. Both stay well below the 1e-6 tolerance; a much smaller h
            // would let the rounding take over.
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
    // Column 0 and column 5 are the outer nodes of the 6 columns. Only the slope across them, du,
    // has to vanish.
    for (int r = 0; r < values.rows; ++r) {
        EXPECT_LT(std::hypot(flat.evaluate(0.0, r).du.x, flat.evaluate(0.0, r).du.y), 1e-12);
        EXPECT_LT(std::hypot(flat.evaluate(5.0, r).du.x, flat.evaluate(5.0, r).du.y), 1e-12);
    }
}

// ---- display grid and similarity ----------------------------------------------------------

struct GridCase {
    const char *name;
    double jitter;      // uniform +- px added to every display dot
    double barrel;      // fraction of radial bending at the grid's corners
    // True if fitRegularGrid must return a fit, false if it must throw.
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
            // One column moves a dot by (31.5, -0.5) and one row by (0.8, 29.0); the fit has to
            // find these steps again.
            const Point ideal{40.0 + 31.5 * j + 0.8 * i, 25.0 - 0.5 * j + 29.0 * i};
            // The middle of 12 columns is index 5.5 and of 9 rows index 4, so the bending is
            // symmetric about the grid.
            const Point centre{40.0 + 31.5 * 5.5 + 0.8 * 4, 25.0 - 0.5 * 5.5 + 29.0 * 4};
            const Point d = ideal - centre;
            const double r2 = (d.x * d.x + d.y * d.y) / (200.0 * 200.0);
            // At the last dot d is (176.45, 113.25), so r2 is about 1.1 and a barrel of 0.02 pulls
            // the dot inwards by some 4.6 px. An affine fit cannot absorb a shift that grows with
            // the cube of the distance.
            display.at(i, j) = centre + (1.0 - c.barrel * r2) * d + Point{jitter(random), jitter(random)};
        }
    if (c.accepted) {
        const GridAffine fit = fitRegularGrid(display);
        // A jitter of 0.3 px on each axis displaces a dot by at most 0.42 px, which leaves room
        // below the 0.5 px limit.
        EXPECT_LT(fit.maxPx, 0.5);
        EXPECT_NEAR(fit.colStep.x, 31.5, 0.05);
        EXPECT_NEAR(fit.rowStep.y, 29.0, 0.05);
        // Index points hold the column in x and the row in y. The tolerance is half a pixel
        // expressed in cells, with 28 taken just under the smaller pitch of 29.
        for (int i = 0; i < display.rows; ++i)
            for (int j = 0; j < display.cols; ++j)
                EXPECT_LT(distance(fit.toIndex(display.at(i, j)), {double(j), double(i)}), 0.5 / 28.0);
        const Point p{123.4, -56.7};
        EXPECT_LT(distance(fit.toDisplay(fit.toIndex(p)), p), 1e-9);
    } else {
        // Caught by hand because EXPECT_THROW would not show the exit code or the text. The
        // message must state the limit and name the row and column of a dot.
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
                             // GoogleTest accepts only letters, digits and underscores in test
                             // names, so "jitter and barrel" is registered as jitter_and_barrel.
                             std::string name = info.param.name;
                             for (char &ch : name)
                                 if (ch == ' ')
                                     ch = '_';
                             return name;
                         });

TEST(RegularGrid, RefusesCoincidentDots)
{
    // With all nine dots in one place both grid steps are zero, and no position could be turned
    // back into an index.
    PointGrid display(3, 3);
    for (Point &p : display.points)
        p = {5.0, 5.0};
    EXPECT_THROW(fitRegularGrid(display), ToolError);
}

TEST(Similarity, RecoversAKnownSimilarityExactly)
{
    const PointGrid from = synthetic::displayGrid(4, 5, 30.0, 20.0, 10.0, 7.0);
    for (const double degrees : {0.0, 17.0, -120.0}) {
        // a and b are the scaled cosine and sine. At 0 degrees they are 1.7 and 0, so the point
        // (-3, 444) maps to (306.9, 709.3).
        const double a = 1.7 * std::cos(degrees * kPi / 180.0), b = 1.7 * std::sin(degrees * kPi / 180.0);
        auto known = [&](Point p) { return Point{a * p.x - b * p.y + 312.0, b * p.x + a * p.y - 45.5}; };
        const Similarity s = fitSimilarity(from, synthetic::photoGrid(from, known));
        EXPECT_NEAR(s.magnification(), 1.7, 1e-12);
        // The case of -120 degrees checks the quadrant: an angle taken from the ratio b / a alone
        // would come back as 60.
        EXPECT_NEAR(s.angleDegrees(), degrees, 1e-9);
        EXPECT_NEAR(s.rmsPx, 0.0, 1e-9);
        const Point p{-3.0, 444.0};
        EXPECT_LT(distance(s.apply(p), known(p)), 1e-9);
        EXPECT_LT(distance(s.applyInverse(s.apply(p)), p), 1e-9);
    }
}

TEST(GlobalModel, DegreeFitsTheGrid)
{
    struct Case {
        // The shorter side governs, since 3 x 60 expects the same degree 1 as 3 x 3. The last 34 x
        // 60 case expects 6 instead of 12 because maxDegree caps it.
        int rows, cols, maxDegree, expected;
    } cases[] = {{3, 3, 12, 1}, {5, 5, 12, 2}, {9, 16, 12, 4}, {34, 60, 12, 12}, {34, 60, 6, 6}, {3, 60, 12, 1}};
    for (const Case &c : cases)
        EXPECT_EQ(chooseDegree(c.rows, c.cols, c.maxDegree), c.expected) << c.rows << " x " << c.cols;
}

// ---- f against known lenses ---------------------------------------------------------------

// A 20 x 30 grid at 24 px pitch: small enough to be quick, large enough for every degree.
class LensModel : public ::testing::TestWithParam<synthetic::LensCase> {
protected:
    static constexpr int kRows = 20, kCols = 30;
    static constexpr double kPitch = 24.0;

    PointGrid display = synthetic::displayGrid(kRows, kCols, kPitch, kPitch, 12.0, 12.0);
    // GoogleTest sets the parameter before it constructs the fixture, so GetParam() may be used in
    // this initialiser. The lens is made for an area of 720 x 480 px.
    synthetic::Lens lens = synthetic::makeLens(GetParam(), kCols * kPitch, kRows * kPitch);

    // Largest error |f - truth| (photo px) over points `ring` pitches outside the grid's border.
    double ringError(const DistortionModel &f, int ring) const
    {
        double worst = 0.0;
        // Limits are in grid index units: for ring 1, u runs from -1 to 30 and v from -1 to 20.
        const double lo = -ring, hiU = kCols - 1 + ring, hiV = kRows - 1 + ring;
        auto check = [&](double u, double v) {
            const Point p = f.displayGrid().toDisplay({u, v});
            worst = std::max(worst, distance(f(p), lens(p)));
        };
        // Half steps are exact in binary, so the loop lands on hiU itself and the corners are
        // included.
        for (double u = lo; u <= hiU; u += 0.5) {
            check(u, lo);
            check(u, hiV);
        }
        for (double v = lo; v <= hiV; v += 0.5) {
            check(lo, v);
            check(hiU, v);
        }
        return worst;
    }
};

TEST_P(LensModel, ReproducesDotsAndFollowsTheLensBetweenThem)
{
    const DistortionModel f(display, synthetic::photoGrid(display, lens));
    double worstBetween = 0.0;
    for (int i = 0; i < kRows; ++i)
        for (int j = 0; j < kCols; ++j) {
            EXPECT_LT(distance(f(display.at(i, j)), lens(display.at(i, j))), 1e-6);
            // The last row and column have no full cell after them, so no cell centre to test
            // there.
            if (i + 1 < kRows && j + 1 < kCols) {
                const Point p = display.at(i, j) + Point{0.5 * kPitch, 0.5 * kPitch};
                worstBetween = std::max(worstBetween, distance(f(p), lens(p)));
            }
        }
    EXPECT_LT(worstBetween, 0.01) << "degree " << f.globalModel().degree();
}

// Errors in photo px (about 2 per display px). The correction-form lenses are the hard ones:
// no polynomial of modest degree is exact for them.
TEST_P(LensModel, ContinuesBeyondTheGridBetterThanLinear)
{
    const PointGrid photo = synthetic::photoGrid(display, lens);
    const DistortionModel global(display, photo);
    // Both models get the same dots and differ only in the continuation, so any gap between their
    // errors comes from that choice.
    ModelOptions linearOptions;
    linearOptions.continuation = Continuation::Linear;
    const DistortionModel linear(display, photo, linearOptions);
    for (const int ring : {1, 2}) {
        const double error = ringError(global, ring), linearError = ringError(linear, ring);
        EXPECT_LT(error, ring == 1 ? 0.25 : 1.5) << "ring " << ring;
        if (GetParam().form == synthetic::Lens::Form::Polynomial) {
            EXPECT_LT(error, 0.01) << "ring " << ring;
        }
        if (linearError > 0.05) { // else there is no curvature to miss
            // A linear error of 0.4 px, for example, demands less than 0.1 px here.
            EXPECT_LT(error, 0.25 * linearError) << "ring " << ring << ", linear " << linearError;
        }
    }
}

TEST_P(LensModel, DoesNotMagnifyCentreNoiseBeyondTheGrid)
{
    const double sigma = 0.02;
    const PointGrid photo = synthetic::photoGrid(display, lens, sigma, 5);
    // Built from the same lens without noise, this model shows how much of the ring error is there
    // anyway; the rest is due to the noise.
    const DistortionModel clean(display, synthetic::photoGrid(display, lens));
    const DistortionModel global(display, photo);
    ModelOptions endOptions, linearOptions;
    endOptions.continuation = Continuation::EndPieces;
    linearOptions.continuation = Continuation::Linear;
    const DistortionModel endPieces(display, photo, endOptions), linear(display, photo, linearOptions);
    // The highest index is 19 * 29 = 551, within the 600 dots of the grid.
    for (int k = 0; k < 20; ++k) // the dots are still met exactly
        EXPECT_LT(distance(global(display.points[k * 29]), photo.points[k * 29]), 1e-6);
    for (const int ring : {1, 2}) {
        const double error = ringError(global, ring);
        // The noise may add 0.3 px on ring 1 and 0.6 px on ring 2.
        EXPECT_LT(error, ringError(clean, ring) + 0.3 * ring) << "ring " << ring;
        EXPECT_LT(error, ringError(linear, ring)) << "ring " << ring;
        // This also requires the end pieces to be at least ten times worse, so improving that
        // continuation can make this line fail.
        EXPECT_LT(error, 0.1 * ringError(endPieces, ring)) << "ring " << ring;
    }
}

TEST_P(LensModel, InverseUndoesTheMap)
{
    const DistortionModel f(display, synthetic::photoGrid(display, lens, 0.02, 9));
    // The last two points lie outside the 720 x 480 px area, where the map rests on its
    // continuation.
    for (const Point p : {Point{0, 0}, Point{300.5, 200.25}, Point{-40, 500}, Point{kCols * kPitch + 30, -35}}) {
        const Point q = f(p);
        // The second argument is about 19 px away from the answer, so an inverse that merely
        // handed it back would fail.
        const Point back = f.inverse(q, p + Point{15.0, -12.0});
        EXPECT_LT(distance(back, p), 1e-6);
        EXPECT_TRUE(f.keepsOrientation(p));
    }
}

INSTANTIATE_TEST_SUITE_P(Lenses, LensModel, ::testing::ValuesIn(synthetic::kLensCases), [](const auto &info) {
    std::string name = info.param.name;
    // The cast matters because std::isalnum is undefined for negative char values. Lens names that
    // differ only in punctuation would become equal here, and GoogleTest requires unique names.
    for (char &ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

// Reference images: dots a fraction of a pixel off the lattice are still met exactly, at
// their own position, and the lens between them is unharmed.
TEST(DistortionModel, MeetsJitteredReferenceDotsExactly)
{
    PointGrid display = synthetic::displayGrid(12, 16, 20.0, 20.0, 10.0, 10.0);
    std::mt19937 random(2);
    std::uniform_real_distribution<double> jitter(-0.3, 0.3);
    for (Point &p : display.points)
        p = p + Point{jitter(random), jitter(random)};
    // The lens is picked by its position in kLensCases, so reordering that list changes what is
    // tested here.
    const synthetic::Lens lens = synthetic::makeLens(synthetic::kLensCases[2], 320, 240);
    // The lens is applied to the jittered positions, so each photo dot is the true image of where
    // its display dot really is.
    const PointGrid photo = synthetic::photoGrid(display, lens);
    const DistortionModel f(display, photo);
    EXPECT_LT(f.dotMismatchPx(), 1e-8);
    for (std::size_t k = 0; k < display.points.size(); ++k)
        EXPECT_LT(distance(f(display.points[k]), photo.points[k]), 1e-8);
    EXPECT_LT(distance(f({105.0, 95.0}), lens({105.0, 95.0})), 0.02);
}

TEST(DistortionModel, RefusesWhatCannotBeInverted)
{
    const PointGrid display = synthetic::displayGrid(6, 8, 20.0, 20.0, 10.0, 10.0);
    const synthetic::Lens lens = synthetic::makeLens(synthetic::kLensCases[1], 160, 120);
    const DistortionModel f(display, synthetic::photoGrid(display, lens));
    try {
        // The start is the middle of the 160 x 120 px area, so the refusal is due to the target
        // and not to a poor start.
        f.inverse({1e12, -1e12}, {80.0, 60.0});
        FAIL() << "a photo point far beyond reach was inverted";
    } catch (const ToolError &e) {
        EXPECT_EQ(e.code(), ExitCode::Detection);
        EXPECT_NE(std::string(e.what()).find("cannot invert"), std::string::npos) << e.what();
    }
}

} // namespace
