#include "model/near_field.h"

namespace morvex::detail {

namespace {

// Beyond the hand-over the offset from the homography keeps its slope for about this many
// pitches, then levels off (tanh).
constexpr double kLevelOffPitches = 4.0;

// s(t): 1 on the outer dots, 0 from kFadePitches out, C1 (a cubic with zero slope at both ends).
double fade(double t, double *slope)
{
    const double x = t / DistortionModel::kFadePitches;
    // The cubic climbs again past x = 1 (it is back at 1 for x = 1.5), so it must be cut off here.
    if (x >= 1.0) {
        *slope = 0.0;
        return 0.0;
    }
    *slope = (-6.0 * x + 6.0 * x * x) / DistortionModel::kFadePitches;
    return 1.0 - 3.0 * x * x + 2.0 * x * x * x;
}

Point fromSpline(const PointDerivatives &s, Eigen::Matrix2d *jacobian)
{
    if (jacobian)
        *jacobian << s.du.x, s.dv.x, s.du.y, s.dv.y;
    return s.value;
}

} // namespace

double profile(Profile p, double t, double *slope)
{
    if (p == Profile::Linear) {
        *slope = 1.0;
        return t;
    }
    // Starts with slope 1 and stays within 2 pitches: t = 4 gives about 1.93 with slope 0.07.
    const double th = std::tanh(t / kLevelOffPitches);
    *slope = 1.0 - th * th;
    return kLevelOffPitches * th;
}

double fadeWeight(const Box &hull, Point u, Point *gradient)
{
    const Point d = hull.beyond(u);
    double su, sv;
    const double wu = fade(d.x, &su), wv = fade(d.y, &sv);
    // beyond() returns unsigned distances, so the slope changes sign below the box; within the
    // box's range it is 0 and the sign has no effect.
    const double signU = u.x < hull.lo.x ? -1.0 : 1.0, signV = u.y < hull.lo.y ? -1.0 : 1.0;
    *gradient = {signU * su * wv, signV * wu * sv};
    return wu * wv;
}

Box dotExtent(const std::vector<Point> &index)
{
    // Needs at least one dot, as front() of an empty vector is undefined.
    Box box{index.front(), index.front()};
    for (const Point &u : index)
        box = {{std::min(box.lo.x, u.x), std::min(box.lo.y, u.y)}, {std::max(box.hi.x, u.x), std::max(box.hi.y, u.y)}};
    return box;
}

Point NearField::linear(Point u, Eigen::Matrix2d *jacobian) const
{
    return fromSpline(spline.evaluate(u.x - origin.x, u.y - origin.y, Beyond::Linear), jacobian);
}

Point NearField::cubic(Point u, Eigen::Matrix2d *jacobian) const
{
    const double x = u.x - origin.x, y = u.y - origin.y;
    const bool corner = (x < 0.0 || x > spline.cols() - 1) && (y < 0.0 || y > spline.rows() - 1);
    if (!corner || cornerCubics)
        return fromSpline(spline.evaluate(x, y, Beyond::Cubic), jacobian);
    // Each axis's border cubic with the other's linear continuation, as a Boolean sum: it meets
    // the border cubics beside the corner (C1), and magnifies the corner dots' noise by less than
    // half what the corner cell's bicubic, extrapolating both ways at once, does (two pitches out
    // diagonally, about 600 against 1400 times for values interpolated).
    const PointDerivatives a = spline.evaluate(x, y, Beyond::Cubic, Beyond::Linear);
    const PointDerivatives b = spline.evaluate(x, y, Beyond::Linear, Beyond::Cubic);
    const PointDerivatives l = spline.evaluate(x, y, Beyond::Linear, Beyond::Linear);
    return fromSpline({a.value + b.value - l.value, a.du + b.du - l.du, a.dv + b.dv - l.dv}, jacobian);
}

Point NearField::continuationAlone(Point u, Eigen::Matrix2d *jacobian) const
{
    if (outside == Outside::Linear)
        return linear(u, jacobian);
    if (outside == Outside::Cubic)
        return cubic(u, jacobian);
    return continuation.evaluate(u, jacobian);
}

Point NearField::far(Point u, Eigen::Matrix2d *jacobian) const
{
    // From the fade's end on f = E, whose value, slope and mixed derivative there continue
    // (E's own mixed derivative: the fade's weight and its derivatives vanish there).
    if (!straight)
        return continuationAlone(u, jacobian);
    const Box end = hull.grown(DistortionModel::kFadePitches);
    auto e = [this](Point x, Eigen::Matrix2d *j) { return continuationAlone(x, j); };
    Eigen::Matrix2d jf, jl;
    const Point f = continueBeyond(e, end, u, Profile::Linear, jacobian ? &jf : nullptr);
    if (!handBack) {
        if (jacobian)
            *jacobian = jf;
        return f;
    }
    const Point l = linear(u, jacobian ? &jl : nullptr);
    Point gradient;
    const double w = fadeWeight(end, u, &gradient);
    const Point d = f - l;
    if (jacobian) {
        Eigen::Matrix2d outer;
        outer << d.x * gradient.x, d.x * gradient.y, d.y * gradient.x, d.y * gradient.y;
        *jacobian = jl + w * (jf - jl) + outer;
    }
    return l + w * d;
}

Point NearField::operator()(Point u, Eigen::Matrix2d *jacobian) const
{
    if (outside == Outside::Linear || outside == Outside::Cubic)
        return continuationAlone(u, jacobian);
    if (hull.contains(u))
        return linear(u, jacobian);
    Eigen::Matrix2d je, jl, js;
    const Point e = continuation.evaluate(u, jacobian ? &je : nullptr);
    const Point el = continueBeyond([this](Point x, Eigen::Matrix2d *j) { return continuation.evaluate(x, j); }, hull,
                                    u, Profile::Linear, jacobian ? &jl : nullptr);
    const Point d = linear(u, jacobian ? &js : nullptr) - el;
    Point gradient;
    const double w = fadeWeight(hull, u, &gradient);
    if (jacobian) {
        Eigen::Matrix2d outer;
        outer << d.x * gradient.x, d.x * gradient.y, d.y * gradient.x, d.y * gradient.y;
        *jacobian = je + w * (js - jl) + outer;
    }
    return e + w * d;
}

} // namespace morvex::detail
