#include "detection/centroid.h"

#include <Eigen/Cholesky>

#include <algorithm>
#include <cmath>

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

} // namespace

void PlaneSums::add(double dx, double dy, double v)
{
    const Eigen::Vector3d a(1.0, dx, dy);
    normal.selfadjointView<Eigen::Lower>().rankUpdate(a);
    rhs += v * a;
    ++count;
}

bool PlaneSums::solve(int minCount, Eigen::Vector3d *plane) const
{
    if (count < minCount)
        return false;
    const Eigen::LDLT<Eigen::Matrix3d> ldlt(normal.selfadjointView<Eigen::Lower>());
    const Eigen::Vector3d d = ldlt.vectorD().cwiseAbs();
    if (ldlt.info() != Eigen::Success || d.minCoeff() <= 1e-9 * d.maxCoeff())
        return false;
    *plane = ldlt.solve(rhs);
    return true;
}

DiscSupport supportFor(double radius, double neighbourDistance)
{
    // The blur tail grows a little with the dot: a 2.5 px margin and a tenth of the radius.
    const double tail = 2.5 + 0.1 * radius;
    DiscSupport s;
    s.disc = radius + tail;
    s.ring = s.disc + 2.0 + 0.1 * radius;
    const double room = neighbourDistance - radius - 1.0;
    if (s.ring > room) {
        s.ring = std::max(room, radius + 2.5);
        s.disc = std::max(radius + 0.5, s.ring - 2.0);
    }
    return s;
}

bool Centroider::refine(Dot &dot, DiscSupport support, Point gain, int iterations, BackgroundPlane &plane,
                        CentroidScratch &scratch) const
{
    for (int restart = 0; restart < kRestarts; ++restart) {
        const auto outcome = refineFrom(dot, support, gain, iterations, plane, scratch);
        if (outcome != Outcome::MovedFar)
            return outcome == Outcome::Done;
    }
    return false;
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
    const double outer2 = (discRadius + 0.5) * (discRadius + 0.5);
    Point c = start;
    for (int iteration = 0; iteration < iterations; ++iteration) {
        double sw = 0.0, swx = 0.0, swy = 0.0, swxx = 0.0, swxy = 0.0, swyy = 0.0, mass = 0.0, peak = 0.0;
        const int ya = std::max(box.y0, static_cast<int>(std::ceil(c.y - discRadius - 0.5)));
        const int yb = std::min(box.y1, static_cast<int>(std::floor(c.y + discRadius + 0.5)));
        for (int y = ya; y <= yb; ++y) {
            const double dy = y - c.y;
            const double span = std::sqrt(std::max(0.0, outer2 - dy * dy));
            const int xa = std::max(box.x0, static_cast<int>(std::ceil(c.x - span)));
            const int xb = std::min(box.x1, static_cast<int>(std::floor(c.x + span)));
            const float *row = scratch.contrast.data() + static_cast<std::size_t>(y - box.y0) * box.width() - box.x0;
            const double rowGain = 1.0 - gain.y * dy;
            for (int x = xa; x <= xb; ++x) {
                const double dx = x - c.x, r2 = dx * dx + dy * dy;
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

// The ring's pixels inner <= r < outer around c as (dx, dy, value) triples.
void Centroider::collectRing(Point c, double inner, double outer, std::vector<double> &ring) const
{
    ring.clear();
    const int y0 = std::max(0, static_cast<int>(std::ceil(c.y - outer)));
    const int y1 = std::min(image_.height - 1, static_cast<int>(std::floor(c.y + outer)));
    for (int y = y0; y <= y1; ++y) {
        const std::uint8_t *p = image_.row(y);
        const double dy = y - c.y;
        // The row's pixels with inner <= r < outer: one or two spans.
        const double out = std::sqrt(std::max(0.0, outer * outer - dy * dy));
        const double in = inner * inner > dy * dy ? std::sqrt(inner * inner - dy * dy) : -1.0;
        const int xa = std::max(0, static_cast<int>(std::ceil(c.x - out)));
        const int xb = std::min(image_.width - 1, static_cast<int>(std::floor(c.x + out)));
        for (int x = xa; x <= xb; ++x) {
            const double dx = x - c.x;
            if (in >= 0.0 && std::abs(dx) < in) {
                x = static_cast<int>(std::ceil(c.x + in)) - 1; // jump over the disc
                continue;
            }
            const double r2 = dx * dx + dy * dy;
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
    collectRing(c, support.disc, support.ring, ring);
    const std::size_t n = ring.size() / 3;
    if (n < kMinRingPixels)
        return false;
    residual.clear();
    for (std::size_t i = 0; i < n; ++i)
        residual.push_back(ring[3 * i + 2]);
    std::nth_element(residual.begin(), residual.begin() + n / 2, residual.end());
    double b0 = residual[n / 2], bx = 0.0, by = 0.0;
    for (int pass = 0; pass < kBackgroundPasses; ++pass) {
        residual.clear();
        for (std::size_t i = 0; i < n; ++i)
            residual.push_back(std::abs(ring[3 * i + 2] - (b0 + bx * ring[3 * i] + by * ring[3 * i + 1])));
        sorted.assign(residual.begin(), residual.end());
        std::nth_element(sorted.begin(), sorted.begin() + n / 2, sorted.end());
        const double limit = std::max(kClipFloor, kClipSigmas * 1.4826 * sorted[n / 2]);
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
