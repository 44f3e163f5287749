// Small synthetic dot photos for the detection tests: a scene, its rendering and its truth.
#pragma once

#include "geometry.h"
#include "image.h"
#include "render.h"

#include <algorithm>
#include <cmath>

namespace morvex::test {

struct Scene {
    DotPattern pattern;
    CameraParams camera;
    PhotoOptions photo;
};

// 11 x 9 dots of radius 10 at a pitch of 48 on a 640 x 480 display, seen at half size, a little
// blurred and noisy, in a 400 x 300 photo.
inline Scene smallScene()
{
    Scene s;
    s.pattern.width = 640;
    s.pattern.height = 480;
    s.pattern.cols = 11;
    s.pattern.rows = 9;
    s.pattern.pitchX = s.pattern.pitchY = 48;
    s.pattern.startX = 80;
    s.pattern.startY = 48;
    s.pattern.radius = 10;
    s.camera.displayWidth = 640;
    s.camera.displayHeight = 480;
    s.camera.photoWidth = 400;
    s.camera.photoHeight = 300;
    s.camera.magnification = 0.5;
    s.photo.width = 400;
    s.photo.height = 300;
    s.photo.blurSigma = 0.8;
    s.photo.noiseSigma = 1.5;
    s.photo.seed = 7;
    return s;
}

inline GrayImage render(const Scene &s)
{
    return renderPhoto(s.pattern, SyntheticCamera(s.camera).toDisplayMap(), s.photo);
}

// The exact photo position of every dot centre.
inline PointGrid truth(const Scene &s)
{
    const SyntheticCamera camera(s.camera);
    PointGrid grid(s.pattern.rows, s.pattern.cols);
    for (int i = 0; i < grid.rows; ++i)
        for (int j = 0; j < grid.cols; ++j)
            grid.at(i, j) = camera.toPhoto(s.pattern.centre(i, j));
    return grid;
}

struct GridError {
    double rms = 0.0;
    double max = 0.0;
};

inline GridError compare(const PointGrid &found, const PointGrid &expected)
{
    GridError e;
    for (std::size_t k = 0; k < expected.points.size(); ++k) {
        const Point d = found.points[k] - expected.points[k];
        const double r = std::hypot(d.x, d.y);
        e.rms += r * r;
        e.max = std::max(e.max, r);
    }
    e.rms = std::sqrt(e.rms / std::max<std::size_t>(1, expected.points.size()));
    return e;
}

} // namespace morvex::test
