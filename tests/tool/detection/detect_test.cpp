// Detection and ordering on rendered photos of known truth: the hard cases a real photo brings,
// each asserting the centres' accuracy, and the failures that must be explained.
#include "base/errors.h"
#include "detection/detect.h"
#include "detection/grid.h"
#include "detection/marker.h"
#include "detection/projected.h"
#include "scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <tuple>

namespace morvex {
namespace {

using test::Scene;

struct PhotoCase {
    const char *name;
    std::function<void(Scene &)> change;
    double rms; // limits on the centre error against the truth, photo px
    double max;
};

void PrintTo(const PhotoCase &c, std::ostream *os) { *os << c.name; }

// Each case with the plain grid and with the orientation marker: the marker is read where it is
// and nowhere else, and its larger dots leave every centre as accurate.
class DetectPhoto : public ::testing::TestWithParam<std::tuple<PhotoCase, bool>> {};

TEST_P(DetectPhoto, FindsOrdersAndCentresEveryDot)
{
    const auto &[photoCase, marker] = GetParam();
    Scene scene = test::smallScene();
    scene.pattern.marker = marker;
    photoCase.change(scene);
    const GrayImage photo = test::render(scene);
    DetectOptions options;
    options.expectedDots = scene.pattern.cols * scene.pattern.rows;
    const DetectResult found = detectDots(photo, options);
    EXPECT_EQ(found.darkDots, scene.photo.dotLevel < scene.photo.backgroundLevel);
    const GridShape shape{scene.pattern.rows, scene.pattern.cols};
    GridResult grid = orderGrid(found.dots, shape, DotFinder(photo, found));
    const MarkerReading reading = readMarker(grid, shape);
    EXPECT_EQ(reading.state, marker ? MarkerState::Found : MarkerState::None) << largerDotsText(reading);
    EXPECT_TRUE(reading.orientation.upright()) << orientationText(reading.orientation);
    recentreAroundMarker(photo, found.darkDots, reading, grid);
    const test::GridError error = test::compare(grid.grid, test::truth(scene));
    EXPECT_LT(error.rms, photoCase.rms);
    EXPECT_LT(error.max, photoCase.max);
}

const PhotoCase kPhotoCases[] = {
    {"plain", [](Scene &) {}, 0.02, 0.05},
    {"rotated 30 degrees clockwise", [](Scene &s) { s.camera.rotationDegrees = 30; s.camera.magnification = 0.42; }, 0.02, 0.05},
    {"rotated 30 degrees anticlockwise", [](Scene &s) { s.camera.rotationDegrees = -30; s.camera.magnification = 0.42; }, 0.02, 0.05},
    {"dark dots on bright", [](Scene &s) { s.photo.dotLevel = 25; s.photo.backgroundLevel = 210; s.photo.surroundLevel = 15; }, 0.02, 0.05},
    // k1 = +-0.3 moves the grid's corners by about 10 % of the grid's size.
    {"strong barrel", [](Scene &s) { s.camera.k1 = 0.3; s.camera.magnification = 0.55; }, 0.02, 0.06},
    {"strong pincushion", [](Scene &s) { s.camera.k1 = -0.25; s.camera.magnification = 0.45; }, 0.02, 0.06},
    {"keystone", [](Scene &s) { s.camera.keystoneX = 0.2; s.camera.keystoneY = -0.15; s.camera.magnification = 0.45; }, 0.02, 0.06},
    {"vignetting to 40 %", [](Scene &s) { s.photo.vignetteCorner = 0.4; s.camera.magnification = 0.6; }, 0.03, 0.08},
    {"noise sigma 6", [](Scene &s) { s.photo.noiseSigma = 6; }, 0.05, 0.12},
    {"blur sigma 2", [](Scene &s) { s.photo.blurSigma = 2; }, 0.02, 0.06},
    {"dots 5 px across", [](Scene &s) {
         s.pattern.pitchX = s.pattern.pitchY = 24; s.pattern.radius = 5; s.pattern.startX = 200; s.pattern.startY = 144;
     }, 0.04, 0.1},
    // The display a little taller than the others', for the marker's larger dot in the top row.
    {"dots 80 px across", [](Scene &s) {
         s.pattern.cols = 5; s.pattern.rows = 4; s.pattern.pitchX = s.pattern.pitchY = 130; s.pattern.radius = 40;
         s.pattern.startX = 60; s.pattern.startY = 55; s.pattern.height = s.camera.displayHeight = 500;
         s.camera.magnification = 1.0;
         s.camera.photoWidth = s.photo.width = 720; s.camera.photoHeight = s.photo.height = 560;
     }, 0.03, 0.06},
    {"bezel and a reflection", [](Scene &s) {
         s.photo.bezelGap = 6; s.photo.bezelWidth = 14; s.photo.reflectionCentre = {300, 90};
         s.photo.reflectionSigma = 30; s.photo.reflectionLevel = 90; s.camera.magnification = 0.52;
     }, 0.02, 0.06},
    // A speck that lands within a dot's own disc moves its centre, as dust would on a real photo.
    {"specks", [](Scene &s) { s.photo.speckCount = 25; s.camera.magnification = 0.52; }, 0.07, 0.4},
    {"grid off centre, all at once", [](Scene &s) {
         s.camera.offset = {-60, 35}; s.camera.magnification = 0.4; s.camera.rotationDegrees = 12; s.camera.k1 = 0.15;
         s.camera.keystoneX = 0.1; s.photo.vignetteCorner = 0.5; s.photo.noiseSigma = 3; s.photo.blurSigma = 1.5;
     }, 0.04, 0.1},
    // The troubles of real photos (scene.h). A shadow's edge across a dot darkens one side of it,
    // which moves its centroid by up to 0.3 px.
    {"printed target on a textured surface", test::printedTarget, 0.02, 0.05},
    {"soft shadow across the grid", test::softShadow, 0.08, 0.35},
    {"dark specks in line with the lattice", test::specksInLine, 0.02, 0.06},
    {"extra rows of grid-like blobs on one side", test::extraRowsOneSide, 0.02, 0.05},
    {"extra rows of grid-like blobs on two sides", test::extraRowsTwoSides, 0.02, 0.05},
    {"bright stray light across half the photo", test::strayLight, 0.03, 0.08},
};

INSTANTIATE_TEST_SUITE_P(HardCases, DetectPhoto, ::testing::Combine(::testing::ValuesIn(kPhotoCases), ::testing::Bool()),
                         [](const auto &info) {
                             std::string name;
                             for (const char *c = std::get<0>(info.param).name; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             return name + (std::get<1>(info.param) ? "WithMarker" : "");
                         });

// Failures: the message must say what was found against what was expected.
class DetectFailure : public ::testing::Test {
protected:
    std::string failureOf(const GrayImage &photo, GridShape shape)
    {
        DetectOptions options;
        options.expectedDots = shape.count();
        const DetectResult found = detectDots(photo, options);
        try {
            orderGrid(found.dots, shape, DotFinder(photo, found));
        } catch (const ToolError &e) {
            EXPECT_EQ(e.code(), ExitCode::Detection);
            return e.what();
        }
        ADD_FAILURE() << "no error";
        return {};
    }
    Scene scene = test::smallScene();
};

TEST_F(DetectFailure, TransposedShapeIsNamed)
{
    EXPECT_EQ(failureOf(test::render(scene), {11, 9}), "found 11 x 9 dots, expected 9 columns x 11 rows");
}

TEST_F(DetectFailure, TooFewColumnsIsNamed)
{
    const std::string message = failureOf(test::render(scene), {9, 12});
    EXPECT_NE(message.find("found 11 x 9 dots, expected 12 columns x 9 rows"), std::string::npos) << message;
}

TEST_F(DetectFailure, MissingDotIsLocated)
{
    GrayImage photo = test::render(scene);
    // Paint over the dot at row 4, column 6 with the background level.
    const Point centre = test::truth(scene).at(4, 6);
    for (int y = int(centre.y) - 8; y <= int(centre.y) + 8; ++y)
        for (int x = int(centre.x) - 8; x <= int(centre.x) + 8; ++x)
            photo.pixel(x, y) = 20;
    const std::string message = failureOf(photo, {9, 11});
    EXPECT_NE(message.find("found 98 of 99 dots"), std::string::npos) << message;
    EXPECT_NE(message.find("row 5 has 10 of 11 dots: none at column 7 near"), std::string::npos) << message;
}

TEST_F(DetectFailure, SpeckWhereADotIsMissingIsNotTaken)
{
    GrayImage photo = test::render(scene);
    // The dot at row 4, column 6 painted over, and a speck a third of its size left at its centre.
    const Point centre = test::truth(scene).at(4, 6);
    for (int y = int(centre.y) - 8; y <= int(centre.y) + 8; ++y)
        for (int x = int(centre.x) - 8; x <= int(centre.x) + 8; ++x)
            photo.pixel(x, y) = length(Point{double(x), double(y)} - centre) < 1.8 ? 220 : 20;
    const std::string message = failureOf(photo, {9, 11});
    EXPECT_NE(message.find("row 5 has 10 of 11 dots: none at column 7 near"), std::string::npos) << message;
}

TEST_F(DetectFailure, TwoEqualBlocksAreAmbiguous)
{
    test::tenRowsForNine(scene);
    EXPECT_EQ(failureOf(test::render(scene), {9, 11}),
              "found 11 x 10 dots, expected 11 columns x 9 rows: ambiguous, two blocks of that size fit equally well, "
              "at rows 1 to 9, columns 1 to 11 and at rows 2 to 10, columns 1 to 11");
}

// Photos without dots give none, however noisy.
TEST(DetectNothing, BlankAndPureNoisePhotosHaveNoDots)
{
    EXPECT_TRUE(detectDots(GrayImage(200, 150, 40)).dots.empty());
    DotPattern nothing;
    nothing.width = nothing.height = 1;
    nothing.cols = nothing.rows = 1;
    PhotoOptions noise;
    noise.width = 400;
    noise.height = 300;
    noise.dotLevel = noise.backgroundLevel = noise.surroundLevel = 100; // the dot is invisible
    for (double sigma : {3.0, 8.0}) {
        noise.noiseSigma = sigma;
        const GrayImage photo = renderPhoto(nothing, [](Point p) { return p; }, noise);
        for (int expected : {0, 99}) {
            DetectOptions options;
            options.expectedDots = expected;
            EXPECT_TRUE(detectDots(photo, options).dots.empty()) << "noise " << sigma << ", expecting " << expected;
        }
    }
}

// The first guess of the polarity is right by itself: the other polarity is never tried on a
// photo that gives all its dots.
TEST(DetectPolarity, FirstGuessIsRight)
{
    for (const bool dark : {false, true}) {
        Scene scene = test::smallScene();
        if (dark)
            test::printedTarget(scene);
        DetectOptions options;
        options.expectedDots = scene.pattern.cols * scene.pattern.rows;
        const DetectResult found = detectDots(test::render(scene), options);
        EXPECT_EQ(found.darkDots, dark);
        EXPECT_EQ(found.polarityPasses, 1) << (dark ? "dark dots" : "bright dots");
        EXPECT_EQ(static_cast<int>(found.dots.size()), options.expectedDots);
    }
}

// Where stray light rises by more than the dots' contrast within the first threshold's reach,
// that threshold misses dots; segmenting again with pitch-sized neighbourhoods finds them.
TEST(DetectSecondSegmentation, DotsAtTheEdgeOfStrayLightAreFound)
{
    Scene scene = test::smallScene();
    test::strayLight(scene);
    DetectOptions options;
    options.expectedDots = 99;
    const DetectResult found = detectDots(test::render(scene), options);
    EXPECT_EQ(found.dots.size(), 99u);
    EXPECT_GT(found.pitchWindowDots, 0);
}

// A dot dimmed by a weak region of the display: the shared threshold misses it, looking again
// where the lattice predicts it finds it, at its centre, and says why it was missed.
TEST(DetectRecovery, FaintDotIsFoundAgainAndFlagged)
{
    Scene scene = test::smallScene();
    GrayImage photo = test::render(scene);
    const Point centre = test::truth(scene).at(4, 6);
    for (int y = int(centre.y) - 9; y <= int(centre.y) + 9; ++y)
        for (int x = int(centre.x) - 9; x <= int(centre.x) + 9; ++x)
            photo.pixel(x, y) = static_cast<std::uint8_t>(std::lround(20 + 0.35 * (photo.pixel(x, y) - 20)));
    DetectOptions options;
    options.expectedDots = 99;
    const DetectResult found = detectDots(photo, options);
    ASSERT_EQ(found.dots.size(), 98u); // missed by detection itself
    EXPECT_THROW(orderGrid(found.dots, {9, 11}), ToolError);
    const GridResult grid = orderGrid(found.dots, {9, 11}, DotFinder(photo, found));
    ASSERT_EQ(grid.recovered.size(), 1u);
    EXPECT_EQ(grid.recovered[0].row, 4);
    EXPECT_EQ(grid.recovered[0].col, 6);
    EXPECT_EQ(grid.recovered[0].cause, MissedBecause::LowContrast);
    EXPECT_EQ(grid.dotIndex[4 * 11 + 6], -1);
    EXPECT_LT(length(grid.grid.at(4, 6) - centre), 0.1);
    EXPECT_EQ(recoveredText(grid.recovered), "1 dot fainter than its neighbours (row 5 column 7)");
}

// 15 x 9 dots of radius 22 at a pitch of 80 on a 1280 x 800 display, seen at 0.55 in a 1600 x
// 1200 photo, blurred and noiseless: large dots, where perspective moves centroids most.
Scene largeDots()
{
    Scene s;
    s.pattern.width = s.camera.displayWidth = 1280;
    s.pattern.height = s.camera.displayHeight = 800;
    s.pattern.cols = 15;
    s.pattern.rows = 9;
    s.pattern.pitchX = s.pattern.pitchY = 80;
    s.pattern.startX = s.pattern.startY = 80;
    s.pattern.radius = 22;
    s.camera.photoWidth = s.photo.width = 1600;
    s.camera.photoHeight = s.photo.height = 1200;
    s.camera.magnification = 0.55;
    s.photo.blurSigma = 1.0;
    return s;
}

// A dot missed under strong keystone and found by looking again is centred as it is when found
// at once: the contrast gradient of the dots around is divided out of its centroid too (without
// it, 0.18 px off on the near side).
TEST(DetectRecovery, DotFoundAgainUnderKeystoneIsCentredAsWhenFoundAtOnce)
{
    Scene s = largeDots();
    s.camera.keystoneX = 0.2;
    s.camera.keystoneY = 0.12;
    GrayImage photo = test::render(s);
    DetectOptions options;
    options.expectedDots = s.pattern.cols * s.pattern.rows;
    const Point atOnce = orderGrid(detectDots(photo, options).dots, {s.pattern.rows, s.pattern.cols}).grid.at(1, 1);
    // The dot at row 1, column 1 dimmed to a third of its contrast.
    for (int y = int(atOnce.y) - 22; y <= int(atOnce.y) + 22; ++y)
        for (int x = int(atOnce.x) - 22; x <= int(atOnce.x) + 22; ++x)
            photo.pixel(x, y) = static_cast<std::uint8_t>(std::lround(20 + 0.35 * (photo.pixel(x, y) - 20)));
    const DetectResult found = detectDots(photo, options);
    const GridResult grid = orderGrid(found.dots, {s.pattern.rows, s.pattern.cols}, DotFinder(photo, found));
    ASSERT_EQ(grid.recovered.size(), 1u);
    EXPECT_LT(length(grid.grid.at(1, 1) - atOnce), 0.02);
}

// Keystone 0.3 across and 0.2 down changes the dots' areas 20-fold across the grid, beyond the
// size tolerance around the dominant size; from one dot to the next little, so detection keeps
// them all (the near side's were left to looking again).
TEST(DetectPerspective, StrongKeystoneKeepsEveryDot)
{
    Scene s = largeDots();
    s.camera.keystoneX = 0.3;
    s.camera.keystoneY = 0.2;
    s.camera.magnification = 0.45;
    DetectOptions options;
    options.expectedDots = s.pattern.cols * s.pattern.rows;
    const DetectResult found = detectDots(test::render(s), options);
    EXPECT_EQ(found.rejectedSize, 0);
    EXPECT_EQ(static_cast<int>(found.dots.size()), options.expectedDots);
}

// Large dots under strong keystone, noiseless: the centroids lie off the images of the dots'
// centres by up to 0.06 px, the bend of the map across each dot; taking it out leaves under
// 0.02 px. A flat, square-on grid is left as it is.
TEST(DetectPerspective, ProjectedCircleOffsetIsTakenOut)
{
    Scene s = largeDots();
    for (const double keystone : {0.0, 0.2}) {
        s.camera.keystoneX = keystone;
        s.camera.keystoneY = 0.6 * keystone;
        const GrayImage photo = test::render(s);
        DetectOptions options;
        options.expectedDots = s.pattern.cols * s.pattern.rows;
        const GridResult grid = orderGrid(detectDots(photo, options).dots, {s.pattern.rows, s.pattern.cols});
        PointGrid corrected = grid.grid;
        correctProjectedCircles(corrected, grid.dots);
        const test::GridError before = test::compare(grid.grid, test::truth(s)), after = test::compare(corrected, test::truth(s));
        if (keystone == 0.0) {
            EXPECT_LT(test::compare(corrected, grid.grid).max, 0.002);
            continue;
        }
        EXPECT_GT(before.max, 0.04);
        EXPECT_LT(after.max, 0.02);
        EXPECT_LT(after.rms, 0.4 * before.rms);
    }
}

TEST(DetectPattern, SharpStandardImageCentresAreExact)
{
    DotPattern pattern = test::smallScene().pattern;
    const GrayImage image = renderPattern(pattern);
    const DetectResult found = detectDots(image);
    ASSERT_FALSE(found.darkDots);
    const GridResult grid = orderGrid(found.dots, {pattern.rows, pattern.cols});
    for (int i = 0; i < pattern.rows; ++i)
        for (int j = 0; j < pattern.cols; ++j) {
            EXPECT_NEAR(grid.grid.at(i, j).x, pattern.centre(i, j).x, 0.002);
            EXPECT_NEAR(grid.grid.at(i, j).y, pattern.centre(i, j).y, 0.002);
        }
}

} // namespace
} // namespace morvex
