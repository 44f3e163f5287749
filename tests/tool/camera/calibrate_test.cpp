// Calibration from synthetic views (exact and noisy dot centres of a known camera) and from
// small rendered photos through detection; the warnings about what the photos leave open.
#include "camera/calibrate.h"

#include "base/errors.h"
#include "camera_views.h"
#include "detection/detect.h"
#include "detection/grid.h"
#include "simulate/optics.h"
#include "simulate/render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace morvex {
namespace {

using test::fifteenPoses;
using test::machineVisionCamera;
using test::syntheticViews;

// Builds views of a known camera, calibrates from them and compares the result with that camera.
// The views come either straight from syntheticViews or from photos rendered through the lens,
// where detectDots and orderGrid supply the dot centres. Both routes end in calibrateCamera, whose
// result goes on to undistortionError or, with the same views and a list of photo names, to
// checkCalibration. Views, names and the view numbers in warnings are tied by index, so their
// order must stay the same between the calls.
CalibrationOptions optionsFor(const CameraProfile &camera, int coefficients = 5)
{
    CalibrationOptions o;
    o.imageWidth = camera.imageWidth;
    o.imageHeight = camera.imageHeight;
    o.coefficients = coefficients;
    return o;
}

// Names count from 1 while views count from 0, so view 6 is 'p7.png'. The quotes are part of the
// name, and the warning texts are compared with them included.
std::vector<std::string> names(std::size_t count)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back("'p" + std::to_string(i + 1) + ".png'");
    return out;
}

bool has(const std::vector<CalibrationWarning> &warnings, CalibrationWarning::Kind kind)
{
    return std::any_of(warnings.begin(), warnings.end(), [&](const CalibrationWarning &w) { return w.kind == kind; });
}

TEST(Calibrate, RecoversTheCameraFromExactDots)
{
    const CameraProfile truth = machineVisionCamera();
    const auto views = syntheticViews(truth, fifteenPoses(), 20, 12, 0.0);
    const CameraCalibration found = calibrateCamera(views, optionsFor(truth));
    EXPECT_LT(found.rmsPx, 1e-6);
    const Intrinsics &k = found.profile.intrinsics;
    EXPECT_NEAR(k.fx, truth.intrinsics.fx, 1e-5);
    EXPECT_NEAR(k.fy, truth.intrinsics.fy, 1e-5);
    EXPECT_NEAR(k.cx, truth.intrinsics.cx, 1e-5);
    EXPECT_NEAR(k.cy, truth.intrinsics.cy, 1e-5);
    for (int c = 0; c < 5; ++c)
        EXPECT_NEAR(found.profile.lens[c], truth.lens[c], 1e-8) << coefficientName(c);
    EXPECT_LT(test::undistortionError(truth, found.profile).max, 1e-5);
    EXPECT_EQ(found.profile.imageWidth, 4000);
    EXPECT_EQ(found.views.size(), 15u);
    // Tilt is recovered per view, in degrees; the second pose is expected at 30.
    EXPECT_NEAR(found.views[1].tiltDeg, 30.0, 1e-4);
}

// With centre noise the camera comes out within a few standard errors, and the standard errors
// agree with the scatter over seeds.
TEST(Calibrate, StandardErrorsMatchTheScatterUnderNoise)
{
    const CameraProfile truth = machineVisionCamera();
    constexpr int kSeeds = 6;
    // Both sums are in squared pixels of fx: the errors actually made, and the squares of the
    // standard errors reported for them.
    double sumSquares = 0.0, predicted = 0.0;
    for (unsigned seed = 1; seed <= kSeeds; ++seed) {
        const auto views = syntheticViews(truth, fifteenPoses(), 20, 12, 0.05, seed);
        const CameraCalibration found = calibrateCamera(views, optionsFor(truth));
        // The noise of 0.05 px acts on x and y separately while the RMS is over the distance of
        // each dot, hence the factor sqrt(2): about 0.071 px expected, and 0.061 to 0.081
        // accepted.
        EXPECT_NEAR(found.rmsPx, 0.05 * std::sqrt(2.0), 0.01);
        const double error = found.profile.intrinsics.fx - truth.intrinsics.fx;
        EXPECT_LT(std::abs(error), 4 * found.standardErrors[0]) << "seed " << seed;
        // The standard errors hold fx, fy, cx and cy first and the lens coefficients after them,
        // so lens[0] is at index 4.
        EXPECT_LT(std::abs(found.profile.lens[0] - truth.lens[0]), 4 * found.standardErrors[4]) << "seed " << seed;
        sumSquares += error * error;
        predicted += found.standardErrors[0] * found.standardErrors[0];
        const test::UndistortionError u = test::undistortionError(truth, found.profile, 100);
        EXPECT_LT(u.rms, 0.05) << "seed " << seed;
        EXPECT_LT(u.max, 4 * found.uncertaintyMaxPx + 0.01) << "seed " << seed;
        // Index 9 is lens[5] after the four intrinsics. A coefficient left out of the fit reports
        // exactly zero, not a small number.
        EXPECT_EQ(found.standardErrors[5 + 4], 0.0); // k4: not fitted
    }
    // The scatter of six seeds is itself uncertain by about 30 %.
    const double ratio = std::sqrt(sumSquares / predicted);
    // A ratio of 1 means the reported errors match the real ones. Six samples give an RMS with a
    // relative spread near 1 / sqrt(2 * 6) = 0.29, so the limits are wide and catch only a wrong
    // scale, such as a missing factor of several times.
    EXPECT_GT(ratio, 0.3);
    EXPECT_LT(ratio, 2.5);
}

TEST(Calibrate, FitsFourOrEightCoefficients)
{
    CameraProfile truth = machineVisionCamera();
    truth.lens.count = 8;
    truth.lens[5] = 0.02; // k4: a rational lens
    const auto views = syntheticViews(truth, fifteenPoses(), 20, 12, 0.0);
    const CameraCalibration rational = calibrateCamera(views, optionsFor(truth, 8));
    EXPECT_EQ(rational.profile.lens.count, 8);
    EXPECT_LT(rational.rmsPx, 1e-5);
    // The rational lens is compared by what it does to points and not coefficient by coefficient,
    // because numerator and denominator terms can nearly cancel and different sets then describe
    // almost the same lens.
    EXPECT_LT(test::undistortionError(truth, rational.profile).max, 1e-3);
    const CameraCalibration four = calibrateCamera(views, optionsFor(truth, 4));
    EXPECT_EQ(four.profile.lens.count, 4);
    // With four coefficients k3, at index 4, is held at exactly zero, not merely fitted close to
    // it.
    EXPECT_EQ(four.profile.lens[4], 0.0);
    EXPECT_GT(four.rmsPx, 1e-3); // four terms cannot follow that lens
}

TEST(Calibrate, RefusesWhatCannotBeCalibrated)
{
    const CameraProfile truth = machineVisionCamera();
    auto views = syntheticViews(truth, fifteenPoses(), 20, 12, 0.0);
    try {
        calibrateCamera({views[0]}, optionsFor(truth));
        // FAIL returns from the test without throwing, so the catch below sees only what
        // calibrateCamera throws.
        FAIL() << "one photo calibrated a camera";
    } catch (const ToolError &error) {
        EXPECT_EQ(error.code(), ExitCode::Detection);
        EXPECT_STREQ(error.what(), "at least 2 photos are needed to calibrate a camera, given 1");
    }
    // Ten properly paired dots, so their number is not the problem: the target dots all have y = 0
    // and the photo dots all lie on one slope, which leaves a homography undetermined.
    CalibrationView line;
    for (int j = 0; j < 10; ++j) {
        line.target.push_back({double(j), 0.0});
        line.photo.push_back({100.0 + 10 * j, 200.0 + 5 * j});
    }
    // Fourteen good views remain, yet the whole calibration is refused. Index 2 appears in the
    // message as photo 3.
    views[2] = line;
    try {
        calibrateCamera(views, optionsFor(truth));
        FAIL() << "a line of dots gave a homography";
    } catch (const ToolError &error) {
        EXPECT_EQ(error.code(), ExitCode::Detection);
        EXPECT_STREQ(error.what(), "photo 3: its dots lie on a line");
    }
}

TEST(CalibrateWarnings, GoodPhotosRaiseNone)
{
    const CameraProfile truth = machineVisionCamera();
    const auto views = syntheticViews(truth, fifteenPoses(), 20, 12, 0.02);
    const CameraCalibration found = calibrateCamera(views, optionsFor(truth));
    const auto warnings = checkCalibration(found, views, names(views.size()));
    // Reporting each warning by its text shows which one was raised, where a check for an empty
    // list would only fail.
    for (const CalibrationWarning &w : warnings)
        ADD_FAILURE() << w.text;
}

// Face-on photos in the middle of the frame: the focal length is weak and the corners unseen.
TEST(CalibrateWarnings, FaceOnPhotosInTheMiddle)
{
    const CameraProfile truth = machineVisionCamera();
    const std::vector<test::TargetPose> poses{
        {2, 0, 0, 0, 0, 0.5}, {0, 3, 0, 0.05, 0, 0.5}, {-3, 0, 0, 0, 0.05, 0.5}, {0, -2, 0, -0.05, 0, 0.5}};
    const auto views = syntheticViews(truth, poses, 20, 12, 0.05);
    const CameraCalibration found = calibrateCamera(views, optionsFor(truth));
    const auto warnings = checkCalibration(found, views, names(views.size()));
    // Seen face-on, a target looks the same when focal length and distance grow together, so the
    // fit cannot separate them and the uncertainty rises along with the FaceOn warning.
    EXPECT_TRUE(has(warnings, CalibrationWarning::Kind::FaceOn));
    EXPECT_TRUE(has(warnings, CalibrationWarning::Kind::CornersUncovered));
    EXPECT_TRUE(has(warnings, CalibrationWarning::Kind::Uncertain));
    // The photos agree with each other even though they say little about the camera, so a weak
    // calibration must not be blamed on one of them.
    EXPECT_FALSE(has(warnings, CalibrationWarning::Kind::Misfit));
    const auto corner = std::find_if(warnings.begin(), warnings.end(), [](const CalibrationWarning &w) {
        return w.kind == CalibrationWarning::Kind::CornersUncovered;
    });
    EXPECT_NE(corner->text.find("top left"), std::string::npos) << corner->text;
}

// A photo whose target bent (its dots pushed by a smooth bulge) is named.
TEST(CalibrateWarnings, NamesAPhotoThatDoesNotFit)
{
    const CameraProfile truth = machineVisionCamera();
    auto views = syntheticViews(truth, fifteenPoses(), 20, 12, 0.02);
    for (std::size_t d = 0; d < views[6].photo.size(); ++d) {
        const Point t = views[6].target[d];
        // The push is 1.5 px on each axis at the target's origin and fades with distance: where
        // x^2 + y^2 = 20 it is 1.5 / e = 0.55 px. Being smooth, it resembles a bent sheet and not
        // random centre noise.
        const double bulge = 1.5 * std::exp(-(t.x * t.x + t.y * t.y) / 20.0);
        // Only the photo side moves; the target coordinates still claim a flat sheet, which is the
        // contradiction to be found.
        views[6].photo[d] = views[6].photo[d] + Point{bulge, -bulge};
    }
    const CameraCalibration found = calibrateCamera(views, optionsFor(truth));
    const auto warnings = checkCalibration(found, views, names(views.size()));
    std::vector<int> misfits;
    for (const CalibrationWarning &w : warnings)
        if (w.kind == CalibrationWarning::Kind::Misfit) {
            misfits.push_back(w.view);
            // rfind from position 0 tests for a prefix, so the RMS value that follows may change
            // freely.
            EXPECT_EQ(w.text.rfind("'p7.png' does not fit the others: RMS ", 0), 0u) << w.text;
        }
    // Comparing the whole list also rules out a second photo being blamed for the bulge, or the
    // same one being named twice.
    EXPECT_EQ(misfits, std::vector<int>{6});
}

TEST(CalibrateWarnings, CornerReachCountsBothAxes)
{
    CalibrationView view;
    view.photo = {{99.5, 49.5} /* the middle */, {199, 49} /* right edge, just above its middle */, {5, 5} /* top left */,
                  {180, 90} /* bottom right, 80 % of the way */};
    view.target = view.photo;
    // The reach is the smaller of the two axis distances from the middle (99.5, 49.5), as
    // fractions of half the size, 100 and 50. The dot at (5, 5) gives min(0.945, 0.89) = 0.89. The
    // one at (199, 49) gives min(0.995, 0.01) = 0.01, so lying on the edge does not count as a
    // corner. The order runs clockwise from the top left, and the bottom left, without a dot,
    // stays at 0.
    const std::array<double, 4> reach = cornerReach({view}, 200, 100);
    EXPECT_NEAR(reach[0], 0.89, 1e-9);
    EXPECT_NEAR(reach[1], 0.01, 1e-9);
    EXPECT_NEAR(reach[2], 0.805, 1e-9);
    EXPECT_EQ(reach[3], 0.0);
}

// ---------------------------------------------------------------------------------------------
// Rendered photos through detection: a lean table of lenses, five small photos each.

struct RenderedCase {
    const char *name;
    double focal, cx, cy, k1, k2, p1, p2;
    double maxErrorPx; // undistortion error against the truth anywhere in the photo (RMS under 0.03)
};

// GoogleTest finds this by argument lookup and prints the name in place of the struct's raw bytes.
void PrintTo(const RenderedCase &c, std::ostream *os) { *os << c.name; }

class CalibrateRendered : public ::testing::TestWithParam<RenderedCase> {};

TEST_P(CalibrateRendered, RecoversTheLensThroughDetection)
{
    const RenderedCase &c = GetParam();
    CameraProfile truth;
    truth.imageWidth = 640;
    truth.imageHeight = 480;
    truth.intrinsics = {c.focal, c.focal, c.cx, c.cy, 0.0};
    truth.lens[0] = c.k1;
    truth.lens[1] = c.k2;
    truth.lens[2] = c.p1;
    truth.lens[3] = c.p2;
    DotPattern pattern;
    pattern.width = 640;
    pattern.height = 400;
    pattern.cols = 11;
    pattern.rows = 7;
    // Starting at 40, ten pitches of 56 end at 600, and from 32 six pitches end at 368, so the
    // dots are centred on the 640 x 400 target.
    pattern.pitchX = pattern.pitchY = 56;
    pattern.startX = 40;
    pattern.startY = 32;
    pattern.radius = 12;
    PhotoOptions photo;
    photo.width = 640;
    photo.height = 480;
    photo.blurSigma = 0.8;
    photo.noiseSigma = 2.0;
    // tilt x, tilt y, magnification, shift x, shift y
    const double poses[][5] = {{30, 0, 0.7, 0, 0},      {0, 35, 0.7, 0, 0},       {-20, 20, 0.45, -135, -100},
                               {20, -20, 0.45, 135, 100}, {-20, -20, 0.45, 135, -100}, {20, 20, 0.45, -135, 100}};
    std::vector<CalibrationView> views;
    // The first two poses are large and steeply tilted, which fixes the focal length; the other
    // four are small and shifted towards the four corners, where the lens bends most.
    for (std::size_t k = 0; k < std::size(poses); ++k) {
        TargetPose pose;
        pose.displayWidth = 640;
        pose.displayHeight = 400;
        pose.photoWidth = 640;
        pose.photoHeight = 480;
        // Focal length and principal point must repeat those in truth, which reaches the renderer
        // separately as the lens model.
        pose.focal = c.focal;
        pose.principal = {c.cx, c.cy};
        pose.tiltXDegrees = poses[k][0];
        pose.tiltYDegrees = poses[k][1];
        pose.magnification = poses[k][2];
        pose.shift = {poses[k][3], poses[k][4]};
        const SceneCamera camera(pose, nullptr, truth.model());
        // A seed of its own gives each photo independent noise, so it does not repeat as a common
        // error.
        photo.seed = static_cast<std::uint32_t>(k + 1);
        const GrayImage image = renderPhoto(pattern, camera.toDisplayMap(), photo);
        DetectOptions options;
        options.expectedDots = pattern.cols * pattern.rows;
        const DetectResult found = detectDots(image, options);
        // Detection returns dots without the pattern's numbering; ordering them into rows and
        // columns is what lets (i, j) below mean the same dot in the target and in the photo.
        const GridResult grid = orderGrid(found.dots, {pattern.rows, pattern.cols});
        CalibrationView view;
        for (int i = 0; i < pattern.rows; ++i)
            for (int j = 0; j < pattern.cols; ++j) {
                view.target.push_back(pattern.centre(i, j));
                view.photo.push_back(grid.grid.at(i, j));
            }
        views.push_back(view);
    }
    const CameraCalibration found = calibrateCamera(views, optionsFor(truth));
    EXPECT_LT(found.rmsPx, 0.05);
    const test::UndistortionError e = test::undistortionError(truth, found.profile, 16);
    EXPECT_LT(e.rms, 0.03);
    EXPECT_LT(e.max, c.maxErrorPx);
}

const RenderedCase kRenderedCases[] = {
    {"barrel", 520, 319.5, 239.5, -0.15, 0.06, 0.0, 0.0, 0.1},                   // 0.010 / 0.034 px
    {"pincushion", 520, 319.5, 239.5, 0.1, 0.02, 0.0, 0.0, 0.1},                 // 0.008 / 0.020 px
    {"tangentialOffCentre", 600, 330, 232, -0.1, 0.03, 0.002, -0.0015, 0.25},  // 0.011 / 0.10 px
};

// The name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Lenses, CalibrateRendered, ::testing::ValuesIn(kRenderedCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace morvex
