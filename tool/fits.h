// Least-squares fits of whole dot grids, the building blocks of the distortion model.
//
// GridAffine:  P(i,j) ~ o + j*a + i*b, the display dots as a regular grid over (column, row) index;
//              it maps display points to fractional (column, row) index coordinates and back.
// Similarity:  q = [[s cos t, -s sin t], [s sin t, s cos t]] p + t0, no reflection, all dots.
// GlobalModel: C ~ G(u, v), a low-order model of the photo positions over index coordinates:
//              a polynomial of total degree d in the index coordinates after a fitted homography
//              (the homography takes the perspective, the polynomial the lens and optics bending),
//              d chosen from the data.
#pragma once

#include "geometry.h"

#include <Eigen/Core>

#include <vector>

namespace morvex {

// Largest residual of the display dots' affine fit that still counts as a regular grid.
constexpr double kRegularGridLimitPx = 0.5;

struct GridAffine {
    Point origin;  // display position of index (0, 0)
    Point colStep; // display offset of one column
    Point rowStep; // display offset of one row
    double rmsPx = 0.0;
    double maxPx = 0.0;
    int worstRow = 0;
    int worstCol = 0;

    Point toDisplay(Point index) const; // index = (column, row)
    Point toIndex(Point display) const;
};

// Plain fit, no checks beyond the grid having 2 x 2 dots or more.
GridAffine fitGridAffine(const PointGrid &display);

// The fit, refusing with ToolError(Detection) a grid whose worst dot is limitPx or more off
// the fitted lattice, or whose steps are degenerate.
GridAffine fitRegularGrid(const PointGrid &display, double limitPx = kRegularGridLimitPx);

struct Similarity {
    double a = 1.0; // s cos t
    double b = 0.0; // s sin t
    Point offset;
    double rmsPx = 0.0; // residual over the fitted points, in target units

    Point apply(Point p) const { return {a * p.x - b * p.y + offset.x, b * p.x + a * p.y + offset.y}; }
    Point applyInverse(Point q) const;
    double magnification() const; // s: target units per source unit
    double angleDegrees() const; // rotation in pixel coordinates (y down)
};

// Least-squares similarity taking every from-point to the to-point of the same index.
Similarity fitSimilarity(const PointGrid &from, const PointGrid &to);

struct GlobalModelOptions {
    int maxDegree = 12;     // the degree used is chosen per grid, see chooseDegree and GlobalModel
    bool homography = true; // polynomial over the fitted homography, else over index coordinates
};

// Highest degree worth trying on a rows x cols grid: at most maxDegree, at least two dots per
// degree along either axis, and at least three dots per coefficient; at least 1.
int chooseDegree(int rows, int cols, int maxDegree);

// The degree actually used is the one of lowest Akaike information criterion among 1 ..
// chooseDegree(): a higher degree must lower the residual by more than centre noise would, so
// noisy dots get a low, stable degree and a strong, clean distortion a high, faithful one.
// The basis is Legendre polynomials P_a(x) P_b(y), a + b <= degree, over coordinates scaled
// to [-1, 1] across the grid, which keeps the normal equations well conditioned.
class GlobalModel {
public:
    GlobalModel() = default;
    // index[k] are the (column, row) index coordinates of photo[k]; rows x cols is the grid.
    GlobalModel(const std::vector<Point> &index, const std::vector<Point> &photo, int rows, int cols,
                const GlobalModelOptions &options);

    // Value at index coordinates; jacobian (optional) is d(photo)/d(column, row).
    Point evaluate(Point index, Eigen::Matrix2d *jacobian = nullptr) const;

    int degree() const { return degree_; }
    double rmsPx() const { return rmsPx_; } // residual over the fitted dots

private:
    // Index coordinates to the polynomial's variables, with d(variables)/d(index).
    Point variables(Point index, Eigen::Matrix2d *jacobian) const;

    int degree_ = 1;
    bool homography_ = false;
    Point centre_;
    Point spread_{1.0, 1.0};
    Eigen::Matrix3d h_ = Eigen::Matrix3d::Identity();
    Point hCentre_;           // homography output mapped to [-1, 1] over the dots
    Point hSpread_{1.0, 1.0};
    Eigen::MatrixX2d coefficients_; // one row per basis polynomial
    double rmsPx_ = 0.0;
};

} // namespace morvex
