#include "detect.h"

#include "blobs.h"
#include "neighbours.h"
#include "parallel.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>

namespace morvex {
namespace {

constexpr int kWindowRadius = 64; // px: more than the radius of the largest dots (80 px across)

// Least squares for the plane v = b0 + bx dx + by dy through scattered samples.
struct PlaneSums {
    Eigen::Matrix3d normal = Eigen::Matrix3d::Zero();
    Eigen::Vector3d rhs = Eigen::Vector3d::Zero();
    int count = 0;

    void add(double dx, double dy, double v)
    {
        const Eigen::Vector3d a(1.0, dx, dy);
        normal.selfadjointView<Eigen::Lower>().rankUpdate(a);
        rhs += v * a;
        ++count;
    }

    // False with fewer than minCount samples or samples that do not pin a plane down (all on a line).
    bool solve(int minCount, Eigen::Vector3d *plane) const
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
};

struct Candidates {
    std::vector<Blob> blobs; // accepted
    int found = 0;
    int rejectedSize = 0;
    int rejectedShape = 0;
};

// A filled, compact ellipse away from the border? For a filled ellipse the area equals
// 4 pi sqrt(det C) of its second moments C; rings, crescents and merged pairs fall short.
bool dotShaped(const Blob &b, const GrayImage &image)
{
    if (b.minX == 0 || b.minY == 0 || b.maxX == image.width - 1 || b.maxY == image.height - 1)
        return false;
    // Pixels are unit squares: each adds 1/12 to the variance of a continuous region.
    const double vx = b.varX() + 1.0 / 12, vy = b.varY() + 1.0 / 12, cxy = b.covXY();
    const double det = vx * vy - cxy * cxy;
    if (det <= 0.0)
        return false;
    const double mean = 0.5 * (vx + vy), spread = std::sqrt(0.25 * (vx - vy) * (vx - vy) + cxy * cxy);
    const double major = mean + spread, minor = mean - spread;
    if (minor <= 0.0 || major > 9.0 * minor) // axes more than 3 : 1
        return false;
    const double fill = b.area / (4.0 * kPi * std::sqrt(det));
    // Small blobs are coarse pixel sets: allow more spread.
    const double tolerance = b.area >= 40 ? 0.25 : 0.45;
    return std::abs(fill - 1.0) <= tolerance;
}

// Keeps the blobs of the dots' size: among windows of a factor 6 in area, the one holding the
// most blobs, or, when the dot count is known, the one of the largest blobs that still holds
// nearly that many (specks and noise can outnumber the dots).
std::vector<Blob> keepDominantSize(std::vector<Blob> blobs, int expected, int *rejected)
{
    if (blobs.empty())
        return blobs;
    std::sort(blobs.begin(), blobs.end(), [](const Blob &a, const Blob &b) { return a.area < b.area; });
    const int n = static_cast<int>(blobs.size());
    const double span = 6.0;
    int bestStart = 0, bestCount = 0;
    bool bestEnough = false;
    const int enough = expected > 0 ? std::max(1, expected - expected / 10) : n + 1;
    for (int i = 0, j = 0; i < n; ++i) {
        while (j < n && blobs[j].area <= blobs[i].area * span)
            ++j;
        const int count = j - i;
        // Later windows hold larger blobs: among those with enough, the last one wins.
        if (count >= enough || (!bestEnough && count > bestCount)) {
            bestStart = i;
            bestCount = count;
            bestEnough = count >= enough;
        }
    }
    const double median = blobs[bestStart + bestCount / 2].area;
    std::vector<Blob> kept;
    for (const Blob &b : blobs)
        if (b.area >= median / 2.5 && b.area <= median * 2.5)
            kept.push_back(b);
    *rejected += n - static_cast<int>(kept.size());
    return kept;
}

Candidates candidates(const GrayImage &image, const ThresholdMap &map, bool dark, const DetectOptions &options)
{
    Candidates c;
    std::vector<Blob> shaped;
    for (const Blob &b : findBlobs(image, map, dark, 3, options.threads)) {
        ++c.found;
        if (dotShaped(b, image))
            shaped.push_back(b);
        else
            ++c.rejectedShape;
    }
    c.blobs = keepDominantSize(std::move(shaped), options.expectedDots, &c.rejectedSize);
    return c;
}

// Local background b0 + bx (x - at.x) + by (y - at.y).
struct Plane {
    bool fitted = false;
    Point at;
    double b0 = 0.0, bx = 0.0, by = 0.0;
};

// Grey-level centroid of one dot, see detect.h.
class Centroider {
public:
    Centroider(const GrayImage &image, bool dark) : image_(image), sign_(dark ? -1.0 : 1.0) {}

    // gain: gradient of ln(contrast) across the photo near the dot, divided out of the weights.
    // Takes up to `iterations` centroid steps, fewer once a step is below 1e-4 px.
    // The background is fitted around the dot's centre on the first call and kept in `plane`.
    bool refine(Dot &dot, double discRadius, double ringOuter, Point gain, int iterations, Plane &plane) const
    {
        // Far from where it started, the box of contrast no longer holds the disc: start again there.
        for (int restart = 0; restart < 3; ++restart) {
            const auto outcome = refineFrom(dot, discRadius, ringOuter, gain, iterations, plane);
            if (outcome != Outcome::MovedFar)
                return outcome == Outcome::Done;
        }
        return false;
    }

private:
    enum class Outcome { Done, Failed, MovedFar };

    Outcome refineFrom(Dot &dot, double discRadius, double ringOuter, Point gain, int iterations, Plane &plane) const
    {
        const Point start = dot.centre;
        if (!plane.fitted) {
            plane.at = start;
            if (!background(start, discRadius, ringOuter, &plane.b0, &plane.bx, &plane.by))
                return Outcome::Failed;
            plane.fitted = true;
        }
        // Background-subtracted contrast over the box the disc covers while c stays within a
        // pixel of the start.
        const double reach = discRadius + 1.5;
        const int x0 = std::max(0, static_cast<int>(std::floor(start.x - reach)));
        const int x1 = std::min(image_.width - 1, static_cast<int>(std::ceil(start.x + reach)));
        const int y0 = std::max(0, static_cast<int>(std::floor(start.y - reach)));
        const int y1 = std::min(image_.height - 1, static_cast<int>(std::ceil(start.y + reach)));
        const int boxWidth = x1 - x0 + 1;
        thread_local std::vector<float> contrast;
        contrast.resize(static_cast<std::size_t>(boxWidth) * (y1 - y0 + 1));
        for (int y = y0; y <= y1; ++y) {
            const std::uint8_t *p = image_.row(y);
            float *out = contrast.data() + static_cast<std::size_t>(y - y0) * boxWidth - x0;
            const double base = plane.b0 + plane.by * (y - plane.at.y);
            for (int x = x0; x <= x1; ++x)
                out[x] = static_cast<float>(sign_ * (p[x] - (base + plane.bx * (x - plane.at.x))));
        }
        // Soft edge one pixel wide, so that the sums move smoothly with c.
        const double inner2 = std::max(0.0, discRadius - 0.5) * std::max(0.0, discRadius - 0.5);
        const double outer2 = (discRadius + 0.5) * (discRadius + 0.5);
        Point c = start;
        for (int iteration = 0; iteration < iterations; ++iteration) {
            double sw = 0.0, swx = 0.0, swy = 0.0, mass = 0.0, peak = 0.0;
            const int ya = std::max(y0, static_cast<int>(std::ceil(c.y - discRadius - 0.5)));
            const int yb = std::min(y1, static_cast<int>(std::floor(c.y + discRadius + 0.5)));
            for (int y = ya; y <= yb; ++y) {
                const double dy = y - c.y;
                const double span = std::sqrt(std::max(0.0, outer2 - dy * dy));
                const int xa = std::max(x0, static_cast<int>(std::ceil(c.x - span)));
                const int xb = std::min(x1, static_cast<int>(std::floor(c.x + span)));
                const float *row = contrast.data() + static_cast<std::size_t>(y - y0) * boxWidth - x0;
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
                }
            }
            if (sw <= 0.0)
                return Outcome::Failed;
            const Point step{swx / sw, swy / sw};
            c = c + step;
            dot.mass = mass;
            dot.peak = peak;
            dot.centre = c;
            const Point moved = c - start;
            if (moved.x * moved.x + moved.y * moved.y > 1.0)
                return Outcome::MovedFar;
            if (step.x * step.x + step.y * step.y < 2.5e-7) // 0.0005 px: the rest is far below the noise
                break;
        }
        return Outcome::Done;
    }

    // Least-squares plane b0 + bx dx + by dy through the ring discRadius <= r < ringOuter,
    // fitted twice: the second time without pixels far off the first fit (a neighbour's edge).
    bool background(Point c, double inner, double outer, double *b0, double *bx, double *by) const
    {
        thread_local std::vector<double> ring;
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
        const std::size_t n = ring.size() / 3;
        if (n < 8)
            return false;
        // Start from the median level, then least-squares planes through the pixels within
        // 3 sigma (from the median absolute residual) of the previous one: a neighbour's edge or
        // the display's edge crossing part of the ring does not tilt the plane.
        thread_local std::vector<double> residual;
        residual.clear();
        for (std::size_t i = 0; i < n; ++i)
            residual.push_back(ring[3 * i + 2]);
        std::nth_element(residual.begin(), residual.begin() + n / 2, residual.end());
        *b0 = residual[n / 2];
        *bx = *by = 0.0;
        for (int pass = 0; pass < 3; ++pass) {
            residual.clear();
            for (std::size_t i = 0; i < n; ++i)
                residual.push_back(std::abs(ring[3 * i + 2] - (*b0 + *bx * ring[3 * i] + *by * ring[3 * i + 1])));
            std::vector<double> sorted(residual);
            std::nth_element(sorted.begin(), sorted.begin() + n / 2, sorted.end());
            const double limit = std::max(2.0, 3.0 * 1.4826 * sorted[n / 2]);
            PlaneSums sums;
            for (std::size_t i = 0; i < n; ++i)
                if (residual[i] <= limit)
                    sums.add(ring[3 * i], ring[3 * i + 1], ring[3 * i + 2]);
            Eigen::Vector3d plane;
            if (!sums.solve(6, &plane))
                break; // keep the previous estimate
            *b0 = plane[0];
            *bx = plane[1];
            *by = plane[2];
        }
        return true;
    }

    const GrayImage &image_;
    double sign_;
};

struct Support {
    double disc = 0.0;
    double ring = 0.0;
};

// The disc must take in the dot's blurred edge, and the ring must stay clear of the nearest
// neighbour's edge.
Support supportFor(double radius, double neighbourDistance)
{
    const double tail = 2.5 + 0.1 * radius;
    Support s;
    s.disc = radius + tail;
    s.ring = s.disc + 2.0 + 0.1 * radius;
    const double room = neighbourDistance - radius - 1.0;
    if (s.ring > room) {
        s.ring = std::max(room, radius + 2.5);
        s.disc = std::max(radius + 0.5, s.ring - 2.0);
    }
    return s;
}

// Gradient of ln(mass) over the dot and its neighbours (least squares), photo px^-1.
Point massGradient(const std::vector<Dot> &dots, const NeighbourIndex &index, int k)
{
    PlaneSums sums;
    for (int j : index.nearest(dots[k].centre, 9))
        if (dots[j].mass > 0.0)
            sums.add(dots[j].centre.x - dots[k].centre.x, dots[j].centre.y - dots[k].centre.y, std::log(dots[j].mass));
    Eigen::Vector3d plane;
    if (!sums.solve(5, &plane))
        return {};
    return {plane[1], plane[2]};
}

std::vector<Dot> centres(const GrayImage &image, const std::vector<Blob> &blobs, bool dark, int threads)
{
    std::vector<Dot> dots(blobs.size());
    std::vector<Point> initial(blobs.size());
    for (std::size_t i = 0; i < blobs.size(); ++i) {
        dots[i].centre = initial[i] = blobs[i].centroid();
        dots[i].area = blobs[i].area;
        dots[i].radius = std::sqrt(blobs[i].area / kPi);
    }
    if (dots.empty())
        return dots;
    const NeighbourIndex index(initial);
    std::vector<Support> support(dots.size());
    for (std::size_t i = 0; i < dots.size(); ++i) {
        const auto near = index.nearest(initial[i], 1, static_cast<int>(i));
        const double distance = near.empty() ? 1e9 : std::hypot(initial[near[0]].x - initial[i].x,
                                                                 initial[near[0]].y - initial[i].y);
        support[i] = supportFor(dots[i].radius, distance);
    }
    const Centroider centroider(image, dark);
    std::vector<Plane> planes(dots.size());
    std::vector<char> ok(dots.size(), 1);
    const int n = static_cast<int>(dots.size());
    parallelBands(n, threads, [&](int begin, int end) {
        for (int i = begin; i < end; ++i)
            ok[i] = centroider.refine(dots[i], support[i].disc, support[i].ring, {}, 1, planes[i]);
    });
    // Second pass with the contrast gradient taken from the neighbours' masses.
    const NeighbourIndex refined([&] {
        std::vector<Point> p;
        for (const Dot &d : dots)
            p.push_back(d.centre);
        return p;
    }());
    std::vector<Point> gain(dots.size());
    for (int i = 0; i < n; ++i)
        gain[i] = massGradient(dots, refined, i);
    parallelBands(n, threads, [&](int begin, int end) {
        for (int i = begin; i < end; ++i)
            if (ok[i])
                ok[i] = centroider.refine(dots[i], support[i].disc, support[i].ring, gain[i], 10, planes[i]);
    });
    std::vector<Dot> kept;
    for (int i = 0; i < n; ++i)
        if (ok[i])
            kept.push_back(dots[i]);
    return kept;
}

} // namespace

DetectResult detectDots(const GrayImage &image, const DetectOptions &options)
{
    DetectResult result;
    if (image.width < 3 || image.height < 3)
        return result;
    const ThresholdMap map = localThreshold(image, kWindowRadius, options.threads);
    result.noiseSigma = map.noiseSigma;

    bool dark = options.polarity == Polarity::Dark;
    if (options.polarity == Polarity::Automatic)
        dark = brightFraction(image, map) > 0.5; // dots cover less of the display than the gaps
    Candidates chosen = candidates(image, map, dark, options);
    const int wanted = std::max(options.expectedDots, 4);
    if (options.polarity == Polarity::Automatic && static_cast<int>(chosen.blobs.size()) < wanted) {
        Candidates other = candidates(image, map, !dark, options);
        if (other.blobs.size() > chosen.blobs.size()) {
            chosen = std::move(other);
            dark = !dark;
        }
    }
    result.darkDots = dark;
    result.blobs = chosen.found;
    result.rejectedShape = chosen.rejectedShape;
    result.rejectedSize = chosen.rejectedSize;
    result.dots = centres(image, chosen.blobs, dark, options.threads);
    if (!result.dots.empty()) {
        std::vector<double> contrast;
        for (const Dot &d : result.dots)
            contrast.push_back(d.peak);
        std::nth_element(contrast.begin(), contrast.begin() + contrast.size() / 2, contrast.end());
        result.contrast = contrast[contrast.size() / 2];
    }
    return result;
}

} // namespace morvex
