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
    const double th = std::tanh(t / kLevelOffPitches);
    *slope = 1.0 - th * th;
    return kLevelOffPitches * th;
}

double fadeWeight(const Box &hull, Point u, Point *gradient)
{
    const Point d = hull.beyond(u);
    double su, sv;
    const double wu = fade(d.x, &su), wv = fade(d.y, &sv);
    const double signU = u.x < hull.lo.x ? -1.0 : 1.0, signV = u.y < hull.lo.y ? -1.0 : 1.0;
    *gradient = {signU * su * wv, signV * wu * sv};
    return wu * wv;
}

Box dotExtent(const std::vector<Point> &index)
{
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
    return fromSpline(spline.evaluate(u.x - origin.x, u.y - origin.y, Beyond::Cubic), jacobian);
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
    auto e = [this](Point x, Eigen::Matrix2d *j) { return continuationAlone(x, j); };
    return continueBeyond(e, hull.grown(DistortionModel::kFadePitches), u, Profile::Linear, jacobian);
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
