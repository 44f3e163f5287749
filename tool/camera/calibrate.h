// Calibrating a camera from photos of a flat dot target (Zhang's method), and what the photos say
// about how well they determine it.
//
// calibrateCamera: given, for each photo, the target's dots (planar, z = 0, in any unit) and where
// they were found in the photo, finds the camera (lens.h: fx, fy, cx, cy, skew 0, 4, 5 or 8 lens
// coefficients) and each photo's pose (rotation R_v, translation t_v) that minimise
//   sum over photos v and dots d of | project(K, lens, R_v X_d + t_v) - u_vd |^2   (photo px^2).
// The start is closed-form: each photo's homography, the intrinsics from them (with skew 0), each
// pose from its homography; then Levenberg-Marquardt over all photos together on the normal
// equations, whose blocks (camera x camera, camera x pose, pose x pose) keep every step cheap.
// The standard errors come from the Jacobian at the solution: sigma^2 (J^T J)^-1, sigma^2 the
// residual variance.
#pragma once

#include "base/geometry.h"
#include "camera/profile.h"

#include <Eigen/Core>

#include <array>
#include <string>
#include <vector>

namespace morvex {

struct CalibrationView {
    std::vector<Point> target; // the dots on the target, in its own units; z = 0
    std::vector<Point> photo;  // where each was found, photo px
    std::string name;          // the photo as messages name it; empty: "photo N", counting the views from 1
};

struct CalibrationOptions {
    int imageWidth = 0;
    int imageHeight = 0;
    int coefficients = 5; // lens coefficients to fit: 4 (k1 k2 p1 p2), 5 (and k3), 8 (and k4 k5 k6)
};

struct ViewFit {
    Eigen::Vector3d rotation = Eigen::Vector3d::Zero();    // Rodrigues vector, target to camera
    Eigen::Vector3d translation = Eigen::Vector3d::Zero(); // target units
    double rmsPx = 0.0;        // of this photo's dots, photo px (OpenCV's per-view error)
    double maxPx = 0.0;
    int worstDot = -1;         // index into the view's dots
    double tiltDeg = 0.0;      // angle between the target's normal and the optical axis
    double distance = 0.0;     // of the target's origin from the camera, target units
};

// OpenCV's order of std_deviations_intrinsics: fx fy cx cy, then the 14 lens coefficients.
constexpr int kIntrinsicErrors = 18;

struct CameraCalibration {
    CameraProfile profile;     // the camera found; reprojectionErrorPx is rmsPx
    double rmsPx = 0.0;        // over all dots of all photos, photo px (OpenCV's RMS)
    std::vector<ViewFit> views;
    // Standard errors in std_deviations_intrinsics' order; 0 for what was not fitted, infinite
    // for what the photos do not determine.
    std::array<double, kIntrinsicErrors> standardErrors{};
    // The standard error of the undistorted position, photo px, over a grid across the photo:
    // how uncertain the lens is where it matters, the focal length's and principal point's
    // share included.
    double uncertaintyRmsPx = 0.0;
    double uncertaintyMaxPx = 0.0;
    Point uncertaintyWorst;    // where the largest is, photo px
    int iterations = 0;
    bool closedFormStart = true; // false: the homographies gave no intrinsics; started from a guess
};

// Throws ToolError(Detection) naming the photo (counted from 1) when a photo has under 4 dots or
// its dots lie on a line, and when the photos do not determine a camera (no finite solution, a
// focal length that is not positive).
CameraCalibration calibrateCamera(const std::vector<CalibrationView> &views, const CalibrationOptions &options);

// The photo's dots as the solution projects them, photo px.
std::vector<Point> projectView(const CameraProfile &profile, const ViewFit &view, const std::vector<Point> &target);

// What the photos leave undetermined, for warnings; one line each, in the photos' words.
struct CalibrationWarning {
    enum class Kind {
        FaceOn,           // every photo nearly face-on (value: the largest tilt, degrees)
        CornersUncovered, // a corner of the frame that no photo's dots reach (value: the reach, share of the way)
        Uncertain,        // the lens uncertain by more than the limit somewhere (value: px)
        Misfit,           // a photo that does not fit the others (view: which; value: its RMS, px)
    };
    Kind kind;
    std::string text;
    int view = -1;
    double value = 0.0;
};

// A photo tilted less than this is face-on: it says little about the focal length.
constexpr double kFaceOnDeg = 15.0;
// Dots must reach this far into each corner (cornerReach).
constexpr double kCornerReach = 0.7;
// The undistorted position's standard error above which the lens counts as uncertain, photo px.
constexpr double kUncertainPx = 0.1;
// A photo fits the others unless its RMS is this many times their median and above kMisfitPx.
constexpr double kMisfitRatio = 3.0;
constexpr double kMisfitPx = 0.1;

// `names` names the photos in the warnings.
std::vector<CalibrationWarning> checkCalibration(const CameraCalibration &calibration,
                                                 const std::vector<CalibrationView> &views,
                                                 const std::vector<std::string> &names);

// How far the dots of all photos reach into each corner of the frame: for the dot that reaches
// furthest, the smaller of its distances from the centre across and down, as shares of the half
// width and half height (1: the corner itself; a dot in the middle of an edge reaches 0). Top
// left, top right, bottom right, bottom left.
std::array<double, 4> cornerReach(const std::vector<CalibrationView> &views, int width, int height);

} // namespace morvex
