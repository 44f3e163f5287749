// Least-squares fits of whole dot grids, the building blocks of the distortion model.
//
// GridAffine:  P(i,j) ~ o + j*a + i*b, the display dots as a regular grid over (column, row) index;
//              it maps display points to fractional (column, row) index coordinates and back.
// Similarity:  q = [[s cos t, -s sin t], [s sin t, s cos t]] m(p) + t0 over all dots, m(p) = p, or
//              (-p.x, p.y) where the photo shows the display mirrored (the fit takes whichever
//              of the two fits better).
// GlobalModel: C ~ G(u, v), a low-order model of the photo positions over index coordinates:
//              a polynomial of total degree d in the index coordinates after a fitted homography
//              (the homography takes the perspective, the polynomial the lens and optics bending);
//              GlobalFamily fits every degree at once and chooses one from the data.
#pragma once

#include "base/geometry.h"

#include <Eigen/Core>

#include <memory>
#include <utility>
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
    bool mirrored = false; // x is negated before the rotation: the target is a mirror image
    double rmsPx = 0.0; // residual over the fitted points, in target units

    Point apply(Point p) const
    {
        const double x = mirrored ? -p.x : p.x;
        return {a * x - b * p.y + offset.x, b * x + a * p.y + offset.y};
    }
    Point applyInverse(Point q) const;
    double magnification() const; // s: target units per source unit
    double angleDegrees() const; // rotation in pixel coordinates (y down), after the mirroring
};

// Least-squares similarity taking every from-point to the to-point of the same index; mirrored
// when that fits better (the to-points then show the from-points' mirror image).
Similarity fitSimilarity(const PointGrid &from, const PointGrid &to);

struct GlobalModelOptions {
    int maxDegree = 12;     // the degree used is chosen per grid, see chooseDegree and GlobalFamily
    bool homography = true; // polynomial over the fitted homography, else over index coordinates
};

// Highest degree worth trying on a rows x cols grid: at most maxDegree, at least degree + 2 dots
// along either axis, and at least three dots per coefficient; at least 1. The degree used is
// chosen by cross-validation or an information criterion, which keep noise from being fitted.
int chooseDegree(int rows, int cols, int maxDegree);

// Index coordinates to the global model's variables: scaled to [-1, 1] across the grid, then
// (optionally) through the fitted homography and scaled again to [-1, 1] over the dots, where the
// Legendre basis is well behaved.
struct ModelVariables {
    bool homography = false;
    Point centre;
    Point spread{1.0, 1.0};
    Eigen::Matrix3d h = Eigen::Matrix3d::Identity();
    Point hCentre;
    Point hSpread{1.0, 1.0};

    // The variables at index, with d(variables)/d(index) when jacobian is given.
    Point apply(Point index, Eigen::Matrix2d *jacobian) const;
};

// The direct linear fit of a homography from the scaled index coordinates of `variables` to the
// photo points; the photo side is centred and scaled so that the algebraic error is balanced.
Eigen::Matrix3d fitHomography(const ModelVariables &variables, const std::vector<Point> &index,
                              const std::vector<Point> &photo);

// G(u, v) of one degree: Legendre polynomials P_a(x) P_b(y), a + b <= degree, of the variables.
class GlobalModel {
public:
    GlobalModel() = default; // the zero map

    // The degree of lowest Akaike criterion (GlobalFamily::chooseDegreeByAic) for these dots.
    GlobalModel(const std::vector<Point> &index, const std::vector<Point> &photo, int rows, int cols,
                const GlobalModelOptions &options);

    // Value at index coordinates; jacobian (optional) is d(photo)/d(column, row).
    Point evaluate(Point index, Eigen::Matrix2d *jacobian = nullptr) const;

    int degree() const { return degree_; }
    double rmsPx() const { return rmsPx_; } // residual over the fitted dots

private:
    friend class GlobalFamily;
    int degree_ = 1;
    ModelVariables variables_;
    Eigen::MatrixX2d coefficients_ = Eigen::MatrixX2d::Zero(3, 2); // one row per basis polynomial
    double rmsPx_ = 0.0;
};

// The least-squares fits of every degree from 1 to chooseDegree() over one set of dots. Each
// degree's normal equations are the leading block of the largest one's (the basis is ordered by
// total degree), so all degrees cost little more than the largest.
class GlobalFamily {
public:
    // index[k] are the (column, row) index coordinates of photo[k]; rows x cols is the grid.
    GlobalFamily(const std::vector<Point> &index, const std::vector<Point> &photo, int rows, int cols,
                 const GlobalModelOptions &options);

    // The same fits over the dots where keep[k] is true (a grid of rows x cols), sharing this
    // family's variables (and homography): the removed dots' share of the normal equations is
    // taken out, which costs less than a new fit when they are few.
    GlobalFamily subset(const std::vector<bool> &keep, int rows, int cols) const;

    // The same fits with some dots' photo positions moved (dot index in this family, new position).
    GlobalFamily moved(const std::vector<std::pair<std::size_t, Point>> &positions) const;

    // Highest degree whose normal equations are well conditioned, at most chooseDegree().
    int maxDegree() const { return maxDegree_; }
    GlobalModel model(int degree) const;
    // The model of that degree at the fitted dots, in their order.
    std::vector<Point> fitted(int degree) const;
    // Leverage of the given dots in the fit of every degree: element (i, d - 1) is the diagonal
    // of the hat matrix of degree d at dot dots[i], how much that dot pulls the fit towards itself.
    Eigen::MatrixXd leverages(const std::vector<int> &dots) const;
    // The fit of this degree whitened: column k is L^-1 x_k, x_k the basis at dot k and L L^T the
    // normal equations, so that the fit's hat matrix is Z^T Z: moving dot k by d moves the fitted
    // value at dot j by (z_j . z_k) d.
    Eigen::MatrixXd whitened(int degree) const;

    // The degree of lowest Akaike information criterion n ln(RSS/n) + 2k over the n coordinates
    // and k coefficients: a higher degree must lower the residual by more than centre noise
    // would, so noisy dots get a low, stable degree and a strong, clean distortion a high one.
    int chooseDegreeByAic() const;

private:
    GlobalFamily() = default;
    void limitDegree(int rows, int cols, int maxDegree);
    bool solve(int degree, Eigen::MatrixX2d &coefficients, double &rss) const;
    Eigen::MatrixX2d fittedValues(int terms, const Eigen::MatrixX2d &coefficients) const;

    struct Solution {
        bool ok = false;
        Eigen::MatrixX2d coefficients;
        double rss = 0.0;
    };
    mutable std::vector<Solution> solved_; // by degree - 1, filled as asked for

    // Basis values at the dots used: columns `used_` (all when empty) of a design, one column
    // per dot, shared with the family this one was taken from.
    Eigen::Index dots() const { return used_.empty() ? design_->cols() : Eigen::Index(used_.size()); }

    ModelVariables variables_;
    int maxDegree_ = 1;
    std::shared_ptr<const Eigen::MatrixXd> design_;
    std::vector<Eigen::Index> used_;
    Eigen::MatrixX2d target_; // photo positions of the dots used
    Eigen::MatrixXd gram_;
    Eigen::MatrixX2d moments_;
};

} // namespace morvex
