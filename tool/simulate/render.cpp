/*
 * Draws a dot pattern as a display picture, and synthetic photos of a pattern or of a grey image.
 * A photo begins as a float buffer: the caller's mapping takes each photo pixel back to the
 * display, and an emission object returns the light there with a distance to the nearest edge,
 * which decides whether one sample is enough. Lighting, reflection, specks and blur then change
 * the buffer in place, and a last step applies vignetting, shading and noise and rounds to bytes.
 * The random parts are seeded from the options. The face-on camera at the end supplies such a
 * mapping and its inverse.
 */
#include "simulate/render.h"

#include "base/errors.h"
#include "base/parallel.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace morvex {
namespace {

// Deterministic value noise in [-1, 1], smooth between integer lattice points.
double valueNoise(double x, double y, std::uint32_t seed)
{
    // Hashes a lattice corner together with the seed, so neighbouring cells get the same value at
    // a shared corner without storing a table.
    auto corner = [seed](long long ix, long long iy) {
        std::uint64_t h = static_cast<std::uint64_t>(ix) * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(iy) * 0xC2B2AE3D27D4EB4Full ^ seed;
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
        return static_cast<double>(h >> 11) / 4503599627370496.0 - 1.0; // 2^52: [-1, 1)
    };
    // floor instead of a cast, because a cast rounds towards zero: x = -0.3 belongs to cell -1
    // with tx = 0.7.
    const double fx = std::floor(x), fy = std::floor(y);
    const long long ix = static_cast<long long>(fx), iy = static_cast<long long>(fy);
    const double tx = x - fx, ty = y - fy;
    // The blend 3t^2 - 2t^3 has zero slope at 0 and 1, so no creases show along the cell borders.
    const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
    const double top = corner(ix, iy) + sx * (corner(ix + 1, iy) - corner(ix, iy));
    const double bottom = corner(ix, iy + 1) + sx * (corner(ix + 1, iy + 1) - corner(ix, iy + 1));
    return top + sy * (bottom - top);
}

// A radius of 0 marks a lattice place without a blob.
struct Circle {
    Point centre;
    double radius = 0.0;
};

// The lattice blobs of options.latticeBlobs, by lattice place (row, col) relative to the grid.
class ExtraBlobs {
public:
    ExtraBlobs(const DotPattern &pattern, const LatticeBlobs &blobs, std::uint32_t seed) : blobs_(blobs)
    {
        // places_ stays empty here, and at() then answers null for every place.
        if (blobs.radius <= 0.0)
            return;
        // With top = 2 and left = 3 the stored index (0, 0) stands for lattice place (-2, -3).
        first_ = {-blobs.top, -blobs.left};
        rows_ = pattern.rows + blobs.top + blobs.bottom;
        cols_ = pattern.cols + blobs.left + blobs.right;
        std::mt19937 random(seed ^ 0x1a771ceu);
        std::uniform_real_distribution<double> unit(0.0, 1.0), sym(-1.0, 1.0);
        places_.resize(static_cast<std::size_t>(rows_) * cols_);
        for (int i = 0; i < rows_; ++i)
            for (int j = 0; j < cols_; ++j) {
                const int row = i + first_.first, col = j + first_.second;
                // Drawn for every place, so that each blob stays put whatever the others do.
                const double keep = unit(random), grow = sym(random), jx = sym(random), jy = sym(random);
                // Places inside the pattern belong to its own dots. The skip comes after the four
                // draws, so the random sequence stays in step.
                if (row >= 0 && row < pattern.rows && col >= 0 && col < pattern.cols)
                    continue;
                // keep is a probability: at 0.7 about 70 % of the surrounding places get a blob.
                if (keep >= blobs.keep)
                    continue;
                Circle &c = places_[static_cast<std::size_t>(i) * cols_ + j];
                c.centre = pattern.centre(row, col) + blobs.jitter * Point{jx, jy};
                // With a radius of 4 and a spread of 0.25 the blobs range from 3 to 5.
                c.radius = blobs.radius * (1.0 + blobs.radiusSpread * grow);
            }
    }

    // The blob at lattice place (row, col), if any.
    const Circle *at(int row, int col) const
    {
        const int i = row - first_.first, j = col - first_.second;
        if (places_.empty() || i < 0 || i >= rows_ || j < 0 || j >= cols_)
            return nullptr;
        const Circle &c = places_[static_cast<std::size_t>(i) * cols_ + j];
        return c.radius > 0.0 ? &c : nullptr;
    }
    double level() const { return blobs_.level; }

private:
    // A reference, so the options passed to the constructor have to outlive this object.
    const LatticeBlobs &blobs_;
    std::pair<int, int> first_{0, 0};
    int rows_ = 0, cols_ = 0;
    std::vector<Circle> places_;
};

// The display's emission at display point d, and how far d is from the nearest edge of it,
// so that pixels away from edges need a single sample.
struct Emission {
    // All three are borrowed for the length of one rendering and have to outlive it.
    const DotPattern &pattern;
    const PhotoOptions &options;
    const ExtraBlobs &extras;

    double operator()(Point d, double *edge) const
    {
        // base sets *edge first; the blob below can only lower it, so the result is the nearest
        // edge of either.
        double value = base(d, edge);
        // Lattice blobs lie over whatever is beneath them.
        const int col = static_cast<int>(std::lround((d.x - pattern.startX) / pattern.pitchX));
        const int row = static_cast<int>(std::lround((d.y - pattern.startY) / pattern.pitchY));
        if (const Circle *c = extras.at(row, col)) {
            const double r = length(d - c->centre);
            *edge = std::min(*edge, std::abs(r - c->radius));
            if (r < c->radius)
                value = extras.level();
        }
        return value;
    }

    // Two layers of noise, the coarse one with a grain four times as large and its own seed. Their
    // shares add up to 1, so the level stays within surroundTexture of surroundLevel.
    double surround(Point d) const
    {
        if (options.surroundTexture <= 0.0)
            return options.surroundLevel;
        const double g = options.textureGrain;
        const double fine = valueNoise(d.x / g, d.y / g, options.seed);
        const double coarse = valueNoise(d.x / (4 * g) + 17.5, d.y / (4 * g) - 3.25, options.seed + 1);
        return options.surroundLevel + options.surroundTexture * (0.6 * fine + 0.4 * coarse);
    }

    double base(Point d, double *edge) const
    {
        // Pixel centres lie on whole numbers, so the display's area starts half a pixel before 0
        // and ends half a pixel after the last centre.
        const double left = -0.5, top = -0.5;
        const double right = pattern.width - 0.5, bottom = pattern.height - 0.5;
        // Positive outside the display; inside it is minus the distance to the nearest side. For a
        // width of 1920, a point at x = 1925 level with the display's middle gives 5.5.
        const double outside = std::max({left - d.x, d.x - right, top - d.y, d.y - bottom});
        if (outside > 0.0) {
            // Distance to the display's rectangle is at least `outside`; the frame is a band of
            // that Chebyshev distance, which is exact enough for choosing where to supersample.
            if (options.bezelWidth > 0.0) {
                // With a gap of 4 and a width of 20 the bezel covers distances 4 to 24. At 5.5 the
                // point is on it, and the nearest edge is 1.5 away, the bezel's inner one.
                const double inner = options.bezelGap, outer = options.bezelGap + options.bezelWidth;
                *edge = std::min({outside, std::abs(outside - inner), std::abs(outside - outer)});
                if (outside > inner && outside < outer)
                    return options.bezelLevel;
            } else {
                *edge = outside;
            }
            return surround(d);
        }
        // Clamped, so a point in the display's margin is compared with the nearest outermost dot.
        const int col = std::clamp(static_cast<int>(std::lround((d.x - pattern.startX) / pattern.pitchX)), 0,
                                   pattern.cols - 1);
        const int row = std::clamp(static_cast<int>(std::lround((d.y - pattern.startY) / pattern.pitchY)), 0,
                                   pattern.rows - 1);
        // The distance to the circle is |r - radius|: at r = 7 in a dot of radius 10 the nearest
        // rim is 3 away.
        const double r = length(d - pattern.centre(row, col)), radius = pattern.radiusAt(row, col);
        *edge = std::min(-outside, std::abs(r - radius));
        return r < radius ? options.dotLevel : options.backgroundLevel;
    }
};

// The display's own picture as it emits: each pixel a uniform square, its grey 0 to 255 taken
// from backgroundLevel to dotLevel.
class ImageEmission {
public:
    ImageEmission(const GrayImage &image, const PhotoOptions &options)
        : image_(image), options_(options), alike_(static_cast<std::size_t>(image.width) * image.height)
    {
        // Chebyshev distance, in pixels, to the nearest pixel beside one of another grey (two
        // chamfer passes): within it every pixel is alike, so a photo pixel there needs one sample.
        const int w = image.width, h = image.height;
        // Looks at the up to nine pixels around (x, y), cut off at the image's border.
        auto differs = [&](int x, int y) {
            for (int b = std::max(0, y - 1); b <= std::min(h - 1, y + 1); ++b)
                for (int a = std::max(0, x - 1); a <= std::min(w - 1, x + 1); ++a)
                    if (image.pixel(a, b) != image.pixel(x, y))
                        return true;
            return false;
        };
        auto at = [&](int x, int y) -> std::uint8_t & { return alike_[static_cast<std::size_t>(y) * w + x]; };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // 255 stands for "no differing pixel found yet" and is also the largest value a
                // byte holds. The passes only take minima, so a uniform image stays at 255
                // throughout.
                int d = differs(x, y) ? 0 : 255;
                // The first pass uses the neighbours already visited, to the left and above; the
                // second runs backwards and uses the other four. Diagonal steps cost 1 like
                // straight ones, which gives the Chebyshev distance.
                for (const auto &[a, b] : {std::pair{x - 1, y}, {x - 1, y - 1}, {x, y - 1}, {x + 1, y - 1}})
                    if (a >= 0 && b >= 0 && a < w)
                        d = std::min(d, at(a, b) + 1);
                at(x, y) = static_cast<std::uint8_t>(d);
            }
        for (int y = h - 1; y >= 0; --y)
            for (int x = w - 1; x >= 0; --x) {
                int d = at(x, y);
                for (const auto &[a, b] : {std::pair{x + 1, y}, {x + 1, y + 1}, {x, y + 1}, {x - 1, y + 1}})
                    if (a >= 0 && a < w && b < h)
                        d = std::min(d, at(a, b) + 1);
                at(x, y) = static_cast<std::uint8_t>(d);
            }
    }

    double operator()(Point d, double *edge) const
    {
        // Same sign rule as Emission's: above 0 means off the display. Here the surroundings are a
        // flat level, without bezel or texture.
        const double outside =
            std::max({-0.5 - d.x, d.x - (image_.width - 0.5), -0.5 - d.y, d.y - (image_.height - 0.5)});
        if (outside > 0.0) {
            *edge = outside;
            return options_.surroundLevel;
        }
        const int x = std::clamp(static_cast<int>(std::floor(d.x + 0.5)), 0, image_.width - 1);
        const int y = std::clamp(static_cast<int>(std::floor(d.y + 0.5)), 0, image_.height - 1);
        // The place within the pixel, 0 to 1. The way to a change is at least the way to this
        // pixel's nearest side plus the `alike` whole pixels beyond: 3 alike and fx = 0.2 give 3.2
        // when that side is the nearest.
        const double fx = d.x + 0.5 - x, fy = d.y + 0.5 - y;
        const int alike = alike_[static_cast<std::size_t>(y) * image_.width + x];
        *edge = std::min(alike + std::min({fx, 1.0 - fx, fy, 1.0 - fy}), -outside);
        return options_.backgroundLevel +
               (options_.dotLevel - options_.backgroundLevel) * image_.pixel(x, y) / 255.0;
    }

private:
    // Both references are borrowed, so the image and the options have to outlive this object.
    const GrayImage &image_;
    const PhotoOptions &options_;
    std::vector<std::uint8_t> alike_;
};

// Samples adaptively. A pixel whose surroundings on the display hold no edge within its footprint
// takes one sample; the others average an n x n grid. An emission therefore must not report an
// edge as farther away than it is, or that edge would come out jagged.
template <class Source>
void renderEmission(std::vector<float> &out, const Source &emission, const std::function<Point(Point)> &toDisplay,
                    const PhotoOptions &options)
{
    const int w = options.width, n = std::max(1, options.supersample);
    parallelBands(options.height, options.threads, [&](int begin, int end) {
        // Mapped points of two neighbouring pixel rows, with one extra column so that the last
        // pixel also has a right-hand neighbour. Each row serves first as `below` and then as
        // `above`, which saves mapping it twice within a band.
        std::vector<Point> above(w + 1), below(w + 1);
        for (int x = 0; x <= w; ++x)
            below[x] = toDisplay({double(x), double(begin)});
        for (int y = begin; y < end; ++y) {
            std::swap(above, below);
            for (int x = 0; x <= w; ++x)
                below[x] = toDisplay({double(x), double(y + 1)});
            float *row = out.data() + static_cast<std::size_t>(y) * w;
            for (int x = 0; x < w; ++x) {
                // At a magnification of 2 the neighbours lie 0.5 display px away and the footprint
                // is 0.6. A pixel next to one that sees nothing gets a huge footprint and so is
                // supersampled.
                const Point d = above[x];
                // Half the pixel's extent on the display, with a margin for the map's curvature.
                const double footprint = 0.6 * (length(above[x + 1] - d) + length(below[x] - d)) + 1e-9;
                double edge = 0.0;
                const double value = emission(d, &edge);
                if (edge > footprint) {
                    row[x] = static_cast<float>(value);
                    continue;
                }
                // Samples sit at the centres of the sub-squares: for n = 4 at -0.375, -0.125,
                // 0.125 and 0.375 from the pixel's centre. The edge distance is of no use here and
                // is merely overwritten.
                double sum = 0.0;
                for (int b = 0; b < n; ++b)
                    for (int a = 0; a < n; ++a)
                        sum += emission(toDisplay({x - 0.5 + (a + 0.5) / n, y - 0.5 + (b + 0.5) / n}), &edge);
                row[x] = static_cast<float>(sum / (n * n));
            }
        }
    });
}

// Where the light stands along a direction: (u - through) . (cos a, sin a).
double along(Point u, Point through, double degrees)
{
    const double a = degrees * kPi / 180.0;
    return (u.x - through.x) * std::cos(a) + (u.y - through.y) * std::sin(a);
}

void addLighting(std::vector<float> &image, const PhotoOptions &o)
{
    const SoftShadow &shadow = o.shadow;
    const StrayLight &stray = o.strayLight;
    // A depth of 1 keeps all the light and a level of 0 adds none, so the buffer is left
    // untouched.
    if (shadow.depth == 1.0 && stray.level == 0.0)
        return;
    parallelBands(o.height, o.threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y)
            for (int x = 0; x < o.width; ++x) {
                const Point u{double(x), double(y)};
                float &v = image[static_cast<std::size_t>(y) * o.width + x];
                if (shadow.depth != 1.0) {
                    const double s = along(u, shadow.through, shadow.angleDegrees);
                    // The half puts the middle of the shadow's border on `through`; a width of 0
                    // makes it a sharp step.
                    double t = shadow.width > 0.0 ? std::clamp(s / shadow.width + 0.5, 0.0, 1.0) : (s > 0.0 ? 1.0 : 0.0);
                    t = t * t * (3 - 2 * t);
                    // depth is the share of light left in full shadow. At 0.6, a point on
                    // `through` with a soft border has t = 0.5 and keeps 1 - 0.4 * 0.5 = 0.8.
                    v = static_cast<float>(v * (1.0 - (1.0 - shadow.depth) * t));
                }
                // Added after the shadow, so the shadow does not dim it. A level of 30 over a
                // width of 200 adds 7.5 at 50 px along, and the full 30 from 200 px on.
                if (stray.level != 0.0)
                    v += static_cast<float>(stray.level * std::clamp(along(u, stray.from, stray.angleDegrees) / stray.width, 0.0, 1.0));
            }
    });
}

void addReflection(std::vector<float> &image, const PhotoOptions &o)
{
    if (o.reflectionSigma <= 0.0)
        return;
    // The light falls off as a Gaussian: at one sigma from the centre about 61 % of
    // reflectionLevel is added.
    const double k = 1.0 / (2.0 * o.reflectionSigma * o.reflectionSigma);
    for (int y = 0; y < o.height; ++y)
        for (int x = 0; x < o.width; ++x) {
            const double dx = x - o.reflectionCentre.x, dy = y - o.reflectionCentre.y;
            image[static_cast<std::size_t>(y) * o.width + x] += static_cast<float>(o.reflectionLevel * std::exp(-(dx * dx + dy * dy) * k));
        }
}

void addSpecks(std::vector<float> &image, const PhotoOptions &o)
{
    // The seed is altered so that the specks draw from a different sequence than the lattice
    // blobs.
    std::mt19937 random(o.seed ^ 0x5eed5eedu);
    std::uniform_real_distribution<double> ux(0.0, o.width - 1.0), uy(0.0, o.height - 1.0),
        ur(o.speckRadiusMin, o.speckRadiusMax);
    const int n = 8;
    for (int s = 0; s < o.speckCount; ++s) {
        // Values in braces are evaluated left to right, so x is drawn before y and the sequence is
        // fixed.
        const Point c{ux(random), uy(random)};
        const double r = ur(random);
        // The box around the speck has a pixel to spare on each side and is cut off at the photo's
        // border.
        for (int y = std::max(0, int(c.y - r - 1)); y <= std::min(o.height - 1, int(c.y + r + 1)); ++y)
            for (int x = std::max(0, int(c.x - r - 1)); x <= std::min(o.width - 1, int(c.x + r + 1)); ++x) {
                int inside = 0;
                for (int b = 0; b < n; ++b)
                    for (int a = 0; a < n; ++a)
                        inside += length(Point{x - 0.5 + (a + 0.5) / n, y - 0.5 + (b + 0.5) / n} - c) < r;
                // Blends by coverage: with 32 of the 64 samples inside, the pixel goes halfway
                // from its value to speckLevel. Where specks overlap, the later one is blended
                // over the earlier.
                float &v = image[static_cast<std::size_t>(y) * o.width + x];
                v += static_cast<float>(inside / double(n * n) * (o.speckLevel - v));
            }
    }
}

// A Gaussian separates into a horizontal and a vertical pass, which costs two rows of weights per
// pixel instead of a square of them.
void gaussianBlur(std::vector<float> &image, int w, int h, double sigma, int threads)
{
    if (sigma <= 0.0)
        return;
    // A sigma of 1.2 gives a radius of 5 and 11 weights; the tail cut off beyond 3.5 sigma is
    // negligible.
    const int radius = static_cast<int>(std::ceil(3.5 * sigma));
    std::vector<float> kernel(2 * radius + 1);
    double total = 0.0;
    for (int i = -radius; i <= radius; ++i)
        total += kernel[i + radius] = static_cast<float>(std::exp(-0.5 * i * i / (sigma * sigma)));
    // Scaled to a sum of 1, so that the blur leaves flat areas at their level despite the cut-off
    // tails.
    for (auto &k : kernel)
        k = static_cast<float>(k / total);
    std::vector<float> tmp(image.size());
    parallelBands(h, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y)
            for (int x = 0; x < w; ++x) {
                float sum = 0.0f;
                // Beyond the border the edge pixel is repeated, so the photo's rim does not
                // darken.
                for (int i = -radius; i <= radius; ++i)
                    sum += kernel[i + radius] * image[static_cast<std::size_t>(y) * w + std::clamp(x + i, 0, w - 1)];
                tmp[static_cast<std::size_t>(y) * w + x] = sum;
            }
    });
    // This pass reads rows of tmp that other bands have written, so the horizontal pass has to be
    // complete before it starts.
    parallelBands(h, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y)
            for (int x = 0; x < w; ++x) {
                float sum = 0.0f;
                for (int i = -radius; i <= radius; ++i)
                    sum += kernel[i + radius] * tmp[static_cast<std::size_t>(std::clamp(y + i, 0, h - 1)) * w + x];
                image[static_cast<std::size_t>(y) * w + x] = sum;
            }
    });
}

GrayImage finish(const std::vector<float> &image, const PhotoOptions &o)
{
    GrayImage out(o.width, o.height);
    const double cx = (o.width - 1) / 2.0, cy = (o.height - 1) / 2.0;
    // Dividing by the corner's squared distance makes the vignette factor 1 at the centre and
    // exactly vignetteCorner in the corners: with 0.8, a point halfway out gets 1 - 0.2 * 0.25 =
    // 0.95.
    const double corner2 = cx * cx + cy * cy;
    parallelBands(o.height, o.threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            // One generator per row keeps the noise independent of the thread count.
            std::seed_seq seq{o.seed, static_cast<std::uint32_t>(y)};
            std::mt19937 random(seq);
            for (int x = 0; x < o.width; ++x) {
                double v = image[static_cast<std::size_t>(y) * o.width + x];
                if (o.vignetteCorner != 1.0)
                    v *= 1.0 - (1.0 - o.vignetteCorner) * ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / corner2;
                // A linear tilt of brightness about the photo's centre, held at 0 so that a steep
                // one cannot turn light negative.
                v *= std::max(0.0, 1.0 + o.shading.x * (x - cx) + o.shading.y * (y - cy));
                if (o.noiseSigma > 0.0) {
                    // Box-Muller on the raw generator: the same noise on every platform.
                    const double u1 = (random() + 1.0) / 4294967297.0, u2 = random() / 4294967296.0;
                    // u1 is above 0 because of the added 1, which keeps the logarithm finite. The
                    // noise comes after the blur and stays independent from pixel to pixel.
                    v += o.noiseSigma * std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
                }
                // Rounded before clamping, so 254.6 becomes 255 and anything beyond the range
                // saturates instead of wrapping round.
                out.pixel(x, y) = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
            }
        }
    });
    return out;
}

// Lighting, distractors, blur, vignetting and noise over the display's light.
GrayImage finishPhoto(std::vector<float> &image, const PhotoOptions &options)
{
    // The order matters: light and specks are in place before the blur and are softened with the
    // picture, while vignetting and noise follow it.
    addLighting(image, options);
    addReflection(image, options);
    addSpecks(image, options);
    gaussianBlur(image, options.width, options.height, options.blurSigma, options.threads);
    return finish(image, options);
}

} // namespace

GrayImage renderPhoto(const DotPattern &pattern, const std::function<Point(Point)> &toDisplay,
                      const PhotoOptions &options)
{
    // The pitches are divisors in Emission, so zero has to be refused before any sampling.
    if (options.width <= 0 || options.height <= 0 || pattern.cols <= 0 || pattern.rows <= 0 ||
        pattern.pitchX <= 0.0 || pattern.pitchY <= 0.0 || pattern.radius <= 0.0)
        throw ToolError(ExitCode::Internal, "cannot render an empty image or pattern");
    std::vector<float> image(static_cast<std::size_t>(options.width) * options.height);
    // Kept in a local variable because Emission holds only a reference to it.
    const ExtraBlobs extras(pattern, options.latticeBlobs, options.seed);
    renderEmission(image, Emission{pattern, options, extras}, toDisplay, options);
    return finishPhoto(image, options);
}

// The same path for a ready-made picture. ImageEmission does not look at the bezel, the surround's
// texture or the lattice blobs, so those options have no effect here.
GrayImage renderPhoto(const GrayImage &display, const std::function<Point(Point)> &toDisplay,
                      const PhotoOptions &options)
{
    if (options.width <= 0 || options.height <= 0 || display.width <= 0 || display.height <= 0)
        throw ToolError(ExitCode::Internal, "cannot render an empty image");
    std::vector<float> image(static_cast<std::size_t>(options.width) * options.height);
    renderEmission(image, ImageEmission{display, options}, toDisplay, options);
    return finishPhoto(image, options);
}

double discAreaInBox(double r, double x0, double y0, double x1, double y1)
{
    // Area of the disc within [0, a] x [0, b] for 0 <= a, b <= r: the rectangle when its far
    // corner is inside, else the two strips X <= a and Y <= b of the quarter disc, which then
    // cover it, less the quarter disc counted twice.
    const double quarter = 0.25 * kPi * r * r;
    // The area under the quarter circle from 0 to a. At a = r it is the whole quarter disc; max
    // and min guard the root and the arcsine against rounding.
    auto strip = [r](double a) { return 0.5 * (a * std::sqrt(std::max(0.0, r * r - a * a)) + r * r * std::asin(std::min(1.0, a / r))); };
    // The signed area between the origin and (x, y), negative when just one of the two is
    // negative. With those signs the four-corner sum below holds wherever the box lies: for r = 1
    // and a box from -1 to 1 each corner contributes a quarter disc, pi in total.
    auto corner = [&](double x, double y) {
        const double a = std::min(std::abs(x), r), b = std::min(std::abs(y), r);
        const double area = a * a + b * b <= r * r ? a * b : strip(a) + strip(b) - quarter;
        return (x < 0) != (y < 0) ? -area : area;
    };
    return corner(x1, y1) - corner(x0, y1) - corner(x1, y0) + corner(x0, y0);
}

// Marker places have a radius of their own, so drawing code has to ask for each dot instead of
// using `radius`.
double DotPattern::radiusAt(int row, int col) const
{
    return marker && isMarkerPlace({rows, cols}, {row, col}) ? kMarkerRadiusFactor * radius : radius;
}

double DotPattern::largestRadius() const { return marker ? kMarkerRadiusFactor * radius : radius; }

// Each pixel gets the exact area of the dots over it, so no sampling pattern shows on the rims.
GrayImage renderPattern(const DotPattern &pattern)
{
    if (pattern.width <= 0 || pattern.height <= 0 || pattern.cols <= 0 || pattern.rows <= 0 || pattern.pitchX <= 0.0 ||
        pattern.pitchY <= 0.0 || pattern.radius <= 0.0)
        throw ToolError(ExitCode::Internal, "cannot render an empty image or pattern");
    const int w = pattern.width, h = pattern.height;
    std::vector<float> cover(static_cast<std::size_t>(w) * h, 0.0f);
    // A dot's coverage of the pixels around it depends only on its radius and where its centre
    // lies within its pixel: each such stamp is computed once (integer spacings give one per radius).
    struct Stamp {
        int reach = 0;
        std::vector<float> cover;
    };
    // Keyed by the exact doubles: centres whose fractions differ in the last bit get separate
    // stamps, which costs time but does not change the picture.
    std::map<std::tuple<double, double, double>, Stamp> stamps;
    for (int i = 0; i < pattern.rows; ++i)
        for (int j = 0; j < pattern.cols; ++j) {
            const Point c = pattern.centre(i, j);
            const double r = pattern.radiusAt(i, j);
            const int cx = static_cast<int>(std::lround(c.x)), cy = static_cast<int>(std::lround(c.y));
            // The centre's offset from its nearest pixel, within half a pixel: 10.25 gives cx = 10
            // and fx = 0.25.
            const double fx = c.x - cx, fy = c.y - cy;
            auto [it, added] = stamps.try_emplace({r, fx, fy});
            Stamp &stamp = it->second;
            // Leaves room for that offset: a radius of 4.3 gives a reach of 5 and a stamp 11
            // pixels wide.
            const int reach = static_cast<int>(std::ceil(r + 0.5));
            const int side = 2 * reach + 1;
            if (added) {
                stamp.reach = reach;
                stamp.cover.resize(static_cast<std::size_t>(side) * side);
                for (int dy = -reach; dy <= reach; ++dy)
                    for (int dx = -reach; dx <= reach; ++dx)
                        stamp.cover[static_cast<std::size_t>(dy + reach) * side + dx + reach] = static_cast<float>(
                            discAreaInBox(r, dx - 0.5 - fx, dy - 0.5 - fy, dx + 0.5 - fx, dy + 0.5 - fy));
            }
            for (int dy = -reach; dy <= reach; ++dy) {
                const int y = cy + dy;
                // The parts of a dot that stick out over the display's edge are dropped.
                if (y < 0 || y >= h)
                    continue;
                for (int dx = -reach; dx <= reach; ++dx) {
                    const int x = cx + dx;
                    if (x >= 0 && x < w)
                        cover[static_cast<std::size_t>(y) * w + x] += stamp.cover[static_cast<std::size_t>(dy + reach) * side + dx + reach];
                }
            }
        }
    GrayImage out(w, h);
    // Overlapping dots add up to more than 1, so the sum is capped; half coverage gives 127.5,
    // rounded to 128.
    for (std::size_t k = 0; k < cover.size(); ++k)
        out.pixels[k] = static_cast<std::uint8_t>(std::lround(255.0 * std::min(1.0f, cover[k])));
    return out;
}

SyntheticCamera::SyntheticCamera(const CameraParams &params) : p_(params)
{
    displayCentre_ = {(p_.displayWidth - 1) / 2.0, (p_.displayHeight - 1) / 2.0};
    photoCentre_ = {(p_.photoWidth - 1) / 2.0, (p_.photoHeight - 1) / 2.0};
    // The lens radius is 1 at the photo's corners, so k1 and k2 mean the same at any photo size.
    lensRadius_ = std::max(1.0, length(photoCentre_));
    // Scaled so that keystoneX is the change of the divisor at the display's side edge: 0.05 on a
    // 1920 px width makes it 1.05 there.
    kx_ = p_.keystoneX / std::max(1.0, p_.displayWidth / 2.0);
    ky_ = p_.keystoneY / std::max(1.0, p_.displayHeight / 2.0);
    cos_ = std::cos(p_.rotationDegrees * kPi / 180.0);
    sin_ = std::sin(p_.rotationDegrees * kPi / 180.0);
}

// The direct way round: the lens polynomial takes a photo point to its ideal one, so no iteration
// is needed for the renderer's many calls. Shift, rotation and magnification are undone next, then
// the keystone, and the mirroring last.
Point SyntheticCamera::toDisplay(Point photo) const
{
    const Point v = photo - photoCentre_;
    const double r2 = (v.x * v.x + v.y * v.y) / (lensRadius_ * lensRadius_);
    const Point ideal = (1.0 + p_.k1 * r2 + p_.k2 * r2 * r2) * v - p_.offset;
    const Point h{(cos_ * ideal.x + sin_ * ideal.y) / p_.magnification, (-sin_ * ideal.x + cos_ * ideal.y) / p_.magnification};
    // Inverse of h = d / (1 + k.d):  d = h / (1 - k.h).
    return mirrored(displayCentre_ + (1.0 / (1.0 - kx_ * h.x - ky_ * h.y)) * h);
}

// Mirroring twice gives the point back, so both directions use this one function.
Point SyntheticCamera::mirrored(Point display) const
{
    return p_.mirrored ? Point{2.0 * displayCentre_.x - display.x, display.y} : display;
}

bool SyntheticCamera::seesDisplayPlane(Point photo) const
{
    const Point v = photo - photoCentre_;
    const double r2 = (v.x * v.x + v.y * v.y) / (lensRadius_ * lensRadius_);
    const Point ideal = (1.0 + p_.k1 * r2 + p_.k2 * r2 * r2) * v - p_.offset;
    // The same steps as in toDisplay, and the two have to change together.
    const Point h{(cos_ * ideal.x + sin_ * ideal.y) / p_.magnification, (-sin_ * ideal.x + cos_ * ideal.y) / p_.magnification};
    // toDisplay divides by this: 1 at the display's centre, 0 on the vanishing line.
    return 1.0 - kx_ * h.x - ky_ * h.y > 0.25;
}

// Runs toDisplay's steps backwards. The lens polynomial has no simple inverse, so the photo radius
// is found by iteration and the direction from the centre is kept.
Point SyntheticCamera::toPhoto(Point display) const
{
    const Point d = mirrored(display) - displayCentre_;
    const Point h = (1.0 / (1.0 + kx_ * d.x + ky_ * d.y)) * d;
    const Point ideal = Point{cos_ * h.x - sin_ * h.y, sin_ * h.x + cos_ * h.y};
    const Point v = p_.magnification * ideal + p_.offset;
    // Solve r (1 + k1 r^2 + k2 r^4) = target for the photo radius r by Newton's method.
    const double target = length(v) / lensRadius_;
    // At the centre the ratio r / target below would be 0 / 0.
    if (target == 0.0)
        return photoCentre_;
    double r = target;
    bool converged = false;
    for (int i = 0; i < 50 && !converged; ++i) {
        const double r2 = r * r;
        const double f = r * (1.0 + p_.k1 * r2 + p_.k2 * r2 * r2) - target;
        const double df = 1.0 + 3.0 * p_.k1 * r2 + 5.0 * p_.k2 * r2 * r2;
        const double step = f / df;
        r -= step;
        converged = std::abs(step) < 1e-15 * std::max(1.0, r);
    }
    // Strong pincushion (k1 < 0) folds the lens over beyond some radius: no photo point there.
    if (!converged || r <= 0.0 || 1.0 + 3.0 * p_.k1 * r * r + 5.0 * p_.k2 * r * r * r * r <= 0.0)
        throw ToolError(ExitCode::Internal, "display point outside the synthetic camera's view");
    // v has length target * lensRadius_, so this scaling gives it the length r * lensRadius_.
    return photoCentre_ + (r / target) * v;
}

std::function<Point(Point)> SyntheticCamera::toDisplayMap() const
{
    // Captures a copy, so the function stays valid after this camera is gone.
    return [camera = *this](Point p) { return camera.toDisplay(p); };
}

} // namespace morvex
