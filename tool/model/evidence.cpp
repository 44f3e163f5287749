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
// Beyond the fade the far map is tested on the two rings beyond it: the dots without their
// outer four rings predict those. Grids with fewer dots across than kFarEvidenceGrid leave too
// few for that, and follow the model's own rule there.
constexpr int kFarLeftOutRings = 4;
constexpr int kFarEvidenceGrid = 16;
// Another continuation replaces the linear one only when it predicts the left-out rings at
// least this much better, in RMS and at the worst dot: the evidence comes from a smaller grid
// than the one continued. E's own curvature beyond the fade replaces going on straight by the
// same margin.
constexpr double kEvidenceMargin = 0.5;
// Left-out dots the candidates are scored on at most: more only add time.
constexpr std::size_t kEvidenceDots = 200;
// Scores within this factor are near equals: the left-out dots' own noise blurs them.
constexpr double kNearEqual = 1.25;

// The dots split into the inner grid, without its outer `rings` rings, and those rings.
struct LeftOut {
    int rings = 0;
    std::vector<bool> keep; // per dot: in the inner grid
    std::vector<Point> innerIndex, innerPhoto; // innerIndex on the inner grid's own lattice
    std::vector<Point> outerIndex, outerPhoto;
    std::vector<Point> beyond; // per left-out dot: its distance beyond the inner hull along each axis
    int innerRows = 0, innerCols = 0;
    Box hull; // the inner dots' extent, in the whole grid's index coordinates
};

LeftOut leaveOutRings(const std::vector<Point> &index, const std::vector<Point> &photo, int rows, int cols, int rings)
{
    const int m = rings;
    LeftOut split;
    split.rings = m;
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
                split.beyond.push_back({double(std::max({m - j, j - (cols - 1 - m), 0})),
                                        double(std::max({m - i, i - (rows - 1 - m), 0}))});
            }
        }
    split.innerRows = rows - 2 * m;
    split.innerCols = cols - 2 * m;
    const Box hull = dotExtent(split.innerIndex);
    split.hull = {hull.lo + Point{double(m), double(m)}, hull.hi + Point{double(m), double(m)}};
    return split;
}

// The inner grid fitted as the model fits all the dots: the same lambda and degree, the local
// levels chosen from its own dots.
InsideFit fitInner(const GlobalFamily &family, const LeftOut &split, Smoothing smoothing)
{
    return InsideFit(family.subset(split.keep, split.innerRows, split.innerCols), split.innerIndex, split.innerPhoto,
                     split.innerRows, split.innerCols, smoothing.forOtherDots());
}

struct Score {
    double rms = 0.0, max = 0.0;
};

bool clearlyBetter(const Score &a, const Score &b)
{
    return a.rms < kEvidenceMargin * b.rms && a.max < kEvidenceMargin * b.max;
}

bool noWorse(const Score &a, const Score &b) { return a.rms <= b.rms && a.max <= b.max; }

// Which left-out dots a score counts.
enum class Dots { All, Corners, BeyondTheFade };

// How far a map of the inner fit misses the left-out dots of one kind: every one on small grids,
// an even spread of kEvidenceDots on large ones.
template <class Map>
Score missesOf(const LeftOut &split, Dots dots, const Map &map)
{
    std::vector<std::size_t> scored;
    for (std::size_t k = 0; k < split.outerIndex.size(); ++k) {
        const Point d = split.beyond[k];
        if (dots == Dots::All || (dots == Dots::Corners && d.x > 0.0 && d.y > 0.0) ||
            (dots == Dots::BeyondTheFade && std::max(d.x, d.y) > DistortionModel::kFadePitches))
            scored.push_back(k);
    }
    const std::size_t stride = (scored.size() + kEvidenceDots - 1) / kEvidenceDots;
    Score out;
    std::size_t count = 0;
    for (std::size_t i = 0; i < scored.size(); i += stride, ++count) {
        const std::size_t k = scored[i];
        const double miss = length(map(split.outerIndex[k]) - split.outerPhoto[k]);
        out.rms += miss * miss;
        out.max = std::max(out.max, miss);
    }
    out.rms = std::sqrt(out.rms / static_cast<double>(count));
    return out;
}

// The near field of one continuation of the inner fit; e for the global ones.
NearField nearField(const InsideFit &fit, const LeftOut &split, Outside outside, const GlobalModel &e,
                    bool cornerCubics = false, bool straight = true)
{
    const double m = split.rings;
    return NearField{fit.spline, {m, m}, split.hull, outside, e, straight, cornerCubics};
}

// How far one continuation E of the inner fit misses the left-out dots.
Score scorePrediction(const InsideFit &fit, const LeftOut &split, Outside outside, const GlobalModel &e,
                      bool cornerCubics = false, Dots dots = Dots::All)
{
    const NearField near = nearField(fit, split, outside, e, cornerCubics);
    return missesOf(split, dots, [&near](Point u) { return near(u, nullptr); });
}

// The continuation E of the inner fit for what was chosen (unused by the spline's continuations).
GlobalModel continuationOf(const InsideFit &fit, const Evidence &chosen)
{
    const bool global = chosen.outside == Outside::GlobalModel || chosen.outside == Outside::Homography;
    return global ? fit.family.model(chosen.degree) : fit.global;
}

// The candidates' scores on the left-out rings: the spline's linear and cubic continuations and
// the best global model.
struct Predictions {
    Score linear, cubic, global;
    int globalDegree = 0; // 0: no global model scored
    bool cornerCubics = false; // the cubic's corners continue the corner cells' bicubics
};

Predictions predictLeftOut(const InsideFit &fit, const LeftOut &split, int aicDegree)
{
    Predictions p;
    p.linear = scorePrediction(fit, split, Outside::Linear, fit.global);
    // The corner cells' bicubics extrapolate two ways at once: with clean dots they follow a
    // lens's corners best, with noisy ones they magnify the noise by both axes' gains. The
    // Boolean sum replaces them where it predicts the left-out corners better by more than
    // near equals differ, on the whole and at the worst dot.
    const Score bicubic = scorePrediction(fit, split, Outside::Cubic, fit.global, true, Dots::Corners);
    const Score sum = scorePrediction(fit, split, Outside::Cubic, fit.global, false, Dots::Corners);
    p.cornerCubics = !(kNearEqual * sum.rms < bicubic.rms && kNearEqual * sum.max < bicubic.max);
    p.cubic = scorePrediction(fit, split, Outside::Cubic, fit.global, p.cornerCubics);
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
    Evidence best;
    best.rings = kLeftOutRings;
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
    best.cornerCubics = best.outside == Outside::Cubic && p.cornerCubics;
    return best;
}

Evidence linearContinuation(const Predictions &p)
{
    Evidence linear;
    linear.rings = kLeftOutRings;
    linear.score = p.linear.rms;
    return linear;
}

// The inner grid is smaller than the one continued, and a lens bends harder further out: a
// global model of low degree that follows the inner dots may miss the outer ones by more than
// the linear continuation does. So the chosen continuation must also predict the outer ring
// from the rest of the dots, nearly the whole grid, at least as well as the linear one. Its lead
// must also hold as the grid grows: the RMS ratio to the linear continuation's, from two rings
// left out (`twoRings`) to one, carried on by the same step to the whole grid, must stay below 1
// (a zoom lens on 20 x 12 dots: 0.4, then 0.8, and 1.3 against the truth one pitch out).
bool leadHoldsNearer(const GlobalFamily &family, const std::vector<Point> &index, const std::vector<Point> &photo,
                     int rows, int cols, Smoothing smoothing, const Evidence &chosen, const Score &twoRings,
                     const Score &twoRingsLinear)
{
    const LeftOut split = leaveOutRings(index, photo, rows, cols, 1);
    const InsideFit fit = fitInner(family, split, smoothing);
    const Score lead = scorePrediction(fit, split, chosen.outside, continuationOf(fit, chosen), chosen.cornerCubics);
    const Score linear = scorePrediction(fit, split, Outside::Linear, fit.global);
    const double ratioTwo = twoRings.rms / std::max(twoRingsLinear.rms, 1e-300);
    const double ratioOne = lead.rms / std::max(linear.rms, 1e-300);
    return noWorse(lead, linear) && 2.0 * ratioOne - ratioTwo <= 1.0;
}

// What the map follows beyond the fade.
enum class Far { Straight, Curved, HandBack };

// Beyond the fade f is the far map of E: straight on from the fade's end, or E's own curvature.
// The dots without their outer kFarLeftOutRings rings predict the two outermost rings, which
// lie beyond their fade. E's curvature is kept only when it predicts them clearly better than
// going on straight; where the far map kept predicts them worse than the linear continuation's
// does, on the whole or at the worst dot (E's slope and cross term two pitches out carry the
// noise its curvature magnifies), the map goes on straight and hands back to the linear
// continuation, keeping E near the dots, where the evidence backs it.
Far testBeyondTheFade(const InsideFit &twoRings, const LeftOut &twoRingsOut, const std::vector<Point> &index,
                      const std::vector<Point> &photo, int rows, int cols, const Evidence &chosen)
{
    const LeftOut split = leaveOutRings(index, photo, rows, cols, kFarLeftOutRings);
    // Its fits are those of the inner grid of the two-ring test less that grid's own outer two
    // rings: fewer dots to take out of the normal equations than from the whole grid's.
    std::vector<bool> keep;
    for (std::size_t k = 0; k < split.keep.size(); ++k)
        if (twoRingsOut.keep[k])
            keep.push_back(split.keep[k]);
    const InsideFit fit(twoRings.family.subset(keep, split.innerRows, split.innerCols), split.innerIndex,
                        split.innerPhoto, split.innerRows, split.innerCols, twoRings.smoothing.forOtherDots());
    const GlobalModel e = continuationOf(fit, chosen);
    auto far = [&](Outside outside, bool straight) {
        const NearField near = nearField(fit, split, outside, e, chosen.cornerCubics, straight);
        return missesOf(split, Dots::BeyondTheFade, [&near](Point u) { return near.far(u, nullptr); });
    };
    const Score straight = far(chosen.outside, true), curved = far(chosen.outside, false);
    const bool curvature = clearlyBetter(curved, straight);
    if (!noWorse(curvature ? curved : straight, far(Outside::Linear, true)))
        return Far::HandBack;
    return curvature ? Far::Curved : Far::Straight;
}

// Fits the dots without their outer rings as the model does (same smoothing) and lets every
// candidate continuation predict the left-out rings. A global model that cannot predict the
// border is thus never used to extrapolate. The choice is then tested nearer the whole grid's
// extent, and beyond the fade.
Evidence chooseByEvidence(const GlobalFamily &family, const std::vector<Point> &index, const std::vector<Point> &photo,
                          int rows, int cols, Smoothing smoothing, int aicDegree)
{
    if (std::min(rows, cols) < kEvidenceGrid)
        return Evidence{}; // too few dots for evidence: the linear continuation
    const LeftOut split = leaveOutRings(index, photo, rows, cols, kLeftOutRings);
    const InsideFit fit = fitInner(family, split, smoothing);
    const Predictions p = predictLeftOut(fit, split, aicDegree);
    Evidence chosen = chooseByPredictions(p);
    if (chosen.outside == Outside::Linear)
        return chosen;
    const Score &twoRings = chosen.outside == Outside::Cubic ? p.cubic : p.global;
    if (!leadHoldsNearer(family, index, photo, rows, cols, smoothing, chosen, twoRings, p.linear))
        return linearContinuation(p);
    if (std::min(rows, cols) < kFarEvidenceGrid)
        return chosen;
    const Far far = testBeyondTheFade(fit, split, index, photo, rows, cols, chosen);
    chosen.straight = far == Far::Curved ? 0 : 1;
    chosen.handBack = far == Far::HandBack;
    return chosen;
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
    forced.cornerCubics = options.outside == Outside::Cubic && options.cornerCubics;
    return forced;
}

} // namespace morvex::detail
