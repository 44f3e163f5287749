// Dots of a dot-grid photo: where they are and their sub-pixel centres.
//
// Segmentation: a pixel belongs to a dot when it is beyond t = (lo + hi) / 2, lo and hi being
// the darkest and brightest 2x2 means within about 64 px of it; windows with less contrast than
// the noise allows are background. Blobs of the dominant size (or of the size of the dots beside
// them, where keystone changes it more across the photo) and a filled, compact shape that
// stand out about as much as the others are dots (with the dot count known, a textured surround
// cannot outnumber them); bright-on-dark or dark-on-bright is chosen by which gives the dots.
// When fewer dots than expected come out (a shadow's or a stray light's edge puts the midpoint
// on the wrong side of some dots), the photo is segmented again with windows of about one dot
// pitch, and the dots found only then are added.
// Centre: see centroid.h; the contrast gradient divided out is that of the neighbouring dots of
// a like mass (not blobs of another kind in line with the grid).
//
// DotFinder (lookagain.cpp) looks again at one place where the grid says a dot must be (see
// grid.h), with a background and a threshold made for that place.
#pragma once

#include "base/geometry.h"
#include "detection/neighbours.h"
#include "image/image.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvex {

enum class Polarity { Automatic, Bright, Dark };

struct DetectOptions {
    Polarity polarity = Polarity::Automatic;
    int expectedDots = 0; // ncol * nrow when known: guides the choice of size and polarity
    int threads = 2;
    // px: the threshold's neighbourhood; more than the radius of the largest dots (80 px across).
    int windowRadius = 64;
    // px: smaller regions are noise, never dots (dots of 5 px across have about 20).
    int minBlobArea = 3;
    // The least contrast a neighbourhood must have to hold dots, in noise sigmas: pure noise spans
    // about 4 sigma over a window of 2x2 means.
    double noiseFloor = 6.0;
};

struct Dot {
    Point centre;
    double area = 0.0;       // pixels beyond the threshold
    double radius = 0.0;     // sqrt(area / pi)
    double mass = 0.0;       // sum of the background-subtracted contrast over the dot
    double peak = 0.0;       // largest background-subtracted contrast in the dot, grey levels
    double aspect = 1.0;     // longest over shortest axis of the thresholded region
    double background = 0.0; // local background level at the centre, grey levels
    // Second moments xx, xy, yy of the contrast about the centre, px^2: a quarter of the squared
    // radius along each axis of a sharp disc, plus the blur's variance.
    std::array<double, 3> spread{};
    // Second moments xx, xy, yy of the region beyond the threshold, px^2: the outline's ellipse
    // (a quarter of the squared semi-axes); zero when not known.
    std::array<double, 3> outline{};
};

struct DetectResult {
    std::vector<Dot> dots; // in no particular order
    bool darkDots = false;
    int blobs = 0;         // connected regions beyond the threshold, of minBlobArea px or more
    int rejectedSize = 0;  // blobs much smaller or larger than the dots
    int rejectedShape = 0; // not a filled compact ellipse, or cut by the image border
    int rejectedFaint = 0; // standing out far less than the dots (texture, noise)
    double noiseSigma = 0.0; // estimated pixel noise, grey levels
    double contrast = 0.0;   // median of the dots' peak contrast, grey levels
    int polarityPasses = 0;  // segmentations tried for the polarity: 1 when the first guess held
    int pitchWindowDots = 0; // dots found only by the second segmentation, with pitch-sized windows
};

// Never throws for a photo without dots: the result is simply empty.
DetectResult detectDots(const GrayImage &image, const DetectOptions &options = {});

// Why the first segmentation missed a dot found by looking again.
enum class MissedBecause {
    BrightnessChange, // the background changes by a good part of the dot's contrast within a pitch
    LowContrast,      // the dot is much fainter than its neighbours
    Threshold,        // neither: the shared threshold simply fell on the wrong side
};

struct FoundAgain {
    Dot dot;
    MissedBecause cause = MissedBecause::Threshold;
};

// Looks at `predicted` for a dot like `typical` (its neighbours' median), the lattice's pitch
// there being `pitch` px: background and threshold are estimated there, and the dot is accepted
// only if its size, shape and contrast agree with `typical` and its centre lies within 0.3
// pitch of the prediction.
using LookAgain = std::function<std::optional<FoundAgain>(Point predicted, const Dot &typical, double pitch)>;

class DotFinder {
public:
    // found: the detection of the same image, for its polarity and noise, and for the contrast
    // gradient its dots' masses give where a dot is found again (centroid.h).
    DotFinder(const GrayImage &image, const DetectResult &found);
    std::optional<FoundAgain> operator()(Point predicted, const Dot &typical, double pitch) const;

private:
    const GrayImage *image_;
    bool dark_;
    double noiseSigma_;
    NeighbourIndex dots_; // the found dots' centres
    std::vector<double> mass_;
};

} // namespace morvex
