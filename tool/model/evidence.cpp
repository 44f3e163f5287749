#include "model/evidence.h"

#include "model/near_field.h"

#include <algorithm>
#include <cmath>

namespace morvex::detail {

namespace {

// Rings the evidence leaves out: the continuation must carry the map two pitches, to where the
// fade ends. Grids with fewer dots across than kEvidenceGrid keep the linear continuation: two
// rings would be too large a share of them for the rest to say how the full grid continues
// (a lens bends harder further out), and one ring does not test the second pitch.
constexpr int kLeftOutRings = 2;
constexpr int kEvidenceGrid = 12;
// Another continuation replaces the linear one only when it predicts the left-out rings at
// least this much better, in RMS and at the worst dot: the evidence comes from a smaller grid
// than the one continued.
constexpr double kEvidenceMargin = 0.5;
// Left-out dots the candidates are scored on at most: more only add time.
constexpr std::size_t kEvidenceDots = 200;
// Scores within this factor are near equals: the left-out dots' own noise blurs them.
constexpr double kNearEqual = 1.25;

// The dots split into the inner grid, without its outer kLeftOutRings rings, and those rings.
struct LeftOut {
    std::vector<bool> keep; // per dot: in the inner grid
    std::vector<Point> innerIndex, innerPhoto; // innerIndex on the inner grid's own lattice
    std::vector<Point> outerIndex, outerPhoto;
    int innerRows = 0, innerCols = 0;
    Box hull; // the inner dots' extent, in the whole grid's index coordinates
};

LeftOut leaveOutRings(const std::vector<Point> &index, const std::vector<Point> &photo, int rows, int cols)
{
    const int m = kLeftOutRings;
    LeftOut split;
    split.keep.resize(index.size());
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            const std::size_t k = static_cast<std::size_t>(i) * cols + j;
            split.keep[k] = i >= m && j >= m && i < rows - m && j < cols - m;
            if (split.keep[k]) {
                split.innerIndex.push_back(index[k] - Point{double(m), double(m)});
                split.innerPhoto.push_back(photo[k]);
            } else {
                split.outerIndex.push_back(index[k]);
                split.outerPhoto.push_back(photo[k]);
            }
        }
    split.innerRows = rows - 2 * m;
    split.innerCols = cols - 2 * m;
    const Box hull = dotExtent(split.innerIndex);
    split.hull = {hull.lo + Point{double(m), double(m)}, hull.hi + Point{double(m), double(m)}};
    return split;
}

struct Score {
    double rms = 0.0, max = 0.0;
};

// How far one continuation E of the inner fit misses the left-out dots: every one on small
// grids, an even spread of kEvidenceDots on large ones.
Score scorePrediction(const InsideFit &fit, const LeftOut &split, Outside outside, const GlobalModel &e)
{
    const double m = kLeftOutRings;
    const NearField near{fit.spline, {m, m}, split.hull, outside, e};
    const std::size_t stride = (split.outerIndex.size() + kEvidenceDots - 1) / kEvidenceDots;
    Score out;
    std::size_t count = 0;
    for (std::size_t k = 0; k < split.outerIndex.size(); k += stride, ++count) {
        const double miss = length(near(split.outerIndex[k], nullptr) - split.outerPhoto[k]);
        out.rms += miss * miss;
        out.max = std::max(out.max, miss);
    }
    out.rms = std::sqrt(out.rms / static_cast<double>(count));
    return out;
}

// The candidates' scores on the left-out rings: the spline's linear and cubic continuations and
// the best global model.
struct Predictions {
    Score linear, cubic, global;
    int globalDegree = 0; // 0: no global model scored
};

Predictions predictLeftOut(const InsideFit &fit, const LeftOut &split, int aicDegree)
{
    Predictions p;
    p.linear = scorePrediction(fit, split, Outside::Linear, fit.global);
    p.cubic = scorePrediction(fit, split, Outside::Cubic, fit.global);
    p.global = {1e300, 1e300};
    std::vector<Score> byDegree(static_cast<std::size_t>(fit.family.maxDegree()) + 1);
    for (int degree = 1; degree <= fit.family.maxDegree(); ++degree) {
        const Score s = scorePrediction(fit, split, degree == 1 ? Outside::Homography : Outside::GlobalModel,
                                        fit.family.model(degree));
        byDegree[static_cast<std::size_t>(degree)] = s;
        if (s.rms < p.global.rms) {
            p.global = s;
            p.globalDegree = degree;
        }
    }
    // The degree the information criterion gives all the dots is kept when it predicts nearly
    // as well as the best: between near equals, the fit to all dots knows the border better.
    const int fitted = std::min(aicDegree, fit.family.maxDegree());
    if (fitted > 0 && byDegree[static_cast<std::size_t>(fitted)].rms <= kNearEqual * p.global.rms &&
        byDegree[static_cast<std::size_t>(fitted)].max <= kNearEqual * p.global.max) {
        p.global = byDegree[static_cast<std::size_t>(fitted)];
        p.globalDegree = fitted;
    }
    return p;
}

// A global model extrapolates further than the spline's cubic continuation, so among near
// equals (the left-out dots' own noise blurs the scores) it is preferred: the cubic must beat the
// best global model by the margin, as both must beat the linear continuation, on the whole and at
// the worst dot.
Evidence chooseByPredictions(const Predictions &p)
{
    auto clearlyBetter = [](const Score &a, const Score &b) {
        return a.rms < kEvidenceMargin * b.rms && a.max < kEvidenceMargin * b.max;
    };
    Evidence best;
    best.rings = kLeftOutRings;
    best.globalDegree = p.globalDegree;
    best.score = p.linear.rms;
    if (clearlyBetter(p.cubic, p.linear) && clearlyBetter(p.cubic, p.global)) {
        best.outside = Outside::Cubic;
        best.score = p.cubic.rms;
    } else if (clearlyBetter(p.global, p.linear)) {
        best.outside = p.globalDegree == 1 ? Outside::Homography : Outside::GlobalModel;
        best.degree = p.globalDegree;
        best.score = p.global.rms;
    } else if (clearlyBetter(p.cubic, p.linear)) {
        best.outside = Outside::Cubic;
        best.score = p.cubic.rms;
    }
    return best;
}

// Fits the dots without their outer rings as the model does (same smoothing) and lets every
// candidate continuation predict the left-out rings. A global model that cannot predict the
// border is thus never used to extrapolate.
Evidence chooseByEvidence(const GlobalFamily &family, const std::vector<Point> &index, const std::vector<Point> &photo,
                          int rows, int cols, Smoothing smoothing, int aicDegree)
{
    if (std::min(rows, cols) < kEvidenceGrid)
        return Evidence{}; // too few dots for evidence: the linear continuation
    const LeftOut split = leaveOutRings(index, photo, rows, cols);
    const InsideFit fit(family.subset(split.keep, split.innerRows, split.innerCols), split.innerIndex, split.innerPhoto,
                        split.innerRows, split.innerCols, smoothing);
    return chooseByPredictions(predictLeftOut(fit, split, aicDegree));
}

} // namespace

Evidence chooseContinuation(const ModelOptions &options, const InsideFit &fit, const std::vector<Point> &index,
                            const std::vector<Point> &photo, int rows, int cols)
{
    if (options.outside == Outside::ByEvidence)
        return chooseByEvidence(fit.family, index, photo, rows, cols, fit.smoothing, fit.family.chooseDegreeByAic());
    Evidence forced;
    forced.outside = options.outside;
    forced.degree = options.outside == Outside::Homography ? 1
                    : options.outsideDegree > 0                ? options.outsideDegree
                                                               : fit.global.degree();
    if (options.outside == Outside::Linear || options.outside == Outside::Cubic)
        forced.globalDegree = options.farDegree;
    return forced;
}

} // namespace morvex::detail
