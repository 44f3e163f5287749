// Ordering alone, on point sets: rows and columns come out right whatever the order of the
// dots, with stray blobs around and the lattice bent, and a gap is reported where it is.
#include "base/errors.h"
#include "detection/grid.h"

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

// A photo on its side shows the 12 x 8 grid as 8 x 12: refused as it stands, ordered with its
// rows and columns swapped where the grid may be turned.
TEST(OrderGrid, GridTurnedOnItsSideIsOrderedAcross)
{
    std::vector<Dot> dots = shuffledDots(90, 0.05, 0);
    try {
        orderGrid(dots, {8, 12});
        ADD_FAILURE() << "a turned grid was ordered as it stands";
    } catch (const ToolError &e) {
        EXPECT_STREQ(e.what(), "found 8 x 12 dots, expected 12 columns x 8 rows");
    }
    const GridResult result = orderGrid(dots, {8, 12}, {}, nullptr, true);
    EXPECT_TRUE(result.turned);
    ASSERT_EQ(result.grid.shape(), (GridShape{12, 8}));
    // Turned clockwise: the grid's first row runs down the photo's right column.
    for (int j = 0; j < 12; ++j)
        EXPECT_DOUBLE_EQ(result.grid.at(j, 7).y, lattice(0, j, 90, 0.05).y);
    EXPECT_FALSE(orderGrid(shuffledDots(0, 0.05, 0), {8, 12}, {}, nullptr, true).turned);
    dots.resize(dots.size() - 30); // too few either way: the message says which way it was read
    try {
        orderGrid(dots, {8, 12}, {}, nullptr, true);
        ADD_FAILURE() << "an incomplete grid was ordered";
    } catch (const ToolError &e) {
        EXPECT_NE(std::string(e.what()).find("(the grid turned by 90 deg, as the photo's proportions suggest)"), std::string::npos)
            << e.what();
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
        EXPECT_NE(std::string(e.what()).find("found 95 of 96 dots: row 3 has 11 of 12 dots: none at column 8 near"),
                  std::string::npos) << e.what();
    }
}

// A speck exactly on the lattice where a dot is missing is not a dot: the gap is reported.
TEST(OrderGrid, SpeckOnTheLatticeIsNotTakenForAMissingDot)
{
    std::vector<Dot> dots = shuffledDots(5, 0.0, 0);
    const Point gone = lattice(2, 7, 5, 0.0);
    for (Dot &d : dots)
        if (d.centre.x == gone.x && d.centre.y == gone.y)
            d.area = 8; // a sixth of the dots' area
    try {
        orderGrid(dots, {8, 12});
        FAIL() << "the speck was taken";
    } catch (const ToolError &e) {
        EXPECT_NE(std::string(e.what()).find("found 95 of 96 dots: row 3 has 11 of 12 dots: none at column 8 near"),
                  std::string::npos) << e.what();
    }
}

// Rows of blobs beyond the grid, in line with it: the grid is the block of its size whose dots
// are alike, not the one that takes in the blobs.
TEST(OrderGrid, BlockOfLikeDotsIsChosenAmongExtraRows)
{
    struct Extra {
        const char *name;
        Dot blob; // centre unused
        int rowsAbove, colsRight;
    };
    const Extra cases[] = {
        {"smaller, two rows above", {{}, 22, 2.6, 500, 100}, 2, 0},
        {"fainter, two rows above and a column right", {{}, 50, 4, 350, 45}, 2, 1},
    };
    for (const Extra &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Dot> dots = shuffledDots(8, 0.04, 0);
        for (int i = -c.rowsAbove; i < 8; ++i)
            for (int j = 0; j < 12 + c.colsRight; ++j)
                if (i < 0 || j >= 12) {
                    Dot blob = c.blob;
                    blob.centre = lattice(i, j, 8, 0.04);
                    dots.push_back(blob);
                }
        const GridResult result = orderGrid(dots, {8, 12});
        EXPECT_EQ(result.lattice, (GridShape{8 + c.rowsAbove, 12 + c.colsRight}));
        EXPECT_EQ(result.unused, static_cast<int>(dots.size()) - 96);
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 12; ++j)
                EXPECT_DOUBLE_EQ(result.grid.at(i, j).x, lattice(i, j, 8, 0.04).x);
    }
}

TEST(OrderGrid, TwoEquallyGoodBlocksAreRefused)
{
    std::vector<Dot> dots = shuffledDots(3, 0.0, 0); // 12 x 8, asked for 12 x 7
    try {
        orderGrid(dots, {7, 12});
        FAIL() << "no error";
    } catch (const ToolError &e) {
        EXPECT_EQ(std::string(e.what()), "found 12 x 8 dots, expected 12 columns x 7 rows: ambiguous, two blocks of that size "
                                         "fit equally well, at rows 1 to 7, columns 1 to 12 and at rows 2 to 8, columns 1 to 12");
    }
}

// Looking again: where the lattice predicts a dot, the search is asked for one there; what it
// finds joins the grid, and growing goes on from it across a row that detection missed whole.
TEST(OrderGrid, MissedRowIsFoundByLookingAgain)
{
    std::vector<Dot> all = shuffledDots(4, 0.05, 0), dots;
    std::vector<Dot> hidden; // row 3 and the dot at row 6, column 0
    for (const Dot &d : all) {
        // Near, not equal: a compiler may fold the constant place's sine at compile time.
        auto at = [&](int i, int j) { return length(d.centre - lattice(i, j, 4, 0.05)) < 1e-9; };
        bool hide = at(6, 0);
        for (int j = 0; j < 12; ++j)
            hide = hide || at(3, j);
        (hide ? hidden : dots).push_back(d);
    }
    int looks = 0;
    const LookAgain look = [&](Point predicted, const Dot &typical, double pitch) -> std::optional<FoundAgain> {
        ++looks;
        EXPECT_NEAR(typical.area, 50, 1e-9);
        EXPECT_TRUE(pitch > 22 && pitch < 34) << pitch; // 30 bent by up to 15 %
        for (const Dot &d : hidden)
            if (length(d.centre - predicted) < 0.3 * pitch)
                return FoundAgain{d, MissedBecause::BrightnessChange};
        return std::nullopt;
    };
    const GridResult result = orderGrid(dots, {8, 12}, look);
    EXPECT_EQ(result.recovered.size(), 13u);
    for (const RecoveredDot &r : result.recovered) {
        EXPECT_TRUE(r.row == 3 || (r.row == 6 && r.col == 0)) << r.row << ", " << r.col;
        EXPECT_EQ(result.dotIndex[static_cast<std::size_t>(r.row) * 12 + r.col], -1);
    }
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 12; ++j)
            EXPECT_DOUBLE_EQ(result.grid.at(i, j).y, lattice(i, j, 4, 0.05).y);
    EXPECT_LT(looks, 60); // the places next to the lattice, each once
    EXPECT_EQ(recoveredText(result.recovered).rfind("13 dots near a change of brightness (row 4 column 1, row 4 column 2,", 0), 0u)
        << recoveredText(result.recovered);
}

} // namespace
} // namespace morvex
