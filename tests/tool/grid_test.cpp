// Ordering alone, on point sets: rows and columns come out right whatever the order of the
// dots, with stray blobs around and the lattice bent, and a gap is reported where it is.
#include "errors.h"
#include "grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace morvex {
namespace {

// Dot (i, j) of a 12 x 8 grid, rotated, with barrel bending and keystone.
Point lattice(int i, int j, double degrees, double bend)
{
    const double a = degrees * kPi / 180;
    const double u = (j - 5.5) * 30, v = (i - 3.5) * 30;
    const double r2 = (u * u + v * v) / (200.0 * 200.0);
    const double k = (1 - bend * r2) / (1 + 0.0005 * u);
    return {500 + k * (std::cos(a) * u - std::sin(a) * v), 400 + k * (std::sin(a) * u + std::cos(a) * v)};
}

std::vector<Dot> shuffledDots(double degrees, double bend, int strays)
{
    std::vector<Dot> dots;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 12; ++j)
            dots.push_back({lattice(i, j, degrees, bend), 50, 4, 1000, 100});
    std::mt19937 random(11);
    std::uniform_real_distribution<double> x(0, 1000), y(0, 800);
    for (int s = 0; s < strays; ++s)
        dots.push_back({{x(random), y(random)}, 50, 4, 1000, 100}); // may land anywhere, also off the lattice
    std::shuffle(dots.begin(), dots.end(), random);
    return dots;
}

TEST(OrderGrid, RowsAndColumnsWhateverTheRotationAndBending)
{
    for (double degrees : {0.0, 29.0, -29.0})
        for (double bend : {0.0, 0.08, -0.08}) {
            SCOPED_TRACE("rotation " + std::to_string(degrees) + ", bend " + std::to_string(bend));
            const GridResult result = orderGrid(shuffledDots(degrees, bend, 0), {8, 12});
            for (int i = 0; i < 8; ++i)
                for (int j = 0; j < 12; ++j) {
                    EXPECT_DOUBLE_EQ(result.grid.at(i, j).x, lattice(i, j, degrees, bend).x);
                    EXPECT_DOUBLE_EQ(result.grid.at(i, j).y, lattice(i, j, degrees, bend).y);
                }
        }
}

TEST(OrderGrid, StrayBlobsOffTheLatticeAreLeftOut)
{
    // Strays of the dots' size well away from the grid only.
    std::vector<Dot> dots = shuffledDots(10, 0.05, 0);
    dots.push_back({{30, 30}, 50, 4, 1000, 100});
    dots.push_back({{970, 40}, 50, 4, 1000, 100});
    dots.push_back({{lattice(3, 4, 10, 0.05).x + 11, lattice(3, 4, 10, 0.05).y - 9}, 50, 4, 1000, 100});
    const GridResult result = orderGrid(dots, {8, 12});
    EXPECT_EQ(result.unused, 3);
    EXPECT_DOUBLE_EQ(result.grid.at(3, 4).x, lattice(3, 4, 10, 0.05).x);
}

TEST(OrderGrid, GapIsReportedWithItsRowAndPlace)
{
    std::vector<Dot> dots = shuffledDots(5, 0.0, 0);
    const Point gone = lattice(2, 7, 5, 0.0);
    dots.erase(std::find_if(dots.begin(), dots.end(), [&](const Dot &d) { return d.centre.x == gone.x && d.centre.y == gone.y; }));
    try {
        orderGrid(dots, {8, 12});
        FAIL() << "no error";
    } catch (const ToolError &e) {
        EXPECT_EQ(e.code(), ExitCode::Detection);
        EXPECT_NE(std::string(e.what()).find("found 95 of 96 dots: row 2 has 11 of 12 dots: none at column 7 near"),
                  std::string::npos) << e.what();
    }
}

} // namespace
} // namespace morvex
