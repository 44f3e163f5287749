// Bicubic interpolating spline of 2-D values given on the integer lattice of a grid: node (r, c)
// sits at u = c, v = r and the spline passes through its value there. It is the tensor-product
// C2 cubic spline, stored per node as value, d/du, d/dv and d2/dudv and evaluated cell by cell in
// Hermite form. Beyond the outer nodes the border cells' cubics simply continue.
//
// End conditions per axis: NotAKnot (the two outer cells share one cubic, which reproduces any
// cubic exactly; a 3-node axis gets the parabola through its nodes) or ZeroSlope (first
// derivative 0 at the outer nodes, used where the spline fades out to 0).
#pragma once

#include "geometry.h"

#include <vector>

namespace morvex {

enum class SplineEnds { NotAKnot, ZeroSlope };

// Value and first derivatives of a 2-D valued function of (u, v).
struct PointDerivatives {
    Point value;
    Point du;
    Point dv;
};

class GridSpline {
public:
    GridSpline() = default;
    // values: rows x cols, row-major; rows, cols >= 3 for NotAKnot, >= 2 for ZeroSlope.
    GridSpline(const PointGrid &values, SplineEnds ends);

    int rows() const { return rows_; }
    int cols() const { return cols_; }

    Point value(double u, double v) const { return evaluate(u, v).value; }
    PointDerivatives evaluate(double u, double v) const;

private:
    struct Node {
        Point f, fu, fv, fuv;
    };
    const Node &node(int r, int c) const { return nodes_[static_cast<std::size_t>(r) * cols_ + c]; }

    int rows_ = 0;
    int cols_ = 0;
    std::vector<Node> nodes_;
};

// Slopes of the 1-D C2 cubic spline through y[0..n-1] at unit spacing; exposed for tests.
std::vector<Point> splineSlopes(const std::vector<Point> &y, SplineEnds ends);

} // namespace morvex
