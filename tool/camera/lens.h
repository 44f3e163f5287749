// The camera model users already have from OpenCV's calibrateCamera: a pinhole camera with square
// or rectangular pixels and a lens that bends rays before they reach the sensor.
//
//   ideal normalised point x = (X/Z, Y/Z) of a point in front of the camera
//   distorted  x_d = x (1 + k1 r^2 + k2 r^4 + k3 r^6) / (1 + k4 r^2 + k5 r^4 + k6 r^6)
//                    + (2 p1 x y + p2 (r^2 + 2 x^2) + s1 r^2 + s2 r^4,
//                       p1 (r^2 + 2 y^2) + 2 p2 x y + s3 r^2 + s4 r^4),   r^2 = x^2 + y^2
//   photo px   u = fx x_d + skew y_d + cx,  v = fy y_d + cy
//
// Photo coordinates are the tool's (and OpenCV's): the centre of pixel (0,0) at (0,0). An *ideal
// photo point* is where a lens-free camera with the same focal lengths and principal point would
// have seen the ray: K x. Undistorting a photo point gives its ideal photo point.
#pragma once

#include "base/geometry.h"

#include <Eigen/Core>

#include <array>
#include <optional>
#include <string>

namespace morvex {

// Coefficients in OpenCV's order: k1 k2 p1 p2 k3 k4 k5 k6 s1 s2 s3 s4 tau_x tau_y. A profile holds
// 4, 5, 8, 12 or 14 of them; the rest are 0. The tilted-sensor terms (tau) must be 0.
struct LensCoefficients {
    static constexpr int kMax = 14;
    int count = 5;                          // as stored: 4, 5, 8, 12 or 14
    std::array<double, kMax> values{};      // unused ones 0

    double &operator[](int index) { return values[static_cast<std::size_t>(index)]; }
    double operator[](int index) const { return values[static_cast<std::size_t>(index)]; }
};

// Names of the coefficients in OpenCV's order: "k1", "k2", "p1", ...
const char *coefficientName(int index);

// Whether `count` is a number of coefficients OpenCV stores: 4, 5, 8, 12 or 14.
bool isCoefficientCount(int count);

struct Intrinsics {
    double fx = 1.0;
    double fy = 1.0;
    double cx = 0.0;
    double cy = 0.0;
    double skew = 0.0; // calibrateCamera keeps it 0; read and used when a profile has it
};

class CameraModel {
public:
    CameraModel() = default;
    CameraModel(const Intrinsics &intrinsics, const LensCoefficients &lens);

    const Intrinsics &intrinsics() const { return k_; }
    const LensCoefficients &lens() const { return lens_; }
    bool hasDistortion() const;

    // x_d of an ideal normalised point; `jacobian` (optional) is d x_d / d x.
    Point distortNormalised(Point ideal, Eigen::Matrix2d *jacobian = nullptr) const;
    // d x_d / d coefficient, one column per coefficient in OpenCV's order (first `count` used).
    Eigen::Matrix<double, 2, LensCoefficients::kMax> coefficientJacobian(Point ideal) const;

    // The ideal normalised point whose distorted image is `distorted`, by Newton's method from the
    // distorted point itself; empty when it does not converge or ends where the lens folds over.
    std::optional<Point> undistortNormalised(Point distorted) const;

    Point toNormalised(Point photo) const; // K^-1 u
    Point fromNormalised(Point normalised) const; // K x

    // A photo point's ideal photo point, K undistort(K^-1 u); empty as undistortNormalised.
    std::optional<Point> idealPoint(Point photo) const;
    // An ideal photo point's place in the photo, K distort(K^-1 u).
    Point photoPoint(Point ideal) const;

private:
    std::optional<Point> undistortFrom(Point distorted, Point start) const;

    Intrinsics k_;
    LensCoefficients lens_;
};

// Where the lens turns back on itself inside a photo of this size: the first photo point (px),
// going out from the principal point along rays, where the lens stops being one-to-one before the
// ray leaves the photo (a strong barrel whose edge of view lies inside the photo, a strong
// pincushion that folds over); empty when it does not fold there. Rays are followed out to
// 80 degrees off the axis.
std::optional<Point> lensFoldInside(const CameraModel &camera, int width, int height);

} // namespace morvex
