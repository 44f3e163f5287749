// Connected regions beyond a local threshold (detection's first step).
//
// The threshold is constant over 8x8 blocks: t = (lo + hi) / 2 with lo, hi the extreme 2x2
// means within `windowRadius` px of the block; a block whose lo..hi span is below
// `minContrast` grey levels holds no dot. Regions are 8-connected.
#pragma once

#include "geometry.h"
#include "image.h"

#include <cstdint>
#include <vector>

namespace morvex {

struct ThresholdMap {
    static constexpr int kBlock = 8;
    int cols = 0; // blocks
    int rows = 0;
    std::vector<float> level;      // threshold, grey levels
    std::vector<float> contrast;   // hi - lo
    double noiseSigma = 0.0;       // estimated from neighbouring-pixel differences
    double minContrast = 0.0;      // blocks with less contrast are background
};

ThresholdMap localThreshold(const GrayImage &image, int windowRadius, int threads);

// Fraction of the pixels in blocks with contrast that lie above the threshold (sampled).
double brightFraction(const GrayImage &image, const ThresholdMap &map);

struct Blob {
    double area = 0.0; // pixels
    double sumX = 0.0, sumY = 0.0, sumXX = 0.0, sumXY = 0.0, sumYY = 0.0;
    int minX = 0, minY = 0, maxX = 0, maxY = 0;

    Point centroid() const { return {sumX / area, sumY / area}; }
    // Second central moments.
    double varX() const { return sumXX / area - (sumX / area) * (sumX / area); }
    double varY() const { return sumYY / area - (sumY / area) * (sumY / area); }
    double covXY() const { return sumXY / area - (sumX / area) * (sumY / area); }
};

// Regions beyond the threshold (above it for bright dots, below it for dark ones), of at least
// minArea pixels.
std::vector<Blob> findBlobs(const GrayImage &image, const ThresholdMap &map, bool dark, int minArea,
                            int threads);

} // namespace morvex
