/*
 * Answers nearest-point queries by sorting the points into a uniform grid of cells and searching
 * outwards from the query's cell in square rings. The constructor copies the points and lays their
 * indices out cell by cell with a counting sort; queries only read that layout. The search ends
 * once no point in an unvisited ring can beat the k-th best found. The radius query is a nearest
 * query for one point followed by a distance test.
 */
#include "detection/neighbours.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace morvex {

NeighbourIndex::NeighbourIndex(const std::vector<Point> &points, double cellSize) : points_(points)
{
    if (points_.empty())
        return;
    double maxX = points_[0].x, maxY = points_[0].y;
    minX_ = maxX;
    minY_ = maxY;
    for (const Point &p : points_) {
        minX_ = std::min(minX_, p.x);
        minY_ = std::min(minY_, p.y);
        maxX = std::max(maxX, p.x);
        maxY = std::max(maxY, p.y);
    }
    // The added 1 keeps both spans positive when the points coincide or lie on one line, so the
    // cell size cannot become zero. It also keeps the largest coordinate inside the last column
    // and row.
    const double spanX = maxX - minX_ + 1.0, spanY = maxY - minY_ + 1.0;
    // For 100 points over spans of 200 x 200 the default cell is 20, and a smaller requested size
    // is raised to 10.
    cell_ = cellSize > 0.0 ? cellSize : std::sqrt(spanX * spanY / points_.size());
    // Never more cells than a few per point, whatever the spacing.
    cell_ = std::max(cell_, std::sqrt(spanX * spanY / (4.0 * points_.size())));
    cols_ = static_cast<int>(spanX / cell_) + 1;
    rows_ = static_cast<int>(spanY / cell_) + 1;
    std::vector<int> cellOf(points_.size());
    start_.assign(static_cast<std::size_t>(cols_) * rows_ + 1, 0);
    for (std::size_t i = 0; i < points_.size(); ++i) {
        const int cx = static_cast<int>((points_[i].x - minX_) / cell_);
        const int cy = static_cast<int>((points_[i].y - minY_) / cell_);
        cellOf[i] = cy * cols_ + cx;
        // Counting one slot up lets the running sum below turn start_[c] into the number of points
        // in earlier cells: counts 2, 0, 3 become 0, 2, 2, 5.
        ++start_[cellOf[i] + 1];
    }
    for (std::size_t c = 1; c < start_.size(); ++c)
        start_[c] += start_[c - 1];
    order_.resize(points_.size());
    // A copy serves as the write positions, because start_ must keep the cell bounds for queries.
    std::vector<int> fill(start_.begin(), start_.end() - 1);
    for (std::size_t i = 0; i < points_.size(); ++i)
        order_[fill[cellOf[i]]++] = static_cast<int>(i);
}

std::vector<int> NeighbourIndex::nearest(Point p, int k, int exclude) const
{
    std::vector<std::pair<double, int>> found;
    if (points_.empty() || k <= 0)
        return {};
    const int cx = std::clamp(static_cast<int>(std::floor((p.x - minX_) / cell_)), 0, cols_ - 1);
    const int cy = std::clamp(static_cast<int>(std::floor((p.y - minY_) / cell_)), 0, rows_ - 1);
    // Distance from p to the outside of its cell (p may lie outside the grid: then 0).
    const double inX = std::min(p.x - (minX_ + cx * cell_), minX_ + (cx + 1) * cell_ - p.x);
    const double inY = std::min(p.y - (minY_ + cy * cell_), minY_ + (cy + 1) * cell_ - p.y);
    const double inside = std::max(0.0, std::min(inX, inY));
    const int maxRing = std::max(cols_, rows_);
    for (int ring = 0; ring <= maxRing; ++ring) {
        for (int y = cy - ring; y <= cy + ring; ++y) {
            if (y < 0 || y >= rows_)
                continue;
            const bool edgeRow = y == cy - ring || y == cy + ring;
            // The ring's top and bottom rows are walked in full, the rows between only at their
            // two end cells; inner cells were visited by earlier rings.
            for (int x = cx - ring; x <= cx + ring; x += edgeRow ? 1 : 2 * ring) {
                if (x >= 0 && x < cols_) {
                    const int c = y * cols_ + x;
                    for (int i = start_[c]; i < start_[c + 1]; ++i) {
                        const int index = order_[i];
                        if (index == exclude)
                            continue;
                        const Point d = points_[index] - p;
                        found.emplace_back(d.x * d.x + d.y * d.y, index);
                    }
                }
                if (ring == 0)
                    break;
            }
        }
        // Every point not yet seen lies at least this far from p.
        const double reach = ring * cell_ + inside;
        // With cells of 10 and inside 3, reach is 13 after ring 1: a k-th distance of 12 ends the
        // search, one of 14 needs another ring.
        if (static_cast<int>(found.size()) >= k) {
            std::nth_element(found.begin(), found.begin() + (k - 1), found.end());
            if (found[k - 1].first <= reach * reach)
                break;
        }
    }
    // Pairs compare by distance, then by index, so equal distances come out in a repeatable order.
    std::sort(found.begin(), found.end());
    if (static_cast<int>(found.size()) > k)
        found.resize(k);
    std::vector<int> result;
    result.reserve(found.size());
    for (const auto &f : found)
        result.push_back(f.second);
    return result;
}

int NeighbourIndex::nearestWithin(Point p, double radius, int exclude) const
{
    const auto near = nearest(p, 1, exclude);
    if (near.empty())
        return -1;
    const Point d = points_[near[0]] - p;
    return d.x * d.x + d.y * d.y <= radius * radius ? near[0] : -1;
}

} // namespace morvex
