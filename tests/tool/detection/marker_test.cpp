// The orientation marker: read from the larger dots of an ordered grid, on made-up grids and on
// rendered photos turned and mirrored every way; the grid re-indexed into the display's order.
#include "base/errors.h"
#include "detection/detect.h"
#include "detection/grid.h"
#include "detection/marker.h"
#include "scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace morvex {
namespace {

using test::Scene;

double distance(Point a, Point b) { return length(a - b); }

// ---- the larger dots, on made-up grids ---------------------------------------------------------

// A grid of `seen` places of like dots, mass 1000 and peak 100, with the given places larger:
// mass and size both 1.69 times.
GridResult madeUpGrid(GridShape seen, const std::vector<GridPlace> &larger, double massFactor = 1.69,
                      double sizeFactor = 1.69, double growthPerRow = 0.0)
{
    GridResult grid;
    grid.grid = PointGrid(seen);
    for (int i = 0; i < seen.rows; ++i)
        for (int j = 0; j < seen.cols; ++j) {
            Dot d;
            d.centre = {10.0 * j, 10.0 * i};
            d.mass = 1000.0 * (1.0 + 0.01 * ((i * 7 + j * 3) % 5)); // a few per cent apart, as lens and light make them
            d.peak = 100.0;
            d.mass *= std::pow(1.0 + growthPerRow, i); // larger down the grid, as a lens or keystone makes them
            d.peak *= std::pow(1.0 + growthPerRow, i / 2.0);
            for (const GridPlace &p : larger)
                if (p == GridPlace{i, j}) {
                    d.mass *= massFactor;
                    d.peak *= massFactor / sizeFactor;
                }
            grid.grid.at(i, j) = d.centre;
            grid.dots.push_back(d);
            grid.dotIndex.push_back(static_cast<int>(grid.dots.size()) - 1);
        }
    return grid;
}

std::vector<GridPlace> markerAsSeen(Orientation o, GridShape display)
{
    std::vector<GridPlace> places;
    for (const GridPlace &m : markerPlaces(display))
        places.push_back(seenPlace(o, display, m));
    return places;
}

TEST(ReadMarker, TellsEachOrientation)
{
    for (const GridShape display : {GridShape{3, 3}, GridShape{5, 7}, GridShape{6, 6}, GridShape{4, 9}})
        for (const Orientation o : allOrientations()) {
            const MarkerReading r = readMarker(madeUpGrid(seenShape(o, display), markerAsSeen(o, display)), display);
            EXPECT_EQ(r.state, MarkerState::Found) << orientationText(o);
            EXPECT_EQ(r.orientation, o) << orientationText(o) << " read as " << orientationText(r.orientation);
            EXPECT_EQ(r.larger.size(), 4u);
        }
}

TEST(ReadMarker, NoneOnAPlainGridAndPartialOnPartOfIt)
{
    const GridShape display{7, 9};
    EXPECT_EQ(readMarker(madeUpGrid(display, {}), display).state, MarkerState::None);
    std::vector<GridPlace> three = markerPlaces(display);
    three.pop_back();
    const MarkerReading part = readMarker(madeUpGrid(display, three), display);
    EXPECT_EQ(part.state, MarkerState::Partial);
    EXPECT_EQ(largerDotsText(part), "3 larger dots, at (30.0, 20.0), (30.0, 30.0), (40.0, 30.0)");
    // Four larger dots, not in the marker's arrangement: the marker of another grid size.
    EXPECT_EQ(readMarker(madeUpGrid(display, markerPlaces({9, 7})), display).state, MarkerState::Partial);
    // The marker turned by 90 degrees cannot be read in a grid that is not turned.
    EXPECT_EQ(readMarker(madeUpGrid(display, markerAsSeen({90, false}, {9, 7})), display).state, MarkerState::Partial);
}

// A dot lit among shadowed neighbours has more mass, not more size; one clipped by glare looks
// wider but has less mass. Neither is taken for the marker.
TEST(ReadMarker, LightAndGlareAreNotSize)
{
    const GridShape display{7, 9};
    EXPECT_EQ(readMarker(madeUpGrid(display, {{2, 2}}, 2.5, 1.0), display).state, MarkerState::None);
    EXPECT_EQ(readMarker(madeUpGrid(display, {{2, 2}}, 0.9, 1.5), display).state, MarkerState::None);
}

// Dots growing by 40 % a row (mass and size), as a strong lens and keystone make them near a
// grid's edge: the marker is read where it is, and no other dot counts as larger.
TEST(ReadMarker, DotsGrowingAcrossTheGridAreNotTheMarker)
{
    for (const GridShape display : {GridShape{5, 5}, GridShape{9, 16}, GridShape{34, 60}}) {
        EXPECT_EQ(readMarker(madeUpGrid(display, {}, 1.69, 1.69, 0.4), display).state, MarkerState::None);
        const MarkerReading r = readMarker(madeUpGrid(display, markerPlaces(display), 1.69, 1.69, 0.4), display);
        EXPECT_EQ(r.state, MarkerState::Found) << largerDotsText(r);
    }
}

TEST(Reindexed, PutsEveryDotAtItsDisplayPlace)
{
    const GridShape display{3, 5};
    for (const Orientation o : allOrientations()) {
        GridResult seen = madeUpGrid(seenShape(o, display), {});
        seen.recovered.push_back({0, 0, seen.grid.at(0, 0), MissedBecause::Threshold});
        const GridResult r = reindexed(seen, o, display);
        ASSERT_EQ(r.grid.shape(), display);
        for (int i = 0; i < display.rows; ++i)
            for (int j = 0; j < display.cols; ++j) {
                const GridPlace p = seenPlace(o, display, {i, j});
                EXPECT_EQ(distance(r.grid.at(i, j), seen.grid.at(p.row, p.col)), 0.0);
                EXPECT_EQ(r.dotIndex[i * display.cols + j], seen.dotIndex[p.row * seen.grid.cols + p.col]);
            }
        ASSERT_EQ(r.recovered.size(), 1u);
        EXPECT_EQ(seenPlace(o, display, {r.recovered[0].row, r.recovered[0].col}), (GridPlace{0, 0}));
    }
}

// ---- rendered photos -----------------------------------------------------------------------------

struct TurnCase {
    double degrees;  // the camera's turn, clockwise
    bool mirrored;
    Orientation expected;
};

void PrintTo(const TurnCase &c, std::ostream *os) { *os << c.degrees << (c.mirrored ? " mirrored" : ""); }

class MarkerPhoto : public ::testing::TestWithParam<TurnCase> {};

// The small scene with the marker, in a square photo that holds it turned any way: found and
// read, and the grid re-indexed into the display's order lands on the truth, the marker's dots as
// close as the others.
TEST_P(MarkerPhoto, TellsTheTurnAndTheMirroring)
{
    Scene scene = test::smallScene();
    scene.pattern.marker = true;
    scene.camera.photoWidth = scene.photo.width = 420;
    scene.camera.photoHeight = scene.photo.height = 420;
    scene.camera.magnification = 0.52;
    scene.camera.rotationDegrees = GetParam().degrees;
    scene.camera.mirrored = GetParam().mirrored;
    scene.photo.vignetteCorner = 0.6;
    const GrayImage photo = test::render(scene);
    const GridShape display{scene.pattern.rows, scene.pattern.cols};
    DetectOptions options;
    options.expectedDots = display.count();
    const DetectResult found = detectDots(photo, options);
    const GridResult seen = orderGrid(found.dots, display, DotFinder(photo, found), nullptr, true);
    const MarkerReading reading = readMarker(seen, display);
    ASSERT_EQ(reading.state, MarkerState::Found) << largerDotsText(reading);
    EXPECT_EQ(reading.orientation, GetParam().expected) << orientationText(reading.orientation);
    GridResult marked = seen;
    recentreAroundMarker(photo, found.darkDots, reading, marked);
    const GridResult grid = reindexed(marked, reading.orientation, display);
    const PointGrid truth = test::truth(scene);
    double markerWorst = 0.0, otherWorst = 0.0, sum = 0.0;
    for (int i = 0; i < display.rows; ++i)
        for (int j = 0; j < display.cols; ++j) {
            const double e = distance(grid.grid.at(i, j), truth.at(i, j));
            sum += e * e;
            double &worst = isMarkerPlace(display, {i, j}) ? markerWorst : otherWorst;
            worst = std::max(worst, e);
        }
    EXPECT_LT(std::sqrt(sum / display.count()), 0.02);
    EXPECT_LT(otherWorst, 0.05);
    EXPECT_LT(markerWorst, 0.05);
}

const TurnCase kTurnCases[] = {
    {0, false, {0, false}},     {90, false, {90, false}},   {180, false, {180, false}}, {270, false, {270, false}},
    {0, true, {0, true}},       {90, true, {90, true}},     {180, true, {180, true}},   {270, true, {270, true}},
    {12, false, {0, false}},    {-100, true, {270, true}},  {44, false, {0, false}},    {-139, false, {180, false}},
    {200, true, {180, true}},
};

INSTANTIATE_TEST_SUITE_P(Turns, MarkerPhoto, ::testing::ValuesIn(kTurnCases));

} // namespace
} // namespace morvex
