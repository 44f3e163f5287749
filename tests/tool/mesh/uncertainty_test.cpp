// Each node's standard error against the scatter of meshes made from repeated noisy grids, and
// the bookkeeping of per-dot noise.
#include "mesh/mesh.h"
#include "mesh/uncertainty.h"
#include "model_synthetic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace morvex;

namespace {

// 12 x 9 dots 48 px apart on a 576 x 432 display, through a strong barrel lens and perspective.
struct Scene {
    PointGrid display = synthetic::displayGrid(9, 12, 48.0, 48.0, 24.0, 24.0);
    synthetic::Lens lens = synthetic::makeLens(synthetic::kLensCases[2], 576.0, 432.0);
    MeshParams params;

    explicit Scene(bool reverse)
    {
        params.width = 576;
        params.height = 432;
        params.blockWidth = 48;
        params.blockHeight = 48;
        params.reverse = reverse;
    }
};

double median(std::vector<double> values)
{
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

class Predicted : public ::testing::TestWithParam<bool> {};

// Meshes from 60 grids with their own noise (the smoothing chosen afresh each time) scatter as
// the first one's standard errors say, inside the dots and within a pitch beyond them.
TEST_P(Predicted, StandardErrorsMatchTheScatterOfRepeatedMeshes)
{
    const Scene scene(GetParam());
    constexpr double kNoise = 0.05; // photo px per axis
    constexpr int kTrials = 60;
    MeshReport report;
    const PointGrid first = synthetic::photoGrid(scene.display, scene.lens, kNoise, 1);
    const MeshFile mesh = buildMesh(scene.display, first, scene.params, &report);
    const MeshUncertainty u = meshUncertainty(scene.display, first, scene.params, report.model, {kNoise}, mesh);
    ASSERT_EQ(u.nodes.size(), mesh.nodes.size());
    EXPECT_TRUE(u.exact);

    std::vector<Point> sum(mesh.nodes.size()), squares(mesh.nodes.size());
    std::vector<std::vector<Point>> values;
    for (int t = 0; t < kTrials; ++t)
        values.push_back(buildMesh(scene.display, synthetic::photoGrid(scene.display, scene.lens, kNoise, 100 + t),
                                   scene.params)
                             .nodes);
    std::vector<double> inside, near;
    for (std::size_t i = 0; i < mesh.nodes.size(); ++i) {
        Point mean;
        for (const auto &v : values)
            mean = mean + (1.0 / kTrials) * v[i];
        double s = 0.0;
        for (const auto &v : values)
            s += std::pow(length(v[i] - mean), 2);
        const double ratio = std::sqrt(s / (kTrials - 1)) / u.nodes[i].px();
        (u.nodes[i].pitchesOutside <= 0.0 ? inside : near).push_back(ratio);
        if (u.nodes[i].pitchesOutside > 1.0)
            near.pop_back();
    }
    ASSERT_GT(inside.size(), 40u);
    ASSERT_GT(near.size(), 10u);
    EXPECT_NEAR(median(inside), 1.0, 0.2);
    EXPECT_NEAR(median(near), 1.0, 0.2);
}

INSTANTIATE_TEST_SUITE_P(Maps, Predicted, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "antiDistortion" : "distortion"; });

// Noise on one dot alone: the nodes around it are the least sure, the far corner barely moves;
// with no noise anywhere every node is exact.
TEST(Uncertainty, EachDotsOwnNoiseIsPropagatedFromThatDot)
{
    const Scene scene(false);
    const PointGrid photo = synthetic::photoGrid(scene.display, scene.lens);
    MeshReport report;
    const MeshFile mesh = buildMesh(scene.display, photo, scene.params, &report);
    std::vector<double> noise(photo.points.size(), 0.0);
    noise[4 * 12 + 5] = 0.1; // the dot at (264, 216), amid nodes rows 4 and 5, columns 5 and 6
    const MeshUncertainty u = meshUncertainty(scene.display, photo, scene.params, report.model, noise, mesh);
    EXPECT_TRUE(u.worstRow == 5 || u.worstRow == 6) << u.worstRow; // from 1
    EXPECT_TRUE(u.worstCol == 6 || u.worstCol == 7) << u.worstCol;
    EXPECT_LT(u.nodes.front().px(), 0.1 * u.worstPx);
    EXPECT_DOUBLE_EQ(u.noisePhotoPx, 0.0); // the median over the dots

    const MeshUncertainty none = meshUncertainty(scene.display, photo, scene.params, report.model, {0.0}, mesh);
    EXPECT_EQ(none.worstPx, 0.0);
    EXPECT_EQ(none.rmsPx, 0.0);
}

// The random moves of large grids estimate what moving each dot alone gives, to a few %.
TEST(Uncertainty, RandomMovesAgreeWithMovingEachDot)
{
    const Scene scene(false);
    const PointGrid photo = synthetic::photoGrid(scene.display, scene.lens, 0.05, 2);
    MeshReport report;
    const MeshFile mesh = buildMesh(scene.display, photo, scene.params, &report);
    std::vector<double> noise(photo.points.size(), 0.05);
    noise[0] = 0.2; // a noisier corner dot
    const MeshUncertainty exact = meshUncertainty(scene.display, photo, scene.params, report.model, noise, mesh);
    const MeshUncertainty random = meshUncertainty(scene.display, photo, scene.params, report.model, noise, mesh, 0);
    EXPECT_TRUE(exact.exact);
    EXPECT_FALSE(random.exact);
    EXPECT_NEAR(random.rmsPx / exact.rmsPx, 1.0, 0.05);
    EXPECT_EQ(random.worstRow, exact.worstRow);
    EXPECT_EQ(random.worstCol, exact.worstCol);
    for (std::size_t i = 0; i < mesh.nodes.size(); ++i)
        EXPECT_NEAR(random.nodes[i].px() / exact.nodes[i].px(), 1.0, 0.15) << "node " << i;
}

} // namespace
