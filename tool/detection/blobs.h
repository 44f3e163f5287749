// Connected regions beyond a local threshold (detection's first step).
//
// The threshold is constant over 8x8 blocks: t = (lo + hi) / 2 with lo, hi the extreme 2x2
// means within `windowRadius` px of the block; a block whose lo..hi span is below
// `minContrast` grey levels holds no dot. Regions are 8-connected.
#pragma once

#include "base/geometry.h"
#include "image/image.h"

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

// noiseFloor: the least lo..hi span a block may have and hold a dot, in noise sigmas (8 grey
// levels at least).
ThresholdMap localThreshold(const GrayImage &image, int windowRadius, double noiseFloor, int threads);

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
    // Ratio of the axes of the ellipse with the same second moments (1 for a disc); 0 when degenerate.
    double aspect() const;
    bool touchesBox(int x0, int y0, int x1, int y1) const { return minX <= x0 || minY <= y0 || maxX >= x1 || maxY >= y1; }
};

// A filled, compact ellipse? For a filled ellipse the area equals 4 pi sqrt(det C) of its second
// moments C; rings, crescents and merged pairs fall short. Border contact is the caller's check.
bool dotShaped(const Blob &b);

// Pixels beyond a threshold in one row: x0..x1 inclusive.
struct Run {
    int x0, x1;
};

// 8-connected regions of the runs of consecutive rows (runs[k] holds row firstRow + k, sorted by
// x), with their moments, of at least minArea pixels.
std::vector<Blob> blobsFromRuns(const std::vector<std::vector<Run>> &runs, int firstRow, int minArea);

// Regions beyond the threshold (above it for bright dots, below it for dark ones), of at least
// minArea pixels.
std::vector<Blob> findBlobs(const GrayImage &image, const ThresholdMap &map, bool dark, int minArea,
                            int threads);

} // namespace morvex
