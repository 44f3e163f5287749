// A photo's orientation as a re-indexing of the grid, and the marker that tells it.
#include "base/orientation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace morvex {
namespace {

const GridShape kShapes[] = {{3, 3}, {4, 4}, {3, 5}, {5, 3}, {6, 4}, {9, 7}, {34, 60}};

// Each display dot's place as the photo shows it, found geometrically: the dots at (col, row)
// mirrored (x negated), turned clockwise on the screen (y down), then numbered by their rows and
// columns from the top left.
std::vector<GridPlace> placesSeen(Orientation o, GridShape shape)
{
    const double a = o.turn * kPi / 180.0;
    std::vector<Point> seen;
    std::set<long> xs, ys;
    for (int i = 0; i < shape.rows; ++i)
        for (int j = 0; j < shape.cols; ++j) {
            const double x = o.mirrored ? -j : j, y = i;
            const Point p{x * std::cos(a) - y * std::sin(a), x * std::sin(a) + y * std::cos(a)};
            seen.push_back(p);
            xs.insert(std::lround(p.x));
            ys.insert(std::lround(p.y));
        }
    std::vector<GridPlace> places;
    for (const Point &p : seen)
        places.push_back({static_cast<int>(std::distance(ys.begin(), ys.find(std::lround(p.y)))),
                          static_cast<int>(std::distance(xs.begin(), xs.find(std::lround(p.x))))});
    return places;
}

TEST(Orientation, ReindexingIsTheGridTurnedAndMirrored)
{
    for (const GridShape shape : kShapes)
        for (const Orientation o : allOrientations()) {
            const std::vector<GridPlace> expected = placesSeen(o, shape);
            const GridShape seen = seenShape(o, shape);
            std::set<GridPlace> distinct;
            for (int i = 0; i < shape.rows; ++i)
                for (int j = 0; j < shape.cols; ++j) {
                    const GridPlace p = seenPlace(o, shape, {i, j});
                    EXPECT_EQ(p, expected[static_cast<std::size_t>(i) * shape.cols + j])
                        << orientationText(o) << " " << shape.rows << "x" << shape.cols << " dot " << i << "," << j;
                    EXPECT_TRUE(p.row >= 0 && p.row < seen.rows && p.col >= 0 && p.col < seen.cols);
                    distinct.insert(p);
                }
            EXPECT_EQ(static_cast<int>(distinct.size()), shape.count());
        }
}

TEST(Orientation, Words)
{
    EXPECT_EQ(orientationText({0, false}), "upright");
    EXPECT_EQ(orientationText({90, false}), "turned 90 deg");
    EXPECT_EQ(orientationText({0, true}), "mirrored");
    EXPECT_EQ(orientationText({180, true}), "turned 180 deg and mirrored");
}

// The marker lies inside every grid, and no turn or mirroring maps it onto itself or onto
// another's image: the eight images are all different, so a photo's marker tells one of them.
TEST(Marker, TellsEveryOrientationApart)
{
    for (const GridShape shape : kShapes) {
        const std::vector<GridPlace> marker = markerPlaces(shape);
        EXPECT_EQ(marker.size(), 4u);
        for (const GridPlace &m : marker) {
            EXPECT_TRUE(m.row >= 0 && m.row < shape.rows && m.col >= 0 && m.col < shape.cols);
            EXPECT_TRUE(isMarkerPlace(shape, m));
        }
        std::set<std::pair<std::vector<int>, std::set<GridPlace>>> images;
        for (const Orientation o : allOrientations()) {
            std::set<GridPlace> image;
            for (const GridPlace &m : marker)
                image.insert(seenPlace(o, shape, m));
            const GridShape seen = seenShape(o, shape);
            images.insert({{seen.rows, seen.cols}, image});
        }
        EXPECT_EQ(images.size(), 8u) << shape.rows << "x" << shape.cols;
    }
    EXPECT_FALSE(isMarkerPlace({9, 7}, {0, 0}));
}

} // namespace
} // namespace morvex
