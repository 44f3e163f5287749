// DotFinder (detect.h): one dot looked for again where the grid says it must be, with a
// background and a threshold made for that place.
#include "detection/blobs.h"
#include "detection/centroid.h"
#include "detection/detect.h"

#include <algorithm>
#include <cmath>

namespace morvex {
namespace {

// How far from the prediction a dot may lie, in pitches (as in grid growth).
constexpr double kLookReach = 0.3;
// Size, contrast and shape against the neighbours: area within a factor 2 either way, contrast
// at least a quarter and at most 4 times (a shadow may dim a printed dot that much), axes ratio
// within a factor 1.5.
constexpr double kLookSize = 2.0;
constexpr double kLookContrast = 4.0;
constexpr double kLookAspect = 1.5;
// A peak of 3x3 means this many noise sigmas above the background is no noise: the largest of a
// few hundred such means of pure noise lies near 1.2 sigma.
constexpr double kLookNoiseSigmas = 4.0;
// A background change of this part of the dot's contrast across one pitch is a change of brightness.
constexpr double kBrightnessChange = 0.25;
// A contrast below this part of the neighbours' makes a faint dot.
constexpr double kFaint = 0.6;
// The found dots nearest to a dot found again whose edges its centroid's ring keeps clear of.
constexpr int kNeighboursAround = 8;

// Background-subtracted contrast over a box of the image, signed so that dots are positive.
struct ContrastBox {
    int x0 = 0, y0 = 0, width = 0, height = 0;
    std::vector<float> values;

    float at(int x, int y) const { return values[static_cast<std::size_t>(y) * width + x]; } // box coordinates
};

ContrastBox contrastAround(const GrayImage &image, Point centre, double half, const BackgroundPlane &plane, double sign)
{
    ContrastBox box;
    box.x0 = std::max(0, static_cast<int>(std::floor(centre.x - half)));
    box.y0 = std::max(0, static_cast<int>(std::floor(centre.y - half)));
    const int x1 = std::min(image.width - 1, static_cast<int>(std::ceil(centre.x + half)));
    const int y1 = std::min(image.height - 1, static_cast<int>(std::ceil(centre.y + half)));
    box.width = std::max(0, x1 - box.x0 + 1);
    box.height = std::max(0, y1 - box.y0 + 1);
    box.values.resize(static_cast<std::size_t>(box.width) * box.height);
    for (int y = 0; y < box.height; ++y)
        for (int x = 0; x < box.width; ++x)
            box.values[static_cast<std::size_t>(y) * box.width + x] = static_cast<float>(
                sign * (image.pixel(box.x0 + x, box.y0 + y) - plane.level(box.x0 + x, box.y0 + y)));
    return box;
}

struct Peak {
    double contrast = -1e9; // of the 3x3 mean
    int x = -1, y = -1;     // box coordinates
};

// The strongest 3x3 mean within `reach` of `centre`.
Peak strongestNear(const ContrastBox &box, Point centre, double reach)
{
    Peak peak;
    for (int y = 1; y + 1 < box.height; ++y)
        for (int x = 1; x + 1 < box.width; ++x) {
            if (length(Point{double(box.x0 + x), double(box.y0 + y)} - centre) > reach)
                continue;
            double sum = 0.0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    sum += box.at(x + dx, y + dy);
            if (sum / 9.0 > peak.contrast)
                peak = {sum / 9.0, x, y};
        }
    return peak;
}

// The region beyond half the peak's contrast that holds the peak (the midpoint threshold, made
// for this place), in image coordinates; empty when none does.
std::optional<Blob> regionAround(const ContrastBox &box, const Peak &peak)
{
    std::vector<std::vector<Run>> runs(box.height);
    const float limit = static_cast<float>(0.5 * peak.contrast);
    for (int y = 0; y < box.height; ++y)
        for (int x = 0; x < box.width; ++x) {
            if (!(box.at(x, y) > limit))
                continue;
            const int start = x;
            while (x + 1 < box.width && box.at(x + 1, y) > limit)
                ++x;
            runs[y].push_back({box.x0 + start, box.x0 + x});
        }
    const Point at{double(box.x0 + peak.x), double(box.y0 + peak.y)};
    std::optional<Blob> region;
    for (const Blob &b : blobsFromRuns(runs, box.y0, 1))
        if (b.minX <= at.x && at.x <= b.maxX && b.minY <= at.y && at.y <= b.maxY &&
            (!region || length(b.centroid() - at) < length(region->centroid() - at)))
            region = b;
    return region;
}

// Size and shape against the neighbours', and not cut by the box (then it is part of something
// larger than a dot: a bright patch, the shadow itself).
bool likeNeighbours(const Blob &b, const ContrastBox &box, const Dot &typical)
{
    if (b.touchesBox(box.x0, box.y0, box.x0 + box.width - 1, box.y0 + box.height - 1) || !dotShaped(b))
        return false;
    return b.area >= typical.area / kLookSize && b.area <= typical.area * kLookSize &&
           b.aspect() <= kLookAspect * std::max(1.0, typical.aspect);
}

MissedBecause causeOf(const Dot &dot, const BackgroundPlane &plane, const Dot &typical, double pitch)
{
    const double change = std::hypot(plane.bx, plane.by) * pitch;
    if (change > kBrightnessChange * dot.peak || std::abs(dot.background - typical.background) > kBrightnessChange * typical.peak)
        return MissedBecause::BrightnessChange;
    return dot.peak < kFaint * typical.peak ? MissedBecause::LowContrast : MissedBecause::Threshold;
}

std::vector<Point> centresOf(const std::vector<Dot> &dots)
{
    std::vector<Point> centres;
    for (const Dot &d : dots)
        centres.push_back(d.centre);
    return centres;
}

} // namespace

DotFinder::DotFinder(const GrayImage &image, const DetectResult &found)
    : image_(&image), dark_(found.darkDots), noiseSigma_(found.noiseSigma), dots_(centresOf(found.dots))
{
    for (const Dot &d : found.dots)
        mass_.push_back(d.mass);
}

std::optional<FoundAgain> DotFinder::operator()(Point predicted, const Dot &typical, double pitch) const
{
    const double reach = kLookReach * pitch;
    const double r = std::max(1.0, typical.radius);
    // Background: a robust plane through the ring between where the dot's edge may lie and its
    // neighbours' edges, around the prediction.
    const Centroider centroider(*image_, dark_);
    CentroidScratch scratch;
    BackgroundPlane plane;
    const DiscSupport ring{std::max(r + 1.0, std::min(r + reach + 2.0, pitch - r - 3.0)), std::max(r + 3.0, pitch - r - 1.0)};
    if (!centroider.fitBackground(predicted, ring, plane, scratch))
        return std::nullopt;

    // A box that holds the dot wherever it lies within reach, with a margin for its edge.
    const ContrastBox box = contrastAround(*image_, predicted, reach + r * std::sqrt(kLookSize) + 2.0, plane, dark_ ? -1.0 : 1.0);
    if (box.width < 5 || box.height < 5)
        return std::nullopt;
    const Peak peak = strongestNear(box, predicted, reach);
    if (peak.x < 0 || peak.contrast < kLookNoiseSigmas * noiseSigma_ || peak.contrast < typical.peak / kLookContrast ||
        peak.contrast > typical.peak * kLookContrast)
        return std::nullopt;
    const std::optional<Blob> region = regionAround(box, peak);
    if (!region || !likeNeighbours(*region, box, typical))
        return std::nullopt;

    FoundAgain found;
    Dot &dot = found.dot;
    dot.centre = region->centroid();
    dot.area = region->area;
    dot.radius = std::sqrt(region->area / kPi);
    dot.aspect = region->aspect();
    dot.outline = {region->varX(), region->covXY(), region->varY()};
    // The contrast gradient of the dots around, as detection divides it out of theirs: the
    // dot's own mass is left out, as a dot found again is often a faint one.
    const Point gain = massGradient(dots_, mass_, dot.centre, typical.mass);
    std::vector<Point> near;
    for (int j : dots_.nearest(dot.centre, kNeighboursAround))
        near.push_back(dots_.points()[j]);
    BackgroundPlane own;
    if (!centroider.refine(dot, supportFor(dot, near), gain, kCentroidIterations, own, scratch) ||
        length(dot.centre - predicted) > reach)
        return std::nullopt;
    found.cause = causeOf(dot, own, typical, pitch);
    return found;
}

} // namespace morvex
