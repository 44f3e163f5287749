// Plain 2-D points and row-major grids of them, shared by every stage of the tool.
// Pixel coordinates: x to the right, y down, the centre of pixel (0,0) at (0,0).
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace morvex {

constexpr double kPi = 3.14159265358979323846; // M_PI is not standard C++

struct Point {
    double x = 0.0;
    double y = 0.0;
};

inline Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
inline Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
inline Point operator*(double s, Point p) { return {s * p.x, s * p.y}; }
inline double length(Point p) { return std::hypot(p.x, p.y); }

// The shape of a grid of dots or of mesh nodes. Rows come before columns everywhere in the tool,
// as in PointGrid::at(row, col); only pixel access, GrayImage::pixel(x, y), puts x first.
struct GridShape {
    int rows = 0;
    int cols = 0;

    int count() const { return rows * cols; }
    bool operator==(const GridShape &other) const { return rows == other.rows && cols == other.cols; }
    bool operator!=(const GridShape &other) const { return !(*this == other); }
};

// rows x cols points, row 0 is the top row of dots and column 0 the left column.
struct PointGrid {
    int rows = 0;
    int cols = 0;
    std::vector<Point> points;

    PointGrid() = default;
    PointGrid(int rowCount, int colCount)
        : rows(rowCount), cols(colCount), points(static_cast<std::size_t>(rowCount) * colCount) {}
    explicit PointGrid(GridShape shape) : PointGrid(shape.rows, shape.cols) {}

    GridShape shape() const { return {rows, cols}; }

    Point &at(int row, int col) { return points[static_cast<std::size_t>(row) * cols + col]; }
    const Point &at(int row, int col) const { return points[static_cast<std::size_t>(row) * cols + col]; }
};

} // namespace morvex
