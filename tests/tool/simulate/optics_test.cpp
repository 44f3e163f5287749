// The optics between the display's pixels and the photo: the display's own distortion (terms and
// a replayed mesh of either kind), a tilted target, OpenCV's lens, and the whole chain, each way
// against the other; without display optics and lens the chain is the face-on camera to the bit.
#include "simulate/optics.h"

#include "mesh/mesh.h"

#include <gtest/gtest.h>

#include <cmath>

namespace morvex {
namespace {

DisplayDistortion terms()
{
    DisplayDistortion d;
    d.k1 = 0.03;
    d.k2 = -0.01;
    d.p1 = 0.002;
    d.p2 = -0.001;
    d.keystoneX = 0.04;
    d.keystoneY = -0.02;
    return d;
}

// A mesh of a 640 x 360 display that bends smoothly: its map, or its inverse map.
MeshFile bentMesh(bool antiDistortion, std::uint32_t zoom = 1024, float theta = 0.0f)
{
    const DisplayOptics bend(terms(), 640, 360);
    MeshParams params;
    params.width = 640;
    params.height = 360;
    params.blockWidth = 32;
    params.blockHeight = 30;
    params.zoom = zoom;
    params.thetaDegrees = theta;
    params.reverse = antiDistortion;
    MeshFile mesh = meshHeader(params);
    const ZoomRotation z(params);
    for (std::uint32_t m = 0; m < mesh.rows; ++m)
        for (std::uint32_t n = 0; n < mesh.cols; ++n) {
            const Point p{32.0 * n, 30.0 * m};
            // M = Z^-1(R(p)), or R^-1(Z(p)).
            mesh.nodes[m * mesh.cols + n] = antiDistortion ? *bend.source(z.apply(p)) : z.applyInverse(bend.shown(p));
        }
    return mesh;
}

TEST(DisplayOptics, SourceInvertsShownAndTheJacobianMatchesDifferences)
{
    const DisplayOptics cases[] = {DisplayOptics(terms(), 640, 360), DisplayOptics(bentMesh(false)),
                                   DisplayOptics(bentMesh(true)), DisplayOptics(bentMesh(false, 1100, 2.0f))};
    for (const DisplayOptics &optics : cases)
        for (double y = -10; y <= 370; y += 38)
            for (double x = -10; x <= 650; x += 55) {
                const Point p{x, y};
                Eigen::Matrix2d j;
                const Point q = optics.shown(p, &j);
                const std::optional<Point> back = optics.source(q);
                ASSERT_TRUE(back) << x << "," << y;
                EXPECT_NEAR(back->x, x, 1e-7);
                EXPECT_NEAR(back->y, y, 1e-7);
                const double h = 1e-4;
                const Point dx = (1.0 / (2 * h)) * (optics.shown(p + Point{h, 0}) - optics.shown(p - Point{h, 0}));
                const Point dy = (1.0 / (2 * h)) * (optics.shown(p + Point{0, h}) - optics.shown(p - Point{0, h}));
                EXPECT_NEAR(j(0, 0), dx.x, 1e-6);
                EXPECT_NEAR(j(1, 0), dx.y, 1e-6);
                EXPECT_NEAR(j(0, 1), dy.x, 1e-6);
                EXPECT_NEAR(j(1, 1), dy.y, 1e-6);
            }
}

// A replayed mesh goes through its nodes: the display shows node p where a distortion map says,
// and an anti-distortion map's node p is shown where the map says it comes from.
TEST(DisplayOptics, AReplayedMeshGoesThroughItsNodes)
{
    const DisplayOptics direct(terms(), 640, 360);
    for (bool anti : {false, true}) {
        const DisplayOptics replayed(bentMesh(anti));
        for (double y = 0; y <= 360; y += 30)
            for (double x = 0; x <= 640; x += 32) {
                const Point a = anti ? *replayed.source({x, y}) : replayed.shown({x, y});
                const Point b = anti ? *direct.source({x, y}) : direct.shown({x, y});
                EXPECT_NEAR(a.x, b.x, 1e-6) << (anti ? "anti " : "") << x << "," << y;
                EXPECT_NEAR(a.y, b.y, 1e-6) << (anti ? "anti " : "") << x << "," << y;
            }
        // Between the nodes the bicubic follows the smooth bend closely.
        EXPECT_LT(length(replayed.shown({315, 170}) - direct.shown({315, 170})), 0.01);
    }
}

TEST(DisplayOptics, KeystoneMakesTheRightEdgeTaller)
{
    DisplayDistortion d;
    d.keystoneX = 0.05;
    const DisplayOptics optics(d, 1000, 500);
    const double right = optics.shown({999, 499}).y - optics.shown({999, 0}).y;
    const double middle = optics.shown({499.5, 499}).y - optics.shown({499.5, 0}).y;
    EXPECT_NEAR(right / middle, 1.05, 1e-4); // the last pixel is half a pixel short of the edge
}

TEST(DisplayOptics, FoldsAreFound)
{
    EXPECT_FALSE(DisplayOptics(terms(), 640, 360).foldInside());
    DisplayDistortion strong;
    strong.k1 = -0.3;
    strong.k2 = -0.3; // r (1 - 0.3 r^2 - 0.3 r^4) turns back before the corners
    EXPECT_TRUE(DisplayOptics(strong, 640, 360).foldInside());
    DisplayDistortion steep;
    steep.keystoneX = -0.3;
    steep.keystoneY = -0.3; // the screen's vanishing line comes near the display
    EXPECT_TRUE(DisplayOptics(steep, 640, 360).foldInside());
}

TargetPose pose(double tiltX, double tiltY)
{
    TargetPose p;
    p.displayWidth = 1280;
    p.displayHeight = 720;
    p.photoWidth = 4000;
    p.photoHeight = 3000;
    p.focal = 3000;
    p.principal = {2010, 1490};
    p.magnification = 1.5;
    p.tiltXDegrees = tiltX;
    p.tiltYDegrees = tiltY;
    p.rollDegrees = 5;
    p.shift = {120, -80};
    return p;
}

TEST(TiltedTarget, TopEdgeAwayIsShorterAndTheWayBackIsExact)
{
    const TiltedTarget flat(pose(0, 0)), tilted(pose(30, 0)), turned(pose(0, 30));
    auto width = [](const TiltedTarget &t, double y) { return length(t.toIdeal({1279, y}) - t.toIdeal({0, y})); };
    auto height = [](const TiltedTarget &t, double x) { return length(t.toIdeal({x, 719}) - t.toIdeal({x, 0})); };
    EXPECT_NEAR(width(flat, 0), width(flat, 719), 1e-9);
    EXPECT_LT(width(tilted, 0), 0.9 * width(tilted, 719));   // the top edge further away
    EXPECT_LT(height(turned, 1279), 0.9 * height(turned, 0)); // the right edge further away
    // The centre lands where it is told, and the face-on magnification holds there.
    const Point centre = flat.toIdeal({639.5, 359.5});
    EXPECT_NEAR(centre.x, 1999.5 + 120, 1e-9);
    EXPECT_NEAR(centre.y, 1499.5 - 80, 1e-9);
    EXPECT_NEAR(length(flat.toIdeal({640.5, 359.5}) - centre), 1.5, 1e-9);
    for (const TiltedTarget &t : {tilted, turned, TiltedTarget(pose(-25, 35))})
        for (double y = 0; y <= 720; y += 90)
            for (double x = 0; x <= 1280; x += 160) {
                const std::optional<Point> back = t.toDisplay(t.toIdeal({x, y}));
                ASSERT_TRUE(back);
                EXPECT_NEAR(back->x, x, 1e-8);
                EXPECT_NEAR(back->y, y, 1e-8);
            }
}

CameraModel lens()
{
    LensCoefficients c;
    c[0] = -0.12;
    c[1] = 0.05;
    c[2] = 0.0008;
    c[3] = -0.0005;
    return CameraModel({3000, 3000, 2010, 1490, 0}, c);
}

TEST(SceneCamera, TheChainGoesBothWays)
{
    CameraParams faceOn;
    faceOn.displayWidth = 1280;
    faceOn.displayHeight = 720;
    faceOn.photoWidth = 4000;
    faceOn.photoHeight = 3000;
    faceOn.magnification = 2.4;
    faceOn.keystoneX = 0.02;
    const auto display = std::make_shared<const DisplayOptics>(terms(), 1280, 720);
    const SceneCamera cases[] = {SceneCamera(faceOn, display, lens()), SceneCamera(pose(20, -30), display, lens()),
                                 SceneCamera(pose(20, -30), nullptr, lens())};
    for (const SceneCamera &camera : cases)
        for (double y = 0; y <= 720; y += 80)
            for (double x = 0; x <= 1280; x += 128) {
                const Point photo = camera.toPhoto({x, y});
                const Point back = camera.toDisplay(photo);
                EXPECT_NEAR(back.x, x, 1e-7);
                EXPECT_NEAR(back.y, y, 1e-7);
                EXPECT_TRUE(camera.seesDisplayPlane(photo));
            }
}

// Without display optics and lens the chain is SyntheticCamera itself: simulate's photos and
// truths stay what they were.
TEST(SceneCamera, WithoutExtrasItIsTheFaceOnCameraToTheBit)
{
    CameraParams c;
    c.displayWidth = 1920;
    c.displayHeight = 1080;
    c.photoWidth = 4000;
    c.photoHeight = 3000;
    c.magnification = 1.7;
    c.rotationDegrees = 3;
    c.keystoneX = 0.05;
    c.k1 = 0.04;
    const SyntheticCamera plain(c);
    const SceneCamera scene(c);
    for (double y = 0; y < 3000; y += 333)
        for (double x = 0; x < 4000; x += 444) {
            const Point a = plain.toDisplay({x, y}), b = scene.toDisplay({x, y});
            EXPECT_EQ(a.x, b.x);
            EXPECT_EQ(a.y, b.y);
            EXPECT_EQ(plain.seesDisplayPlane({x, y}), scene.seesDisplayPlane({x, y}));
        }
    const Point a = plain.toPhoto({100, 200}), b = scene.toPhoto({100, 200});
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
}

TEST(DisplayTruthMesh, IsTheDisplaysOwnDistortionAfterTheBestSimilarity)
{
    PointGrid dots(4, 5);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 5; ++j)
            dots.at(i, j) = {64.0 + 128 * j, 45.0 + 90 * i};
    const MeshFile flat = displayTruthMesh(DisplayOptics(DisplayDistortion{}, 640, 360), dots, 32, 30);
    EXPECT_EQ(flat.cols, 21u);
    EXPECT_EQ(flat.rows, 13u);
    EXPECT_EQ(flat.zoom, 1024u);
    for (std::uint32_t m = 0; m < flat.rows; ++m)
        for (std::uint32_t n = 0; n < flat.cols; ++n) {
            EXPECT_NEAR(flat.nodes[m * flat.cols + n].x, 32.0 * n, 1e-9);
            EXPECT_NEAR(flat.nodes[m * flat.cols + n].y, 30.0 * m, 1e-9);
        }
    // A display that only magnifies and turns has no distortion of its own: the mesh is the identity.
    MeshParams params;
    params.width = 640;
    params.height = 360;
    params.blockWidth = 32;
    params.blockHeight = 30;
    MeshFile similar = meshHeader(params);
    for (std::uint32_t m = 0; m < similar.rows; ++m)
        for (std::uint32_t n = 0; n < similar.cols; ++n) {
            const Point d = Point{32.0 * n, 30.0 * m} - Point{320, 180};
            similar.nodes[m * similar.cols + n] = Point{330 + 1.01 * d.x - 0.02 * d.y, 175 + 0.02 * d.x + 1.01 * d.y};
        }
    const MeshFile truth = displayTruthMesh(DisplayOptics(similar), dots, 32, 30);
    for (std::uint32_t m = 0; m < truth.rows; ++m)
        for (std::uint32_t n = 0; n < truth.cols; ++n) {
            EXPECT_NEAR(truth.nodes[m * truth.cols + n].x, 32.0 * n, 1e-6);
            EXPECT_NEAR(truth.nodes[m * truth.cols + n].y, 30.0 * m, 1e-6);
        }
}

} // namespace
} // namespace morvex
