// apply's warp: a mesh used as a sampling map. Against its definition (output pixel p takes the
// input at M(p), M bilinear between nodes, the image bilinear, black outside), and against its
// meaning: the pattern warped with the distortion map and then seen through the measured
// distortion is the regular grid again, zoomed and turned as asked.
#include "detection/detect.h"
#include "detection/grid.h"
#include "mesh/mesh.h"
#include "mesh/warp_sampling.h"
#include "simulate/render.h"

#include <gtest/gtest.h>

#include <cmath>

namespace morvex {
namespace {

// A mesh over a w x h display whose every node holds A p + b: bilinear interpolation of an
// affine map is the map itself, so M(p) = A p + b everywhere.
MeshFile affineMesh(std::uint32_t w, std::uint32_t h, std::uint32_t bw, std::uint32_t bh, double a, double b, double c,
                    double d, Point shift)
{
    MeshFile mesh;
    mesh.width = w;
    mesh.height = h;
    mesh.blockWidth = bw;
    mesh.blockHeight = bh;
    mesh.cols = static_cast<std::uint32_t>(nodeCount(w, bw));
    mesh.rows = static_cast<std::uint32_t>(nodeCount(h, bh));
    mesh.zoom = 1024;
    for (std::uint32_t m = 0; m < mesh.rows; ++m)
        for (std::uint32_t n = 0; n < mesh.cols; ++n) {
            const Point p{double(n) * bw, double(m) * bh};
            mesh.nodes.push_back(Point{a * p.x + b * p.y, c * p.x + d * p.y} + shift);
        }
    return mesh;
}

// A linear ramp: bilinear sampling of it is exact between pixel centres.
GrayImage ramp(int w, int h)
{
    GrayImage image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.pixel(x, y) = static_cast<std::uint8_t>(10 + 7 * x + 11 * y);
    return image;
}

TEST(Warp, EveryPixelTakesTheInputAtM)
{
    const MeshFile mesh = affineMesh(10, 7, 4, 3, 0.9, 0.1, -0.05, 1.1, {1.5, -0.7});
    const GrayImage input = ramp(12, 9);
    const GrayImage output = warpImage(input, mesh);
    ASSERT_EQ(output.width, 10);
    ASSERT_EQ(output.height, 7);
    int black = 0, border = 0;
    for (int y = 0; y < output.height; ++y)
        for (int x = 0; x < output.width; ++x) {
            const Point q{0.9 * x + 0.1 * y + 1.5, -0.05 * x + 1.1 * y - 0.7};
            double expected = 0.0; // black outside the input's pixels
            if (q.x >= -0.5 && q.y >= -0.5 && q.x <= 11.5 && q.y <= 8.5) {
                const double cx = std::clamp(q.x, 0.0, 11.0), cy = std::clamp(q.y, 0.0, 8.0);
                expected = 10 + 7 * cx + 11 * cy;
                border += cx != q.x || cy != q.y;
            } else {
                ++black;
            }
            EXPECT_NEAR(output.pixel(x, y), expected, 0.5 + 1e-9) << x << ", " << y;
        }
    // The case covers all three: inside, the outer half pixel, and outside.
    EXPECT_GT(black, 0);
    EXPECT_GT(border, 0);
}

TEST(Warp, TheMeshIsBilinearBetweenItsNodes)
{
    MeshFile mesh = affineMesh(8, 8, 4, 4, 1, 0, 0, 1, {});
    // Bend one node: inside the cells around it M is bilinear towards it, elsewhere untouched.
    mesh.nodes[1 * mesh.cols + 1] = {7.0, 2.0}; // node (1, 1) at display (4, 4)
    const MeshMap map(mesh);
    const Point atNode = map({4.0, 4.0});
    EXPECT_DOUBLE_EQ(atNode.x, 7.0);
    EXPECT_DOUBLE_EQ(atNode.y, 2.0);
    // (2, 3) lies in the cell of nodes (0, 0) to (1, 1) at fractions 0.5 across, 0.75 down: the
    // bent node weighs 0.5 * 0.75.
    const Point inCell = map({2.0, 3.0});
    EXPECT_NEAR(inCell.x, 2.0 + 0.375 * (7.0 - 4.0), 1e-12);
    EXPECT_NEAR(inCell.y, 3.0 + 0.375 * (2.0 - 4.0), 1e-12);
    const Point farAway = map({8.0, 0.0});
    EXPECT_DOUBLE_EQ(farAway.x, 8.0);
    EXPECT_DOUBLE_EQ(farAway.y, 0.0);
}

TEST(Warp, SamplingIsBlackOutsideTheInput)
{
    const GrayImage input(4, 3, 200);
    EXPECT_EQ(sampleBilinear(input, {-0.5, 1.0}), 200.0);
    EXPECT_EQ(sampleBilinear(input, {-0.51, 1.0}), 0.0);
    EXPECT_EQ(sampleBilinear(input, {3.5, 2.5}), 200.0);
    EXPECT_EQ(sampleBilinear(input, {1.0, 2.51}), 0.0);
    EXPECT_EQ(sampleBilinear(input, {NAN, 1.0}), 0.0);
}

// What a display shows of its source through a mesh: the source 100 px to the right shown, so a
// disc near the source's left edge is off the display, one crossing the outline cut, one with
// room to spare whole; the margin counts as the disc does.
TEST(Warp, DiscsAreShownWholeCutOrOffByTheOutline)
{
    const MeshFile mesh = affineMesh(200, 100, 20, 20, 1, 0, 0, 1, {100, 0});
    const ShownOutline outline = shownOutline(mesh);
    ASSERT_EQ(outline.points.size(), 2u * 199 + 2 * 99);
    EXPECT_EQ(outline.sides, (std::array<std::size_t, 4>{0, 199, 298, 497}));
    EXPECT_NEAR(outline.points.front().x, 100.0, 1e-9); // the top left pixel shows source x 100
    const std::vector<Point> centres{{50, 50}, {105, 50}, {150, 50}, {150, 50}, {150, 9}};
    const std::vector<double> radii{10, 10, 10, 47, 5};
    const std::vector<DiscShown> shown = discsShown(outline, centres, radii, 3.0);
    EXPECT_EQ(shown, (std::vector<DiscShown>{DiscShown::Off, DiscShown::Cut, DiscShown::Whole, DiscShown::Cut,
                                             DiscShown::Whole}));
}

// ---------------------------------------------------------------------------------------------
// The meaning of the two maps, on a display seen through a camera with keystone and a strong
// barrel lens.

class WarpMeaning : public ::testing::Test {
protected:
    void SetUp() override
    {
        pattern.width = 640;
        pattern.height = 480;
        pattern.cols = 11;
        pattern.rows = 9;
        pattern.pitchX = pattern.pitchY = 48;
        pattern.startX = 80;
        pattern.startY = 48;
        pattern.radius = 10;
        CameraParams c;
        c.displayWidth = 640;
        c.displayHeight = 480;
        c.photoWidth = 700;
        c.photoHeight = 520;
        c.magnification = 1.0;
        c.rotationDegrees = 1.2;
        c.keystoneX = 0.03;
        c.k1 = 0.08;
        const SyntheticCamera camera(c);
        display = PointGrid(pattern.rows, pattern.cols);
        photo = PointGrid(pattern.rows, pattern.cols);
        for (int i = 0; i < pattern.rows; ++i)
            for (int j = 0; j < pattern.cols; ++j) {
                display.at(i, j) = pattern.centre(i, j);
                photo.at(i, j) = camera.toPhoto(display.at(i, j));
            }
        params.width = 640;
        params.height = 480;
        params.blockWidth = params.blockHeight = 16;
        params.zoom = 1000;
        params.thetaDegrees = 0.5;
    }

    // What a viewer sees of the display showing `shown`, in ideal display coordinates: at q the
    // display pixel R^-1(q), R = g^-1 o f the measured distortion (no zoom).
    GrayImage seen(const GrayImage &shown) const
    {
        MeshParams plain = params;
        plain.zoom = 1024;
        plain.thetaDegrees = 0.0;
        const DisplayWarp warp(display, photo, plain);
        GrayImage out(shown.width, shown.height);
        for (int y = 0; y < out.height; ++y) {
            Point start{0.0, double(y)};
            for (int x = 0; x < out.width; ++x) {
                start = warp.antiDistortion({double(x), double(y)}, start);
                out.pixel(x, y) = static_cast<std::uint8_t>(std::lround(sampleBilinear(shown, start)));
            }
        }
        return out;
    }

    // The largest distance of the dots found in `image` from Z(P).
    double offTheZoomedGrid(const GrayImage &image) const
    {
        const DetectResult found = detectDots(image);
        const GridResult grid = orderGrid(found.dots, display.shape());
        const ZoomRotation z(params);
        double worst = 0.0;
        for (int i = 0; i < display.rows; ++i)
            for (int j = 0; j < display.cols; ++j)
                worst = std::max(worst, length(grid.grid.at(i, j) - z.apply(display.at(i, j))));
        return worst;
    }

    DotPattern pattern;
    PointGrid display, photo;
    MeshParams params;
};

TEST_F(WarpMeaning, TheDistortionMapAsASamplingMapShowsTheRegularZoomedGrid)
{
    const MeshFile mesh = buildMesh(display, photo, params);
    const GrayImage shown = warpImage(renderPattern(pattern), mesh);
    EXPECT_LT(offTheZoomedGrid(seen(shown)), 0.1);
}

TEST_F(WarpMeaning, TheAntiDistortionMapAsASamplingMapDoublesTheDistortion)
{
    MeshParams reverse = params;
    reverse.reverse = true;
    const MeshFile mesh = buildMesh(display, photo, reverse);
    const GrayImage shown = warpImage(renderPattern(pattern), mesh);
    // Drawing source pixel p at M(p) is what that map is for; sampled at M(p) it bends the
    // image the same way as the display does, and the viewer sees the distortion twice.
    EXPECT_GT(offTheZoomedGrid(seen(shown)), 5.0);
}

} // namespace
} // namespace morvex
