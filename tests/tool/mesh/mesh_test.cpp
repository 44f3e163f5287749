// buildMesh (nodes, Z, both maps) and the .bin file writer and reader.
#include "base/errors.h"
#include "detection/detect.h"
#include "detection/grid.h"
#include "mesh/mesh.h"
#include "model_synthetic.h"
#include "photo_case.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace morvex;
namespace fs = std::filesystem;

namespace {

double distance(Point a, Point b) { return length(a - b); }

// Goes into the name of the temporary directory in MeshFileTest::SetUp, so test processes that run
// at the same time do not delete each other's files.
unsigned long processId()
{
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(::getpid());
#endif
}

// The expected counts are the blocks needed to cover the size, rounded up, plus one closing node.
// 1920 / 32 is exactly 60 blocks, so 61 nodes; 1000 / 32 is 31.25, so 32 blocks and 33 nodes. Even
// a single pixel at block 1 needs a node on both sides, so 2.
TEST(Mesh, NodeCounts)
{
    struct Case {
        std::uint32_t size, block;
        std::uint64_t nodes;
    } cases[] = {{1920, 32, 61}, {1000, 32, 33}, {1088, 32, 35}, {1080, 32, 35}, {32, 32, 2}, {33, 32, 3}, {1, 1, 2}};
    for (const Case &c : cases)
        EXPECT_EQ(nodeCount(c.size, c.block), c.nodes) << c.size << " / " << c.block;
}

TEST(Mesh, ZoomRotationAboutTheDisplayCentre)
{
    // With 101 x 51 pixels the centre falls on a whole pixel, ((101 - 1) / 2, (51 - 1) / 2) = (50,
    // 25). The zoom counts in 1/1024, so 2048 means a factor of 2.
    MeshParams params;
    params.width = 101;
    params.height = 51;
    params.zoom = 2048;
    params.thetaDegrees = 90.0;
    const ZoomRotation z(params);
    const Point c{50.0, 25.0};
    EXPECT_LT(distance(z.apply(c), c), 1e-12);
    // Rot(90) takes x to y (down, in pixel coordinates), then the zoom doubles it.
    EXPECT_LT(distance(z.apply(c + Point{1.0, 0.0}), c + Point{0.0, 2.0}), 1e-12);
    // The second axis fixes the sense of rotation: y (down) turns to -x, and the zoom doubles it
    // to (-2, 0). A mirrored transform would pass one of these two checks but not both.
    EXPECT_LT(distance(z.apply(c + Point{0.0, 1.0}), c + Point{-2.0, 0.0}), 1e-12);
    // A zoom that is no power of two (1229 / 1024, about 1.2002) and a negative angle, to check
    // that applyInverse undoes apply for values without special symmetry.
    params.zoom = 1229;
    params.thetaDegrees = -7.25;
    const ZoomRotation other(params);
    // The last point lies outside the 101 x 51 display: the transform has no bounds, and mesh
    // nodes may well map out there.
    for (const Point p : {Point{0, 0}, Point{100, 50}, Point{-33.3, 77.7}})
        EXPECT_LT(distance(other.applyInverse(other.apply(p)), p), 1e-12);
}

// The dot grid of a 640 x 384 display at 32 px pitch, dots at the block centres.
struct MeshFixture : ::testing::Test {
    // Arguments are rows, columns, pitch in x and y, then the first dot. The last dot is at (16 +
    // 19 * 32, 16 + 11 * 32) = (624, 368), which are the limits MeshLens uses for the area inside
    // the dots.
    PointGrid display = synthetic::displayGrid(12, 20, 32.0, 32.0, 16.0, 16.0);
    // Zoom, angle and direction keep the defaults of MeshParams; a test that depends on them sets
    // them itself.
    MeshParams params = [] {
        MeshParams p;
        p.width = 640;
        p.height = 384;
        p.blockWidth = 32;
        p.blockHeight = 32;
        return p;
    }();
};

using MeshParameters = MeshFixture;

// In the domain's words: the command line checks its options first and names them itself.
TEST_F(MeshParameters, RefusesWhatCannotGiveAMesh)
{
    // A plain doubling is a valid photo of the display, so each case below is refused for its one
    // change and not for the inputs it starts from.
    const PointGrid photo = synthetic::photoGrid(display, [](Point p) { return 2.0 * p; });
    // Every case spoils one thing and names the words its message must hold. The cases with too
    // few rows or columns replace both grids alike, otherwise the size mismatch between them could
    // be reported instead. The last one gives 100000 / 1 + 1 = 100001 nodes each way.
    struct Case {
        const char *expected;
        void (*change)(MeshParams &, PointGrid &, PointGrid &);
    } cases[] = {
        {"display width", [](MeshParams &p, PointGrid &, PointGrid &) { p.width = 0; }},
        {"display height", [](MeshParams &p, PointGrid &, PointGrid &) { p.height = 0; }},
        {"horizontal node spacing", [](MeshParams &p, PointGrid &, PointGrid &) { p.blockWidth = 0; }},
        {"vertical node spacing", [](MeshParams &p, PointGrid &, PointGrid &) { p.blockHeight = 0; }},
        {"zoom", [](MeshParams &p, PointGrid &, PointGrid &) { p.zoom = 0; }},
        {"at least 3 rows, got 2", [](MeshParams &, PointGrid &d, PointGrid &c) { d = c = synthetic::displayGrid(2, 5, 32, 32, 0, 0); }},
        {"at least 3 columns, got 2", [](MeshParams &, PointGrid &d, PointGrid &c) { d = c = synthetic::displayGrid(5, 2, 32, 32, 0, 0); }},
        {"12 rows x 19 columns but the display grid has 12 rows x 20 columns",
         [](MeshParams &, PointGrid &, PointGrid &c) { c = synthetic::displayGrid(12, 19, 32, 32, 0, 0); }},
        {"100001 x 100001 nodes is too large", [](MeshParams &p, PointGrid &, PointGrid &) { p.width = p.height = 100000, p.blockWidth = p.blockHeight = 1; }},
    };
    for (const Case &c : cases) {
        // Fresh copies for each case, so that one change does not carry over into the next.
        MeshParams p = params;
        PointGrid d = display, q = photo;
        c.change(p, d, q);
        try {
            buildMesh(d, q, p);
            // Reached only when buildMesh did not throw. ADD_FAILURE is not fatal, so the
            // remaining cases still run.
            ADD_FAILURE() << c.expected << ": accepted";
        } catch (const ToolError &e) {
            EXPECT_EQ(e.code(), ExitCode::Usage) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
            // A double dash would mean that the message names a command line option.
            EXPECT_EQ(std::string(e.what()).find("--"), std::string::npos) << "names an option: " << e.what();
        }
    }
}

// Node (m, n) sits at (n BW, m BH): with BW != BH a swap shows.
struct Pitches {
    // Serves as the node spacing and also as the dot pitch of the display grid in IdealPhoto.
    std::uint32_t blockWidth, blockHeight;
};

class IdealPhoto : public ::testing::TestWithParam<Pitches> {};

// With a photo that adds no distortion, the mesh must hold the zoom and rotation and nothing else:
// the inverse transform in the forward mesh, the transform itself in the reverse one. An error in
// the fit or in the node positions then has no lens effect to hide behind.
TEST_P(IdealPhoto, GivesTheZoomAlone)
{
    const Pitches pitches = GetParam();
    MeshParams params;
    params.width = 640;
    params.height = 384;
    params.blockWidth = pitches.blockWidth;
    params.blockHeight = pitches.blockHeight;
    // Each pitch pair divides 640 x 384 exactly, so the integer divisions lose nothing and one dot
    // sits in the centre of every block: 20 x 48 gives 8 rows of 32 dots.
    const PointGrid display = synthetic::displayGrid(384 / pitches.blockHeight, 640 / pitches.blockWidth, pitches.blockWidth,
                                                     pitches.blockHeight, 0.5 * pitches.blockWidth, 0.5 * pitches.blockHeight);
    // A photo that is only a similarity of the display: R is the identity.
    const PointGrid photo = synthetic::photoGrid(display, [](Point p) {
        // A scale of hypot(1.8, 0.3), about 1.825, a rotation and a shift. The two 0.3 terms have
        // opposite signs; with equal signs this would be a shear and no longer a similarity.
        return Point{1.8 * p.x - 0.3 * p.y + 100.0, 0.3 * p.x + 1.8 * p.y + 40.0};
    });
    params.zoom = 1100;
    params.thetaDegrees = 3.0;
    const ZoomRotation z(params);
    for (const bool reverse : {false, true}) {
        params.reverse = reverse;
        // Made anew for each direction, so that values and warnings of the first run cannot
        // satisfy the checks of the second.
        MeshReport report;
        const MeshFile mesh = buildMesh(display, photo, params, &report);
        // ASSERT and not EXPECT: the loops below index mesh.nodes by these sizes. For 20 x 48 they
        // are 640 / 20 + 1 = 33 columns and 384 / 48 + 1 = 9 rows.
        ASSERT_EQ(mesh.cols, nodeCount(640, pitches.blockWidth));
        ASSERT_EQ(mesh.rows, nodeCount(384, pitches.blockHeight));
        EXPECT_EQ(mesh.flags, reverse ? 1u : 0u);
        EXPECT_NEAR(report.photoPxPerDisplayPx, std::hypot(1.8, 0.3), 1e-9);
        EXPECT_NEAR(report.similarityRmsPx, 0.0, 1e-9);
        EXPECT_NEAR(report.distortionMaxPx, 0.0, 1e-6);
        EXPECT_NEAR(report.anisotropyPercent, 0.0, 1e-6);
        for (std::uint32_t m = 0; m < mesh.rows; ++m)
            for (std::uint32_t n = 0; n < mesh.cols; ++n) {
                // Nodes are stored row by row, node (m, n) at index m * cols + n. The casts to
                // double come before the products, so these are not computed in 32-bit integers.
                const Point p{double(pitches.blockWidth) * n, double(pitches.blockHeight) * m};
                const Point expected = reverse ? z.apply(p) : z.applyInverse(p);
                EXPECT_LT(distance(mesh.nodes[m * mesh.cols + n], expected), 1e-6) << m << ", " << n;
            }
    }
}

// One square block, one wider than high and one higher than wide. The suffix of the test name
// reads like 32x24.
INSTANTIATE_TEST_SUITE_P(Pitches, IdealPhoto, ::testing::Values(Pitches{32, 32}, Pitches{32, 24}, Pitches{20, 48}),
                         [](const auto &info) {
                             return std::to_string(info.param.blockWidth) + "x" + std::to_string(info.param.blockHeight);
                         });

// Against a known lens: the distortion map inside the dot grid matches the truth, and the two
// maps undo each other at every node, zoomed out to three pitches beyond the grid.
class MeshLens : public MeshFixture, public ::testing::WithParamInterface<synthetic::LensCase> {};

// Compares both meshes with the continuous maps of one DisplayWarp made from the same inputs, and
// the forward mesh also with the lens itself. Accuracy is asked for only inside the dots; that the
// maps undo each other is asked for at every node.
TEST_P(MeshLens, MapsAreAccurateAndInverseToEachOther)
{
    const synthetic::Lens lens = synthetic::makeLens(GetParam(), 640, 384);
    const PointGrid photo = synthetic::photoGrid(display, lens);
    params.zoom = 1229;
    params.thetaDegrees = 2.0;
    // Built before reverse is set, and used for both meshes: it offers the distortion and the
    // anti-distortion side by side.
    const DisplayWarp warp(display, photo, params);

    params.reverse = false;
    const MeshFile forward = buildMesh(display, photo, params);
    params.reverse = true;
    const MeshFile reverse = buildMesh(display, photo, params);
    double sum = 0.0, worst = 0.0;
    int inside = 0;
    for (std::uint32_t m = 0; m < forward.rows; ++m)
        for (std::uint32_t n = 0; n < forward.cols; ++n) {
            const std::size_t k = m * forward.cols + n;
            const Point p{32.0 * n, 32.0 * m};
            // Truth: Z^-1(g^-1(lens(p))) with the g the mesh used.
            const Point truth = warp.zoom().applyInverse(warp.similarity().applyInverse(lens(p)));
            // The limits are the centres of the outermost dots. Outside them the lens was not
            // measured, so there the truth is no fair yardstick. Inside are columns 1 to 19 and
            // rows 1 to 11, 209 nodes in all.
            if (p.x >= 16 && p.x <= 624 && p.y >= 16 && p.y <= 368) {
                const double e = distance(forward.nodes[k], truth);
                sum += e * e;
                worst = std::max(worst, e);
                ++inside;
            }
            // The two meshes cross over here: a reverse node holds the anti-distortion of p, so
            // the distortion must lead back to p, and a forward node the other way round.
            EXPECT_LT(distance(warp.distortion(reverse.nodes[k]), p), 0.01) << m << ", " << n;
            EXPECT_LT(distance(warp.antiDistortion(forward.nodes[k]), p), 0.01) << m << ", " << n;
            EXPECT_LT(distance(forward.nodes[k], warp.distortion(p)), 1e-4); // float storage
        }
    EXPECT_LT(std::sqrt(sum / inside), 0.01);
    EXPECT_LT(worst, 0.04);
}

INSTANTIATE_TEST_SUITE_P(Lenses, MeshLens, ::testing::ValuesIn(synthetic::kLensCases), [](const auto &info) {
    // GoogleTest takes only letters, digits and underscores in these names, so a name such as "13
    // % barrel" would become "13___barrel". The cast matters because isalnum is undefined for
    // negative char values.
    std::string name = info.param.name;
    for (char &ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

// ---- reports and warnings ---------------------------------------------------------------------

// The full-display layout (60 x 34 dots, 32 px) through a strong barrel of a compact camera's
// wide end: the anti-distortion map at the largest zoom reaches far beyond the dots, and is
// still made, and the nodes out there are reported.
TEST(MeshReport, ReverseMapAlwaysMadeAndFarNodesReported)
{
    // The dots run from (16, 16) to (16 + 59 * 32, 16 + 33 * 32) = (1904, 1072), half a pitch from
    // the display's edges.
    const PointGrid display = synthetic::displayGrid(34, 60, 32.0, 32.0, 16.0, 16.0);
    const synthetic::LensCase wide{"13 % barrel", -0.16, 0.02, 0.0, 0.0, 0.05};
    const synthetic::Lens lens = synthetic::makeLens(wide, 1920, 1088);
    MeshParams params;
    params.width = 1920;
    params.height = 1088;
    params.blockWidth = params.blockHeight = 32;
    params.zoom = 1229;
    params.reverse = true;
    MeshReport report;
    const PointGrid photo = synthetic::photoGrid(display, lens, 0.02, 4);
    const MeshFile mesh = buildMesh(display, photo, params, &report);
    EXPECT_GT(report.distortionMaxPx, 40.0); // the lens is as strong as meant
    EXPECT_GT(report.nodesBeyondTwoPitches, 0);
    // The warning has to carry the same count as the report, not merely be present.
    bool warned = false;
    for (const MeshWarning &w : report.warnings)
        warned = warned || (w.kind == MeshWarning::Kind::FarOutsideDots && w.value == report.nodesBeyondTwoPitches);
    EXPECT_TRUE(warned);
    const DisplayWarp warp(display, photo, params);
    // A sample of every seventh node. The row length of 61 is no multiple of 7, so the sampled
    // columns shift from row to row. Index 70 is row 1, column 9, the node at (288, 32).
    for (std::size_t k = 0; k < mesh.nodes.size(); k += 7) {
        const Point node{double(k % mesh.cols) * 32.0, double(k / mesh.cols) * 32.0};
        EXPECT_LT(distance(warp.distortion(mesh.nodes[k]), node), 1e-4) << k;
    }
}

// Anti-distortion nodes inside the display whose value lies outside it are counted, and the
// largest zoom without any is the one at which none are, and one more has some.
TEST(MeshReport, LargestZoomKeepingTheAntiDistortionInside)
{
    const PointGrid display = synthetic::displayGrid(34, 60, 32.0, 32.0, 16.0, 16.0);
    const synthetic::Lens lens = synthetic::makeLens(synthetic::kLensCases[2], 1920, 1088);
    const PointGrid photo = synthetic::photoGrid(display, lens);
    MeshParams params;
    params.width = 1920;
    params.height = 1088;
    params.blockWidth = params.blockHeight = 32;
    params.reverse = true;
    params.thetaDegrees = 1.0;
    MeshReport report;
    buildMesh(display, photo, params, &report);
    // Guards the rest of the test: without values outside the display at the starting zoom there
    // would be no smaller zoom to look for.
    ASSERT_GT(report.valuesOutsideDisplay, 0);
    // The mesh has 61 x 35 nodes, but its last column at x = 1920 and its last row at y = 1088 are
    // already past the last pixel, which leaves 60 x 34.
    EXPECT_EQ(report.nodesInsideDisplay, 60 * 34);
    ASSERT_LT(report.largestZoomInside, 1024u);
    ASSERT_GT(report.largestZoomInside, 800u);
    // Builds the mesh again at another zoom on a copy of params, so the reported limit is checked
    // against real meshes and not against the formula or search that found it.
    auto outside = [&](std::uint32_t zoom) {
        MeshParams p = params;
        p.zoom = zoom;
        MeshReport r;
        buildMesh(display, photo, p, &r);
        return r.valuesOutsideDisplay;
    };
    // Both sides of the limit are needed: the first check alone would accept any zoom that is too
    // small, the second any that is too large.
    EXPECT_EQ(outside(report.largestZoomInside), 0);
    EXPECT_GT(outside(report.largestZoomInside + 1), 0);
    bool warned = false;
    for (const MeshWarning &w : report.warnings)
        warned = warned || (w.kind == MeshWarning::Kind::OutsideDisplay &&
                            w.text.find(std::to_string(report.largestZoomInside) + "/1024") != std::string::npos);
    EXPECT_TRUE(warned);
}

// Automatic mode: a spacing typed as 30 or 34 instead of 32 px stretches or squeezes the display
// grid; the photo's proportions give it away, and the warning says which way and which spacings
// would match.
TEST(MeshReport, MistypedSpacingIsWarnedAbout)
{
    const synthetic::Lens lens = synthetic::makeLens(synthetic::kLensCases[1], 1920, 1088);
    const PointGrid truth = synthetic::displayGrid(34, 60, 32.0, 32.0, 16.0, 16.0);
    // The photo is always taken of the true 32 px grid. Only the display grid handed to buildMesh
    // uses the typed spacing, as happens when the user gives a wrong number.
    const PointGrid photo = synthetic::photoGrid(truth, lens, 0.02, 2);
    MeshParams params;
    params.width = 1920;
    params.height = 1088;
    params.blockHeight = 32;
    params.spacingGiven = true;
    const struct Case {
        std::uint32_t typed;
        const char *seen; // how the photo's grid looks beside the typed spacing; null: no warning
        // Two ways out are suggested: keep the height of 32 and correct the width to 32.0, or keep
        // the typed width and change the height. The text stops at "30 x ", so that second height
        // is left unchecked.
        const char *match; // the spacing suggested, the other kept
    } cases[] = {{32, nullptr, ""}, {30, "wider", "(32.0 x 32 or 30 x "},
                 {34, "narrower", "(32.0 x 32 or 34 x "}};
    for (const Case &c : cases) {
        SCOPED_TRACE("typed " + std::to_string(c.typed));
        params.blockWidth = c.typed;
        MeshReport report;
        buildMesh(synthetic::displayGrid(34, 60, c.typed, 32.0, 16.0, 16.0), photo, params, &report);
        // Stays null when no spacing warning was given; the checks below depend on that.
        const MeshWarning *spacing = nullptr;
        for (const MeshWarning &w : report.warnings)
            if (w.kind == MeshWarning::Kind::Spacing)
                spacing = &w;
        if (!c.seen) {
            EXPECT_LT(std::abs(report.anisotropyPercent), 1.0);
            // The text after << is evaluated only when the check fails, so front() is not called
            // on an empty list.
            EXPECT_TRUE(report.warnings.empty()) << report.warnings.front().text;
            continue;
        }
        // The true width against the typed one: 30 gives 100 * (32 / 30 - 1), about +6.7 %, hence
        // "wider"; 34 gives about -5.9 %, hence "narrower".
        EXPECT_NEAR(report.anisotropyPercent, 100.0 * (32.0 / c.typed - 1.0), 1.0);
        // Fatal, because the lines below read through the pointer.
        ASSERT_NE(spacing, nullptr);
        EXPECT_NE(spacing->text.find(std::string(" % ") + c.seen + " for its height"), std::string::npos) << spacing->text;
        EXPECT_NE(spacing->text.find(c.match), std::string::npos) << spacing->text;
        EXPECT_EQ(spacing->text.find("--"), std::string::npos) << spacing->text;
    }
}

// ---- rendered photos: detection, then the mesh --------------------------------------------------

struct RenderedGrid {
    // Both grids have the same rows and columns, and equal indices mean the same dot.
    PointGrid display, photo;
};

// The photo of `c` with the left `share` of one dot's diameter covered by something dark.
RenderedGrid renderAndDetect(const test::PhotoCase &c, int coveredRow = -1, int coveredCol = -1, double share = 0.0)
{
    // With nothing covered the indices are -1; max turns them into dot (0, 0) so that the lookup
    // stays in range. The result is then unused, since share is 0.
    const Point dot = c.camera.toPhoto(c.pattern.centre(std::max(coveredRow, 0), std::max(coveredCol, 0)));
    const double radius = c.pattern.radius * c.camera.scale;
    // The renderer asks for the display position behind each photo point, so a cover is made by
    // sending its points off the display. It starts 3 px left of the dot and reaches 2 * radius *
    // share into it: with share 0.4 it ends 0.2 radius short of the centre, with 0.03 it takes
    // only a sliver at the edge.
    auto toDisplay = [&](Point u) {
        if (share > 0.0 && u.x > dot.x - radius - 3.0 && u.x < dot.x - radius + 2.0 * radius * share &&
            std::abs(u.y - dot.y) < radius + 3.0)
            return Point{-1e4, -1e4}; // outside the display: the dark surround
        return c.camera.toDisplay(u);
    };
    const GrayImage image = renderPhoto(c.pattern, toDisplay, c.photo);
    DetectOptions options;
    options.expectedDots = c.pattern.rows * c.pattern.cols;
    // orderGrid puts the detected dots into rows and columns, which is what pairs them with the
    // display dots.
    return {test::displayDots(c.pattern), orderGrid(detectDots(image, options).dots, {c.pattern.rows, c.pattern.cols}).grid};
}

// The strong lens outside the global model's family: detected, then both meshes against the
// truth at the nodes inside the dots' hull. A clean photo raises no warning.
TEST(RenderedPhoto, StrongLensMeshesWithinGoals)
{
    const test::PhotoCase c = test::strongLensPhotoCase();
    const RenderedGrid grid = renderAndDetect(c);
    // Fitted to the true dot positions and not to the detected ones, so detection errors count
    // against the mesh instead of shifting the truth along with it.
    const Similarity trueSimilarity = fitSimilarity(grid.display, test::truePhotoDots(c));
    const ZoomRotation zoom(c.mesh);
    // Takes display coordinates; the limits are the centres of the first and last dots.
    auto insideHull = [&](Point p) {
        return p.x >= c.pattern.startX && p.y >= c.pattern.startY &&
               p.x <= c.pattern.startX + (c.pattern.cols - 1) * c.pattern.pitchX &&
               p.y <= c.pattern.startY + (c.pattern.rows - 1) * c.pattern.pitchY;
    };
    for (const bool reverse : {false, true}) {
        MeshParams params = c.mesh;
        params.reverse = reverse;
        params.spacingGiven = true;
        MeshReport report;
        const MeshFile mesh = buildMesh(grid.display, grid.photo, params, &report);
        // A clean photo: nothing about the dots or the spacing; the barrel does take part of the
        // anti-distortion map from beyond the display at zoom 1024, which is reported.
        for (const MeshWarning &w : report.warnings)
            EXPECT_EQ(w.kind, reverse ? MeshWarning::Kind::OutsideDisplay : MeshWarning::Kind::Spacing) << w.text;
        // Closes what the loop leaves open: a spacing warning in the forward run passes there, but
        // the count of 0 refuses it. The reverse run must give its one warning exactly once.
        EXPECT_EQ(report.warnings.size(), reverse ? 1u : 0u);
        double sum = 0.0, worst = 0.0;
        int count = 0;
        for (std::uint32_t m = 0; m < mesh.rows; ++m)
            for (std::uint32_t n = 0; n < mesh.cols; ++n) {
                const Point p{double(n) * params.blockWidth, double(m) * params.blockHeight};
                // The two chains are inverses of each other: reverse goes through zoom, similarity
                // and camera back to the display, forward from the camera's photo point back
                // through similarity and zoom.
                const Point truth = reverse ? c.camera.toDisplay(trueSimilarity.apply(zoom.apply(p)))
                                            : zoom.applyInverse(trueSimilarity.applyInverse(c.camera.toPhoto(p)));
                // The hull is tested where the lens is evaluated on the display: at the node
                // itself for the forward map, at the resulting point for the reverse map.
                if (!insideHull(reverse ? truth : p))
                    continue;
                const double e = distance(mesh.nodes[m * mesh.cols + n], truth);
                sum += e * e;
                worst = std::max(worst, e);
                ++count;
            }
        // Makes sure that the averages rest on enough nodes, and rules out a division by zero
        // below.
        ASSERT_GT(count, 150);
        EXPECT_LT(std::sqrt(sum / count), 0.005) << (reverse ? "reverse" : "forward");
        EXPECT_LT(worst, 0.02) << (reverse ? "reverse" : "forward");
    }
}

// A partly covered dot: named and refused when the cover moves it far, named in a warning when
// it moves it a little.
TEST(RenderedPhoto, PartlyCoveredDotIsNamed)
{
    const test::PhotoCase c = test::strongLensPhotoCase();
    const int row = 5, col = 8;
    // Messages count rows and columns from 1, so indices 5 and 8 must appear as "row 6, column 9".
    const std::string name = "row " + std::to_string(row + 1) + ", column " + std::to_string(col + 1);
    const RenderedGrid heavily = renderAndDetect(c, row, col, 0.4);
    try {
        buildMesh(heavily.display, heavily.photo, c.mesh);
        ADD_FAILURE() << "a dot covered by 40 % was accepted";
    } catch (const ToolError &e) {
        EXPECT_EQ(e.code(), ExitCode::Detection);
        EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("partly covered"), std::string::npos) << e.what();
    }
    const RenderedGrid slightly = renderAndDetect(c, row, col, 0.03);
    MeshReport report;
    buildMesh(slightly.display, slightly.photo, c.mesh, &report);
    // Must be fatal, since front() on an empty list is undefined.
    ASSERT_FALSE(report.warnings.empty());
    EXPECT_EQ(report.warnings.front().kind, MeshWarning::Kind::SuspectDot);
    EXPECT_NE(report.warnings.front().text.find(name), std::string::npos) << report.warnings.front().text;
    // Exactly one warning: the neighbours of the covered dot must not be suspected as well.
    EXPECT_EQ(report.warnings.size(), 1u) << report.warnings.back().text;
}

// ---- the .bin file ------------------------------------------------------------------------

struct MeshFileTest : ::testing::Test {
    fs::path dir;
    MeshFile mesh;

    void SetUp() override
    {
        // Process id and test name together keep tests that run in parallel apart. What an earlier
        // run with the same id may have left is removed before the directory is made.
        dir = fs::temp_directory_path() /
              ("mesh_test-" + std::to_string(processId()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The sizes agree with each other, as the reader demands: 100 / 64 and 40 / 32 both round
        // up to 2 blocks, so 3 x 3 nodes. Width, height and both spacings differ, so swapped
        // fields would show.
        mesh.flags = 1;
        mesh.width = 100;
        mesh.height = 40;
        mesh.blockWidth = 64;
        mesh.blockHeight = 32;
        mesh.cols = 3;
        mesh.rows = 3;
        mesh.zoom = 1229;
        mesh.theta = -1.5f;
        // Multiples of 10.25 and 0.5 are exact in a 32-bit float, so the round trip loses nothing;
        // the last node is (82, -4).
        for (int k = 0; k < 9; ++k)
            mesh.nodes.push_back({k * 10.25, -k * 0.5});
    }
    // GoogleTest runs this after a fatal failure too. A test that takes away permissions or holds
    // a file open has to undo that first, or the directory cannot be removed.
    void TearDown() override { fs::remove_all(dir); }

    // A file that cannot be opened gives an empty vector, which the size checks in the tests then
    // reject.
    std::vector<unsigned char> bytes(const fs::path &path) const
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Files left in dir apart from the ones named.
    std::vector<std::string> strays(const std::vector<std::string> &expected) const
    {
        // Looks at dir itself, not into its subdirectories. Names in expected need not exist; only
        // extra ones are returned, such as a temporary file the writer left behind.
        std::vector<std::string> out;
        for (const auto &entry : fs::directory_iterator(dir))
            if (std::find(expected.begin(), expected.end(), entry.path().filename().string()) == expected.end())
                out.push_back(entry.path().filename().string());
        return out;
    }
};

TEST_F(MeshFileTest, ExactBytesAndRoundTrip)
{
    const fs::path path = dir / "mesh.bin";
    writeMeshFile(path.string(), mesh);
    const std::vector<unsigned char> b = bytes(path);
    // The header is the four letters and ten 4-byte fields, 44 bytes; each node is two 4-byte
    // floats. With 9 nodes that makes 116 bytes. Fatal, because the loops below index into b.
    ASSERT_EQ(b.size(), 44u + 8u * 9u);
    // All fields are little-endian, in the order version, flags, width, height, block width, block
    // height, columns, rows, zoom, theta. Zoom 1229 is 0x4cd, stored as cd 04 00 00 at offset 36;
    // theta -1.5 is 0xbfc00000, stored as 00 00 c0 bf at offset 40.
    const unsigned char header[44] = {'D', 'W', 'M', 'P', 1, 0, 0, 0, 1,    0,    0,    0,    100, 0, 0,
                                      0,   40,  0,   0,   0, 64, 0, 0, 0,    32,   0,    0,    0,   3, 0,
                                      0,   0,   3,   0,   0, 0,  0xcd, 4, 0, 0, 0x00, 0x00, 0xc0, 0xbf};
    for (int k = 0; k < 44; ++k)
        EXPECT_EQ(b[k], header[k]) << "byte " << k;
    // Node 1 = (10.25, -0.5): 0x41240000, 0xbf000000.
    const unsigned char node1[8] = {0x00, 0x00, 0x24, 0x41, 0x00, 0x00, 0x00, 0xbf};
    // Node 1 starts after the header and one node, at byte 52, with x before y.
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(b[44 + 8 + k], node1[k]) << "node byte " << k;

    const MeshFile back = readMeshFile(path.string());
    EXPECT_EQ(back.flags, 1u);
    EXPECT_EQ(back.width, 100u);
    EXPECT_EQ(back.height, 40u);
    EXPECT_EQ(back.blockWidth, 64u);
    EXPECT_EQ(back.blockHeight, 32u);
    EXPECT_EQ(back.cols, 3u);
    EXPECT_EQ(back.rows, 3u);
    EXPECT_EQ(back.zoom, 1229u);
    EXPECT_EQ(back.theta, -1.5f);
    ASSERT_EQ(back.nodes.size(), 9u);
    for (int k = 0; k < 9; ++k)
        EXPECT_LT(distance(back.nodes[k], mesh.nodes[k]), 1e-12);
    EXPECT_TRUE(strays({"mesh.bin"}).empty());
}

// A header alone, for a display of width x height at the given node pitch.
std::vector<unsigned char> meshHeader(std::uint32_t width, std::uint32_t height, std::uint32_t pitch)
{
    // The fields follow the order of the header in ExactBytesAndRoundTrip: version 1, flags 0, the
    // sizes, zoom 1024, and theta as zero bits, which is 0.0 as a float. The node counts match the
    // size, so a reader cannot refuse the header for a mismatch there.
    std::vector<unsigned char> b = {'D', 'W', 'M', 'P'};
    const std::uint32_t fields[] = {1, 0, width, height, pitch, pitch, static_cast<std::uint32_t>(nodeCount(width, pitch)),
                                    static_cast<std::uint32_t>(nodeCount(height, pitch)), 1024, 0};
    for (std::uint32_t v : fields)
        for (int k = 0; k < 4; ++k)
            b.push_back(static_cast<unsigned char>(v >> (8 * k)));
    return b;
}

TEST_F(MeshFileTest, ReaderRefusesMalformedFiles)
{
    const fs::path path = dir / "mesh.bin";
    writeMeshFile(path.string(), mesh);
    const std::vector<unsigned char> good = bytes(path);
    // Byte 4 is the low byte of the version, 28 that of the columns and 32 that of the rows. One
    // byte too few and one too many are both refused, and 20 bytes do not even hold the header.
    // The 4096 px display is within the size limit, so its 4097 x 4097 = 16785409 nodes have to be
    // caught by the limit on nodes.
    struct Case {
        const char *expected;
        void (*spoil)(std::vector<unsigned char> &);
    } cases[] = {
        {"DWMP", [](std::vector<unsigned char> &b) { b[0] = 'X'; }},
        {"version 2", [](std::vector<unsigned char> &b) { b[4] = 2; }},
        {"bytes", [](std::vector<unsigned char> &b) { b.pop_back(); }},
        {"bytes", [](std::vector<unsigned char> &b) { b.push_back(0); }},
        {"too short", [](std::vector<unsigned char> &b) { b.resize(20); }},
        {"the header's 4 x 3 nodes do not match", [](std::vector<unsigned char> &b) { b[28] = 4; }},
        {"the header's 3 x 2 nodes do not match", [](std::vector<unsigned char> &b) { b[32] = 2; }},
        // 2^31 x 2^30 nodes, consistent with W = 2^31 - 1, H = 2^30 - 1 at pitch 1: 8 x nodes
        // wraps to 0 in 64 bits, so the 44 bytes once passed as the whole file. Now the display
        // size alone is refused.
        {"the header's display width is 2147483647 px, expected 1 to 32768",
         [](std::vector<unsigned char> &b) { b = meshHeader(0x7fffffffu, 0x3fffffffu, 1); }},
        {"4097 x 4097 nodes are more than a mesh file may hold", [](std::vector<unsigned char> &b) { b = meshHeader(4096, 4096, 1); }},
    };
    for (const Case &c : cases) {
        std::vector<unsigned char> b = good;
        c.spoil(b);
        // The stream is a temporary, destroyed at the end of the statement, so the file is flushed
        // and closed before the reader opens it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), b.size());
        try {
            readMeshFile(path.string());
            ADD_FAILURE() << c.expected << ": accepted";
        } catch (const ToolError &e) {
            EXPECT_EQ(e.code(), ExitCode::Input);
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(readMeshFile((dir / "missing.bin").string()), ToolError);
    // On Linux a directory can be opened for reading and only the read fails, so a successful open
    // is not proof of a readable file.
    EXPECT_THROW(readMeshFile(dir.string()), ToolError);
}

#ifndef _WIN32
TEST_F(MeshFileTest, ReplacesAnExistingFileKeepingItsPermissions)
{
    const fs::path path = dir / "mesh.bin";
    std::ofstream(path) << "old content";
    // Mode 0640, which differs from the 0644 a new file gets under the common umask 022, so
    // permissions that were not carried over would show.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    writeMeshFile(path.string(), mesh);
    EXPECT_EQ(bytes(path).size(), 44u + 72u);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_TRUE(strays({"mesh.bin"}).empty());

    // Through a symbolic link: the file it names is replaced, the link stays.
    fs::create_symlink("mesh.bin", dir / "link.bin");
    // A zoom other than the 1229 written before, so that reading it through the real path proves
    // the second write arrived there.
    mesh.zoom = 1024;
    writeMeshFile((dir / "link.bin").string(), mesh);
    EXPECT_TRUE(fs::is_symlink(dir / "link.bin"));
    EXPECT_EQ(readMeshFile(path.string()).zoom, 1024u);
    EXPECT_TRUE(strays({"mesh.bin", "link.bin"}).empty());
}
#else
// No permission bits on Windows, and no links for users to make: the replacement alone.
TEST_F(MeshFileTest, ReplacesAnExistingFile)
{
    const fs::path path = dir / "mesh.bin";
    std::ofstream(path) << "old content";
    writeMeshFile(path.string(), mesh);
    // The old text is 11 bytes long, the new file 44 + 72 = 116.
    EXPECT_EQ(bytes(path).size(), 44u + 72u);
    EXPECT_EQ(readMeshFile(path.string()).zoom, 1229u);
    EXPECT_TRUE(strays({"mesh.bin"}).empty());
}

// A file another program holds open without letting it be deleted (an editor, a viewer, the
// display's own loader) cannot be replaced on Windows: it stays as it was, and nothing is left.
TEST_F(MeshFileTest, FileHeldOpenIsKept)
{
    const fs::path path = dir / "mesh.bin";
    std::ofstream(path) << "old content";
    // Reading and writing are shared, but FILE_SHARE_DELETE is left out; that is what makes
    // replacing the file fail.
    const HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    try {
        writeMeshFile(path.string(), mesh);
        ADD_FAILURE() << "replaced";
    } catch (const ToolError &e) {
        EXPECT_EQ(e.code(), ExitCode::Output);
        EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
    }
    // Closed before TearDown, which could not delete the file while this handle is open.
    CloseHandle(held);
    // The 11 characters of "old content", so the file was neither replaced nor cut short.
    EXPECT_EQ(bytes(path).size(), 11u);
    EXPECT_TRUE(strays({"mesh.bin"}).empty());
}
#endif

TEST_F(MeshFileTest, RefusesTargetsThatAreNotRegularFiles)
{
    fs::create_directory(dir / "adir");
    std::ofstream(dir / "keep.bin") << "keep me";
    struct Case {
        std::string path;
        const char *expected;
    };
    // "ot a directory" leaves out the first letter so that it matches with a capital or a small N.
    // In that case the parent of the target is itself a regular file.
    std::vector<Case> cases = {
        {(dir / "adir").string(), "a directory"},
        {(dir / "missing" / "mesh.bin").string(), "does not exist"},
        {(dir / "keep.bin" / "mesh.bin").string(), "ot a directory"},
        {"", "no output file"},
    };
#ifndef _WIN32
    // Opening a FIFO for writing normally waits until someone reads from it, so a writer that
    // opened the target before looking at its type would hang here.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    cases.push_back({(dir / "fifo").string(), "FIFO"});
    cases.push_back({"/dev/null", "character device"});
#endif
    for (const Case &c : cases) {
        try {
            writeMeshFile(c.path, mesh);
            ADD_FAILURE() << c.path << ": accepted";
        } catch (const ToolError &e) {
            EXPECT_EQ(e.code(), ExitCode::Output);
            const std::string message = e.what();
            EXPECT_NE(message.find(c.expected), std::string::npos) << message;
            // An empty path is found in every string, so the check would say nothing for that
            // case.
            if (!c.path.empty()) {
                EXPECT_NE(message.find(c.path), std::string::npos) << message;
            }
        }
    }
    EXPECT_TRUE(fs::is_directory(dir / "adir"));
    EXPECT_TRUE(fs::is_empty(dir / "adir"));
    // The 7 characters of "keep me": using the file as a directory must not have changed it.
    EXPECT_EQ(bytes(dir / "keep.bin").size(), 7u);
#ifndef _WIN32
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
#endif
    // The FIFO may be listed on Windows too, where none is made, because strays does not ask for
    // the expected names to exist.
    EXPECT_TRUE(strays({"adir", "fifo", "keep.bin"}).empty());
}

#ifndef _WIN32
// Windows keeps such rights in access control lists, which the read-only attribute of
// fs::permissions does not reach (and Wine does not enforce).
TEST_F(MeshFileTest, UnwritableDirectoryLeavesNothing)
{
    // Root may write into the directory whatever its permission bits say, so the refusal could not
    // be provoked.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    const fs::path locked = dir / "locked";
    fs::create_directory(locked);
    std::ofstream(locked / "mesh.bin") << "old";
    // Read and execute allow listing and entering the directory but no new, renamed or deleted
    // entries. The mesh.bin inside keeps its own permissions, so writing over it in place would
    // still work and would show in the size below.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(writeMeshFile((locked / "mesh.bin").string(), mesh), ToolError);
    // Given back before the checks, and also needed by TearDown to delete the contents.
    // EXPECT_THROW is not fatal, so this line is reached even when it fails.
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(bytes(locked / "mesh.bin").size(), 3u);
    // One entry, the old mesh.bin, so no temporary file was left next to it. Counted here because
    // strays does not look into subdirectories.
    EXPECT_EQ(std::distance(fs::directory_iterator(locked), fs::directory_iterator()), 1);
}

#endif

} // namespace
