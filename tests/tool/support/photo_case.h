// A rendered photo of a dot grid through a strong lens outside the global model's family, with
// exact truth: 20 x 12 dots at 64 x 60 px pitch on a 1280 x 720 display, 1.65 photo px per display
// px, 3 % keystone, a radial lens in correction form (k2/k1 = 0.4) with tangential terms that moves
// the grid's corners by about 8 %. Used by the mesh tests and the model benchmark.
//
// The camera: display d -> keystone h = d' / (1 + kx d'x/hw + ky d'y/hh), d' = d - display centre
// -> ideal photo point q = c + o + s R(theta) h -> the photo point u with lens(u) = q, where
// lens(u) = c + (u - c)(1 + k1 r^2 + k2 r^4) + tangential(p1, p2), r = |u - c| / (half diagonal).
// Rendering needs photo -> display, which is closed form; display -> photo is found by Newton.
#pragma once

#include "base/geometry.h"
#include "image/image.h"
#include "mesh/mesh.h"
#include "simulate/render.h"

#include <Eigen/Dense>

#include <cmath>
#include <functional>

namespace morvex::test {

struct LensCamera {
    Point displayCentre{639.5, 359.5};
    double halfWidth = 640.0, halfHeight = 360.0;
    double keystoneX = 0.03, keystoneY = -0.01;
    Point photoCentre{1199.5, 699.5};
    Point offset{6.0, -4.0};
    double scale = 1.65, angleDegrees = 1.0;
    double lensRadius = std::hypot(1200.0, 700.0);
    double k1 = 0.094, k2 = 0.038, p1 = 0.002, p2 = -0.0015;

    // photo -> ideal photo point (the lens in correction form).
    Point ideal(Point u) const
    {
        const double x = (u.x - photoCentre.x) / lensRadius, y = (u.y - photoCentre.y) / lensRadius;
        const double r2 = x * x + y * y;
        const double radial = 1.0 + k1 * r2 + k2 * r2 * r2;
        const double dx = x * radial + 2.0 * p1 * x * y + p2 * (r2 + 2.0 * x * x);
        const double dy = y * radial + p1 * (r2 + 2.0 * y * y) + 2.0 * p2 * x * y;
        return {photoCentre.x + lensRadius * dx, photoCentre.y + lensRadius * dy};
    }

    Point toDisplay(Point u) const
    {
        const double a = angleDegrees * kPi / 180.0;
        const Point q = ideal(u) - photoCentre - offset;
        const Point h{(std::cos(a) * q.x + std::sin(a) * q.y) / scale, (-std::sin(a) * q.x + std::cos(a) * q.y) / scale};
        // Inverse of h = d / (1 + kx dx/hw + ky dy/hh): d = h / (1 - kx hx/hw - ky hy/hh).
        const double w = 1.0 - keystoneX * h.x / halfWidth - keystoneY * h.y / halfHeight;
        return displayCentre + (1.0 / w) * h;
    }

    Point toPhoto(Point d) const
    {
        const double a = angleDegrees * kPi / 180.0;
        const Point dd = d - displayCentre;
        const double w = 1.0 + keystoneX * dd.x / halfWidth + keystoneY * dd.y / halfHeight;
        const Point h = (1.0 / w) * dd;
        const Point target = photoCentre + offset +
                             Point{scale * (std::cos(a) * h.x - std::sin(a) * h.y), scale * (std::sin(a) * h.x + std::cos(a) * h.y)};
        Point u = target;
        for (int i = 0; i < 50; ++i) {
            const Point miss = ideal(u) - target;
            if (length(miss) < 1e-12)
                break;
            const double e = 1e-4;
            const Point du = (0.5 / e) * (ideal(u + Point{e, 0}) - ideal(u - Point{e, 0}));
            const Point dv = (0.5 / e) * (ideal(u + Point{0, e}) - ideal(u - Point{0, e}));
            const double det = du.x * dv.y - du.y * dv.x;
            u = u - Point{(dv.y * miss.x - dv.x * miss.y) / det, (-du.y * miss.x + du.x * miss.y) / det};
        }
        return u;
    }
};

struct PhotoCase {
    DotPattern pattern;
    LensCamera camera;
    PhotoOptions photo;
    MeshParams mesh;
};

inline PhotoCase strongLensPhotoCase()
{
    PhotoCase c;
    c.pattern.width = 1280;
    c.pattern.height = 720;
    c.pattern.cols = 20;
    c.pattern.rows = 12;
    c.pattern.pitchX = 64;
    c.pattern.pitchY = 60;
    c.pattern.startX = 32;
    c.pattern.startY = 30;
    c.pattern.radius = 15; // a quarter of the smaller spacing, as the pattern command draws it
    c.photo.width = 2400;
    c.photo.height = 1400;
    c.photo.dotLevel = 200;
    c.photo.backgroundLevel = 14;
    c.photo.surroundLevel = 5;
    c.photo.blurSigma = 1.2;
    c.photo.vignetteCorner = 0.7;
    c.photo.noiseSigma = 2.0;
    c.photo.supersample = 8;
    c.photo.seed = 31;
    c.mesh.width = 1280;
    c.mesh.height = 720;
    c.mesh.blockWidth = 64;
    c.mesh.blockHeight = 60;
    return c;
}

inline std::function<Point(Point)> toDisplayMap(const LensCamera &camera)
{
    return [camera](Point u) { return camera.toDisplay(u); };
}

inline PointGrid displayDots(const DotPattern &pattern)
{
    PointGrid grid(pattern.rows, pattern.cols);
    for (int i = 0; i < grid.rows; ++i)
        for (int j = 0; j < grid.cols; ++j)
            grid.at(i, j) = pattern.centre(i, j);
    return grid;
}

inline PointGrid truePhotoDots(const PhotoCase &c)
{
    PointGrid grid = displayDots(c.pattern);
    for (Point &p : grid.points)
        p = c.camera.toPhoto(p);
    return grid;
}

} // namespace morvex::test
