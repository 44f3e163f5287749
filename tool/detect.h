// Dots of a dot-grid photo: where they are and their sub-pixel centres.
//
// Segmentation: a pixel belongs to a dot when it is beyond t = (lo + hi) / 2, lo and hi being
// the darkest and brightest 2x2 means within about 64 px of it; windows with less contrast than
// the noise allows are background. Blobs of the dominant size and a filled, compact shape are
// dots; bright-on-dark or dark-on-bright is chosen by which gives the dots.
// Centre: grey-level centroid c = sum w(x) x / sum w(x), w = I - b over a disc around the dot,
// b the plane fitted to a ring just outside it, the disc re-centred until c stops moving so that
// it cuts the dot symmetrically; w is then divided by the contrast gradient across the
// neighbouring dots (vignetting), which would otherwise pull c towards the brighter side.
#pragma once

#include "geometry.h"
#include "image.h"

#include <string>
#include <vector>

namespace morvex {

enum class Polarity { Automatic, Bright, Dark };

struct DetectOptions {
    Polarity polarity = Polarity::Automatic;
    int expectedDots = 0; // ncol * nrow when known: guides the choice of size and polarity
    int threads = 2;
};

struct Dot {
    Point centre;
    double area = 0.0;   // pixels beyond the threshold
    double radius = 0.0; // sqrt(area / pi)
    double mass = 0.0;   // sum of the background-subtracted contrast over the dot
    double peak = 0.0;   // largest background-subtracted contrast in the dot, grey levels
};

struct DetectResult {
    std::vector<Dot> dots; // in no particular order
    bool darkDots = false;
    int blobs = 0;         // connected regions beyond the threshold, of 3 px or more
    int rejectedSize = 0;  // blobs much smaller or larger than the dots
    int rejectedShape = 0; // not a filled compact ellipse, or cut by the image border
    double noiseSigma = 0.0; // estimated pixel noise, grey levels
    double contrast = 0.0;   // median of the dots' peak contrast, grey levels
};

// Never throws for a photo without dots: the result is simply empty.
DetectResult detectDots(const GrayImage &image, const DetectOptions &options = {});

} // namespace morvex
