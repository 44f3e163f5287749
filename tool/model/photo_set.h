// Several photos of one display from one camera position: their dots combined into one grid,
// and the photos, or single dots of a photo, that do not agree with the others told apart.
//
// The photos' dots come in the display's order with the camera's lens taken out. They are
// measured against the dots' centre noise sigma (per axis, photo px): the median over the photos
// of each photo's own dot check, which does not depend on the other photos (on grids too small
// for the dot check, the photos' own spread: per dot the median absolute deviation, its median
// over the dots, times 1.4826). The reference is, per dot, the median of each coordinate over
// the photos kept: one bad photo of three does not move it.
//   a photo:  its dots' median distance from the reference beyond kPhotoOffSigmas sigma: the
//             grid as a whole lies elsewhere (the camera moved, the display changed). The photo
//             is left out and the reference taken again over the others, every photo measured
//             again, until the photos kept no longer change. A few dots off do not move a
//             median: they are the next rule's;
//   a dot:    among the photos kept, a dot further than kDotOffSigmas sigma from its reference
//             (covered, a speck or a reflection in that photo) is left out of that photo alone;
//   majority: more than half of the photos given must be kept, and each dot must keep more than
//             half of the photos kept; with two photos, both (neither can outvote the other).
// Each dot's combined centre is the mean of its agreeing photos' centres: with the outliers gone
// the most efficient estimate under the centres' normal noise, and its standard error is the
// dots' scatter over the photos divided by sqrt(n), which the median's is not.
#pragma once

#include "base/geometry.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace morvex {

// Thresholds in units of the centre noise sigma. A photo's median offset is about sigma when it
// agrees; a coherent shift of three sigma is no noise. A single dot's offset passes eight sigma by
// chance less than once in 10^13 (a 2-D normal distance); a dot whose own noise is twice the
// median's (a dim corner, a dot found by looking again) still less than once in 3000.
constexpr double kPhotoOffSigmas = 3.0;
constexpr double kDotOffSigmas = 8.0;
// No dot's scatter is taken as less than this share of the median dot's: from three photos a
// dot's scatter has four degrees of freedom, and one dot in eleven falls below half the true
// noise by chance; a dot that is truly noisier than the others keeps its own.
constexpr double kScatterFloorShare = 0.5;

struct PhotoDots {
    std::optional<PointGrid> grid; // none: its grid was not found
    double centreNoisePx = 0.0;    // its own dot check's, per axis, photo px; 0: not judged
};

struct DotOff {
    int row = 0; // from 0 at the top left
    int col = 0;
    double offsetPx = 0.0; // from the reference of the photos kept, photo px
};

struct PhotoAgreement {
    bool found = false; // its grid was found
    bool kept = false;  // not left out as a whole
    double medianOffsetPx = 0.0; // its dots' median distance from the reference, photo px
    // Its dots' distance from the combined centres, photo px: RMS, largest and that dot (from 0).
    double rmsOffsetPx = 0.0;
    double maxOffsetPx = 0.0;
    int maxRow = 0;
    int maxCol = 0;
    std::vector<DotOff> dotsLeftOut; // of a photo kept, the worst first
};

struct PhotoSet {
    double noisePx = 0.0; // the centre noise sigma the photos were measured against, photo px
    bool noiseFromDotCheck = true; // else from the photos' own spread
    std::vector<PhotoAgreement> photos; // one per photo given, in order
    std::size_t kept = 0;
    bool majority = false; // more than half of the photos given were kept
    // Dots (row-major index) whose agreeing photos are not more than half of those kept.
    std::vector<std::size_t> dotsWithoutMajority;
    bool agreed() const { return majority && dotsWithoutMajority.empty(); }

    // Each dot's mean over its agreeing photos (without a majority, the median of the photos found).
    PointGrid centres;
    std::vector<int> photosPerDot;       // how many photos each dot's centre is the mean of
    std::vector<double> scatterPx;       // each dot's standard deviation per axis over them (n - 1), photo px
    double floorPx = 0.0;                // kScatterFloorShare of the median dot's scatter
    std::vector<double> standardErrorPx; // max(scatter, floor) / sqrt(n): each combined centre's, per axis
    double scatterRmsPx = 0.0;           // over the dots
    std::size_t worstDot = 0;            // the dot of the largest scatter
};

// photos: at least one whose grid was found, all grids of one shape.
PhotoSet combinePhotos(const std::vector<PhotoDots> &photos);

// Each combined centre's noise for the node uncertainty, per axis, photo px: its standard error
// from the photos' scatter, but at least the combined dots' own centre noise, which the dot check
// measures from how far they stray from their neighbours' surface (`checkedNoisePx`; 0: not
// measured). A bias that repeats in every photo of one camera position (each dot's phase on the
// camera's pixels) is in that figure, and no scatter between the photos can show it.
struct CombinedNoise {
    std::vector<double> perDot;
    double scatterMedianPx = 0.0; // median standard error from the scatter alone
    double checkedPx = 0.0;       // the combined dots' centre noise, the least any dot is given
    std::size_t raised = 0;       // dots whose scatter gave less
};
CombinedNoise combinedCentreNoise(const PhotoSet &set, double checkedNoisePx);

} // namespace morvex
