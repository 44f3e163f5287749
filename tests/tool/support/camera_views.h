// Synthetic calibration photos without images: a known camera, a flat dot target in known poses,
// and where each dot lands in each photo (exactly, or with Gaussian centre noise).
#pragma once

#include "camera/calibrate.h"
#include "camera/lens.h"

#include <Eigen/Geometry>

#include <cmath>
#include <random>
#include <vector>

namespace morvex::test {

// A machine-vision camera: 4000 x 3000 px, focal length 3000 px, a barrel lens with small tangential
// terms, the principal point a little off the middle.
inline CameraProfile machineVisionCamera()
{
    CameraProfile p;
    p.imageWidth = 4000;
    p.imageHeight = 3000;
    p.intrinsics = {3000.0, 3002.0, 2010.0, 1490.0, 0.0};
    p.lens.count = 5;
    p.lens[0] = -0.12; // k1
    p.lens[1] = 0.05;  // k2
    p.lens[2] = 0.0008; // p1
    p.lens[3] = -0.0005; // p2
    return p;
}

struct TargetPose {
    double tiltXDeg = 0; // about the target's horizontal axis
    double tiltYDeg = 0; // about its vertical axis
    double rollDeg = 0;  // about the optical axis
    double shiftX = 0;   // where the target's centre lands, as a share of the half width from the middle
    double shiftY = 0;
    double fill = 0.6;   // the target's width over the photo's, face-on
};

// Fifteen poses: tilted up to 40 degrees about both axes, moved into the corners and edges.
inline std::vector<TargetPose> fifteenPoses()
{
    return {{0, 0, 0, 0, 0, 0.7},         {30, 0, 2, 0, 0, 0.6},       {-30, 0, -2, 0, 0, 0.6},
            {0, 35, 0, 0, 0, 0.6},        {0, -35, 3, 0, 0, 0.6},      {20, 20, 0, -0.45, -0.45, 0.45},
            {-20, 20, 5, 0.45, -0.45, 0.45}, {20, -20, -5, -0.45, 0.45, 0.45}, {-20, -20, 0, 0.45, 0.45, 0.45},
            {40, 10, 0, 0, 0.3, 0.5},     {-10, 40, 0, 0.3, 0, 0.5},   {10, -40, 10, -0.3, 0, 0.5},
            {-40, -10, -10, 0, -0.3, 0.5}, {25, 25, 0, 0.2, 0.2, 0.65}, {-25, -25, 0, -0.2, -0.2, 0.65}};
}

// A cols x rows target, pitch 1, centred on its origin; the view of it in each pose through the
// camera, with centre noise of `noisePx` (per axis, photo px).
inline std::vector<CalibrationView> syntheticViews(const CameraProfile &camera, const std::vector<TargetPose> &poses,
                                                   int cols, int rows, double noisePx, unsigned seed = 1)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    const CameraModel model = camera.model();
    const Intrinsics &k = model.intrinsics();
    std::vector<CalibrationView> views;
    for (const TargetPose &pose : poses) {
        const double d2r = 3.14159265358979323846 / 180.0;
        const Eigen::Matrix3d r = (Eigen::AngleAxisd(pose.rollDeg * d2r, Eigen::Vector3d::UnitZ()) *
                                   Eigen::AngleAxisd(pose.tiltXDeg * d2r, Eigen::Vector3d::UnitX()) *
                                   Eigen::AngleAxisd(pose.tiltYDeg * d2r, Eigen::Vector3d::UnitY()))
                                      .toRotationMatrix();
        const double z = k.fx * (cols - 1) / (pose.fill * camera.imageWidth);
        const Eigen::Vector3d t(pose.shiftX * 0.5 * camera.imageWidth * z / k.fx,
                                pose.shiftY * 0.5 * camera.imageHeight * z / k.fy, z);
        CalibrationView view;
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < cols; ++j) {
                const Point target{j - 0.5 * (cols - 1), i - 0.5 * (rows - 1)};
                const Eigen::Vector3d q = r * Eigen::Vector3d(target.x, target.y, 0.0) + t;
                const Point photo = model.fromNormalised(model.distortNormalised({q.x() / q.z(), q.y() / q.z()}));
                view.target.push_back(target);
                view.photo.push_back(photo + Point{noisePx * noise(random), noisePx * noise(random)});
            }
        views.push_back(view);
    }
    return views;
}

// The largest and RMS distance between two cameras' ideal points over a grid across the photo,
// photo px.
struct UndistortionError {
    double rms = 0;
    double max = 0;
};

inline UndistortionError undistortionError(const CameraProfile &truth, const CameraProfile &found, int step = 50)
{
    const CameraModel a = truth.model(), b = found.model();
    UndistortionError e;
    int n = 0;
    for (int y = 0; y < truth.imageHeight; y += step)
        for (int x = 0; x < truth.imageWidth; x += step) {
            const auto p = a.idealPoint({double(x), double(y)}), q = b.idealPoint({double(x), double(y)});
            if (!p || !q)
                return {HUGE_VAL, HUGE_VAL};
            const double d = length(*p - *q);
            e.rms += d * d;
            e.max = std::max(e.max, d);
            ++n;
        }
    e.rms = std::sqrt(e.rms / n);
    return e;
}

} // namespace morvex::test
