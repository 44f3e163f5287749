#include "detection/detect.h"

#include "base/parallel.h"
#include "detection/blobs.h"
#include "detection/centroid.h"
#include "detection/neighbours.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace morvex {
namespace {

// Dots' areas vary across a photo (perspective, vignetting, blur): the dominant size is sought
// among windows of blob areas spanning this factor.
constexpr double kSizeWindowSpan = 6.0;
// With the dot count known, a size window holding all but this part of it holds the dots (a few
// may be missing or cut by the border).
constexpr int kMayLackOneIn = 10;
// Kept around the dominant size: a factor either way, wide enough for a grid seen at a slant.
constexpr double kSizeTolerance = 2.5;
// Dots are made to stand out: with the dot count known, blobs whose middle lies less than this
// part as far beyond the threshold as the dots' (texture, noise that barely crosses it) are left
// out before the dominant size is sought, so that a textured surround cannot outnumber the dots.
constexpr double kShallow = 0.5;
// More dots cover less of the display than the gaps: this much above the threshold means dark dots.
constexpr double kDarkDotsAbove = 0.5;
// A blob left aside for its size joins the dots by its kAlongsideNeighbours nearest kept ones:
// within kAlongsideReach of their spacing from the nearest, its area within a factor
// kAlongsideSize of their median (keystone changes neighbouring dots' areas by a quarter at
// most); each round reaches one row further out.
constexpr int kAlongsideNeighbours = 4;
constexpr double kAlongsideReach = 1.5;
constexpr double kAlongsideSize = 1.6;
constexpr int kAlongsideRounds = 8;
// Neighbours the window and ring of a dot's centroid keep clear of: its lattice neighbours and
// the diagonal ones however keystone draws the grid out.
constexpr int kSupportNeighbours = 8;
// The second segmentation's window against the dot pitch: one pitch reaches a dot's centre from
// anywhere, and the background of a shadow changes little over it.
constexpr double kPitchWindow = 1.0;

struct Candidates {
    std::vector<Blob> blobs; // accepted
    int found = 0;
    int rejectedSize = 0;
    int rejectedShape = 0;
    int rejectedFaint = 0;
};

// How far beyond the threshold the middle of a blob lies: the 3x3 mean at its centroid against
// the threshold of its block, grey levels.
double depthOf(const Blob &b, const GrayImage &image, const ThresholdMap &map, bool dark)
{
    const Point c = b.centroid();
    const int cx = std::clamp(static_cast<int>(std::lround(c.x)), 1, image.width - 2);
    const int cy = std::clamp(static_cast<int>(std::lround(c.y)), 1, image.height - 2);
    double sum = 0.0;
    for (int y = cy - 1; y <= cy + 1; ++y)
        for (int x = cx - 1; x <= cx + 1; ++x)
            sum += image.pixel(x, y);
    const double level = map.level[static_cast<std::size_t>(cy / ThresholdMap::kBlock) * map.cols + cx / ThresholdMap::kBlock];
    return dark ? level - sum / 9.0 : sum / 9.0 - level;
}

// Leaves out the blobs much shallower than the expected number of deepest ones (see kShallow).
std::vector<Blob> keepDeep(std::vector<Blob> blobs, const GrayImage &image, const ThresholdMap &map, bool dark,
                           int expected, int *rejected)
{
    const int enough = expected - expected / kMayLackOneIn;
    if (expected <= 0 || static_cast<int>(blobs.size()) <= enough)
        return blobs;
    std::vector<double> depth;
    for (const Blob &b : blobs)
        depth.push_back(depthOf(b, image, map, dark));
    std::vector<double> sorted(depth);
    std::nth_element(sorted.begin(), sorted.begin() + (enough - 1), sorted.end(), std::greater<double>());
    const double limit = kShallow * sorted[enough - 1];
    std::vector<Blob> kept;
    for (std::size_t k = 0; k < blobs.size(); ++k)
        if (depth[k] >= limit)
            kept.push_back(blobs[k]);
    *rejected += static_cast<int>(blobs.size() - kept.size());
    return kept;
}

// Strong keystone changes the dots' area across the photo by more than the size tolerance, but
// little from one dot to the next: a blob left aside for its size joins the dots when it lies
// about a spacing from kept ones whose areas are like its own, and so on outwards.
void keepAlongside(std::vector<Blob> &kept, std::vector<Blob> &aside)
{
    for (int round = 0; round < kAlongsideRounds && !kept.empty() && !aside.empty(); ++round) {
        std::vector<Point> at;
        for (const Blob &b : kept)
            at.push_back(b.centroid());
        const NeighbourIndex index(at);
        std::vector<Blob> joining, still;
        for (const Blob &b : aside) {
            const std::vector<int> near = index.nearest(b.centroid(), kAlongsideNeighbours);
            std::vector<double> area;
            double spacing = 0.0;
            for (int k : near) {
                area.push_back(kept[k].area);
                const auto next = index.nearest(at[k], 1, k);
                spacing = std::max(spacing, next.empty() ? 0.0 : length(at[next[0]] - at[k]));
            }
            std::nth_element(area.begin(), area.begin() + area.size() / 2, area.end());
            const double like = area[area.size() / 2];
            const bool joins = length(at[near[0]] - b.centroid()) < kAlongsideReach * spacing &&
                               b.area >= like / kAlongsideSize && b.area <= like * kAlongsideSize;
            (joins ? joining : still).push_back(b);
        }
        if (joining.empty())
            break;
        kept.insert(kept.end(), joining.begin(), joining.end());
        aside = std::move(still);
    }
}

// Keeps the blobs of the dots' size: among windows of kSizeWindowSpan in area, the one holding
// the most blobs, or, when the dot count is known, the one of the largest blobs that still holds
// nearly that many (specks and noise can outnumber the dots).
std::vector<Blob> keepDominantSize(std::vector<Blob> blobs, int expected, int *rejected)
{
    if (blobs.empty())
        return blobs;
    std::sort(blobs.begin(), blobs.end(), [](const Blob &a, const Blob &b) { return a.area < b.area; });
    const int n = static_cast<int>(blobs.size());
    int bestStart = 0, bestCount = 0;
    bool bestEnough = false;
    const int enough = expected > 0 ? std::max(1, expected - expected / kMayLackOneIn) : n + 1;
    for (int i = 0, j = 0; i < n; ++i) {
        while (j < n && blobs[j].area <= blobs[i].area * kSizeWindowSpan)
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
    std::vector<Blob> kept, aside;
    for (const Blob &b : blobs)
        (b.area >= median / kSizeTolerance && b.area <= median * kSizeTolerance ? kept : aside).push_back(b);
    keepAlongside(kept, aside);
    *rejected += n - static_cast<int>(kept.size());
    return kept;
}

bool cutByBorder(const Blob &b, const GrayImage &image)
{
    return b.touchesBox(0, 0, image.width - 1, image.height - 1);
}

Candidates candidates(const GrayImage &image, const ThresholdMap &map, bool dark, const DetectOptions &options)
{
    Candidates c;
    std::vector<Blob> shaped;
    for (const Blob &b : findBlobs(image, map, dark, options.minBlobArea, options.threads)) {
        ++c.found;
        if (!cutByBorder(b, image) && dotShaped(b))
            shaped.push_back(b);
        else
            ++c.rejectedShape;
    }
    shaped = keepDeep(std::move(shaped), image, map, dark, options.expectedDots, &c.rejectedFaint);
    c.blobs = keepDominantSize(std::move(shaped), options.expectedDots, &c.rejectedSize);
    return c;
}

double nearestDistance(const NeighbourIndex &index, int i)
{
    const auto &points = index.points();
    const auto near = index.nearest(points[i], 1, i);
    return near.empty() ? 1e9 : length(points[near[0]] - points[i]);
}

// Sub-pixel centres of the blobs: one centroid step without, then up to kCentroidIterations
// with the contrast gradient of the neighbours' first masses divided out.
std::vector<Dot> centres(const GrayImage &image, const std::vector<Blob> &blobs, bool dark, int threads)
{
    std::vector<Dot> dots(blobs.size());
    std::vector<Point> initial(blobs.size());
    for (std::size_t i = 0; i < blobs.size(); ++i) {
        dots[i].centre = initial[i] = blobs[i].centroid();
        dots[i].area = blobs[i].area;
        dots[i].radius = std::sqrt(blobs[i].area / kPi);
        dots[i].aspect = blobs[i].aspect();
        dots[i].outline = {blobs[i].varX(), blobs[i].covXY(), blobs[i].varY()};
    }
    if (dots.empty())
        return dots;
    const int n = static_cast<int>(dots.size());
    const NeighbourIndex index(initial);
    std::vector<DiscSupport> support(dots.size());
    const Centroider centroider(image, dark);
    std::vector<BackgroundPlane> planes(dots.size());
    std::vector<char> ok(dots.size(), 1);
    parallelBands(n, threads, [&](int begin, int end) {
        CentroidScratch scratch;
        std::vector<Point> near;
        for (int i = begin; i < end; ++i) {
            near.clear();
            for (int j : index.nearest(initial[i], kSupportNeighbours, i))
                near.push_back(initial[j]);
            support[i] = supportFor(dots[i], near);
            ok[i] = centroider.refine(dots[i], support[i], {}, 1, planes[i], scratch);
        }
    });
    // Second pass with the contrast gradient taken from the neighbours' masses.
    std::vector<Point> moved(dots.size());
    for (int i = 0; i < n; ++i)
        moved[i] = dots[i].centre;
    const NeighbourIndex refined(moved);
    std::vector<double> mass(dots.size());
    for (int i = 0; i < n; ++i)
        mass[i] = dots[i].mass;
    parallelBands(n, threads, [&](int begin, int end) {
        CentroidScratch scratch;
        for (int i = begin; i < end; ++i)
            if (ok[i]) {
                const Point gain = massGradient(refined, mass, moved[i], mass[i]);
                ok[i] = centroider.refine(dots[i], support[i], gain, kCentroidIterations, planes[i], scratch);
            }
    });
    std::vector<Dot> kept;
    for (int i = 0; i < n; ++i)
        if (ok[i])
            kept.push_back(dots[i]);
    return kept;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// The first guess of the polarity, then the other one if it gives more dots while the first
// gives fewer than wanted.
Candidates choosePolarity(const GrayImage &image, const ThresholdMap &map, const DetectOptions &options, bool *dark,
                          int *passes)
{
    *dark = options.polarity == Polarity::Dark;
    if (options.polarity == Polarity::Automatic)
        *dark = brightFraction(image, map) > kDarkDotsAbove;
    Candidates chosen = candidates(image, map, *dark, options);
    *passes = 1;
    const int wanted = std::max(options.expectedDots, 4);
    if (options.polarity == Polarity::Automatic && static_cast<int>(chosen.blobs.size()) < wanted) {
        Candidates other = candidates(image, map, !*dark, options);
        ++*passes;
        if (other.blobs.size() > chosen.blobs.size()) {
            chosen = std::move(other);
            *dark = !*dark;
        }
    }
    return chosen;
}

// Blobs that only a segmentation with windows of about one dot pitch finds, of the size of the
// dots already found and away from them.
std::vector<Blob> pitchWindowBlobs(const GrayImage &image, const std::vector<Blob> &found, bool dark,
                                   const DetectOptions &options)
{
    std::vector<Point> at;
    std::vector<double> areas;
    for (const Blob &b : found) {
        at.push_back(b.centroid());
        areas.push_back(b.area);
    }
    const NeighbourIndex index(at);
    std::vector<double> spacing;
    for (int i = 0; i < static_cast<int>(at.size()); ++i)
        spacing.push_back(nearestDistance(index, i));
    const double pitch = median(spacing), area = median(areas);
    const int window = static_cast<int>(std::ceil(kPitchWindow * pitch));
    if (window >= options.windowRadius - ThresholdMap::kBlock)
        return {}; // no more local than the first segmentation
    const ThresholdMap map = localThreshold(image, std::max(window, ThresholdMap::kBlock), options.noiseFloor, options.threads);
    std::vector<Blob> added;
    for (const Blob &b : findBlobs(image, map, dark, options.minBlobArea, options.threads))
        if (b.area >= area / kSizeTolerance && b.area <= area * kSizeTolerance && !cutByBorder(b, image) &&
            dotShaped(b) && index.nearestWithin(b.centroid(), 0.5 * pitch) < 0)
            added.push_back(b);
    return added;
}

} // namespace

DetectResult detectDots(const GrayImage &image, const DetectOptions &options)
{
    DetectResult result;
    if (image.width < 3 || image.height < 3)
        return result;
    const ThresholdMap map = localThreshold(image, options.windowRadius, options.noiseFloor, options.threads);
    result.noiseSigma = map.noiseSigma;

    bool dark = false;
    Candidates chosen = choosePolarity(image, map, options, &dark, &result.polarityPasses);
    result.darkDots = dark;
    result.blobs = chosen.found;
    result.rejectedShape = chosen.rejectedShape;
    result.rejectedSize = chosen.rejectedSize;
    result.rejectedFaint = chosen.rejectedFaint;
    // Short of the expected count: a change of brightness may have hidden some dots from windows
    // as large as the largest dots; smaller windows, sized by the dots found, see them. Photos
    // that give every dot at once never pay for this.
    if (options.expectedDots > 0 && static_cast<int>(chosen.blobs.size()) < options.expectedDots &&
        chosen.blobs.size() >= 5) {
        const std::vector<Blob> added = pitchWindowBlobs(image, chosen.blobs, dark, options);
        result.pitchWindowDots = static_cast<int>(added.size());
        chosen.blobs.insert(chosen.blobs.end(), added.begin(), added.end());
    }
    result.dots = centres(image, chosen.blobs, dark, options.threads);
    std::vector<double> contrast;
    for (const Dot &d : result.dots)
        contrast.push_back(d.peak);
    result.contrast = median(contrast);
    return result;
}

} // namespace morvex
