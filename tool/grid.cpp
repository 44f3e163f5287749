/*
 * Turns an unordered set of detected dots into a row-major grid by growing an integer lattice
 * outwards from a well-surrounded seed dot. orderGrid first proposes a few seeds, grows one
 * lattice from each until one is large enough, and keeps the largest. The bounding box of that
 * lattice's cells must then match the wanted shape and have no empty place, otherwise the findings
 * are put into words and thrown. Dots are passed around by their position in the input vector, so
 * the neighbour index, the lattice cells and the result must all share that numbering.
 */
#include "grid.h"

#include "errors.h"
#include "neighbours.h"
#include "text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>

namespace morvex {
namespace {

// Angle between v and the horizontal axis, folded into [0, 90] degrees.
double fromHorizontal(Point v) { return std::atan2(std::abs(v.y), std::abs(v.x)); }

// Lattice nodes placed so far: (row, column) -> dot, in lattice coordinates relative to the seed.
class Lattice {
public:
    // Keeps references only, so the dots and the index must outlive the lattice and stay unchanged
    // while it is in use.
    Lattice(const std::vector<Dot> &dots, const NeighbourIndex &index) : dots_(dots), index_(index), used_(dots.size(), 0) {}

    // Empty when no dot is placed at (i, j), which lets step() probe neighbours without checking
    // first.
    std::optional<Point> point(int i, int j) const
    {
        const auto it = cells_.find(key(i, j));
        if (it == cells_.end())
            return std::nullopt;
        return dots_[it->second].centre;
    }
    // The dot number at (i, j), or -1 for an empty node; dot numbers start at 0, so callers test
    // for >= 0.
    int dotAt(int i, int j) const
    {
        const auto it = cells_.find(key(i, j));
        return it == cells_.end() ? -1 : it->second;
    }
    std::size_t size() const { return cells_.size(); }
    const std::unordered_map<long long, int> &cells() const { return cells_; }
    static int rowOf(long long k) { return static_cast<int>(k >> 32) - kBias; }
    static int colOf(long long k) { return static_cast<int>(k & 0xffffffff) - kBias; }

    // Step from (i, j) to (i + di, j + dj): the row or column continued, else a neighbouring
    // row's or column's step, else the fallback.
    Point step(int i, int j, int di, int dj, Point fallback) const
    {
        // Node (i, j) must already be placed, since the optional is dereferenced unchecked.
        const Point p = *point(i, j);
        // The step that led into this node is the best local guess: with dots at x = 100 and 131
        // the next is expected at 162.
        if (auto back = point(i - di, j - dj))
            return p - *back;
        // No node behind, as at the seed or at the first node of a branch: the same step is
        // borrowed from the line on one side, then the other. Travelling along a row, (di, dj) =
        // (0, 1), these are rows i + 1 and i - 1.
        for (int s : {1, -1}) {
            const int si = i + s * dj, sj = j + s * di; // beside (i, j), across the direction of travel
            auto a = point(si, sj), b = point(si + di, sj + dj);
            if (a && b)
                return *b - *a;
        }
        return fallback;
    }

    Point predicted(int i, int j, int di, int dj, Point fallback) const
    {
        return *point(i, j) + step(i, j, di, dj, fallback);
    }

    // Grows from the seed over every neighbour found where the lattice predicts one.
    void grow(int seed, Point a, Point b)
    {
        // Breadth-first order matters: nodes near the seed are placed first, so predictions
        // further out rest on close, already measured steps rather than on the seed's own.
        place(seed, 0, 0);
        std::deque<std::pair<int, int>> queue{{0, 0}};
        const int dirs[4][2] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}};
        while (!queue.empty()) {
            const auto [i, j] = queue.front();
            queue.pop_front();
            const int here = dotAt(i, j);
            for (const auto &d : dirs) {
                const int ni = i + d[0], nj = j + d[1];
                if (dotAt(ni, nj) >= 0)
                    continue;
                // The seed's column or row step, signed for the direction; it serves until the
                // lattice has measured steps nearby.
                const Point fallback = d[0] == 0 ? static_cast<double>(d[1]) * a : static_cast<double>(d[0]) * b;
                const Point s = step(i, j, d[0], d[1], fallback);
                // The search radius follows the local step: a predicted step of 30 px accepts a
                // dot within 9 px of the expected position, so the radius shrinks and widens with
                // perspective.
                const int k = index_.nearestWithin(*point(i, j) + s, 0.3 * length(s));
                // A dot may fill one node only. Without the used_ test a bent lattice could fold
                // back and claim the same dot twice.
                if (k < 0 || used_[k])
                    continue;
                // A speck or a reflection that happens to sit on the lattice is not a dot.
                const double ratio = dots_[k].area / dots_[here].area;
                // Areas are compared with the dot grown from, not with the seed, so a gradual
                // change of size across the photo is followed. Next to a dot of area 100, areas
                // from 40 to 250 pass. A rejected dot stays free and may still be tried from
                // another node.
                if (ratio < 0.4 || ratio > 2.5)
                    continue;
                place(k, ni, nj);
                queue.emplace_back(ni, nj);
            }
        }
    }

private:
    // Added to both indices before packing so that negative ones become positive: column -1 is
    // stored as 1048575. A negative low half would otherwise spread its sign bits over the row
    // half of the key. rowOf and colOf subtract it again.
    static constexpr int kBias = 1 << 20;
    static long long key(int i, int j)
    {
        return (static_cast<long long>(i + kBias) << 32) | static_cast<long long>(j + kBias);
    }
    void place(int dot, int i, int j)
    {
        // Cell and used mark are set together; grow() relies on the two agreeing.
        cells_[key(i, j)] = dot;
        used_[dot] = 1;
    }

    const std::vector<Dot> &dots_;
    const NeighbourIndex &index_;
    std::unordered_map<long long, int> cells_;
    std::vector<char> used_;
};

// The two steps are measured from the dot's own neighbours and oriented by findSeeds: a points
// right, b points down.
struct Seed {
    int dot = -1;
    Point a, b; // steps to the next column and the next row
};

// Seeds: dots near the middle whose four lattice neighbours are all there.
std::vector<Seed> findSeeds(const std::vector<Dot> &dots, const NeighbourIndex &index, int wanted)
{
    // Medians of x and y, taken separately, stand for the middle, so a few stray blobs far outside
    // hardly move it. At least one dot is needed here; orderGrid has already refused fewer than
    // five.
    std::vector<double> xs, ys;
    for (const Dot &d : dots) {
        xs.push_back(d.centre.x);
        ys.push_back(d.centre.y);
    }
    std::nth_element(xs.begin(), xs.begin() + xs.size() / 2, xs.end());
    std::nth_element(ys.begin(), ys.begin() + ys.size() / 2, ys.end());
    const Point middle{xs[xs.size() / 2], ys[ys.size() / 2]};
    std::vector<int> order(dots.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<int>(i);
    std::sort(order.begin(), order.end(), [&](int p, int q) { return length(dots[p].centre - middle) < length(dots[q].centre - middle); });

    std::vector<Seed> seeds;
    // Only the 200 dots closest to the middle are tried, which bounds the work when the dots form
    // no grid.
    for (std::size_t n = 0; n < order.size() && n < 200 && static_cast<int>(seeds.size()) < wanted; ++n) {
        const int s = order[n];
        const Point p = dots[s].centre;
        const auto near = index.nearest(p, 8, s);
        if (near.size() < 4)
            continue;
        // The nearest neighbour fixes one lattice direction; the first further neighbour lying
        // clearly across it gives the other.
        const Point v1 = dots[near[0]].centre - p;
        std::optional<Point> v2;
        for (std::size_t k = 1; k < near.size() && !v2; ++k) {
            const Point v = dots[near[k]].centre - p;
            // Not along v1: between 50 and 130 degrees from it.
            if (std::abs(v1.x * v.y - v1.y * v.x) > 0.77 * length(v1) * length(v))
                v2 = v;
        }
        if (!v2)
            continue;
        // Both lines make the same comparison, so even on a tie a and b take different vectors.
        Point a = fromHorizontal(v1) <= fromHorizontal(*v2) ? v1 : *v2;
        Point b = fromHorizontal(v1) <= fromHorizontal(*v2) ? *v2 : v1;
        // Flipping the signs makes column numbers grow to the right and row numbers downwards,
        // which orderGrid needs to put the top left dot at (0, 0).
        if (a.x < 0)
            a = -1.0 * a;
        if (b.y < 0)
            b = -1.0 * b;
        // A quarter of the shorter step: with steps of 40 and 36 px each neighbour must lie within
        // 9 px.
        const double tolerance = 0.25 * std::min(length(a), length(b));
        bool complete = true;
        for (Point d : {a, b, -1.0 * a, -1.0 * b}) {
            const int k = index.nearestWithin(p + d, tolerance, s);
            if (k < 0 || dots[k].area < 0.4 * dots[s].area || dots[k].area > 2.5 * dots[s].area)
                complete = false;
        }
        if (complete)
            seeds.push_back({s, a, b});
    }
    return seeds;
}

[[noreturn]] void fail(const std::string &message) { throw ToolError(ExitCode::Detection, message); }

} // namespace

GridResult orderGrid(const std::vector<Dot> &dots, GridShape shape)
{
    const int rows = shape.rows, cols = shape.cols;
    const int expected = cols * rows;
    const std::string wanted = "expected --ncol=" + std::to_string(cols) + " x --nrow=" + std::to_string(rows) +
                               " = " + std::to_string(expected);
    // Five is the least a seed needs: the dot itself and its four neighbours.
    if (dots.size() < 5)
        fail("found " + std::to_string(dots.size()) + " dots, " + wanted);

    // Same order as dots, so a number returned by the index is also a dot number.
    std::vector<Point> centres;
    for (const Dot &d : dots)
        centres.push_back(d.centre);
    const NeighbourIndex index(centres);
    const auto seeds = findSeeds(dots, index, 3);
    if (seeds.empty())
        fail("found " + std::to_string(dots.size()) + " dots but no regular grid among them (" + wanted + ")");

    // The largest lattice from a few seeds: one seed may sit on a cluster of stray blobs.
    std::optional<Lattice> best;
    for (const Seed &seed : seeds) {
        Lattice lattice(dots, index);
        lattice.grow(seed.dot, seed.a, seed.b);
        // The lattice holds reference members and cannot be assigned, hence emplace. On equal size
        // the earlier seed wins, the one closer to the middle.
        if (!best || lattice.size() > best->size())
            best.emplace(std::move(lattice));
        if (static_cast<int>(best->size()) >= expected)
            break;
    }
    const Lattice &lattice = *best;

    // Cells count from the seed, so the extremes give the shape found and (top, left) becomes row
    // 0, column 0. The seed is always placed, so the loop runs at least once.
    int top = 1 << 30, bottom = -(1 << 30), left = 1 << 30, right = -(1 << 30);
    for (const auto &cell : lattice.cells()) {
        top = std::min(top, Lattice::rowOf(cell.first));
        bottom = std::max(bottom, Lattice::rowOf(cell.first));
        left = std::min(left, Lattice::colOf(cell.first));
        right = std::max(right, Lattice::colOf(cell.first));
    }
    const int foundRows = bottom - top + 1, foundCols = right - left + 1;
    const int found = static_cast<int>(lattice.size());

    // Empty places inside the found grid, with where the dot should have been.
    std::vector<std::string> holes;
    int holeCount = 0;
    for (int i = top; i <= bottom; ++i)
        for (int j = left; j <= right; ++j) {
            if (lattice.dotAt(i, j) >= 0)
                continue;
            // Every hole is counted, but only the first three are described, to keep the message
            // short.
            ++holeCount;
            if (holes.size() >= 3)
                continue;
            std::optional<Point> guess;
            for (const auto &d : {std::pair{0, -1}, std::pair{0, 1}, std::pair{-1, 0}, std::pair{1, 0}})
                if (!guess && lattice.dotAt(i + d.first, j + d.second) >= 0) {
                    const Point p = *lattice.point(i + d.first, j + d.second);
                    // Steps from the occupied neighbour back towards the hole. The zero fallback
                    // marks that no step is known there, and then no position is guessed.
                    const Point s = lattice.step(i + d.first, j + d.second, -d.first, -d.second, Point{});
                    if (length(s) > 0)
                        guess = p + s;
                }
            int inRow = 0;
            for (int jj = left; jj <= right; ++jj)
                inRow += lattice.dotAt(i, jj) >= 0;
            holes.push_back("row " + std::to_string(i - top) + " has " + std::to_string(inRow) + " of " +
                            std::to_string(foundCols) + " dots: none at column " + std::to_string(j - left) +
                            (guess ? " near " + pointText(*guess, 1) : std::string()));
        }

    // The shape is judged before the holes, because hole positions mean little to the user when
    // whole rows or columns are absent or extra.
    if (foundCols != cols || foundRows != rows) {
        std::string message = "found " + std::to_string(foundCols) + " x " + std::to_string(foundRows) + " dots, expected --ncol=" + std::to_string(cols) +
                              " x --nrow=" + std::to_string(rows);
        if (holeCount > 0)
            message += "; " + std::to_string(holeCount) + " of them missing, " + holes.front();
        // Fewer places than expected suggests a cropped grid: 10 x 8 = 80 against 12 x 8 = 96.
        if (foundCols * foundRows < expected)
            message += " (is the whole grid inside the photo?)";
        fail(message);
    }
    if (holeCount > 0) {
        std::string message = "found " + std::to_string(found) + " of " + std::to_string(expected) + " dots: ";
        for (std::size_t h = 0; h < holes.size(); ++h)
            message += (h ? "; " : "") + holes[h];
        if (holeCount > static_cast<int>(holes.size()))
            message += "; and " + std::to_string(holeCount - holes.size()) + " more";
        fail(message);
    }

    // Shape and completeness are established by now, so dotAt() cannot return -1 below.
    GridResult result;
    result.grid = PointGrid(rows, cols);
    result.dotIndex.resize(static_cast<std::size_t>(expected));
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            const int k = lattice.dotAt(top + i, left + j);
            result.grid.at(i, j) = dots[k].centre;
            result.dotIndex[static_cast<std::size_t>(i) * cols + j] = k;
        }
    // Each node holds a different dot, so the rest is a plain difference: 130 dots for a 12 x 10
    // grid leave 10.
    result.unused = static_cast<int>(dots.size()) - expected;
    return result;
}

} // namespace morvex
