// Rendering: the camera's two directions agree to machine precision (the truth of every test
// photo rests on it), and a rendered pattern has its dots exactly where the pattern says.
#include "simulate/render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace morvex {
namespace {

CameraParams camera(double rotation, double k1, double k2, double keystoneX, double keystoneY)
{
    CameraParams c;
    c.displayWidth = 1920;
    c.displayHeight = 1080;
    c.photoWidth = 4000;
    c.photoHeight = 3000;
    c.magnification = 1.8;
    c.offset = {25, -40};
    c.rotationDegrees = rotation;
    c.k1 = k1;
    c.k2 = k2;
    c.keystoneX = keystoneX;
    c.keystoneY = keystoneY;
    return c;
}

TEST(SyntheticCamera, ToPhotoInvertsToDisplay)
{
    CameraParams mirrored = camera(95, 0.05, 0.02, -0.1, 0.1);
    mirrored.mirrored = true;
    const CameraParams cases[] = {camera(0, 0, 0, 0, 0), camera(30, 0.3, 0, 0, 0), camera(-30, -0.1, 0, 0.2, -0.15),
                                  camera(5, 0.05, 0.02, -0.1, 0.1), camera(180, 0.05, 0, 0, 0), mirrored};
    for (const CameraParams &params : cases) {
        const SyntheticCamera cam(params);
        for (double y = 0; y <= 1080; y += 135)
            for (double x = 0; x <= 1920; x += 160) {
                const Point photo = cam.toPhoto({x, y});
                const Point back = cam.toDisplay(photo);
                EXPECT_NEAR(back.x, x, 1e-9);
                EXPECT_NEAR(back.y, y, 1e-9);
            }
    }
}

// A mirrored camera sees the display's left edge where the plain one sees its right edge.
TEST(SyntheticCamera, MirroredSeesTheMirrorImage)
{
    CameraParams params = camera(95, 0.05, 0.02, -0.1, 0.1);
    const SyntheticCamera plain(params);
    params.mirrored = true;
    const SyntheticCamera mirrored(params);
    for (const Point d : {Point{0, 0}, Point{1919, 0}, Point{300, 700}, Point{959.5, 1079}}) {
        const Point a = mirrored.toPhoto(d), b = plain.toPhoto({1919 - d.x, d.y});
        EXPECT_NEAR(a.x, b.x, 1e-9);
        EXPECT_NEAR(a.y, b.y, 1e-9);
    }
}

// Every dot on its centre with its area; the marker's dots larger by their factor.
TEST(RenderPattern, DotsSitOnTheirCentresWithTheirArea)
{
    for (const bool marker : {false, true}) {
        DotPattern p;
        p.width = 200;
        p.height = 120;
        p.cols = 6;
        p.rows = 3;
        p.pitchX = 30.5;
        p.pitchY = 36;
        p.startX = 20.25;
        p.startY = 23.7;
        p.radius = 7.3;
        p.marker = marker;
        const GrayImage image = renderPattern(p);
        int larger = 0;
        for (int i = 0; i < p.rows; ++i)
            for (int j = 0; j < p.cols; ++j) {
                const Point c = p.centre(i, j);
                double sum = 0, sx = 0, sy = 0;
                for (int y = int(c.y) - 12; y <= int(c.y) + 12; ++y)
                    for (int x = int(c.x) - 12; x <= int(c.x) + 12; ++x) {
                        sum += image.pixel(x, y);
                        sx += image.pixel(x, y) * x;
                        sy += image.pixel(x, y) * y;
                    }
                const bool big = marker && ((i == 0 && j == 1) || (i == 1 && j >= 1 && j <= 3));
                const double r = big ? 1.3 * p.radius : p.radius;
                larger += big;
                EXPECT_DOUBLE_EQ(p.radiusAt(i, j), r);
                EXPECT_NEAR(sx / sum, c.x, 0.005);
                EXPECT_NEAR(sy / sum, c.y, 0.005);
                EXPECT_NEAR(sum / 255.0, kPi * r * r, 0.01 * kPi * r * r);
            }
        EXPECT_EQ(larger, marker ? 4 : 0);
    }
}

TEST(DiscAreaInBox, WholeHalfQuarterAndInnerBox)
{
    const double r = 3.7, disc = kPi * r * r;
    EXPECT_NEAR(discAreaInBox(r, -5, -5, 5, 5), disc, 1e-12);
    EXPECT_NEAR(discAreaInBox(r, 0, -5, 5, 5), disc / 2, 1e-12);
    EXPECT_NEAR(discAreaInBox(r, -9, -9, 0, 0), disc / 4, 1e-12);
    EXPECT_NEAR(discAreaInBox(r, -1, -2, 1.5, 0.5), 2.5 * 2.5, 1e-12); // wholly inside
    EXPECT_NEAR(discAreaInBox(r, 4, -1, 5, 1), 0.0, 1e-12);            // wholly outside
    // A segment: the part beyond x = r/2 is r^2 (pi/3 - sqrt(3)/4).
    EXPECT_NEAR(discAreaInBox(r, r / 2, -r, r, r), r * r * (kPi / 3 - std::sqrt(3.0) / 4), 1e-12);
}

// The exact coverage gives the image that fine supersampling approaches: 256 x 256 samples a
// pixel are within about 1 grey level of it wherever an edge runs along the pixels' axes.
TEST(RenderPattern, ExactCoverageMatchesFineSampling)
{
    DotPattern p;
    p.width = 80;
    p.height = 40;
    p.cols = 2;
    p.rows = 1;
    p.pitchX = 37.3;
    p.pitchY = 29.6;
    p.startX = 22.41;
    p.startY = 19.87;
    p.radius = 9.15;
    PhotoOptions o;
    o.width = p.width;
    o.height = p.height;
    o.dotLevel = 255;
    o.backgroundLevel = o.surroundLevel = 0;
    o.supersample = 256;
    const GrayImage sampled = renderPhoto(p, [](Point q) { return q; }, o);
    const GrayImage exact = renderPattern(p);
    int worst = 0;
    for (std::size_t k = 0; k < exact.pixels.size(); ++k)
        worst = std::max(worst, std::abs(int(exact.pixels[k]) - int(sampled.pixels[k])));
    EXPECT_LE(worst, 2);
}

// The troubles of real photos land where they are asked for: lattice blobs on the lattice
// continued beyond the grid and nowhere inside it, the shadow's light falling to its depth.
TEST(RenderPhoto, LatticeBlobsAndShadowLandWhereAsked)
{
    DotPattern p;
    p.width = 200;
    p.height = 160;
    p.cols = p.rows = 3;
    p.pitchX = p.pitchY = 40;
    p.startX = 60;
    p.startY = 40;
    PhotoOptions o;
    o.width = p.width;
    o.height = p.height;
    o.latticeBlobs.top = 1;
    o.latticeBlobs.right = 1;
    o.latticeBlobs.radius = 6;
    o.latticeBlobs.level = 120;
    const auto identity = [](Point q) { return q; };
    const GrayImage blobs = renderPhoto(p, identity, o);
    EXPECT_EQ(blobs.pixel(60, 0), 120);   // row -1, column 0
    EXPECT_EQ(blobs.pixel(180, 120), 120); // row 2, column 3
    EXPECT_EQ(blobs.pixel(180, 0), 120);  // row -1, column 3
    EXPECT_EQ(blobs.pixel(20, 80), 20);   // column -1 was not asked for
    EXPECT_EQ(blobs.pixel(100, 80), 220); // the grid's own dot (1, 1)
    o.latticeBlobs = {};
    o.shadow.depth = 0.5;
    o.shadow.through = {100, 80};
    o.shadow.width = 20; // light falls towards +x between x = 90 and 110
    const GrayImage shadow = renderPhoto(p, identity, o);
    EXPECT_EQ(shadow.pixel(60, 80), 220);
    EXPECT_EQ(shadow.pixel(140, 80), 110);
    EXPECT_EQ(shadow.pixel(140, 100), 10);
    // Light that grows towards the right: 10 % more per 50 px from the photo's middle (99.5).
    o.shadow = {};
    o.shading = {0.1 / 50, 0.0};
    const GrayImage shaded = renderPhoto(p, identity, o);
    EXPECT_EQ(shaded.pixel(100, 80), std::lround(220 * (1 + 0.1 * 0.5 / 50))); // the middle's dot (1, 1)
    EXPECT_EQ(shaded.pixel(149, 100), std::lround(20 * 1.099));
    EXPECT_EQ(shaded.pixel(50, 100), std::lround(20 * 0.901));
}

TEST(RenderPhoto, NoiseIsSeededAndIndependentOfThreads)
{
    DotPattern p;
    p.width = p.height = 100;
    p.cols = p.rows = 3;
    p.pitchX = p.pitchY = 30;
    p.startX = p.startY = 20;
    PhotoOptions o;
    o.width = o.height = 100;
    o.noiseSigma = 5;
    o.seed = 3;
    const auto identity = [](Point q) { return q; };
    const GrayImage a = renderPhoto(p, identity, o);
    o.threads = 1;
    EXPECT_EQ(renderPhoto(p, identity, o).pixels, a.pixels);
    o.seed = 4;
    EXPECT_NE(renderPhoto(p, identity, o).pixels, a.pixels);
}

// A display given as an image: where it samples once (its neighbours alike far enough), the
// photo is what sampling every photo pixel finely gives, at two magnifications.
TEST(RenderPhoto, ImageDisplayMatchesSamplingEveryPixel)
{
    DotPattern p;
    p.width = 160;
    p.height = 120;
    p.cols = 5;
    p.rows = 4;
    p.pitchX = p.pitchY = 30;
    p.startX = p.startY = 20;
    p.radius = 7.5;
    GrayImage display = renderPattern(p);
    for (int x = 0; x < 40; ++x) // a soft ramp besides the dots' edges
        display.pixel(100 + x, 110) = static_cast<std::uint8_t>(6 * x);
    for (const double magnification : {0.7, 2.3}) {
        CameraParams c = camera(3, 0.04, 0, 0.03, -0.02);
        c.displayWidth = p.width;
        c.displayHeight = p.height;
        c.photoWidth = 400;
        c.photoHeight = 300;
        c.magnification = magnification;
        c.offset = {};
        const SyntheticCamera cam(c);
        PhotoOptions o;
        o.width = c.photoWidth;
        o.height = c.photoHeight;
        o.supersample = 6;
        const GrayImage photo = renderPhoto(display, cam.toDisplayMap(), o);
        int worst = 0;
        for (int y = 0; y < o.height; ++y)
            for (int x = 0; x < o.width; ++x) {
                double sum = 0;
                for (int b = 0; b < o.supersample; ++b)
                    for (int a = 0; a < o.supersample; ++a) {
                        const Point d = cam.toDisplay({x - 0.5 + (a + 0.5) / o.supersample, y - 0.5 + (b + 0.5) / o.supersample});
                        const int u = static_cast<int>(std::floor(d.x + 0.5)), v = static_cast<int>(std::floor(d.y + 0.5));
                        sum += u < 0 || v < 0 || u >= display.width || v >= display.height
                                   ? o.surroundLevel
                                   : o.backgroundLevel + (o.dotLevel - o.backgroundLevel) * display.pixel(u, v) / 255.0;
                    }
                const long expected = std::lround(sum / (o.supersample * o.supersample));
                worst = std::max(worst, static_cast<int>(std::abs(expected - photo.pixel(x, y))));
            }
        EXPECT_LE(worst, 1) << "magnification " << magnification;
    }
}

} // namespace
} // namespace morvex
