// The optics between a display's pixels and a photo of them, each part with its own truth: the
// display's own distortion (where it shows its pixel), the camera's view of the display's plane
// (face-on with keystone, or a flat target at a tilt), and the camera's lens (OpenCV's model).
//
//   display pixel p  --DisplayOptics-->  q, where the display shows it (display px)
//                    --plane view------>  ideal photo point (a lens-free camera's, photo px)
//                    --CameraModel----->  photo point
//
// SceneCamera chains them, with their inverses for the renderer; without display optics and a
// lens it is SyntheticCamera itself, to the last bit.
#pragma once

#include "base/geometry.h"
#include "camera/lens.h"
#include "mesh/mesh.h"
#include "simulate/render.h"

#include <Eigen/Core>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace morvex {

// A display that distorts in its own coordinates, about its centre c = ((W-1)/2, (H-1)/2), with
// x = (p - c) / R, R the half diagonal:
//   x_d = x (1 + k1 r^2 + k2 r^4) + (2 p1 x y + p2 (r^2 + 2 x^2), p1 (r^2 + 2 y^2) + 2 p2 x y)
//   q   = c + R x_d / (1 + kx R x_d.x + ky R x_d.y)     (keystone: a projection onto a tilted screen)
// keystoneX is how much taller the display shows its right edge than its middle (0.05: 5 %),
// keystoneY how much wider its bottom edge, as simulate's camera keystone.
struct DisplayDistortion {
    double k1 = 0.0; // > 0: the corners shown further out (pincushion), < 0 drawn in (barrel)
    double k2 = 0.0;
    double p1 = 0.0;
    double p2 = 0.0;
    double keystoneX = 0.0;
    double keystoneY = 0.0;

    bool none() const { return k1 == 0 && k2 == 0 && p1 == 0 && p2 == 0 && keystoneX == 0 && keystoneY == 0; }
};

class DisplayOptics {
public:
    // The display of this size with the distortion above.
    DisplayOptics(const DisplayDistortion &distortion, int width, int height);
    // A measured display replayed: the mesh's map taken as the display's, R(p) = Z(M(p)) for a
    // distortion map, R^-1(q) = M(Z^-1(q)) for an anti-distortion map, M bicubic (Catmull-Rom)
    // between the nodes so that the display bends smoothly.
    explicit DisplayOptics(const MeshFile &mesh);

    // Where the display shows its pixel p; `jacobian` (optional) is dq/dp.
    Point shown(Point p, Eigen::Matrix2d *jacobian = nullptr) const;
    // The pixel the display shows at q (Newton's method); empty when there is none nearby.
    std::optional<Point> source(Point q) const;

    // The first point on a grid over the display (a margin of a tenth around it) where the map
    // stops keeping its orientation: a display that folds over. Empty when it does not.
    std::optional<Point> foldInside() const;

    int width() const { return width_; }
    int height() const { return height_; }

private:
    Point meshValue(Point p, Eigen::Matrix2d *jacobian) const; // M bicubic at p
    Point analytic(Point p, Eigen::Matrix2d *jacobian, double *divisor = nullptr) const;
    // Newton's method on f from start: the point where f is `target`.
    std::optional<Point> solve(const std::function<Point(Point, Eigen::Matrix2d *)> &f, Point target,
                               Point start) const;

    int width_ = 0, height_ = 0;
    bool fromMesh_ = false;
    DisplayDistortion distortion_;
    Point centre_;
    double radius_ = 1.0, kx_ = 0.0, ky_ = 0.0;
    MeshFile mesh_;
    bool antiDistortion_ = false;
};

// A flat target (the display, or a printed target) seen by a pinhole camera: its centre at
// distance Z = f / magnification on a ray through the photo point photo centre + shift, tilted by
// tiltX about its horizontal axis (its top edge away from the camera for a positive angle) and
// tiltY about its vertical axis (its right edge away), then turned by `rollDegrees` about the
// optical axis (clockwise in the photo). Display px are the target's units.
struct TargetPose {
    int displayWidth = 0;
    int displayHeight = 0;
    int photoWidth = 0;
    int photoHeight = 0;
    double focal = 1.0;   // px, fx = fy
    Point principal;      // photo px
    double magnification = 1.0; // photo px per display px at the target's centre, were it face-on
    double tiltXDegrees = 0.0;
    double tiltYDegrees = 0.0;
    double rollDegrees = 0.0;
    Point shift;          // photo px from the photo's centre to where the target's centre lands
};

class TiltedTarget {
public:
    explicit TiltedTarget(const TargetPose &pose);
    Point toIdeal(Point display) const;
    // The display point an ideal photo point looks at; empty where the ray misses the target's
    // plane or meets it more than 4 times as far as the target's centre (near its vanishing line).
    std::optional<Point> toDisplay(Point ideal) const;

private:
    Eigen::Matrix3d homography_; // display px to ideal photo px
    Eigen::Matrix3d inverse_;
    Eigen::Matrix3d rotation_;
    Eigen::Vector3d translation_;
    Eigen::Matrix3d k_;
    Point displayCentre_;
};

class SceneCamera {
public:
    // The face-on camera of simulate's keystone, rotation and magnification (with its own simple
    // lens), then the optional display optics and lens.
    SceneCamera(const CameraParams &camera, std::shared_ptr<const DisplayOptics> display = nullptr,
                std::optional<CameraModel> lens = std::nullopt);
    // A tilted target, then the optional display optics and lens.
    SceneCamera(const TargetPose &pose, std::shared_ptr<const DisplayOptics> display = nullptr,
                std::optional<CameraModel> lens = std::nullopt);

    // Throws ToolError(Internal) for a display point the camera does not see.
    Point toPhoto(Point display) const;
    Point toDisplay(Point photo) const; // far outside the display where nothing is seen
    bool seesDisplayPlane(Point photo) const;
    std::function<Point(Point)> toDisplayMap() const;

private:
    std::optional<Point> planePoint(Point photo) const; // where on the display's plane, shown coordinates

    std::optional<SyntheticCamera> faceOn_;
    std::optional<TiltedTarget> tilted_;
    std::shared_ptr<const DisplayOptics> display_;
    std::optional<CameraModel> lens_;
};

// What generate would write from a photo of this display taken by a lens-free camera facing it
// squarely: the distortion map M(p) = g^-1(D(p)) at the mesh's nodes, D the display's optics and g
// the least-squares similarity taking the dots P to D(P). Zoom 1024, no rotation.
MeshFile displayTruthMesh(const DisplayOptics &display, const PointGrid &dots, std::uint32_t blockWidth,
                          std::uint32_t blockHeight);

} // namespace morvex
