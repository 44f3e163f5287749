#include "camera/lens.h"

#include <Eigen/LU>

#include <algorithm>
#include <cmath>

namespace morvex {
namespace {

constexpr const char *kNames[LensCoefficients::kMax] = {"k1", "k2", "p1",  "p2",  "k3",  "k4",    "k5",
                                                        "k6", "s1", "s2",  "s3",  "s4",  "tau_x", "tau_y"};

enum : int { K1, K2, P1, P2, K3, K4, K5, K6, S1, S2, S3, S4 };

// Newton's method on the lens stops here, in normalised units: 1e-12 of the focal length.
constexpr double kUndistortTolerance = 1e-12;
constexpr int kUndistortIterations = 60;

} // namespace

const char *coefficientName(int index)
{
    return index >= 0 && index < LensCoefficients::kMax ? kNames[index] : "?";
}

bool isCoefficientCount(int count) { return count == 4 || count == 5 || count == 8 || count == 12 || count == 14; }

CameraModel::CameraModel(const Intrinsics &intrinsics, const LensCoefficients &lens) : k_(intrinsics), lens_(lens) {}

bool CameraModel::hasDistortion() const
{
    return std::any_of(lens_.values.begin(), lens_.values.end(), [](double c) { return c != 0.0; });
}

Point CameraModel::distortNormalised(Point ideal, Eigen::Matrix2d *jacobian) const
{
    const LensCoefficients &c = lens_;
    const double x = ideal.x, y = ideal.y;
    const double r2 = x * x + y * y, r4 = r2 * r2, r6 = r4 * r2;
    const double numerator = 1.0 + c[K1] * r2 + c[K2] * r4 + c[K3] * r6;
    const double denominator = 1.0 + c[K4] * r2 + c[K5] * r4 + c[K6] * r6;
    const double radial = numerator / denominator;
    const Point distorted{x * radial + 2.0 * c[P1] * x * y + c[P2] * (r2 + 2.0 * x * x) + c[S1] * r2 + c[S2] * r4,
                          y * radial + c[P1] * (r2 + 2.0 * y * y) + 2.0 * c[P2] * x * y + c[S3] * r2 + c[S4] * r4};
    if (jacobian) {
        // d radial / d r^2
        const double dNumerator = c[K1] + 2.0 * c[K2] * r2 + 3.0 * c[K3] * r4;
        const double dDenominator = c[K4] + 2.0 * c[K5] * r2 + 3.0 * c[K6] * r4;
        const double dRadial = (dNumerator * denominator - numerator * dDenominator) / (denominator * denominator);
        const double prismX = c[S1] + 2.0 * c[S2] * r2, prismY = c[S3] + 2.0 * c[S4] * r2;
        Eigen::Matrix2d &j = *jacobian;
        j(0, 0) = radial + 2.0 * x * x * dRadial + 2.0 * c[P1] * y + 6.0 * c[P2] * x + 2.0 * x * prismX;
        j(0, 1) = 2.0 * x * y * dRadial + 2.0 * c[P1] * x + 2.0 * c[P2] * y + 2.0 * y * prismX;
        j(1, 0) = 2.0 * x * y * dRadial + 2.0 * c[P1] * x + 2.0 * c[P2] * y + 2.0 * x * prismY;
        j(1, 1) = radial + 2.0 * y * y * dRadial + 6.0 * c[P1] * y + 2.0 * c[P2] * x + 2.0 * y * prismY;
    }
    return distorted;
}

Eigen::Matrix<double, 2, LensCoefficients::kMax> CameraModel::coefficientJacobian(Point ideal) const
{
    const LensCoefficients &c = lens_;
    const double x = ideal.x, y = ideal.y;
    const double r2 = x * x + y * y, r4 = r2 * r2, r6 = r4 * r2;
    const double numerator = 1.0 + c[K1] * r2 + c[K2] * r4 + c[K3] * r6;
    const double denominator = 1.0 + c[K4] * r2 + c[K5] * r4 + c[K6] * r6;
    const double overNumerator = 1.0 / denominator, overDenominator = -numerator / (denominator * denominator);
    Eigen::Matrix<double, 2, LensCoefficients::kMax> j = Eigen::Matrix<double, 2, LensCoefficients::kMax>::Zero();
    j.col(K1) << x * r2 * overNumerator, y * r2 * overNumerator;
    j.col(K2) << x * r4 * overNumerator, y * r4 * overNumerator;
    j.col(K3) << x * r6 * overNumerator, y * r6 * overNumerator;
    j.col(K4) << x * r2 * overDenominator, y * r2 * overDenominator;
    j.col(K5) << x * r4 * overDenominator, y * r4 * overDenominator;
    j.col(K6) << x * r6 * overDenominator, y * r6 * overDenominator;
    j.col(P1) << 2.0 * x * y, r2 + 2.0 * y * y;
    j.col(P2) << r2 + 2.0 * x * x, 2.0 * x * y;
    j.col(S1) << r2, 0.0;
    j.col(S2) << r4, 0.0;
    j.col(S3) << 0.0, r2;
    j.col(S4) << 0.0, r4;
    return j;
}

std::optional<Point> CameraModel::undistortNormalised(Point distorted) const
{
    if (!hasDistortion())
        return distorted;
    // Most lenses are mainly radial: started where the radial part alone puts the point, Newton's
    // method takes a step or two. Should that land on the far side of a fold, the distorted point
    // itself is a start that stays on the branch nearest the axis.
    const LensCoefficients &c = lens_;
    const double r2 = distorted.x * distorted.x + distorted.y * distorted.y;
    const double radial = (1.0 + c[K1] * r2 + c[K2] * r2 * r2 + c[K3] * r2 * r2 * r2) /
                          (1.0 + c[K4] * r2 + c[K5] * r2 * r2 + c[K6] * r2 * r2 * r2);
    if (radial > 0.5 && radial < 2.0)
        if (const std::optional<Point> x = undistortFrom(distorted, (1.0 / radial) * distorted))
            return x;
    return undistortFrom(distorted, distorted);
}

std::optional<Point> CameraModel::undistortFrom(Point distorted, Point start) const
{
    const LensCoefficients &c = lens_;
    // Squared lengths throughout: this runs for every pixel of a rendered photo.
    const double tolerance2 =
        kUndistortTolerance * kUndistortTolerance * std::max(1.0, distorted.x * distorted.x + distorted.y * distorted.y);
    auto size2 = [](Point p) { return p.x * p.x + p.y * p.y; };
    Point x = start;
    Eigen::Matrix2d j;
    Point miss = distortNormalised(x, &j) - distorted;
    for (int iteration = 0; iteration < kUndistortIterations; ++iteration) {
        const double size = size2(miss);
        if (!std::isfinite(size))
            return std::nullopt;
        const double det = j(0, 0) * j(1, 1) - j(0, 1) * j(1, 0);
        if (size < tolerance2) {
            // Not on the far side of a fold: the lens keeps the point's direction (a positive radial
            // factor), moves it outwards as it goes out, and keeps its orientation there.
            const double q2 = x.x * x.x + x.y * x.y;
            const double numerator = 1.0 + c[K1] * q2 + c[K2] * q2 * q2 + c[K3] * q2 * q2 * q2;
            const double denominator = 1.0 + c[K4] * q2 + c[K5] * q2 * q2 + c[K6] * q2 * q2 * q2;
            const double dNumerator = c[K1] + 2.0 * c[K2] * q2 + 3.0 * c[K3] * q2 * q2;
            const double dDenominator = c[K4] + 2.0 * c[K5] * q2 + 3.0 * c[K6] * q2 * q2;
            const double radial = numerator / denominator;
            const double outwards = radial + 2.0 * q2 * (dNumerator * denominator - numerator * dDenominator) /
                                                 (denominator * denominator);
            if (radial > 0.0 && outwards > 0.0 && det > 0.0)
                return x;
            return std::nullopt;
        }
        if (!(std::abs(det) > 1e-300))
            return std::nullopt;
        const Point step{(j(1, 1) * miss.x - j(0, 1) * miss.y) / det, (j(0, 0) * miss.y - j(1, 0) * miss.x) / det};
        // Far out the first full steps can overshoot: halved until the miss shrinks.
        double scale = 1.0;
        Point next = x - step;
        Point nextMiss = distortNormalised(next, &j) - distorted;
        for (int halvings = 0; !(size2(nextMiss) < size); ++halvings) {
            if (halvings >= 40)
                return std::nullopt;
            scale *= 0.5;
            next = x - scale * step;
            nextMiss = distortNormalised(next, &j) - distorted;
        }
        x = next;
        miss = nextMiss;
    }
    return std::nullopt;
}

Point CameraModel::toNormalised(Point photo) const
{
    const double y = (photo.y - k_.cy) / k_.fy;
    return {(photo.x - k_.cx - k_.skew * y) / k_.fx, y};
}

Point CameraModel::fromNormalised(Point normalised) const
{
    return {k_.fx * normalised.x + k_.skew * normalised.y + k_.cx, k_.fy * normalised.y + k_.cy};
}

std::optional<Point> CameraModel::idealPoint(Point photo) const
{
    const std::optional<Point> ideal = undistortNormalised(toNormalised(photo));
    if (!ideal)
        return std::nullopt;
    return fromNormalised(*ideal);
}

Point CameraModel::photoPoint(Point ideal) const { return fromNormalised(distortNormalised(toNormalised(ideal))); }

std::optional<Point> lensFoldInside(const CameraModel &camera, int width, int height)
{
    // Rays out from the axis in the ideal image; along each, the lens must keep its orientation
    // (a positive Jacobian) until the ray's image leaves the photo. A lens that gives out first
    // has its edge of view, or a fold, inside the photo.
    const double left = -0.5, top = -0.5, right = width - 0.5, bottom = height - 0.5;
    auto inside = [&](Point p) { return p.x >= left && p.x <= right && p.y >= top && p.y <= bottom; };
    const double farthest = std::tan(80.0 * kPi / 180.0);
    const Intrinsics &k = camera.intrinsics();
    // Steps of about a pixel at the focal length's scale, never finer than 1e-4 of it.
    const double step = std::max(1e-4, 0.5 / std::max(k.fx, k.fy));
    constexpr int kRays = 720;
    for (int ray = 0; ray < kRays; ++ray) {
        const double angle = 2.0 * kPi * ray / kRays;
        const Point direction{std::cos(angle), std::sin(angle)};
        Point last = camera.fromNormalised({0.0, 0.0});
        // Steps grow with the radius: a fold shows over a share of it, not over a fixed length.
        for (double r = 0.0; r <= farthest; r += std::max(step, r * 2e-3)) {
            Eigen::Matrix2d j;
            const Point photo = camera.fromNormalised(camera.distortNormalised(r * direction, &j));
            if (!std::isfinite(photo.x) || !std::isfinite(photo.y))
                return last;
            if (!inside(photo))
                break;
            if (j.determinant() <= 0.0)
                return photo;
            last = photo;
            if (r + std::max(step, r * 2e-3) > farthest)
                return photo; // still inside the photo 80 degrees off the axis
        }
    }
    return std::nullopt;
}

} // namespace morvex
