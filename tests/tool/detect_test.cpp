// Detection and ordering on rendered photos of known truth: the hard cases a real photo brings,
// each asserting the centres' accuracy, and the failures that must be explained.
#include "detect.h"
#include "errors.h"
#include "grid.h"
#include "scene.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace morvex {
namespace {

using test::Scene;

// Renders synthetic photos of a dot grid, passes them through detectDots and then orderGrid, and
// compares the outcome with positions computed from the same scene. Each entry of the case table
// alters a fresh small scene and carries its own error limits, so one test body serves them all.
// The failure tests ask for a shape the photo can't give and check the text of the ToolError that
// orderGrid throws. The last test skips the camera and measures the pattern image itself.
struct PhotoCase {
    const char *name;
    std::function<void(Scene &)> change;
    double rms; // limits on the centre error against the truth, photo px
    double max;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PhotoCase; without it a failing case is printed as raw bytes.
void PrintTo(const PhotoCase &c, std::ostream *os) { *os << c.name; }

class DetectPhoto : public ::testing::TestWithParam<PhotoCase> {};

TEST_P(DetectPhoto, FindsOrdersAndCentresEveryDot)
{
    Scene scene = test::smallScene();
    // The change must come before rendering, because the expected count, the polarity, the grid
    // shape and the truth are all read from the changed scene. The 5 by 4 case thus expects 20
    // dots, not the usual 99.
    GetParam().change(scene);
    const GrayImage photo = test::render(scene);
    DetectOptions options;
    options.expectedDots = scene.pattern.cols * scene.pattern.rows;
    const DetectResult found = detectDots(photo, options);
    EXPECT_EQ(found.darkDots, scene.photo.dotLevel < scene.photo.backgroundLevel);
    // The shape is given rows first. A ToolError thrown here is not caught and fails the case.
    const GridResult grid = orderGrid(found.dots, {scene.pattern.rows, scene.pattern.cols});
    const test::GridError error = test::compare(grid.grid, test::truth(scene));
    EXPECT_LT(error.rms, GetParam().rms);
    EXPECT_LT(error.max, GetParam().max);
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
    {"dots 80 px across", [](Scene &s) {
         // Radius 40 at magnification 1.0 gives the 80 px. The outer centres lie 4 * 130 = 520 and
         // 3 * 130 = 390 px apart, so the dots cover 600 x 470 px and need the larger photo.
         s.pattern.cols = 5; s.pattern.rows = 4; s.pattern.pitchX = s.pattern.pitchY = 130; s.pattern.radius = 40;
         s.pattern.startX = 60; s.pattern.startY = 45; s.camera.magnification = 1.0;
         // Camera and photo options each hold the size, so both are set together.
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
};

INSTANTIATE_TEST_SUITE_P(HardCases, DetectPhoto, ::testing::ValuesIn(kPhotoCases),
                         [](const auto &info) {
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // names must be unique: two cases differing only in spaces or signs
                             // would collide. "blur sigma 2" becomes "blursigma2".
                             std::string name;
                             for (const char *c = info.param.name; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             return name;
                         });

// Failures: the message must say what was found against what was expected.
class DetectFailure : public ::testing::Test {
protected:
    // Returns the message of the ToolError from ordering. The expected count comes from the
    // requested shape, not from the scene, so a test can ask for a grid that isn't there.
    std::string failureOf(const GrayImage &photo, GridShape shape)
    {
        DetectOptions options;
        options.expectedDots = shape.count();
        const DetectResult found = detectDots(photo, options);
        try {
            orderGrid(found.dots, shape);
        } catch (const ToolError &e) {
            EXPECT_EQ(e.code(), ExitCode::Detection);
            return e.what();
        }
        // Reached only when ordering succeeds. FAIL() can't be used in a function that returns a
        // value, so the failure is recorded and an empty message returned.
        ADD_FAILURE() << "no error";
        return {};
    }
    Scene scene = test::smallScene();
};

TEST_F(DetectFailure, TransposedShapeIsNamed)
{
    // Both shapes hold 99 dots, so the count alone can't reveal the swap. The shape is rows first,
    // the message columns first.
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
    // The 17 x 17 px square must cover the whole dot yet spare its neighbours, or the count would
    // not be 98.
    for (int y = int(centre.y) - 8; y <= int(centre.y) + 8; ++y)
        for (int x = int(centre.x) - 8; x <= int(centre.x) + 8; ++x)
            photo.pixel(x, y) = 20;
    const std::string message = failureOf(photo, {9, 11});
    EXPECT_NE(message.find("found 98 of 99 dots"), std::string::npos) << message;
    // Rows and columns in the message count from 0, as in at(4, 6).
    EXPECT_NE(message.find("row 4 has 10 of 11 dots: none at column 6 near"), std::string::npos) << message;
}

TEST_F(DetectFailure, BlankPhotoHasNoDots)
{
    const DetectResult found = detectDots(GrayImage(200, 150, 40));
    EXPECT_TRUE(found.dots.empty());
}

TEST(DetectPattern, SharpStandardImageCentresAreExact)
{
    DotPattern pattern = test::smallScene().pattern;
    const GrayImage image = renderPattern(pattern);
    const DetectResult found = detectDots(image);
    // Stops here on the wrong polarity, since the centres would then not be those of the dots.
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
