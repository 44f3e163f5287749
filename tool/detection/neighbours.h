// Nearest-neighbour queries over a fixed set of points, through a uniform grid of cells whose
// size is about the typical spacing of the points.
#pragma once

#include "base/geometry.h"

#include <vector>

namespace morvex {

class NeighbourIndex {
public:
    // cellSize <= 0: the mean spacing sqrt(bounding-box area / point count).
    explicit NeighbourIndex(const std::vector<Point> &points, double cellSize = 0.0);

    // Indices of up to k points nearest to p, nearest first, leaving out index `exclude`.
    std::vector<int> nearest(Point p, int k, int exclude = -1) const;

    // The index of the point nearest to p if it is within `radius`, else -1.
    int nearestWithin(Point p, double radius, int exclude = -1) const;

    const std::vector<Point> &points() const { return points_; }

private:
    std::vector<Point> points_;
    double minX_ = 0.0, minY_ = 0.0, cell_ = 1.0;
    int cols_ = 1, rows_ = 1;
    std::vector<int> start_; // cell c holds order_[start_[c] .. start_[c+1])
    std::vector<int> order_;
};

} // namespace morvex
