#include "detection/grid.h"

#include "base/errors.h"
#include "base/text.h"
#include "detection/neighbours.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

namespace morvex {
namespace {

// A neighbour must lie within this part of the step from where the lattice predicts it: half
// would be ambiguous between two nodes; less leaves room for a bent lattice's error.
constexpr double kMatchTolerance = 0.3;
// Neighbouring dots differ in area by less than this factor: a speck or a reflection that
// happens to sit on the lattice is not a dot.
constexpr double kNeighbourSize = 2.5;
// Seeds: candidates tried nearest the middle first, lattices grown (one seed may sit on a
// cluster of stray blobs), neighbours examined for the two lattice directions.
constexpr std::size_t kSeedCandidates = 200;
constexpr int kSeedsTried = 3;
constexpr int kSeedNeighbours = 8;
// The second lattice direction lies between 50 and 130 degrees from the first: sin 50 deg.
constexpr double kMinSinBetween = 0.77;
// A seed's four neighbours lie within this part of the shorter step of where it predicts them.
constexpr double kSeedTolerance = 0.25;
// Missing places named in a message; the rest are counted.
constexpr std::size_t kHolesListed = 3;
// Recovered dots named in the log line, per cause.
constexpr std::size_t kRecoveredListed = 5;
// Choosing the block: the spread, in natural-log units, within which two neighbours' area,
// contrast and axes ratio count as agreeing, and the relative difference of collinear steps
// within which the lattice counts as regular.
constexpr double kSameArea = 0.35;
constexpr double kSameContrast = 0.35;
constexpr double kSameAspect = 0.2;
constexpr double kSameStep = 0.1;
// Two blocks whose costs differ by less than this many links per dot of the grid's shorter side
// fit equally well: the difference of one kind of dot against another is most of a link per dot.
constexpr double kAmbiguity = 0.3;

// A dot found again whose neighbours within this many places (about the first threshold's reach)
// sit on backgrounds differing by more than kBrightnessStep of its contrast lies near a change of
// brightness, even where its own background is flat.
constexpr int kBrightnessReach = 2;
constexpr double kBrightnessStep = 0.25;

// Angle between v and the horizontal axis, folded into [0, 90] degrees.
double fromHorizontal(Point v) { return std::atan2(std::abs(v.y), std::abs(v.x)); }

std::string expectedText(GridShape shape)
{
    return "expected " + std::to_string(shape.cols) + " columns x " + std::to_string(shape.rows) + " rows";
}

struct Extent {
    int top = std::numeric_limits<int>::max(), bottom = std::numeric_limits<int>::min();
    int left = std::numeric_limits<int>::max(), right = std::numeric_limits<int>::min();
    int rows() const { return bottom - top + 1; }
    int cols() const { return right - left + 1; }
};

// Lattice nodes placed so far: (row, column) -> dot, in lattice coordinates relative to the seed.
// Its dots are those passed in, then those found by looking again.
class Lattice {
public:
    Lattice(const std::vector<Dot> &dots, const NeighbourIndex &index)
        : dots_(dots), index_(index), used_(dots.size(), 0), original_(dots.size())
    {
    }

    const Dot &dot(int k) const { return dots_[k]; }
    bool isOriginal(int k) const { return k < original_; }
    std::optional<Point> point(int i, int j) const
    {
        const int k = dotAt(i, j);
        return k < 0 ? std::nullopt : std::optional<Point>(dots_[k].centre);
    }
    int dotAt(int i, int j) const
    {
        const auto it = cells_.find(key(i, j));
        return it == cells_.end() ? -1 : it->second;
    }
    std::size_t size() const { return cells_.size(); }

    Extent extent() const
    {
        Extent e;
        for (const auto &cell : cells_) {
            const int i = rowOf(cell.first), j = colOf(cell.first);
            e.top = std::min(e.top, i);
            e.bottom = std::max(e.bottom, i);
            e.left = std::min(e.left, j);
            e.right = std::max(e.right, j);
        }
        return e;
    }

    // Step from (i, j) to (i + di, j + dj): the row or column continued, else a neighbouring
    // row's or column's step, else the seed's step in that direction.
    Point step(int i, int j, int di, int dj) const
    {
        const Point p = *point(i, j);
        if (auto back = point(i - di, j - dj))
            return p - *back;
        for (int s : {1, -1}) {
            const int si = i + s * dj, sj = j + s * di; // beside (i, j), across the direction of travel
            auto a = point(si, sj), b = point(si + di, sj + dj);
            if (a && b)
                return *b - *a;
        }
        return di == 0 ? static_cast<double>(dj) * seedA_ : static_cast<double>(di) * seedB_;
    }

    void seed(int dot, Point a, Point b)
    {
        seedA_ = a;
        seedB_ = b;
        place(dot, 0, 0);
        grow({{0, 0}});
    }

    // Places a dot found by looking again and grows on from it.
    void addFound(const Dot &dot, int i, int j)
    {
        dots_.push_back(dot);
        used_.push_back(1);
        place(static_cast<int>(dots_.size()) - 1, i, j);
        grow({{i, j}});
    }

    // Grows from the given nodes over every neighbour found where the lattice predicts one.
    void grow(std::deque<std::pair<int, int>> queue)
    {
        const int dirs[4][2] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}};
        while (!queue.empty()) {
            const auto [i, j] = queue.front();
            queue.pop_front();
            const int here = dotAt(i, j);
            for (const auto &d : dirs) {
                const int ni = i + d[0], nj = j + d[1];
                if (dotAt(ni, nj) >= 0)
                    continue;
                const Point s = step(i, j, d[0], d[1]);
                const int k = index_.nearestWithin(*point(i, j) + s, kMatchTolerance * length(s));
                if (k < 0 || used_[k])
                    continue;
                const double ratio = dots_[k].area / dots_[here].area;
                if (ratio < 1.0 / kNeighbourSize || ratio > kNeighbourSize)
                    continue;
                place(k, ni, nj);
                queue.emplace_back(ni, nj);
            }
        }
    }

private:
    static constexpr int kBias = 1 << 20;
    static long long key(int i, int j)
    {
        return (static_cast<long long>(i + kBias) << 32) | static_cast<long long>(j + kBias);
    }
    static int rowOf(long long k) { return static_cast<int>(k >> 32) - kBias; }
    static int colOf(long long k) { return static_cast<int>(k & 0xffffffff) - kBias; }
    void place(int dot, int i, int j)
    {
        cells_[key(i, j)] = dot;
        used_[dot] = 1;
    }

    std::vector<Dot> dots_;
    const NeighbourIndex &index_;
    std::unordered_map<long long, int> cells_;
    std::vector<char> used_;
    int original_;
    Point seedA_, seedB_;
};

struct Seed {
    int dot = -1;
    Point a, b; // steps to the next column and the next row
};

// The two lattice directions at dot s, from its nearest neighbours: a nearer horizontal and
// pointing right, b pointing down.
std::optional<Seed> latticeDirections(const std::vector<Dot> &dots, const NeighbourIndex &index, int s)
{
    const Point p = dots[s].centre;
    const auto near = index.nearest(p, kSeedNeighbours, s);
    if (near.size() < 4)
        return std::nullopt;
    const Point v1 = dots[near[0]].centre - p;
    std::optional<Point> v2;
    for (std::size_t k = 1; k < near.size() && !v2; ++k) {
        const Point v = dots[near[k]].centre - p;
        if (std::abs(v1.x * v.y - v1.y * v.x) > kMinSinBetween * length(v1) * length(v))
            v2 = v;
    }
    if (!v2)
        return std::nullopt;
    const bool firstIsRow = fromHorizontal(v1) <= fromHorizontal(*v2);
    Seed seed{s, firstIsRow ? v1 : *v2, firstIsRow ? *v2 : v1};
    if (seed.a.x < 0)
        seed.a = -1.0 * seed.a;
    if (seed.b.y < 0)
        seed.b = -1.0 * seed.b;
    return seed;
}

// Seeds: dots near the middle whose four lattice neighbours are all there, of a like size.
std::vector<Seed> findSeeds(const std::vector<Dot> &dots, const NeighbourIndex &index, int wanted)
{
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
    for (std::size_t n = 0; n < order.size() && n < kSeedCandidates && static_cast<int>(seeds.size()) < wanted; ++n) {
        const int s = order[n];
        const auto seed = latticeDirections(dots, index, s);
        if (!seed)
            continue;
        const double tolerance = kSeedTolerance * std::min(length(seed->a), length(seed->b));
        bool complete = true;
        for (Point d : {seed->a, seed->b, -1.0 * seed->a, -1.0 * seed->b}) {
            const int k = index.nearestWithin(dots[s].centre + d, tolerance, s);
            if (k < 0 || dots[k].area < dots[s].area / kNeighbourSize || dots[k].area > kNeighbourSize * dots[s].area)
                complete = false;
        }
        if (complete)
            seeds.push_back(*seed);
    }
    return seeds;
}

// The largest lattice grown from a few seeds.
Lattice growLattice(const std::vector<Dot> &dots, const NeighbourIndex &index, const std::vector<Seed> &seeds, int expected)
{
    std::optional<Lattice> best;
    for (const Seed &seed : seeds) {
        Lattice lattice(dots, index);
        lattice.seed(seed.dot, seed.a, seed.b);
        if (!best || lattice.size() > best->size())
            best.emplace(std::move(lattice));
        if (static_cast<int>(best->size()) >= expected)
            break;
    }
    return std::move(*best);
}

double upperMedian(std::vector<double> values)
{
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// The median of the dots around (i, j): what a dot there should look like.
Dot typicalAround(const Lattice &lattice, int i, int j)
{
    std::vector<double> area, radius, peak, aspect, background, mass;
    for (int di = -1; di <= 1; ++di)
        for (int dj = -1; dj <= 1; ++dj) {
            const int k = lattice.dotAt(i + di, j + dj);
            if (k < 0)
                continue;
            const Dot &d = lattice.dot(k);
            area.push_back(d.area);
            radius.push_back(d.radius);
            peak.push_back(d.peak);
            aspect.push_back(d.aspect);
            background.push_back(d.background);
            mass.push_back(d.mass);
        }
    Dot typical;
    typical.area = upperMedian(area);
    typical.radius = upperMedian(radius);
    typical.peak = upperMedian(peak);
    typical.aspect = upperMedian(aspect);
    typical.background = upperMedian(background);
    typical.mass = upperMedian(mass);
    return typical;
}

// The spread of the background levels of the dots around (i, j), `own` included.
double backgroundSpread(const Lattice &lattice, int i, int j, double own)
{
    double lo = own, hi = own;
    for (int di = -kBrightnessReach; di <= kBrightnessReach; ++di)
        for (int dj = -kBrightnessReach; dj <= kBrightnessReach; ++dj) {
            const int k = lattice.dotAt(i + di, j + dj);
            if (k >= 0) {
                lo = std::min(lo, lattice.dot(k).background);
                hi = std::max(hi, lattice.dot(k).background);
            }
        }
    return hi - lo;
}

struct Found {
    int row, col; // lattice coordinates
    MissedBecause cause;
};

// Looks again at every empty place next to the lattice, within its extent or, along a side
// shorter than the grid, as far as the grid could reach; grows on from every dot found.
std::vector<Found> recoverMissing(Lattice &lattice, GridShape shape, const LookAgain &lookAgain)
{
    std::vector<Found> found;
    std::set<std::pair<int, int>> tried;
    const int dirs[4][2] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}};
    for (bool grew = true; grew;) {
        grew = false;
        const Extent e = lattice.extent();
        const int rowLo = e.rows() >= shape.rows ? e.top : e.bottom - shape.rows + 1;
        const int rowHi = e.rows() >= shape.rows ? e.bottom : e.top + shape.rows - 1;
        const int colLo = e.cols() >= shape.cols ? e.left : e.right - shape.cols + 1;
        const int colHi = e.cols() >= shape.cols ? e.right : e.left + shape.cols - 1;
        for (int i = rowLo; i <= rowHi; ++i)
            for (int j = colLo; j <= colHi; ++j) {
                if (lattice.dotAt(i, j) >= 0 || tried.count({i, j}))
                    continue;
                // The prediction of every placed neighbour, averaged.
                Point sum;
                double pitch = 0.0;
                int from = 0;
                for (const auto &d : dirs) {
                    const int ni = i - d[0], nj = j - d[1];
                    if (lattice.dotAt(ni, nj) < 0)
                        continue;
                    const Point s = lattice.step(ni, nj, d[0], d[1]);
                    sum = sum + (*lattice.point(ni, nj) + s);
                    pitch += length(s);
                    ++from;
                }
                if (from == 0)
                    continue;
                tried.insert({i, j});
                const Point predicted = (1.0 / from) * sum;
                const auto again = lookAgain(predicted, typicalAround(lattice, i, j), pitch / from);
                if (!again)
                    continue;
                MissedBecause cause = again->cause;
                if (cause != MissedBecause::BrightnessChange && backgroundSpread(lattice, i, j, again->dot.background) >
                                                                  kBrightnessStep * again->dot.peak)
                    cause = MissedBecause::BrightnessChange;
                lattice.addFound(again->dot, i, j);
                found.push_back({i, j, cause});
                grew = true;
            }
    }
    return found;
}

// How far two neighbouring dots look like the same kind of dot on the same regular lattice:
// 1 alike, towards 0 unlike. (i, j) and (i + di, j + dj) both hold dots.
double alike(const Lattice &lattice, int i, int j, int di, int dj)
{
    const Dot &a = lattice.dot(lattice.dotAt(i, j));
    const Dot &b = lattice.dot(lattice.dotAt(i + di, j + dj));
    auto logRatio = [](double p, double q) { return std::log(std::max(p, 1e-9) / std::max(q, 1e-9)); };
    const double da = logRatio(a.area, b.area) / kSameArea;
    const double dc = logRatio(a.peak, b.peak) / kSameContrast;
    const double ds = logRatio(std::max(1.0, a.aspect), std::max(1.0, b.aspect)) / kSameAspect;
    // Regularity: the step against the collinear steps before and after it, the closer one.
    const Point step = b.centre - a.centre;
    double irregular = std::numeric_limits<double>::max();
    if (auto before = lattice.point(i - di, j - dj))
        irregular = std::min(irregular, length(step - (a.centre - *before)) / length(step));
    if (auto after = lattice.point(i + 2 * di, j + 2 * dj))
        irregular = std::min(irregular, length(step - (*after - b.centre)) / length(step));
    const double dg = irregular == std::numeric_limits<double>::max() ? 0.0 : irregular / kSameStep;
    return std::exp(-0.5 * (da * da + dc * dc + ds * ds + dg * dg));
}

struct Block {
    int top = 0, left = 0;
    double cost = 0.0;
};

bool isComplete(const Lattice &lattice, int top, int left, GridShape shape)
{
    for (int i = top; i < top + shape.rows; ++i)
        for (int j = left; j < left + shape.cols; ++j)
            if (lattice.dotAt(i, j) < 0)
                return false;
    return true;
}

// Cost of the complete block with top-left node (top, left): links inside it between unlike
// dots, plus links from it to like dots outside it (the grid would go on there).
double blockCost(const Lattice &lattice, int top, int left, GridShape shape)
{
    double cost = 0.0;
    auto inside = [&](int i, int j) { return i >= top && i < top + shape.rows && j >= left && j < left + shape.cols; };
    for (int i = top; i < top + shape.rows; ++i)
        for (int j = left; j < left + shape.cols; ++j)
            for (const auto &d : {std::pair{0, 1}, std::pair{1, 0}, std::pair{0, -1}, std::pair{-1, 0}}) {
                const int ni = i + d.first, nj = j + d.second;
                if (lattice.dotAt(ni, nj) < 0)
                    continue;
                if (!inside(ni, nj))
                    cost += alike(lattice, i, j, d.first, d.second);
                else if (d.first + d.second > 0) // each inside link once
                    cost += 1.0 - alike(lattice, i, j, d.first, d.second);
            }
    return cost;
}

std::string blockText(const Block &b, GridShape shape, const Extent &e)
{
    return "rows " + std::to_string(b.top - e.top + 1) + " to " + std::to_string(b.top - e.top + shape.rows) + ", columns " +
           std::to_string(b.left - e.left + 1) + " to " + std::to_string(b.left - e.left + shape.cols);
}

// The complete block of the grid's size that fits best; empty when none is complete. Throws
// when two fit equally well.
std::optional<Block> chooseBlock(const Lattice &lattice, const Extent &e, GridShape shape)
{
    std::vector<Block> complete;
    for (int top = e.top; top + shape.rows - 1 <= e.bottom; ++top)
        for (int left = e.left; left + shape.cols - 1 <= e.right; ++left)
            if (isComplete(lattice, top, left, shape))
                complete.push_back({top, left, 0.0});
    if (complete.size() <= 1)
        return complete.empty() ? std::nullopt : std::optional<Block>(complete[0]);
    for (Block &b : complete)
        b.cost = blockCost(lattice, b.top, b.left, shape);
    std::sort(complete.begin(), complete.end(), [](const Block &a, const Block &b) { return a.cost < b.cost; });
    if (complete[1].cost - complete[0].cost < kAmbiguity * std::min(shape.rows, shape.cols)) {
        Block a = complete[0], b = complete[1];
        if (std::pair(b.top, b.left) < std::pair(a.top, a.left))
            std::swap(a, b);
        failDetection("found " + std::to_string(e.cols()) + " x " + std::to_string(e.rows()) + " dots, " + expectedText(shape) +
                      ": ambiguous, two blocks of that size fit equally well, at " + blockText(a, shape, e) + " and at " +
                      blockText(b, shape, e));
    }
    return complete[0];
}

// Empty places inside the extent, each with where its dot should have been, for messages.
struct Holes {
    int count = 0;
    std::vector<std::string> listed;
    std::vector<PlacedDot> places; // the listed holes that have a neighbour to place them by
};

Holes describeHoles(const Lattice &lattice, const Extent &e)
{
    Holes holes;
    for (int i = e.top; i <= e.bottom; ++i)
        for (int j = e.left; j <= e.right; ++j) {
            if (lattice.dotAt(i, j) >= 0)
                continue;
            ++holes.count;
            if (holes.listed.size() >= kHolesListed)
                continue;
            std::optional<Point> guess;
            for (const auto &d : {std::pair{0, -1}, std::pair{0, 1}, std::pair{-1, 0}, std::pair{1, 0}})
                if (!guess && lattice.dotAt(i + d.first, j + d.second) >= 0)
                    guess = *lattice.point(i + d.first, j + d.second) +
                            lattice.step(i + d.first, j + d.second, -d.first, -d.second);
            int inRow = 0;
            for (int jj = e.left; jj <= e.right; ++jj)
                inRow += lattice.dotAt(i, jj) >= 0;
            holes.listed.push_back("row " + std::to_string(i - e.top + 1) + " has " + std::to_string(inRow) + " of " +
                                   std::to_string(e.cols()) + " dots: none at column " + std::to_string(j - e.left + 1) +
                                   (guess ? " near " + pointText(*guess, 1) : std::string()));
            if (guess)
                holes.places.push_back({i - e.top, j - e.left, *guess, false, {}});
        }
    return holes;
}

// Explains why the lattice holds no complete block of the grid's size.
[[noreturn]] void failNoBlock(const Lattice &lattice, const Extent &e, GridShape shape)
{
    const Holes holes = describeHoles(lattice, e);
    if (e.cols() != shape.cols || e.rows() != shape.rows) {
        std::string message = "found " + std::to_string(e.cols()) + " x " + std::to_string(e.rows()) + " dots, " + expectedText(shape);
        if (holes.count > 0)
            message += "; " + std::to_string(holes.count) + " of them missing, " + holes.listed.front();
        if (e.cols() * e.rows() < shape.count())
            message += " (is the whole grid inside the image?)"; // the standard image's or the photo's
        failDetection(message);
    }
    std::string message = "found " + std::to_string(lattice.size()) + " of " + std::to_string(shape.count()) + " dots: ";
    for (std::size_t h = 0; h < holes.listed.size(); ++h)
        message += (h ? "; " : "") + holes.listed[h];
    if (holes.count > static_cast<int>(holes.listed.size()))
        message += "; and " + std::to_string(holes.count - holes.listed.size()) + " more";
    failDetection(message);
}

GridResult assemble(const Lattice &lattice, const Block &block, GridShape shape, const std::vector<Found> &found,
                    const Extent &e, int dotCount)
{
    GridResult result;
    result.grid = PointGrid(shape);
    result.dotIndex.resize(static_cast<std::size_t>(shape.count()));
    result.lattice = {e.rows(), e.cols()};
    int original = 0;
    for (int i = 0; i < shape.rows; ++i)
        for (int j = 0; j < shape.cols; ++j) {
            const int k = lattice.dotAt(block.top + i, block.left + j);
            result.grid.at(i, j) = lattice.dot(k).centre;
            result.dots.push_back(lattice.dot(k));
            result.dotIndex[static_cast<std::size_t>(i) * shape.cols + j] = lattice.isOriginal(k) ? k : -1;
            original += lattice.isOriginal(k);
        }
    for (const Found &f : found) {
        const int i = f.row - block.top, j = f.col - block.left;
        if (i >= 0 && i < shape.rows && j >= 0 && j < shape.cols)
            result.recovered.push_back({i, j, result.grid.at(i, j), f.cause});
    }
    result.unused = dotCount - original;
    return result;
}

LatticeSketch sketchOf(const Lattice &lattice, const Extent &e)
{
    LatticeSketch sketch;
    if (lattice.size() == 0)
        return sketch;
    sketch.extent = {e.rows(), e.cols()};
    for (int i = e.top; i <= e.bottom; ++i)
        for (int j = e.left; j <= e.right; ++j)
            if (const int k = lattice.dotAt(i, j); k >= 0)
                sketch.placed.push_back({i - e.top, j - e.left, lattice.dot(k).centre, !lattice.isOriginal(k), lattice.dot(k)});
    sketch.missing = describeHoles(lattice, e).places;
    return sketch;
}

} // namespace

GridResult orderGrid(const std::vector<Dot> &dots, GridShape shape, const LookAgain &lookAgain, LatticeSketch *sketch,
                     bool mayBeTurned)
{
    if (dots.size() < 5)
        failDetection("found " + std::to_string(dots.size()) + " dots, " + expectedText(shape) + " = " + std::to_string(shape.count()));

    std::vector<Point> centres;
    for (const Dot &d : dots)
        centres.push_back(d.centre);
    const NeighbourIndex index(centres);
    const auto seeds = findSeeds(dots, index, kSeedsTried);
    if (seeds.empty())
        failDetection("found " + std::to_string(dots.size()) + " dots but no regular grid among them (" + expectedText(shape) + ")");

    Lattice lattice = growLattice(dots, index, seeds, shape.count());
    // The grid of `wanted` in the lattice, or a throw saying why not.
    auto grid = [&](GridShape wanted) {
        std::vector<Found> found;
        if (lookAgain)
            found = recoverMissing(lattice, wanted, lookAgain);
        const Extent e = lattice.extent();
        if (sketch)
            *sketch = sketchOf(lattice, e);
        std::optional<Block> block;
        if (e.rows() >= wanted.rows && e.cols() >= wanted.cols)
            block = chooseBlock(lattice, e, wanted);
        if (!block)
            failNoBlock(lattice, e, wanted);
        GridResult result = assemble(lattice, *block, wanted, found, e, static_cast<int>(dots.size()));
        result.turned = wanted != shape;
        return result;
    };
    if (!mayBeTurned || shape.rows == shape.cols)
        return grid(shape);
    // A grid turned by 90 degrees has its rows across the photo: the lattice holds it with rows
    // and columns swapped. The way the lattice fits is tried first, the other when it fails
    // (looking again adds only dots that are there, so the second try starts from more).
    const GridShape across{shape.cols, shape.rows};
    const Extent e = lattice.extent();
    const bool acrossFirst = e.rows() >= across.rows && e.cols() >= across.cols && !(e.rows() >= shape.rows && e.cols() >= shape.cols);
    try {
        return grid(acrossFirst ? across : shape);
    } catch (const ToolError &first) {
        try {
            return grid(acrossFirst ? shape : across);
        } catch (const ToolError &) {
            if (!acrossFirst)
                throw first;
            failDetection(std::string(first.what()) + " (the grid turned by 90 deg, as the photo's proportions suggest)");
        }
    }
}

std::string recoveredText(const std::vector<RecoveredDot> &recovered)
{
    if (recovered.empty())
        return {};
    const MissedBecause causes[] = {MissedBecause::BrightnessChange, MissedBecause::LowContrast, MissedBecause::Threshold};
    std::string text;
    for (MissedBecause cause : causes) {
        std::string places;
        int count = 0;
        for (const RecoveredDot &r : recovered)
            if (r.cause == cause) {
                if (count < static_cast<int>(kRecoveredListed))
                    places += (count ? ", row " : "row ") + std::to_string(r.row + 1) + " column " + std::to_string(r.col + 1);
                ++count;
            }
        if (count > static_cast<int>(kRecoveredListed))
            places += " and " + std::to_string(count - static_cast<int>(kRecoveredListed)) + " more";
        if (count == 0)
            continue;
        const bool one = count == 1;
        const std::string why = cause == MissedBecause::BrightnessChange ? "near a change of brightness"
                                : cause == MissedBecause::LowContrast    ? (one ? "fainter than its neighbours" : "fainter than their neighbours")
                                                                         : "the first threshold missed";
        text += (text.empty() ? "" : "; ") + std::to_string(count) + (one ? " dot " : " dots ") + why + " (" + places + ")";
    }
    return text;
}

} // namespace morvex
