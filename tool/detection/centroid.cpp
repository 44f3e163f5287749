#include "detection/centroid.h"

#include <Eigen/Cholesky>
#include <Eigen/QR>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace morvex {
namespace {

// A start this far from where the disc began (px) means the box of contrast no longer holds it.
constexpr double kMovedFar = 1.0;
// Times the refinement may start again from where it got to.
constexpr int kRestarts = 3;
// Squared step (px^2) below which the centroid has converged: 0.0005 px, far below the noise.
constexpr double kConverged2 = 2.5e-7;
// Fewest ring pixels for a background plane: fewer cannot tell a plane from noise.
constexpr std::size_t kMinRingPixels = 8;
// Robust passes over the ring, and the clipping limit in robust sigmas (1.4826 MAD) with a floor in
// grey levels so that a noiseless ring keeps its pixels.
constexpr int kBackgroundPasses = 3;
constexpr double kClipSigmas = 3.0;
constexpr double kClipFloor = 2.0;
// Residuals the robust spread is taken from at most: a few hundred pin a median down to a few per cent.
constexpr std::size_t kSpreadSample = 256;
// The ring reaches out to this many times the window's radius where the neighbours leave room:
// the plane's slope, taken out across the whole window, is the larger part of the centroid's
// noise unless the ring is wide.
constexpr double kRingReach = 1.5;
// The ring stays clear of the blurred edge of a neighbour this many times as large as the dot
// (the orientation marker's dots beside it).
constexpr double kLargerNeighbour = 1.3;
// The fewest neighbours whose masses pin a quadratic contrast gradient down with some to spare
// (kGradientNeighbours, kGradientMinDots: centroid.h).
constexpr int kGradientQuadraticDots = 8;
// Neighbours whose mass differs by more than this factor are of another kind: vignetting and
// keystone change neighbours' masses by a few per cent.
constexpr double kGradientSameKind = 1.5;
// A quadratic's columns (scaled to the neighbours' distance) count as independent when none
// falls below this part of the largest: neighbours nearly in two rows leave its curvature free.
constexpr double kGradientRank = 0.05;

} // namespace

bool PlaneSums::solve(int minCount, Eigen::Vector3d *plane) const
{
    if (count < minCount)
        return false;
    Eigen::Matrix3d normal;
    normal << count, sx, sy, sx, sxx, sxy, sy, sxy, syy;
    const Eigen::Vector3d rhs(sv, sxv, syv);
    const Eigen::LDLT<Eigen::Matrix3d> ldlt(normal);
    const Eigen::Vector3d d = ldlt.vectorD().cwiseAbs();
    if (ldlt.info() != Eigen::Success || d.minCoeff() <= 1e-9 * d.maxCoeff())
        return false;
    *plane = ldlt.solve(rhs);
    return true;
}

Point massGradient(const NeighbourIndex &index, const std::vector<double> &mass, Point at, double like)
{
    using Rows = Eigen::Matrix<double, Eigen::Dynamic, 6, 0, kGradientNeighbours, 6>;
    Rows a(kGradientNeighbours, 6);
    Eigen::Matrix<double, Eigen::Dynamic, 1, 0, kGradientNeighbours, 1> b(kGradientNeighbours);
    PlaneSums sums;
    int n = 0;
    double scale = 0.0;
    for (int j : index.nearest(at, kGradientNeighbours))
        if (mass[j] > like / kGradientSameKind && mass[j] < like * kGradientSameKind) {
            const Point d = index.points()[j] - at;
            sums.add(d.x, d.y, std::log(mass[j]));
            a.row(n) << 1.0, d.x, d.y, d.x * d.x, d.x * d.y, d.y * d.y;
            b(n) = std::log(mass[j]);
            scale = std::max(scale, length(d));
            ++n;
        }
    if (n >= kGradientQuadraticDots) {
        const double s = 1.0 / scale;
        Eigen::Matrix<double, 6, 1> unit;
        unit << 1.0, s, s, s * s, s * s, s * s;
        const Rows scaled = a.topRows(n) * unit.asDiagonal();
        Eigen::ColPivHouseholderQR<Rows> qr(scaled);
        qr.setThreshold(kGradientRank);
        if (qr.rank() == 6) {
            const Eigen::Matrix<double, 6, 1> q = qr.solve(b.head(n));
            return {q[1] * s, q[2] * s};
        }
    }
    Eigen::Vector3d plane;
    if (!sums.solve(kGradientMinDots, &plane))
        return {};
    return {plane[1], plane[2]};
}

bool DiscSupport::span(double dy, double r, double *lo, double *hi) const
{
    const double b = qxy * dy, disc2 = b * b - qxx * (qyy * dy * dy - r * r);
    if (disc2 < 0.0)
        return false;
    const double root = std::sqrt(disc2);
    *lo = (-b - root) / qxx;
    *hi = (-b + root) / qxx;
    return true;
}

DiscSupport supportFor(const Dot &dot, const std::vector<Point> &neighbours)
{
    const double radius = dot.radius;
    // The outline's semi-axes, twice the square roots of its second moments' eigenvalues (each
    // pixel a unit square adds 1/12), and the direction of the long one.
    double major = radius, minor = radius;
    Point along{1.0, 0.0};
    const auto &m = dot.outline;
    if (m[0] > 0.0 && m[2] > 0.0) {
        const double vx = m[0] + 1.0 / 12, vy = m[2] + 1.0 / 12;
        const double mean = 0.5 * (vx + vy), half = std::sqrt(0.25 * (vx - vy) * (vx - vy) + m[1] * m[1]);
        if (mean - half > 0.0) {
            major = 2.0 * std::sqrt(mean + half);
            minor = 2.0 * std::sqrt(mean - half);
            const double angle = 0.5 * std::atan2(2.0 * m[1], vx - vy);
            along = {std::cos(angle), std::sin(angle)};
        }
    }
    // The blur tail grows a little with the dot: a 2.5 px margin and a tenth of the radius.
    const double tail = 2.5 + 0.1 * radius;
    DiscSupport s;
    s.disc = major + tail;
    s.ring = s.disc + 2.0 + 0.1 * radius;
    // T = u u^T + k v v^T (u along the long axis, v across it), k = the window's axes' ratio.
    const double k2 = (s.disc / (minor + tail)) * (s.disc / (minor + tail));
    s.qxx = along.x * along.x + k2 * along.y * along.y;
    s.qxy = (1.0 - k2) * along.x * along.y;
    s.qyy = along.y * along.y + k2 * along.x * along.x;
    // The ring reaches no further than s.ring in the window's metric, in which a neighbour of the
    // dot's shape reaches no further than the long semi-axis from its centre.
    double nearest = std::numeric_limits<double>::infinity();
    for (const Point &p : neighbours)
        nearest = std::min(nearest, std::sqrt(s.distance2(p.x - dot.centre.x, p.y - dot.centre.y)));
    const double room = nearest - major - 1.0;
    if (s.ring > room) {
        s.ring = std::max(room, major + 2.5);
        s.disc = std::max(major + 0.5, s.ring - 2.0);
    } else {
        s.ring = std::max(s.ring, std::min(kRingReach * s.disc, nearest - kLargerNeighbour * major - tail));
    }
    return s;
}

bool Centroider::refine(Dot &dot, DiscSupport support, Point gain, int iterations, BackgroundPlane &plane,
                        CentroidScratch &scratch) const
{
    for (int restart = 0; restart < kRestarts; ++restart) {
        const auto outcome = refineFrom(dot, support, gain, iterations, plane, scratch);
        if (outcome == Outcome::Done)
            dot.centre = dot.centre + blurVariance(dot) * gain;
        if (outcome != Outcome::MovedFar)
            return outcome == Outcome::Done;
    }
    return false;
}

double blurVariance(const Dot &dot)
{
    const auto &s = dot.spread, &o = dot.outline;
    if (!(o[0] > 0.0 && o[2] > 0.0))
        return 0.0;
    return std::max(0.0, 0.5 * (s[0] + s[2] - o[0] - o[2]) - 1.0 / 12);
}

// Background-subtracted contrast over the box the disc covers while c stays within kMovedFar of
// the start, into scratch.contrast.
Centroider::Box Centroider::contrastBox(Point start, double discRadius, const BackgroundPlane &plane,
                                        CentroidScratch &scratch) const
{
    const double reach = discRadius + kMovedFar + 0.5;
    Box box;
    box.x0 = std::max(0, static_cast<int>(std::floor(start.x - reach)));
    box.x1 = std::min(image_.width - 1, static_cast<int>(std::ceil(start.x + reach)));
    box.y0 = std::max(0, static_cast<int>(std::floor(start.y - reach)));
    box.y1 = std::min(image_.height - 1, static_cast<int>(std::ceil(start.y + reach)));
    const int w = box.width();
    scratch.contrast.resize(static_cast<std::size_t>(w) * (box.y1 - box.y0 + 1));
    for (int y = box.y0; y <= box.y1; ++y) {
        const std::uint8_t *p = image_.row(y);
        float *out = scratch.contrast.data() + static_cast<std::size_t>(y - box.y0) * w - box.x0;
        const double base = plane.b0 + plane.by * (y - plane.at.y);
        for (int x = box.x0; x <= box.x1; ++x)
            out[x] = static_cast<float>(sign_ * (p[x] - (base + plane.bx * (x - plane.at.x))));
    }
    return box;
}

Centroider::Outcome Centroider::refineFrom(Dot &dot, DiscSupport support, Point gain, int iterations,
                                           BackgroundPlane &plane, CentroidScratch &scratch) const
{
    const Point start = dot.centre;
    if (!plane.fitted && !fitBackground(start, support, plane, scratch))
        return Outcome::Failed;
    const double discRadius = support.disc;
    const Box box = contrastBox(start, discRadius, plane, scratch);
    // Soft edge one pixel wide, so that the sums move smoothly with c.
    const double inner2 = std::max(0.0, discRadius - 0.5) * std::max(0.0, discRadius - 0.5);
    Point c = start;
    for (int iteration = 0; iteration < iterations; ++iteration) {
        double sw = 0.0, swx = 0.0, swy = 0.0, swxx = 0.0, swxy = 0.0, swyy = 0.0, mass = 0.0, peak = 0.0;
        const double halfHeight = support.halfHeight(discRadius + 0.5);
        const int ya = std::max(box.y0, static_cast<int>(std::ceil(c.y - halfHeight)));
        const int yb = std::min(box.y1, static_cast<int>(std::floor(c.y + halfHeight)));
        for (int y = ya; y <= yb; ++y) {
            const double dy = y - c.y;
            double lo = 0.0, hi = 0.0;
            if (!support.span(dy, discRadius + 0.5, &lo, &hi))
                continue;
            const int xa = std::max(box.x0, static_cast<int>(std::ceil(c.x + lo)));
            const int xb = std::min(box.x1, static_cast<int>(std::floor(c.x + hi)));
            const float *row = scratch.contrast.data() + static_cast<std::size_t>(y - box.y0) * box.width() - box.x0;
            const double rowGain = 1.0 - gain.y * dy;
            for (int x = xa; x <= xb; ++x) {
                const double dx = x - c.x, r2 = support.distance2(dx, dy);
                const double cover = r2 <= inner2 ? 1.0 : std::max(0.0, discRadius + 0.5 - std::sqrt(r2));
                const double v = cover * row[x];
                const double w = v * (rowGain - gain.x * dx);
                mass += v;
                peak = std::max(peak, double(row[x]));
                sw += w;
                swx += w * dx;
                swy += w * dy;
                swxx += w * dx * dx;
                swxy += w * dx * dy;
                swyy += w * dy * dy;
            }
        }
        if (sw <= 0.0)
            return Outcome::Failed;
        const Point step{swx / sw, swy / sw};
        dot.spread = {swxx / sw - step.x * step.x, swxy / sw - step.x * step.y, swyy / sw - step.y * step.y};
        c = c + step;
        dot.mass = mass;
        dot.peak = peak;
        dot.centre = c;
        dot.background = plane.level(c.x, c.y);
        const Point moved = c - start;
        if (moved.x * moved.x + moved.y * moved.y > kMovedFar * kMovedFar)
            return Outcome::MovedFar;
        if (step.x * step.x + step.y * step.y < kConverged2)
            break;
    }
    return Outcome::Done;
}

// The ring's pixels support.disc <= r < support.ring around c (r in the window's metric) as
// (dx, dy, value) triples.
void Centroider::collectRing(Point c, const DiscSupport &support, std::vector<double> &ring) const
{
    ring.clear();
    const double inner = support.disc, outer = support.ring;
    const double reach = support.halfHeight(outer);
    const int y0 = std::max(0, static_cast<int>(std::ceil(c.y - reach)));
    const int y1 = std::min(image_.height - 1, static_cast<int>(std::floor(c.y + reach)));
    for (int y = y0; y <= y1; ++y) {
        const std::uint8_t *p = image_.row(y);
        const double dy = y - c.y;
        // The row's pixels with inner <= r < outer: one or two spans.
        double outLo = 0.0, outHi = 0.0, inLo = 0.0, inHi = 0.0;
        if (!support.span(dy, outer, &outLo, &outHi))
            continue;
        const bool hole = support.span(dy, inner, &inLo, &inHi);
        const int xa = std::max(0, static_cast<int>(std::ceil(c.x + outLo)));
        const int xb = std::min(image_.width - 1, static_cast<int>(std::floor(c.x + outHi)));
        for (int x = xa; x <= xb; ++x) {
            const double dx = x - c.x;
            if (hole && dx > inLo && dx < inHi) {
                x = static_cast<int>(std::ceil(c.x + inHi)) - 1; // jump over the disc
                continue;
            }
            const double r2 = support.distance2(dx, dy);
            if (r2 >= inner * inner && r2 < outer * outer) {
                ring.push_back(dx);
                ring.push_back(dy);
                ring.push_back(p[x]);
            }
        }
    }
}

// Starts from the median level, then least-squares planes through the pixels within kClipSigmas
// of the previous one: a neighbour's edge or the display's edge crossing part of the ring does
// not tilt the plane.
bool Centroider::fitBackground(Point c, DiscSupport support, BackgroundPlane &plane, CentroidScratch &scratch) const
{
    std::vector<double> &ring = scratch.ring, &residual = scratch.residual, &sorted = scratch.sorted;
    collectRing(c, support, ring);
    const std::size_t n = ring.size() / 3;
    if (n < kMinRingPixels)
        return false;
    // The median grey level, from a histogram of the 8-bit values.
    std::array<int, 256> histogram{};
    for (std::size_t i = 0; i < n; ++i)
        ++histogram[static_cast<std::size_t>(ring[3 * i + 2])];
    int level = 0;
    for (std::size_t below = 0; below + histogram[level] <= n / 2; ++level)
        below += histogram[level];
    double b0 = level, bx = 0.0, by = 0.0;
    // The spread only sets the clipping limit: the median of an even sample of the residuals.
    const std::size_t stride = (n + kSpreadSample - 1) / kSpreadSample;
    for (int pass = 0; pass < kBackgroundPasses; ++pass) {
        residual.clear();
        sorted.clear();
        for (std::size_t i = 0; i < n; ++i) {
            residual.push_back(std::abs(ring[3 * i + 2] - (b0 + bx * ring[3 * i] + by * ring[3 * i + 1])));
            if (i % stride == 0)
                sorted.push_back(residual.back());
        }
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        const double limit = std::max(kClipFloor, kClipSigmas * 1.4826 * sorted[sorted.size() / 2]);
        PlaneSums sums;
        for (std::size_t i = 0; i < n; ++i)
            if (residual[i] <= limit)
                sums.add(ring[3 * i], ring[3 * i + 1], ring[3 * i + 2]);
        Eigen::Vector3d fitted;
        if (!sums.solve(6, &fitted))
            break; // keep the previous estimate
        b0 = fitted[0];
        bx = fitted[1];
        by = fitted[2];
    }
    plane.fitted = true;
    plane.at = c;
    plane.b0 = b0;
    plane.bx = bx;
    plane.by = by;
    return true;
}

} // namespace morvex
