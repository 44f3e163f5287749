// Small synthetic dot photos for the detection tests: a scene, its rendering and its truth.
#pragma once

#include "base/geometry.h"
#include "image/image.h"
#include "simulate/render.h"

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

// The troubles of real photos, on the small scene. Each is a change to it.

// Dark dots printed on bright paper lying on a textured surface (the display is the paper).
inline void printedTarget(Scene &s)
{
    s.photo.dotLevel = 35;
    s.photo.backgroundLevel = 205;
    s.photo.surroundLevel = 105;
    s.photo.surroundTexture = 40;
    s.photo.textureGrain = 5;
}

// The printed target half in the shadow of something, its edge soft (about one pitch) and
// crossing the grid at a slant.
inline void softShadow(Scene &s)
{
    printedTarget(s);
    s.photo.shadow.depth = 0.4;
    s.photo.shadow.through = {215, 150};
    s.photo.shadow.angleDegrees = 15;
    s.photo.shadow.width = 24;
}

// The printed target smaller in the photo, on a textured surface with dark specks of about the
// dots' size that lie roughly in line with the grid, three places deep around it.
inline void specksInLine(Scene &s)
{
    printedTarget(s);
    s.camera.magnification = 0.42;
    s.photo.latticeBlobs.top = s.photo.latticeBlobs.bottom = 3;
    s.photo.latticeBlobs.left = s.photo.latticeBlobs.right = 3;
    s.photo.latticeBlobs.radius = 8;
    s.photo.latticeBlobs.radiusSpread = 0.3;
    s.photo.latticeBlobs.level = 70;
    s.photo.latticeBlobs.jitter = 4;
    s.photo.latticeBlobs.keep = 0.5;
}

// Two rows of grid-like blobs, a little smaller and dimmer than the dots, continue the grid above it.
inline void extraRowsOneSide(Scene &s)
{
    s.camera.magnification = 0.42;
    s.photo.latticeBlobs.top = 2;
    s.photo.latticeBlobs.radius = 8;
    s.photo.latticeBlobs.level = 190;
}

// ... and two columns of them on the right as well.
inline void extraRowsTwoSides(Scene &s)
{
    extraRowsOneSide(s);
    s.photo.latticeBlobs.right = 2;
}

// Glare rising from nothing at the photo's middle to 120 grey levels 60 px to the right of it
// (2 grey levels a pixel), where the camera's white clips the dots.
inline void strayLight(Scene &s)
{
    s.photo.strayLight.level = 120;
    s.photo.strayLight.from = {200, 150};
    s.photo.strayLight.angleDegrees = 0;
    s.photo.strayLight.width = 60;
}

// Ten rows of identical dots where nine are expected: the top nine and the bottom nine fit
// equally well, and only a refusal is honest.
inline void tenRowsForNine(Scene &s)
{
    s.pattern.rows = 10;
    s.pattern.startY = 24;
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

// The dot in `row`, `col` (from 0) of a photo of the scene painted over from its left edge by
// `share` of its width with the background beside it: a dot partly covered.
inline void coverDot(GrayImage &photo, const Scene &scene, int row, int col, double share)
{
    const Point centre = truth(scene).at(row, col);
    const double radius = scene.pattern.radius * scene.camera.magnification;
    for (int y = int(centre.y - radius - 3); share > 0 && y <= int(centre.y + radius + 3); ++y)
        for (int x = int(centre.x - radius - 3); x < centre.x - radius + 2 * radius * share; ++x)
            photo.pixel(x, y) = photo.pixel(int(centre.x - 2 * radius), y);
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
