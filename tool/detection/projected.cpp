#include "detection/projected.h"

#include "detection/centroid.h"

#include <Eigen/Dense>

#include <algorithm>

namespace morvex {
namespace {

// The quadratic f(a, b) = c0 + c1 a + c2 b + c3 a^2 + c4 a b + c5 b^2 through the 3 x 3 dots of
// `grid` whose top left is (top, left), a and b the column and row offsets from (row, col).
Eigen::Matrix<double, 6, 2> localQuadratic(const PointGrid &grid, int top, int left, int row, int col)
{
    Eigen::Matrix<double, 9, 6> a;
    Eigen::Matrix<double, 9, 2> p;
    int k = 0;
    for (int i = top; i < top + 3; ++i)
        for (int j = left; j < left + 3; ++j, ++k) {
            const double u = j - col, v = i - row;
            a.row(k) << 1.0, u, v, u * u, u * v, v * v;
            p.row(k) << grid.at(i, j).x, grid.at(i, j).y;
        }
    return a.colPivHouseholderQr().solve(p);
}

// Columns faa, fab, fbb of the quadratic's coefficients (localQuadratic).
Eigen::Matrix<double, 2, 3> secondDerivatives(const Eigen::Matrix<double, 6, 2> &q)
{
    Eigen::Matrix<double, 2, 3> d;
    d.col(0) = 2.0 * q.row(3).transpose();
    d.col(1) = q.row(4).transpose();
    d.col(2) = 2.0 * q.row(5).transpose();
    return d;
}

} // namespace

void correctProjectedCircles(PointGrid &grid, const std::vector<Dot> &dots, const std::vector<char> *present)
{
    if (grid.rows < 3 || grid.cols < 3 || dots.size() != grid.points.size() ||
        (present && present->size() != grid.points.size()))
        return;
    const auto holds = [&](int i, int j) { return !present || (*present)[static_cast<std::size_t>(i) * grid.cols + j]; };
    const auto complete = [&](int top, int left) {
        for (int i = top; i < top + 3; ++i)
            for (int j = left; j < left + 3; ++j)
                if (!holds(i, j))
                    return false;
        return true;
    };
    const PointGrid measured = grid;
    // Second derivatives faa, fab, fbb of the quadratic through the 3 x 3 dots centred at (i, j).
    auto bendAt = [&measured](int i, int j) { return secondDerivatives(localQuadratic(measured, i - 1, j - 1, i, j)); };
    for (int i = 0; i < grid.rows; ++i)
        for (int j = 0; j < grid.cols; ++j) {
            const Dot &dot = dots[static_cast<std::size_t>(i) * grid.cols + j];
            // The dot's own moments: its spread less the blur's.
            const Eigen::Matrix2d s = (Eigen::Matrix2d() << dot.spread[0], dot.spread[1], dot.spread[1], dot.spread[2]).finished() -
                                      blurVariance(dot) * Eigen::Matrix2d::Identity();
            if (!holds(i, j) || !(s.trace() > 0.0))
                continue;
            // The block centred on the dot (shifted inwards at the border), else the complete one
            // whose centre lies nearest the dot.
            const int ci = std::clamp(i, 1, grid.rows - 2), cj = std::clamp(j, 1, grid.cols - 2);
            int top = ci - 1, left = cj - 1;
            if (!complete(top, left)) {
                int best = -1;
                for (int t = std::max(0, i - 2); t <= std::min(i, grid.rows - 3); ++t)
                    for (int l = std::max(0, j - 2); l <= std::min(j, grid.cols - 3); ++l) {
                        const int off = std::abs(t + 1 - i) + std::abs(l + 1 - j);
                        if (complete(t, l) && (best < 0 || off < best)) {
                            best = off;
                            top = t;
                            left = l;
                        }
                    }
                if (best < 0)
                    continue;
            }
            const bool centred = top == ci - 1 && left == cj - 1;
            const Eigen::Matrix<double, 6, 2> q = localQuadratic(measured, top, left, i, j);
            Eigen::Matrix2d jac; // columns: d/da, d/db
            jac.col(0) = q.row(1).transpose();
            jac.col(1) = q.row(2).transpose();
            if (std::abs(jac.determinant()) < 1e-9)
                continue;
            // At the border the block's second derivatives are those one place in: carried on to
            // the dot by their change from the block beside it, further in.
            const Eigen::Matrix<double, 2, 3> centre = secondDerivatives(q);
            Eigen::Matrix<double, 2, 3> bend = centre;
            // Only from whole blocks: a dot missing from one would bend its quadratic.
            if (centred && i != ci && grid.rows > 3 && complete(ci - (i - ci) - 1, cj - 1))
                bend += centre - bendAt(ci - (i - ci), cj);
            if (centred && j != cj && grid.cols > 3 && complete(ci - 1, cj - (j - cj) - 1))
                bend += centre - bendAt(ci, cj - (j - cj));
            const Eigen::Matrix2d inv = jac.inverse();
            const Eigen::Matrix2d m = inv * s * inv.transpose();
            const Eigen::Vector2d o = 0.5 * (m(0, 0) * bend.col(0) + 2.0 * m(0, 1) * bend.col(1) + m(1, 1) * bend.col(2));
            grid.at(i, j) = measured.at(i, j) - Point{o.x(), o.y()};
        }
}

} // namespace morvex
