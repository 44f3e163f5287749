// The map near the dots, inside the model (model.h describes its zones): the box the dots span in
// index coordinates, the C1 continuation of a function beyond a box along each axis, the fade
// s(t) from 1 on the outer dots to 0 two pitches out, and NearField, f within two pitches of the
// hull for one inside map S and one continuation E. The model and the evidence that chooses its
// continuation share them. Index coordinates throughout: (column, row), one pitch per unit.
#pragma once

#include "base/geometry.h"
#include "model/model.h"
#include "model/spline.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <vector>

namespace morvex::detail {

// Step of the central difference that gives the mixed second derivative of a smooth global
// function (index units): its error, h^2/6 times a fourth derivative, stays far below 1e-9 px.
constexpr double kMixedStep = 1e-3;

struct Box {
    Point lo, hi;
    Box grown(double t) const { return {lo - Point{t, t}, hi + Point{t, t}}; }
    bool contains(Point u) const { return u.x >= lo.x && u.y >= lo.y && u.x <= hi.x && u.y <= hi.y; }
    Point clamp(Point u) const { return {std::clamp(u.x, lo.x, hi.x), std::clamp(u.y, lo.y, hi.y)}; }
    // Per-axis distance beyond the box (0 within its range along that axis).
    Point beyond(Point u) const { return {std::abs(u.x - std::clamp(u.x, lo.x, hi.x)), std::abs(u.y - std::clamp(u.y, lo.y, hi.y))}; }
};

inline Point column(const Eigen::Matrix2d &m, int c) { return {m(0, c), m(1, c)}; }

enum class Profile { Linear, LevelOff };

// psi(t) and psi'(t) of the continuation: psi(0) = 0, psi'(0) = 1, odd.
double profile(Profile p, double t, double *slope);

// Continues q beyond the box along each axis from the nearest point b of the box:
//   q(b) + psi(du) q_u(b) + psi(dv) q_v(b) + psi(du) psi(dv) q_uv(b),
// which is C1 across the box's edges and in its corners. q(u, jacobian) is a C1 function that
// can be evaluated a little beyond the box (for the mixed derivative).
template <class Q>
Point continueBeyond(const Q &q, const Box &box, Point u, Profile p, Eigen::Matrix2d *jacobian)
{
    const Point b = box.clamp(u);
    const Point d = u - b;
    if (d.x == 0.0 && d.y == 0.0)
        return q(u, jacobian);
    Eigen::Matrix2d j;
    const Point value = q(b, &j);
    const Point qu = column(j, 0), qv = column(j, 1);
    Point quv;
    if ((d.x != 0.0 && d.y != 0.0) || jacobian) {
        Eigen::Matrix2d up, down;
        q(b + Point{0.0, kMixedStep}, &up);
        q(b - Point{0.0, kMixedStep}, &down);
        quv = (0.5 / kMixedStep) * (column(up, 0) - column(down, 0));
    }
    double su, sv;
    const double pu = profile(p, d.x, &su), pv = profile(p, d.y, &sv);
    if (jacobian) {
        const Point cu = su * (qu + pv * quv), cv = sv * (qv + pu * quv);
        *jacobian << cu.x, cv.x, cu.y, cv.y;
    }
    return value + pu * qu + pv * qv + (pu * pv) * quv;
}

// The weight w = s(du) s(dv) of the inside map's continuation, and its gradient.
double fadeWeight(const Box &hull, Point u, Point *gradient);

// The box the dots span in index coordinates: the lattice's, give or take the fraction of a
// pitch that reference-image dots sit off it.
Box dotExtent(const std::vector<Point> &index);

// The map within two pitches of the hull, for one grid's inside map S and one continuation;
// shared by the model and by the evidence that chooses its continuation.
struct NearField {
    const GridSpline &spline; // S, over the dots' lattice
    Point origin;             // index coordinates of the spline's node (0, 0)
    Box hull;
    Outside outside;
    // E for Outside::GlobalModel and ::Homography (unused by the spline's continuations).
    const GlobalModel &continuation;
    // Beyond the fade E goes on straight (far); false keeps E's own curvature.
    bool straight = true;
    // Outside::Cubic beyond the hull's corners: the corner cells' bicubics (true), or each axis's
    // border cubic with the other axis's linear continuation.
    bool cornerCubics = false;
    // Beyond the fade the straight far map hands back to S_lin, the linear continuation of S,
    // over the next kFadePitches, as E faded in (where E's far map predicted worse than S_lin).
    bool handBack = false;

    // S continued linearly (F_lin) or by its border cubics beyond the hull (beyond a corner as
    // cornerCubics says).
    Point linear(Point u, Eigen::Matrix2d *jacobian) const;
    Point cubic(Point u, Eigen::Matrix2d *jacobian) const;

    // E on its own.
    Point continuationAlone(Point u, Eigen::Matrix2d *jacobian) const;

    // f beyond the fade: E itself where `straight` is false, else F, E continued linearly along
    // each axis from the box kFadePitches out (its value, slope and mixed derivative there), as
    // a plain spline continues from its border but from where E is still backed by the dots.
    // E's curvature, extrapolated further, can grow faster than a lens bends; a straight
    // continuation misses by the lens's own curvature only. With handBack, S_lin + w' (F - S_lin),
    // w' the fade's weight measured from that box: S_lin from kFadePitches further on.
    Point far(Point u, Eigen::Matrix2d *jacobian) const;

    // f within kFadePitches of the hull: S inside, E + w (S - E)_lin beyond, where (S - E)_lin
    // = S_lin - E_lin, both continued linearly from the hull.
    Point operator()(Point u, Eigen::Matrix2d *jacobian) const;
};

} // namespace morvex::detail
