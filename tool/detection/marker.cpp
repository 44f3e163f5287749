#include "detection/marker.h"

#include "base/errors.h"
#include "base/text.h"
#include "detection/centroid.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace morvex {
namespace {

// Neighbours within this many places along either axis are a dot's reference.
constexpr int kReach = 2;
// The larger dots' centres named in a message.
constexpr std::size_t kListed = 6;
// The fewest dots around that pin the plane of their sizes down: one more than its coefficients.
constexpr int kPlaneMinDots = 4;
// Dots this far above the plane (natural log) are left out of it: the marker's, 0.52 above.
constexpr double kAboveThePlane = 0.14;

// The lower median: with an even count, the smaller of the middle two.
double lowerMedian(std::vector<double> &values)
{
    const auto middle = values.begin() + (values.size() - 1) / 2;
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// How far the value at (i, j) lies above the plane through the values of the dots within kReach
// places of it, in a grid of rows x cols: the plane follows a size that changes across the
// window. Fitted twice to those not far above the last level (the marker's other dots are), the
// first level their lower median; a plane that cannot be fitted keeps the last level.
double aboveAround(const std::vector<double> &value, const std::vector<char> &measured, int rows, int cols, int i, int j)
{
    struct Sample {
        int di, dj;
        double v;
    };
    std::vector<Sample> around;
    for (int a = std::max(0, i - kReach); a <= std::min(rows - 1, i + kReach); ++a)
        for (int b = std::max(0, j - kReach); b <= std::min(cols - 1, j + kReach); ++b) {
            const std::size_t k = static_cast<std::size_t>(a) * cols + b;
            if ((a != i || b != j) && measured[k])
                around.push_back({a - i, b - j, value[k]});
        }
    if (around.empty())
        return 0.0;
    // The flat level of their lower median first: the marker's dots are never half of them.
    std::vector<double> values;
    for (const Sample &s : around)
        values.push_back(s.v);
    Eigen::Vector3d plane(lowerMedian(values), 0.0, 0.0);
    for (int pass = 0; pass < 2; ++pass) {
        PlaneSums sums;
        for (const Sample &s : around)
            if (s.v - (plane[0] + plane[1] * s.di + plane[2] * s.dj) < kAboveThePlane)
                sums.add(s.di, s.dj, s.v);
        Eigen::Vector3d next;
        if (!sums.solve(kPlaneMinDots, &next))
            break;
        plane = next;
    }
    return value[static_cast<std::size_t>(i) * cols + j] - plane[0];
}

} // namespace

MarkerReading readMarker(const GridResult &grid, GridShape display)
{
    MarkerReading reading;
    const int rows = grid.grid.rows, cols = grid.grid.cols;
    if (grid.dots.size() != static_cast<std::size_t>(rows) * cols)
        throw ToolError(ExitCode::Internal, "the grid's dots do not match its shape");
    auto index = [cols](int i, int j) { return static_cast<std::size_t>(i) * cols + j; };
    auto dotAt = [&](int i, int j) -> const Dot & { return grid.dots[index(i, j)]; };
    auto size = [](const Dot &d) { return d.peak > 0.0 ? d.mass / d.peak : 0.0; };
    // Where the marker can be, seen any way round, and a place beyond: lens and keystone, which
    // change the dots' size most towards the grid's edges, are left no place to fake one.
    std::vector<char> near(grid.dots.size(), 0);
    for (const Orientation o : allOrientations()) {
        if (seenShape(o, display) != GridShape{rows, cols})
            continue;
        for (const GridPlace &m : markerPlaces(display)) {
            const GridPlace p = seenPlace(o, display, m);
            for (int i = std::max(0, p.row - 1); i <= std::min(rows - 1, p.row + 1); ++i)
                for (int j = std::max(0, p.col - 1); j <= std::min(cols - 1, p.col + 1); ++j)
                    near[index(i, j)] = 1;
        }
    }
    std::vector<double> logMass(grid.dots.size(), 0.0), logSize(grid.dots.size(), 0.0);
    std::vector<char> measured(grid.dots.size(), 0);
    for (std::size_t k = 0; k < grid.dots.size(); ++k) {
        const Dot &d = grid.dots[k];
        measured[k] = d.mass > 0.0 && size(d) > 0.0;
        if (measured[k]) {
            logMass[k] = std::log(d.mass);
            logSize[k] = std::log(size(d));
        }
    }
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            if (near[index(i, j)] && measured[index(i, j)] &&
                aboveAround(logMass, measured, rows, cols, i, j) >= std::log(kLargerMass) &&
                aboveAround(logSize, measured, rows, cols, i, j) >= std::log(kLargerSize)) {
                reading.larger.push_back({i, j});
                reading.largerAt.push_back(dotAt(i, j).centre);
            }
    if (reading.larger.empty())
        return reading;
    reading.state = MarkerState::Partial;
    const std::set<GridPlace> larger(reading.larger.begin(), reading.larger.end());
    for (const Orientation o : allOrientations()) {
        if (seenShape(o, display) != GridShape{rows, cols})
            continue;
        std::set<GridPlace> marker;
        for (const GridPlace &m : markerPlaces(display))
            marker.insert(seenPlace(o, display, m));
        if (marker == larger) {
            reading.state = MarkerState::Found;
            reading.orientation = o;
            break;
        }
    }
    return reading;
}

void recentreWithNeighbours(const GrayImage &image, bool darkDots, GridResult &grid, const std::vector<char> &redo,
                            const std::vector<char> &present, const std::vector<char> &usable,
                            const std::vector<double> &massScale, int reach)
{
    const int rows = grid.grid.rows, cols = grid.grid.cols;
    auto index = [cols](int i, int j) { return static_cast<std::size_t>(i) * cols + j; };
    auto scaledMass = [&](std::size_t k) { return grid.dots[k].mass / massScale[k]; };
    // Every gradient from the masses as detection left them, then the centres anew.
    const Centroider centroider(image, darkDots);
    CentroidScratch scratch;
    std::vector<std::pair<std::size_t, Dot>> moved;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            if (!redo[index(i, j)])
                continue;
            Dot dot = grid.dots[index(i, j)];
            std::vector<Point> around; // the present neighbours within one place: the ring's room
            std::vector<std::pair<double, std::size_t>> near; // usable dots by distance
            for (int a = std::max(0, i - reach); a <= std::min(rows - 1, i + reach); ++a)
                for (int b = std::max(0, j - reach); b <= std::min(cols - 1, j + reach); ++b) {
                    if (!present[index(a, b)])
                        continue;
                    const double d = length(grid.dots[index(a, b)].centre - dot.centre);
                    if (usable[index(a, b)])
                        near.emplace_back(d, index(a, b));
                    if ((a != i || b != j) && std::abs(a - i) <= 1 && std::abs(b - j) <= 1)
                        around.push_back(grid.dots[index(a, b)].centre);
                }
            // The nearest, taken in the grid's order.
            std::vector<char> chosen(near.size(), 1);
            if (near.size() > static_cast<std::size_t>(kGradientNeighbours)) {
                std::vector<std::size_t> order(near.size());
                for (std::size_t n = 0; n < order.size(); ++n)
                    order[n] = n;
                std::stable_sort(order.begin(), order.end(), [&](std::size_t p, std::size_t q) { return near[p].first < near[q].first; });
                for (std::size_t n = static_cast<std::size_t>(kGradientNeighbours); n < order.size(); ++n)
                    chosen[order[n]] = 0;
            }
            PlaneSums sums;
            for (std::size_t n = 0; n < near.size(); ++n)
                if (chosen[n]) {
                    const Point d = grid.dots[near[n].second].centre - dot.centre;
                    sums.add(d.x, d.y, std::log(std::max(scaledMass(near[n].second), 1e-9)));
                }
            Eigen::Vector3d plane;
            const Point gain = sums.solve(kGradientMinDots, &plane) ? Point{plane[1], plane[2]} : Point{};
            BackgroundPlane background;
            if (centroider.refine(dot, supportFor(dot, around), gain, kCentroidIterations, background, scratch))
                moved.emplace_back(index(i, j), dot);
        }
    for (const auto &[k, dot] : moved) {
        grid.dots[k] = dot;
        grid.grid.points[k] = dot.centre;
    }
}

void recentreAroundMarker(const GrayImage &image, bool darkDots, const MarkerReading &reading, GridResult &grid)
{
    if (reading.state != MarkerState::Found)
        return;
    const int rows = grid.grid.rows, cols = grid.grid.cols;
    auto index = [cols](int i, int j) { return static_cast<std::size_t>(i) * cols + j; };
    std::vector<char> larger(grid.dots.size(), 0);
    for (const GridPlace &p : reading.larger)
        larger[index(p.row, p.col)] = 1;
    // How much more mass the marker's dots have than the dots around them.
    std::vector<double> big, around;
    std::vector<char> redo(grid.dots.size(), 0);
    for (const GridPlace &p : reading.larger) {
        big.push_back(grid.dots[index(p.row, p.col)].mass);
        for (int a = std::max(0, p.row - kReach); a <= std::min(rows - 1, p.row + kReach); ++a)
            for (int b = std::max(0, p.col - kReach); b <= std::min(cols - 1, p.col + kReach); ++b) {
                if (!larger[index(a, b)])
                    around.push_back(grid.dots[index(a, b)].mass);
                if (std::abs(a - p.row) <= 1 && std::abs(b - p.col) <= 1)
                    redo[index(a, b)] = 1;
            }
    }
    const double factor = lowerMedian(big) / lowerMedian(around);
    std::vector<double> scale(grid.dots.size(), 1.0);
    for (std::size_t k = 0; k < scale.size(); ++k)
        if (larger[k])
            scale[k] = factor;
    const std::vector<char> all(grid.dots.size(), 1);
    recentreWithNeighbours(image, darkDots, grid, redo, all, all, scale, 1);
}

std::string largerDotsText(const MarkerReading &reading)
{
    const std::size_t n = reading.largerAt.size();
    std::string text = std::to_string(n) + (n == 1 ? " larger dot, at " : " larger dots, at ");
    for (std::size_t k = 0; k < n && k < kListed; ++k)
        text += (k ? ", " : "") + pointText(reading.largerAt[k], 1);
    if (n > kListed)
        text += " and " + std::to_string(n - kListed) + " more";
    return text;
}

GridResult reindexed(const GridResult &seen, Orientation o, GridShape display)
{
    if (seen.grid.shape() != seenShape(o, display) || seen.dots.size() != seen.grid.points.size() ||
        seen.dotIndex.size() != seen.grid.points.size())
        throw ToolError(ExitCode::Internal, "re-indexing a grid of another shape");
    GridResult r;
    r.grid = PointGrid(display);
    r.dots.resize(r.grid.points.size());
    r.dotIndex.resize(r.grid.points.size());
    std::vector<GridPlace> from(seen.grid.points.size()); // seen's place -> the display's
    for (int i = 0; i < display.rows; ++i)
        for (int j = 0; j < display.cols; ++j) {
            const GridPlace p = seenPlace(o, display, {i, j});
            const std::size_t k = static_cast<std::size_t>(p.row) * seen.grid.cols + p.col;
            const std::size_t to = static_cast<std::size_t>(i) * display.cols + j;
            r.grid.points[to] = seen.grid.points[k];
            r.dots[to] = seen.dots[k];
            r.dotIndex[to] = seen.dotIndex[k];
            from[k] = {i, j};
        }
    for (RecoveredDot d : seen.recovered) {
        const GridPlace p = from[static_cast<std::size_t>(d.row) * seen.grid.cols + d.col];
        d.row = p.row;
        d.col = p.col;
        r.recovered.push_back(d);
    }
    std::sort(r.recovered.begin(), r.recovered.end(),
              [](const RecoveredDot &a, const RecoveredDot &b) { return GridPlace{a.row, a.col} < GridPlace{b.row, b.col}; });
    r.unused = seen.unused;
    r.lattice = seen.lattice;
    return r;
}

double cellProportions(const PointGrid &grid)
{
    std::vector<double> ratios;
    for (int i = 0; i + 1 < grid.rows; ++i)
        for (int j = 0; j + 1 < grid.cols; ++j) {
            const double across = length(grid.at(i, j + 1) - grid.at(i, j));
            const double down = length(grid.at(i + 1, j) - grid.at(i, j));
            if (down > 0.0)
                ratios.push_back(across / down);
        }
    if (ratios.empty())
        return 1.0;
    std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
    return ratios[ratios.size() / 2];
}

} // namespace morvex
