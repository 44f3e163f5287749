// Several photos' dots combined: noisy copies of one grid, some moved as a whole, some with one
// dot off, some without a grid; which are kept, the combined centres and their scatter.
#include "model/photo_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace morvex {
namespace {

constexpr double kNoise = 0.01; // per axis, photo px

PointGrid lattice(int rows, int cols)
{
    PointGrid grid(rows, cols);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            grid.at(i, j) = {100.0 + 40.0 * j + 0.3 * i, 80.0 + 40.0 * i - 0.2 * j};
    return grid;
}

// What happens to one photo of the set.
struct Change {
    int photo = -1;
    Point moved;        // every dot by this much
    int dot = -1;       // or this dot alone (row-major)
    Point dotMoved;
    bool noGrid = false; // its grid was not found
};

Change moved(int photo, Point by) { return {photo, by, -1, {}, false}; }
Change dotOff(int photo, int dot, Point by) { return {photo, {}, dot, by, false}; }
Change noGrid(int photo) { return {photo, {}, -1, {}, true}; }

struct SetCase {
    const char *name;
    int photos;
    std::vector<Change> changes;
    bool judged; // the photos' own dot check gave a noise (false: a grid too small for it)
    std::size_t kept;
    bool agreed;
    std::vector<int> leftOut;     // photos not kept
    std::vector<int> dotOffIn;    // photos that lose the dot changed
    bool dotWithoutMajority = false;
};

void PrintTo(const SetCase &c, std::ostream *os) { *os << c.name; }

std::vector<PhotoDots> photosOf(const SetCase &c, const PointGrid &truth)
{
    std::mt19937 random(42);
    std::normal_distribution<double> normal(0.0, kNoise);
    std::vector<PhotoDots> photos(static_cast<std::size_t>(c.photos));
    for (int p = 0; p < c.photos; ++p) {
        PointGrid grid = truth;
        for (Point &point : grid.points)
            point = point + Point{normal(random), normal(random)};
        bool found = true;
        for (const Change &change : c.changes)
            if (change.photo == p) {
                for (Point &point : grid.points)
                    point = point + change.moved;
                if (change.dot >= 0)
                    grid.points[static_cast<std::size_t>(change.dot)] =
                        grid.points[static_cast<std::size_t>(change.dot)] + change.dotMoved;
                found = !change.noGrid;
            }
        if (found)
            photos[static_cast<std::size_t>(p)] = {grid, c.judged ? kNoise * 1.1 : 0.0};
    }
    return photos;
}

class PhotoSetTable : public ::testing::TestWithParam<SetCase> {};

TEST_P(PhotoSetTable, KeepsTheAgreeingPhotosAndDotsAndAveragesThem)
{
    const SetCase &c = GetParam();
    const PointGrid truth = lattice(c.judged ? 8 : 3, c.judged ? 10 : 3);
    const std::vector<PhotoDots> photos = photosOf(c, truth);
    const PhotoSet set = combinePhotos(photos);
    EXPECT_EQ(set.noiseFromDotCheck, c.judged);
    // The dot check's, or on a small grid the photos' own spread, which a moved photo of three
    // raises a little.
    EXPECT_GT(set.noisePx, 0.5 * kNoise);
    EXPECT_LT(set.noisePx, (c.judged ? 1.5 : 3.0) * kNoise);
    EXPECT_EQ(set.kept, c.kept);
    EXPECT_EQ(set.agreed(), c.agreed);
    EXPECT_EQ(!set.dotsWithoutMajority.empty(), c.dotWithoutMajority);
    int changedDot = -1;
    for (const Change &change : c.changes)
        changedDot = change.dot >= 0 ? change.dot : changedDot;
    for (int p = 0; p < c.photos; ++p) {
        const PhotoAgreement &a = set.photos[static_cast<std::size_t>(p)];
        const bool out = std::find(c.leftOut.begin(), c.leftOut.end(), p) != c.leftOut.end();
        EXPECT_EQ(a.kept, !out) << "photo " << p;
        const bool dotOff = std::find(c.dotOffIn.begin(), c.dotOffIn.end(), p) != c.dotOffIn.end();
        ASSERT_EQ(a.dotsLeftOut.size(), dotOff ? 1u : 0u) << "photo " << p;
        if (dotOff) {
            EXPECT_EQ(a.dotsLeftOut[0].row * truth.cols + a.dotsLeftOut[0].col, changedDot);
        }
    }
    if (!set.agreed())
        return;
    // Each dot: the mean of the photos kept that agree on it, and their scatter.
    for (std::size_t k = 0; k < truth.points.size(); ++k) {
        Point sum;
        int n = 0;
        for (int p = 0; p < c.photos; ++p) {
            const PhotoAgreement &a = set.photos[static_cast<std::size_t>(p)];
            const bool off = !a.dotsLeftOut.empty() && int(k) == changedDot;
            if (a.kept && !off) {
                sum = sum + photos[static_cast<std::size_t>(p)].grid->points[k];
                ++n;
            }
        }
        ASSERT_EQ(set.photosPerDot[k], n) << k;
        EXPECT_NEAR(set.centres.points[k].x, sum.x / n, 1e-9);
        EXPECT_NEAR(set.centres.points[k].y, sum.y / n, 1e-9);
        EXPECT_GE(set.standardErrorPx[k] * std::sqrt(double(n)), set.floorPx * (1.0 - 1e-12));
    }
    if (c.judged) { // 80 dots: the scatter is the noise to a few %; the floor half the median dot's
        EXPECT_NEAR(set.scatterRmsPx, kNoise, 0.15 * kNoise);
        EXPECT_GT(set.floorPx, 0.35 * kNoise);
        EXPECT_LT(set.floorPx, 0.55 * kNoise);
    }
}

const Point kMoved{0.3, -0.2};
const Point kCovered{0.0, 0.25};

INSTANTIATE_TEST_SUITE_P(
    Cases, PhotoSetTable,
    ::testing::Values(SetCase{"fiveAgree", 5, {}, true, 5, true, {}, {}, false},
                      SetCase{"twoAgree", 2, {}, true, 2, true, {}, {}, false},
                      SetCase{"oneOfFiveMoved", 5, {moved(2, kMoved)}, true, 4, true, {2}, {}, false},
                      SetCase{"oneOfThreeMoved", 3, {moved(0, kMoved)}, true, 2, true, {0}, {}, false},
                      SetCase{"twoOfFiveMovedAlike", 5, {moved(1, kMoved), moved(4, kMoved)}, true, 3, true, {1, 4}, {}, false},
                      SetCase{"twoOfFourMoved", 4, {moved(1, kMoved), moved(3, {-0.2, 0.3})}, true, 2, false, {1, 3}, {}, false},
                      SetCase{"oneOfTwoMoved", 2, {moved(1, kMoved)}, true, 0, false, {0, 1}, {}, false},
                      SetCase{"dotCoveredInOneOfThree", 3, {dotOff(1, 17, kCovered)}, true, 3, true, {}, {1}},
                      SetCase{"dotCoveredInOneOfTwo", 2, {dotOff(1, 17, kCovered)}, true, 2, false, {}, {0, 1}, true},
                      SetCase{"noGridInOneOfThree", 3, {noGrid(1)}, true, 2, true, {1}, {}, false},
                      SetCase{"noGridInOneOfTwo", 2, {noGrid(1)}, true, 1, false, {1}, {}, false},
                      // Without the dot check's noise the photos' own spread, which one moved photo
                      // of three does not sway.
                      SetCase{"smallGridOneOfThreeMoved", 3, {moved(2, kMoved)}, false, 2, true, {2}, {}, false}),
    [](const auto &info) { return std::string(info.param.name); });

// Three photos that happen to agree closely at a dot do not make it noiseless.
TEST(PhotoSet, ScatterHasAFloor)
{
    const PointGrid truth = lattice(8, 10);
    const SetCase c{"floor", 3, {}, true, 3, true, {}, {}, false};
    std::vector<PhotoDots> photos = photosOf(c, truth);
    for (PhotoDots &p : photos)
        p.grid->points[5] = truth.points[5];
    const PhotoSet set = combinePhotos(photos);
    EXPECT_EQ(set.scatterPx[5], 0.0);
    EXPECT_GT(set.floorPx, 0.3 * kNoise);
    EXPECT_DOUBLE_EQ(set.standardErrorPx[5], set.floorPx / std::sqrt(3.0));
}

// The uncertainty's noise per combined centre is never below the combined dots' own centre
// noise (what the dot check sees, a bias that repeats in every photo included); dots the scatter
// puts above it keep their own.
TEST(PhotoSet, CombinedNoiseIsAtLeastTheCombinedDotsCentreNoise)
{
    const PointGrid truth = lattice(8, 10);
    const SetCase c{"noise", 5, {}, true, 5, true, {}, {}, false};
    const PhotoSet set = combinePhotos(photosOf(c, truth));
    std::vector<double> sorted = set.standardErrorPx;
    std::sort(sorted.begin(), sorted.end());
    const double checked = sorted[sorted.size() / 4]; // a quarter of the dots below it
    const CombinedNoise noise = combinedCentreNoise(set, checked);
    EXPECT_EQ(noise.raised, sorted.size() / 4);
    for (std::size_t k = 0; k < set.standardErrorPx.size(); ++k)
        EXPECT_DOUBLE_EQ(noise.perDot[k], std::max(set.standardErrorPx[k], checked));
    EXPECT_DOUBLE_EQ(noise.scatterMedianPx, sorted[sorted.size() / 2]);
    EXPECT_EQ(combinedCentreNoise(set, 0.0).raised, 0u); // not measured: the scatter alone
}

} // namespace
} // namespace morvex
