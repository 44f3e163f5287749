// OpenCV's camera model: its derivatives against central differences, undistortion as the exact
// inverse of distortion, and where a lens folds inside a photo.
#include "camera/lens.h"

#include "camera_views.h"

#include <gtest/gtest.h>

#include <cmath>

namespace morvex {
namespace {

// Every kind of term at once: radial, rational, tangential, thin prism.
CameraModel everyTerm()
{
    LensCoefficients lens;
    lens.count = 12;
    const double values[12] = {-0.2, 0.07, 0.002, -0.001, -0.01, 0.03, -0.01, 0.005, 0.001, -0.0005, 0.0008, 0.0002};
    for (int i = 0; i < 12; ++i)
        lens[i] = values[i];
    return CameraModel({1200.0, 1190.0, 650.0, 470.0, 0.5}, lens);
}

TEST(Lens, JacobiansMatchDifferences)
{
    const CameraModel model = everyTerm();
    const double h = 1e-6;
    for (const Point x : {Point{0.0, 0.0}, Point{0.3, -0.2}, Point{-0.55, 0.4}, Point{0.7, 0.65}}) {
        Eigen::Matrix2d j;
        model.distortNormalised(x, &j);
        for (int axis = 0; axis < 2; ++axis) {
            const Point step = axis == 0 ? Point{h, 0} : Point{0, h};
            const Point d = (1.0 / (2 * h)) * (model.distortNormalised(x + step) - model.distortNormalised(x - step));
            EXPECT_NEAR(j(0, axis), d.x, 1e-8) << x.x << "," << x.y;
            EXPECT_NEAR(j(1, axis), d.y, 1e-8) << x.x << "," << x.y;
        }
        const auto jk = model.coefficientJacobian(x);
        for (int c = 0; c < 12; ++c) {
            LensCoefficients up = model.lens(), down = model.lens();
            up[c] += h;
            down[c] -= h;
            const Point d = (1.0 / (2 * h)) * (CameraModel(model.intrinsics(), up).distortNormalised(x) -
                                               CameraModel(model.intrinsics(), down).distortNormalised(x));
            EXPECT_NEAR(jk(0, c), d.x, 1e-8) << coefficientName(c);
            EXPECT_NEAR(jk(1, c), d.y, 1e-8) << coefficientName(c);
        }
    }
}

TEST(Lens, UndistortionInvertsDistortionAcrossThePhoto)
{
    for (const CameraModel &model : {test::machineVisionCamera().model(), everyTerm()}) {
        const int width = model.intrinsics().cx > 1000 ? 4000 : 1300, height = width * 3 / 4;
        double worst = 0.0;
        for (int y = 0; y <= height; y += height / 20)
            for (int x = 0; x <= width; x += width / 20) {
                const Point photo{double(x), double(y)};
                const std::optional<Point> ideal = model.idealPoint(photo);
                ASSERT_TRUE(ideal) << x << "," << y;
                worst = std::max(worst, length(model.photoPoint(*ideal) - photo));
            }
        EXPECT_LT(worst, 1e-8);
    }
}

TEST(Lens, AToNormalisedAndBack)
{
    const CameraModel model = everyTerm();
    const Point p{123.25, 987.5};
    const Point back = model.fromNormalised(model.toNormalised(p));
    EXPECT_NEAR(back.x, p.x, 1e-12);
    EXPECT_NEAR(back.y, p.y, 1e-12);
}

struct FoldCase {
    const char *name;
    double k1, k2;
    bool folds;
};

void PrintTo(const FoldCase &c, std::ostream *os) { *os << c.name; }

class LensFold : public ::testing::TestWithParam<FoldCase> {};

// A 4000 x 3000 photo at a focal length of 3000 px: the corners are 0.83 focal lengths out.
TEST_P(LensFold, FoundWhereTheLensTurnsBackInsideThePhoto)
{
    LensCoefficients lens;
    lens[0] = GetParam().k1;
    lens[1] = GetParam().k2;
    const CameraModel model({3000.0, 3000.0, 1999.5, 1499.5, 0.0}, lens);
    const std::optional<Point> fold = lensFoldInside(model, 4000, 3000);
    EXPECT_EQ(fold.has_value(), GetParam().folds);
    if (fold) {
        EXPECT_GE(fold->x, -0.5);
        EXPECT_LE(fold->x, 3999.5);
        EXPECT_GE(fold->y, -0.5);
        EXPECT_LE(fold->y, 2999.5);
        // Beyond the fold, undistortion fails or lands elsewhere.
        EXPECT_FALSE(model.idealPoint({3999.0, 2999.0}) &&
                     length(model.photoPoint(*model.idealPoint({3999.0, 2999.0})) - Point{3999.0, 2999.0}) < 1e-6);
    }
}

const FoldCase kFoldCases[] = {
    {"machineVisionBarrel", -0.12, 0.05, false},
    {"none", 0.0, 0.0, false},
    {"strongPincushion", 0.4, 0.2, false},       // bends out fast, but never turns back
    {"barrelViewEndsInside", -0.5, 0.0, true},   // r (1 - r^2 / 2) peaks at 0.54 focal lengths
    {"pincushionFoldsOver", 0.3, -1.0, true},    // turns back 0.64 focal lengths out
    {"barrelHeldUpByK2", -0.5, 0.18, false},     // the same, kept rising by k2 past the corners
};

INSTANTIATE_TEST_SUITE_P(Lenses, LensFold, ::testing::ValuesIn(kFoldCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace morvex
