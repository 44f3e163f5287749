#include "model/photo_set.h"

#include "base/errors.h"

#include <algorithm>
#include <cmath>

namespace morvex {
namespace {

// The median, the mean of the middle two for an even count; 0 for none.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    const std::size_t half = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(half), values.end());
    const double upper = values[half];
    if (values.size() % 2 == 1)
        return upper;
    return 0.5 * (upper + *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(half)));
}

// Per dot, the median of each coordinate over the photos `which`.
PointGrid reference(const std::vector<PhotoDots> &photos, const std::vector<std::size_t> &which)
{
    const PointGrid &first = *photos[which.front()].grid;
    PointGrid ref(first.rows, first.cols);
    std::vector<double> xs(which.size()), ys(which.size());
    for (std::size_t k = 0; k < ref.points.size(); ++k) {
        for (std::size_t i = 0; i < which.size(); ++i) {
            xs[i] = photos[which[i]].grid->points[k].x;
            ys[i] = photos[which[i]].grid->points[k].y;
        }
        ref.points[k] = {median(xs), median(ys)};
    }
    return ref;
}

double medianOffset(const PointGrid &grid, const PointGrid &ref)
{
    std::vector<double> offsets(grid.points.size());
    for (std::size_t k = 0; k < offsets.size(); ++k)
        offsets[k] = length(grid.points[k] - ref.points[k]);
    return median(offsets);
}

// The median over dots of the median absolute deviation of n normal values, in sigmas times
// 1.4826: a few photos' deviations from their own median are smaller than the noise (simulated,
// 400000 draws each; past ten photos 1 - 1.1 / n meets it to 0.5 %).
double spreadOfFew(std::size_t n)
{
    constexpr double kFew[] = {0.7061, 0.5363, 0.6718, 0.7488, 0.7916, 0.8278, 0.8486, 0.8683, 0.8818};
    return n < 2 ? 1.0 : n <= 10 ? kFew[n - 2] : 1.0 - 1.1 / double(n);
}

// On grids the dot check cannot judge: per dot and axis the median absolute deviation over the
// photos from their median, its median over the dots, as a normal sigma.
double spreadOfPhotos(const std::vector<PhotoDots> &photos, const std::vector<std::size_t> &found)
{
    const PointGrid ref = reference(photos, found);
    std::vector<double> deviations, all;
    for (std::size_t k = 0; k < ref.points.size(); ++k)
        for (const bool x : {true, false}) {
            deviations.clear();
            for (const std::size_t p : found) {
                const Point d = photos[p].grid->points[k] - ref.points[k];
                deviations.push_back(std::abs(x ? d.x : d.y));
            }
            all.push_back(median(deviations));
        }
    return 1.4826 * median(all) / spreadOfFew(found.size());
}

} // namespace

PhotoSet combinePhotos(const std::vector<PhotoDots> &photos)
{
    std::vector<std::size_t> found;
    for (std::size_t p = 0; p < photos.size(); ++p)
        if (photos[p].grid)
            found.push_back(p);
    if (found.empty())
        throw ToolError(ExitCode::Internal, "combinePhotos needs a photo whose grid was found");
    const PointGrid &first = *photos[found.front()].grid;
    for (const std::size_t p : found)
        if (photos[p].grid->shape() != first.shape())
            throw ToolError(ExitCode::Internal, "the photos' grids differ in shape");

    PhotoSet set;
    set.photos.resize(photos.size());
    std::vector<double> noises;
    for (const std::size_t p : found) {
        set.photos[p].found = true;
        if (photos[p].centreNoisePx > 0.0)
            noises.push_back(photos[p].centreNoisePx);
    }
    set.noiseFromDotCheck = !noises.empty();
    set.noisePx = set.noiseFromDotCheck ? median(noises) : spreadOfPhotos(photos, found);

    // The photos kept: measured against the reference of those kept, until that settles. Every
    // photo found is measured each time, so that one left out while a bad photo still swayed the
    // reference comes back.
    std::vector<std::size_t> kept = found;
    for (std::size_t round = 0; round <= photos.size() && !kept.empty(); ++round) {
        const PointGrid ref = reference(photos, kept);
        std::vector<std::size_t> next;
        for (const std::size_t p : found)
            if (medianOffset(*photos[p].grid, ref) <= kPhotoOffSigmas * set.noisePx)
                next.push_back(p);
        if (next == kept)
            break;
        kept = next;
    }
    set.kept = kept.size();
    set.majority = 2 * kept.size() > photos.size();
    const PointGrid ref = reference(photos, kept.empty() ? found : kept);
    for (const std::size_t p : found)
        set.photos[p].medianOffsetPx = medianOffset(*photos[p].grid, ref);
    for (const std::size_t p : kept)
        set.photos[p].kept = true;

    // Each dot: its photos kept that agree with the reference, their mean and scatter.
    const std::size_t dots = ref.points.size();
    set.centres = ref;
    set.photosPerDot.assign(dots, 0);
    set.scatterPx.assign(dots, 0.0);
    set.standardErrorPx.assign(dots, 0.0);
    if (!kept.empty()) {
        const double limit = kDotOffSigmas * set.noisePx;
        std::vector<std::size_t> agreeing;
        for (std::size_t k = 0; k < dots; ++k) {
            agreeing.clear();
            for (const std::size_t p : kept) {
                const double off = length(photos[p].grid->points[k] - ref.points[k]);
                if (off > limit)
                    set.photos[p].dotsLeftOut.push_back({int(k) / ref.cols, int(k) % ref.cols, off});
                else
                    agreeing.push_back(p);
            }
            const std::size_t n = agreeing.size();
            if (2 * n <= kept.size())
                set.dotsWithoutMajority.push_back(k);
            if (n == 0)
                continue; // its reference stands for it in the messages
            Point sum;
            for (const std::size_t p : agreeing)
                sum = sum + photos[p].grid->points[k];
            const Point mean = (1.0 / double(n)) * sum;
            double squares = 0.0;
            for (const std::size_t p : agreeing) {
                const Point d = photos[p].grid->points[k] - mean;
                squares += d.x * d.x + d.y * d.y;
            }
            set.centres.points[k] = mean;
            set.photosPerDot[k] = static_cast<int>(n);
            set.scatterPx[k] = n > 1 ? std::sqrt(squares / (2.0 * double(n - 1))) : 0.0;
        }
        set.floorPx = kScatterFloorShare * median(set.scatterPx);
        double squares = 0.0;
        for (std::size_t k = 0; k < dots; ++k) {
            const int n = std::max(1, set.photosPerDot[k]);
            set.standardErrorPx[k] = std::max(set.scatterPx[k], set.floorPx) / std::sqrt(double(n));
            squares += set.scatterPx[k] * set.scatterPx[k];
            if (set.scatterPx[k] > set.scatterPx[set.worstDot])
                set.worstDot = k;
        }
        set.scatterRmsPx = std::sqrt(squares / double(dots));
    }

    for (const std::size_t p : found) {
        PhotoAgreement &a = set.photos[p];
        std::sort(a.dotsLeftOut.begin(), a.dotsLeftOut.end(),
                  [](const DotOff &x, const DotOff &y) { return x.offsetPx > y.offsetPx; });
        double squares = 0.0;
        for (std::size_t k = 0; k < dots; ++k) {
            const double off = length(photos[p].grid->points[k] - set.centres.points[k]);
            squares += off * off;
            if (off > a.maxOffsetPx) {
                a.maxOffsetPx = off;
                a.maxRow = int(k) / ref.cols;
                a.maxCol = int(k) % ref.cols;
            }
        }
        a.rmsOffsetPx = std::sqrt(squares / double(dots));
    }
    return set;
}

CombinedNoise combinedCentreNoise(const PhotoSet &set, double checkedNoisePx)
{
    CombinedNoise noise;
    noise.checkedPx = checkedNoisePx;
    noise.perDot = set.standardErrorPx;
    for (double &e : noise.perDot)
        if (e < checkedNoisePx) {
            e = checkedNoisePx;
            ++noise.raised;
        }
    std::vector<double> sorted = set.standardErrorPx;
    if (!sorted.empty()) {
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
        noise.scatterMedianPx = sorted[sorted.size() / 2];
    }
    return noise;
}

} // namespace morvex
