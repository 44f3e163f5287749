#include "model/dot_check.h"

#include "base/dense_solvers.h"
#include "base/errors.h"
#include "base/text.h"

#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <utility>

namespace morvex {

namespace {

// The neighbours a dot is predicted from: a window of dots around it, shifted inwards at the
// border, through which a least-squares polynomial surface is fitted: a quartic through 7 x 7
// dots on grids of kQuarticGrid dots or more along both axes, else a cubic through 5 x 5, else
// (too few dots for a cubic) a quadratic through 5 x 5. A lens that bends strongly near the
// border of a coarse grid, where the window is shifted and its surface extrapolates, is followed
// there by a cubic about ten times better than by a quadratic, and by a quartic ten times better
// again, while the noise the prediction carries grows little (at most twice the dot's own, in a
// window's corner). On small grids a 7 x 7 window would span most of the grid.
struct Surface {
    int window;
    int degree;
};
constexpr Surface kSurfaces[] = {{7, 4}, {5, 3}, {5, 2}};
constexpr int kQuarticGrid = 10;
constexpr int kLargestWindow = 7;
// A surface needs twice as many neighbours as it has terms.
constexpr int kNeighboursPerTerm = 2;
// A dot stands out of its neighbourhood when none of its neighbours is off by more than
// this share of its own residual.
constexpr double kIsolatedShare = 0.5;
// The dots a moved one shows in: those whose windows hold it, at most this many dots away
// along either axis.
constexpr int kReach = kLargestWindow - 1;
// The dot that moved lies at most this many dots from a dot that looks wanting through it
// along either axis (a moved corner shows most in its neighbour).
constexpr int kCulpritReach = 2;
// The share of the dots, the worst, left out when choosing the global fit's degree.
constexpr double kUnscoredShare = 0.02;

constexpr int termsOf(int degree) { return (degree + 1) * (degree + 2) / 2; }

// A dot's prediction from its window: the least-squares surface's value at the dot is a
// weighted sum of the other dots, the weights depending only on which dots take part.
struct Stencil {
    std::vector<std::size_t> dots;
    std::vector<double> weights;
    double gain = 0.0; // 0: too few neighbours to judge
    bool centred = false; // in the middle of a full window of the grid's first surface
};

// The stencils of every dot of a rows x cols grid, the excluded dots left out of them.
class Stencils {
public:
    Stencils(int rows, int cols)
        : rows_(rows), cols_(cols), stencils_(static_cast<std::size_t>(rows) * cols),
          byPlace_(std::size(kSurfaces) * kLargestWindow * kLargestWindow),
          placed_(byPlace_.size(), false)
    {
    }

    void build(const std::vector<bool> &excluded)
    {
        for (int i = 0; i < rows_; ++i)
            for (int j = 0; j < cols_; ++j)
                stencils_[static_cast<std::size_t>(i) * cols_ + j] = stencilOf(i, j, excluded);
    }

    const Stencil &operator[](std::size_t k) const { return stencils_[k]; }

    // Each dot's offset minus its stencil's prediction of it from the other dots' offsets.
    std::vector<Point> misses(const std::vector<Point> &offset) const
    {
        const std::size_t n = stencils_.size();
        std::vector<Point> out(n);
        for (std::size_t k = 0; k < n; ++k) {
            out[k] = offset[k];
            for (std::size_t t = 0; t < stencils_[k].dots.size(); ++t)
                out[k] = out[k] - stencils_[k].weights[t] * offset[stencils_[k].dots[t]];
        }
        return out;
    }

private:
    // The first row (column) of a window of `window` dots around dot `at` of `size` along that
    // axis.
    static int windowStart(int at, int size, int window)
    {
        const int w = std::min(window, size);
        return std::clamp(at - w / 2, 0, size - w);
    }

    // The first surface that finds enough neighbours. Without exclusions its weights depend
    // only on the dot's place in its window: one solve per surface and place.
    Stencil stencilOf(int i, int j, const std::vector<bool> &excluded)
    {
        for (std::size_t kind = firstKind(); kind < std::size(kSurfaces); ++kind) {
            const Surface surface = kSurfaces[kind];
            const int i0 = windowStart(i, rows_, surface.window), j0 = windowStart(j, cols_, surface.window);
            const int i1 = std::min(i0 + surface.window, rows_), j1 = std::min(j0 + surface.window, cols_);
            bool clear = true;
            for (int a = i0; a < i1; ++a)
                for (int b = j0; b < j1; ++b)
                    clear = clear && !excluded[static_cast<std::size_t>(a) * cols_ + b];
            const std::size_t place =
                (kind * kLargestWindow + static_cast<std::size_t>(i - i0)) * kLargestWindow + static_cast<std::size_t>(j - j0);
            const std::size_t first = static_cast<std::size_t>(i0) * cols_ + j0;
            if (clear && placed_[place]) {
                Stencil s = byPlace_[place];
                for (std::size_t &m : s.dots) // the kept dots are relative to the window's first
                    m += first;
                return s;
            }
            Stencil s = solve(i, j, surface, i0, j0, i1, j1, excluded);
            if (s.gain == 0.0)
                continue;
            s.centred = kind == centredKind() && i - i0 == surface.window / 2 && j - j0 == surface.window / 2;
            if (clear) {
                byPlace_[place] = s;
                for (std::size_t &m : byPlace_[place].dots)
                    m -= first;
                placed_[place] = true;
            }
            return s;
        }
        return Stencil{}; // too few neighbours to judge: no prediction, no weights to apply
    }

    // The first surface tried on this grid.
    std::size_t firstKind() const { return std::min(rows_, cols_) < kQuarticGrid ? 1 : 0; }

    // The first surface whose full windows fit the grid: their middles estimate the centre noise.
    std::size_t centredKind() const
    {
        std::size_t kind = firstKind();
        while (kind + 1 < std::size(kSurfaces) && std::min(rows_, cols_) < kSurfaces[kind].window)
            ++kind;
        return kind;
    }

    // The surface through the window's other dots not excluded, evaluated at dot (i, j); no
    // stencil when they are too few or do not determine it.
    Stencil solve(int i, int j, Surface surface, int i0, int j0, int i1, int j1,
                  const std::vector<bool> &excluded) const
    {
        const std::size_t k = static_cast<std::size_t>(i) * cols_ + j;
        const int terms = termsOf(surface.degree);
        Stencil s;
        Eigen::MatrixXd design(kLargestWindow * kLargestWindow, terms);
        for (int a = i0; a < i1; ++a)
            for (int b = j0; b < j1; ++b) {
                const std::size_t m = static_cast<std::size_t>(a) * cols_ + b;
                if (m == k || excluded[m])
                    continue;
                const double u = b - j, v = a - i;
                // u^p v^q, p + q <= degree, by total degree.
                Eigen::Index t = 0;
                for (int total = 0; total <= surface.degree; ++total)
                    for (int q = 0; q <= total; ++q)
                        design(Eigen::Index(s.dots.size()), t++) = std::pow(u, total - q) * std::pow(v, q);
                s.dots.push_back(m);
            }
        if (s.dots.size() < static_cast<std::size_t>(kNeighboursPerTerm * terms))
            return Stencil{};
        const Eigen::MatrixXd x = design.topRows(Eigen::Index(s.dots.size()));
        // The surface's value at the dot (u = v = 0): e_1^T (X^T X)^-1 X^T y, when the dots
        // determine the surface (a few rows or columns of them cannot hold a quartic's).
        if (LeastSquares(x).rank() < terms)
            return Stencil{};
        const Eigen::MatrixXd xtx = x.transpose() * x;
        const Eigen::VectorXd w = x * SymmetricSolver(xtx).solve(Eigen::VectorXd(Eigen::VectorXd::Unit(terms, 0)));
        s.weights.assign(w.data(), w.data() + w.size());
        s.gain = std::sqrt(1.0 + w.squaredNorm());
        return s;
    }

    int rows_, cols_;
    std::vector<Stencil> stencils_;
    std::vector<Stencil> byPlace_;
    std::vector<bool> placed_;
};

std::vector<Point> offsetsFrom(const PointGrid &photo, const std::vector<Point> &fitted)
{
    std::vector<Point> offset(photo.points.size());
    for (std::size_t k = 0; k < offset.size(); ++k)
        offset[k] = photo.points[k] - fitted[k];
    return offset;
}

// The offsets from the global fit that holds the excluded dots where their neighbours put them
// through that same fit, so that a moved dot pulls neither the fit nor, through it, itself: each
// excluded dot k moves by delta_k to its stencil's prediction from the offsets of the fit that
// holds them. With G = Z^T Z the fit's hat matrix and W the stencils (those that leave the
// excluded dots out), that is the linear system (I - A) delta = -miss_X, A = [(I - W) G]_XX and
// miss the misses with the fit as it was; the offsets become offset - G delta.
std::vector<Point> offsetsHoldingExcluded(const Eigen::MatrixXd &z, const Stencils &stencils,
                                          const std::vector<Point> &offset, const std::vector<bool> &excluded)
{
    std::vector<std::size_t> held;
    for (std::size_t k = 0; k < excluded.size(); ++k)
        if (excluded[k])
            held.push_back(k);
    const Eigen::Index h = Eigen::Index(held.size());
    Eigen::MatrixXd zHeld(z.rows(), h);
    for (Eigen::Index l = 0; l < h; ++l)
        zHeld.col(l) = z.col(Eigen::Index(held[std::size_t(l)]));
    const Eigen::MatrixXd g = z.transpose() * zHeld; // the columns of G at the held dots
    const std::vector<Point> misses = stencils.misses(offset);
    Eigen::MatrixXd system = Eigen::MatrixXd::Identity(h, h);
    Eigen::MatrixX2d right(h, 2);
    for (Eigen::Index r = 0; r < h; ++r) {
        const std::size_t k = held[std::size_t(r)];
        Eigen::RowVectorXd a = g.row(Eigen::Index(k));
        for (std::size_t t = 0; t < stencils[k].dots.size(); ++t)
            a -= stencils[k].weights[t] * g.row(Eigen::Index(stencils[k].dots[t]));
        system.row(r) -= a;
        right.row(r) << -misses[k].x, -misses[k].y;
    }
    Eigen::MatrixX2d delta = system.partialPivLu().solve(right);
    if (!delta.allFinite()) // a fit that follows a dot alone: hold it where its neighbours put it
        delta = right;
    const Eigen::MatrixX2d shift = g * delta;
    std::vector<Point> out(offset);
    for (std::size_t k = 0; k < out.size(); ++k)
        out[k] = out[k] - Point{shift(Eigen::Index(k), 0), shift(Eigen::Index(k), 1)};
    return out;
}

// The dots' offsets from a smooth global fit: what is left for the neighbours to predict. Its
// degree (*degree; 0 without a family: the offsets are the photo positions) is the one the
// surfaces follow best: a high degree that wiggles near the border would make sound dots there
// look wanting. The worst dots do not vote (kUnscoredShare of them, at least one): a damaged dot
// is followed by no degree. With `excluded` (the stencils leave them out) the fits hold those
// dots where their neighbours put them (offsetsHoldingExcluded; `whitened` is the largest
// degree's, whose leading rows are each lower degree's): a damaged dot pulls a fit of high
// degree towards itself, which its neighbours would then miss.
std::vector<Point> offsetsFromGlobalFit(const GlobalFamily *family, const Stencils &stencils, const PointGrid &photo,
                                        const std::vector<bool> &excluded, const Eigen::MatrixXd &whitened,
                                        int *degree)
{
    const std::size_t n = photo.points.size();
    std::vector<Point> offset = offsetsFrom(photo, std::vector<Point>(n));
    *degree = 0;
    if (!family)
        return offset;
    double best = 0.0;
    for (int d = 1; d <= family->maxDegree(); ++d) {
        std::vector<Point> trial = offsetsFrom(photo, family->fitted(d));
        if (!excluded.empty())
            trial = offsetsHoldingExcluded(whitened.topRows(termsOf(d)), stencils, trial, excluded);
        const std::vector<Point> m = stencils.misses(trial);
        std::vector<double> scores;
        for (std::size_t k = 0; k < n; ++k)
            if (stencils[k].gain > 0.0)
                scores.push_back((m[k].x * m[k].x + m[k].y * m[k].y) / (stencils[k].gain * stencils[k].gain));
        const std::size_t unscored = std::max<std::size_t>(1, std::size_t(kUnscoredShare * double(scores.size())));
        const std::size_t scored = scores.size() - std::min(scores.size(), unscored);
        std::nth_element(scores.begin(), scores.begin() + std::ptrdiff_t(scored), scores.end());
        double score = 0.0;
        for (std::size_t k = 0; k < scored; ++k)
            score += scores[k];
        if (d == 1 || score < best) {
            best = score;
            *degree = d;
            offset = trial;
        }
    }
    return offset;
}

// The centre noise per axis: the median of |miss| / gain / sqrt(2) over the centred windows (all
// windows on small grids), which for a 2-D normal variable is 0.8326 sigma.
double centreNoise(const Stencils &stencils, const std::vector<Point> &misses)
{
    std::vector<double> noise;
    for (int pass = 0; pass < 2 && noise.empty(); ++pass)
        for (std::size_t k = 0; k < misses.size(); ++k)
            if (stencils[k].gain > 0.0 && (stencils[k].centred || pass == 1))
                noise.push_back(length(misses[k]) / stencils[k].gain / std::sqrt(2.0));
    if (noise.empty())
        return 0.0;
    std::nth_element(noise.begin(), noise.begin() + static_cast<std::ptrdiff_t>(noise.size() / 2), noise.end());
    return noise[noise.size() / 2] / 0.8326;
}

// Judging: each dot's miss taken to display px (toDisplay: each dot's d(display)/d(photo); the
// misses themselves in *misses), the centre noise, each dot's warning level, the RMS. Sets those
// of `check`; returns every dot's.
std::vector<DotResidual> judge(const Stencils &stencils, const std::vector<Point> &offset,
                               const std::vector<Eigen::Matrix2d> &toDisplay, const PointGrid &photo, DotCheck &check,
                               std::vector<Point> *misses)
{
    const std::size_t n = offset.size();
    const std::vector<Point> photoMisses = stencils.misses(offset);
    std::vector<Point> &m = *misses;
    m.assign(n, Point{});
    for (std::size_t k = 0; k < n; ++k) {
        const Eigen::Vector2d d = toDisplay[k] * Eigen::Vector2d(photoMisses[k].x, photoMisses[k].y);
        m[k] = stencils[k].gain > 0.0 ? Point{d(0), d(1)} : Point{};
    }
    check.centreNoisePx = centreNoise(stencils, m);
    check.judged = 0;
    for (std::size_t k = 0; k < n; ++k)
        check.judged += stencils[k].gain > 0.0 ? 1 : 0;
    std::vector<DotResidual> all(n);
    double sum = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        DotResidual &r = all[k];
        r = {int(k) / photo.cols + 1, int(k) % photo.cols + 1, photo.points[k], length(m[k]), 0.0};
        r.levelPx = std::max(kDotWarningPx, kDotWarningSigmas * check.centreNoisePx * stencils[k].gain);
        sum += r.displayPx * r.displayPx;
    }
    check.rmsPx = std::sqrt(sum / static_cast<double>(n));
    return all;
}

// How much of the misses around dot k a displacement of k alone explains. A dot moved by d moves
// the global fit by G e_k d (G its hat matrix, Z^T Z from `whitened`; none without a global
// fit), so the offsets by (e_k - G e_k) d and every dot's miss by its stencil's share of that:
// the signature s_k of k. The least-squares d from the misses of the dots around k explains
// |sum_j s_jk m_j|^2 / |s_k|^2 of their energy, which is largest at the dot that moved
// (Cauchy-Schwarz), whatever the stencils' shapes: a moved corner shows more in its
// neighbour's miss than in its own, yet explains more. A lens's smooth pattern of misses
// explains little at any one dot. Dots the signature reaches: within kReach of k.
double explainedByMoving(std::size_t k, const Stencils &stencils, const std::vector<Point> &misses,
                         const Eigen::MatrixXd *whitened, int rows, int cols)
{
    const int i = static_cast<int>(k) / cols, j = static_cast<int>(k) % cols;
    // e_k - G e_k over the dots the stencils around k hold: within twice the reach.
    auto box = [](int at, int reach, int size) { return std::clamp(at + reach, 0, size - 1); };
    const int a0 = box(i, -2 * kReach, rows), a1 = box(i, 2 * kReach, rows);
    const int b0 = box(j, -2 * kReach, cols), b1 = box(j, 2 * kReach, cols);
    const int width = b1 - b0 + 1;
    std::vector<double> moved(static_cast<std::size_t>((a1 - a0 + 1) * width), 0.0);
    auto movedAt = [&](std::size_t m) -> double & {
        return moved[static_cast<std::size_t>((int(m) / cols - a0) * width + int(m) % cols - b0)];
    };
    for (int a = a0; a <= a1; ++a)
        for (int b = b0; b <= b1; ++b) {
            const std::size_t m = static_cast<std::size_t>(a) * cols + b;
            movedAt(m) = (m == k ? 1.0 : 0.0) - (whitened ? whitened->col(Eigen::Index(m)).dot(whitened->col(Eigen::Index(k))) : 0.0);
        }
    Point sum;
    double size = 0.0;
    for (int a = box(i, -kReach, rows); a <= box(i, kReach, rows); ++a)
        for (int b = box(j, -kReach, cols); b <= box(j, kReach, cols); ++b) {
            const std::size_t m = static_cast<std::size_t>(a) * cols + b;
            if (stencils[m].gain == 0.0)
                continue;
            double s = movedAt(m);
            for (std::size_t t = 0; t < stencils[m].dots.size(); ++t)
                s -= stencils[m].weights[t] * movedAt(stencils[m].dots[t]);
            sum = sum + s * misses[m];
            size += s * s;
        }
    return size > 0.0 ? (sum.x * sum.x + sum.y * sum.y) / size : 0.0;
}

// The dots to leave out of their neighbours' surfaces for the second pass: near dots found
// wanting, each whose displacement explains the misses better than any other's within
// kCulpritReach (they looked wanting through it).
std::vector<bool> culprits(const std::vector<DotResidual> &all, const Stencils &stencils,
                           const std::vector<Point> &misses, const Eigen::MatrixXd *whitened, int rows, int cols)
{
    auto at = [cols](int i, int j) { return static_cast<std::size_t>(i) * cols + j; };
    std::vector<bool> near(all.size(), false); // within twice kCulpritReach of a dot found wanting
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            if (all[at(i, j)].displayPx > all[at(i, j)].levelPx) {
                for (int a = std::max(i - 2 * kCulpritReach, 0); a <= std::min(i + 2 * kCulpritReach, rows - 1); ++a)
                    for (int b = std::max(j - 2 * kCulpritReach, 0); b <= std::min(j + 2 * kCulpritReach, cols - 1); ++b)
                        near[at(a, b)] = true;
            }
    std::vector<double> explained(all.size(), 0.0);
    for (std::size_t k = 0; k < all.size(); ++k)
        if (near[k])
            explained[k] = explainedByMoving(k, stencils, misses, whitened, rows, cols);
    std::vector<bool> excluded(all.size(), false);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            bool wanting = false, best = explained[at(i, j)] > 0.0;
            for (int a = std::max(i - kCulpritReach, 0); best && a <= std::min(i + kCulpritReach, rows - 1); ++a)
                for (int b = std::max(j - kCulpritReach, 0); b <= std::min(j + kCulpritReach, cols - 1); ++b) {
                    wanting = wanting || all[at(a, b)].displayPx > all[at(a, b)].levelPx;
                    best = best && explained[at(a, b)] <= explained[at(i, j)];
                }
            excluded[at(i, j)] = best && wanting;
        }
    return excluded;
}

// The verdict: damage is local, a dot that stands out of its neighbourhood; a region of dots off
// the surfaces is the lens bending faster than the grid samples it. Marks corners and isolated
// dots and fills in the typical residual, the worst dot and the suspects, worst first.
void giveVerdict(std::vector<DotResidual> &all, int rows, int cols, DotCheck &check)
{
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            DotResidual &r = all[static_cast<std::size_t>(i) * cols + j];
            r.corner = (i == 0 || i == rows - 1) && (j == 0 || j == cols - 1);
            r.isolated = true;
            for (int a = std::max(i - 1, 0); a <= std::min(i + 1, rows - 1); ++a)
                for (int b = std::max(j - 1, 0); b <= std::min(j + 1, cols - 1); ++b)
                    if (a != i || b != j)
                        r.isolated = r.isolated && all[static_cast<std::size_t>(a) * cols + b].displayPx <=
                                                       kIsolatedShare * r.displayPx;
        }
    std::vector<double> sizes;
    for (const DotResidual &r : all)
        sizes.push_back(r.displayPx);
    std::nth_element(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(sizes.size() / 2), sizes.end());
    check.typicalPx = sizes[sizes.size() / 2];
    for (const DotResidual &r : all) {
        if (r.displayPx > check.worst.displayPx)
            check.worst = r;
        if (r.displayPx > r.levelPx)
            check.suspects.push_back(r);
    }
    std::sort(check.suspects.begin(), check.suspects.end(),
              [](const DotResidual &a, const DotResidual &b) { return a.displayPx > b.displayPx; });
}

} // namespace

const char *const kDotDamageCauses = "it may be partly covered, or a speck or a dead pixel may lie on it";

std::string describeDot(const DotResidual &dot)
{
    return "the dot in row " + std::to_string(dot.row) + ", column " + std::to_string(dot.col) +
           " (counting from 1 at the top left), at photo point " + pointText(dot.photo, 2) + ", lies " +
           general(dot.displayPx, 3) + " display px from where its neighbours place it";
}

void refuseDamagedDots(const DotCheck &check, double maxDotErrorPx)
{
    const DotResidual *worst = nullptr;
    for (const DotResidual &dot : check.suspects)
        if (dot.isolated && !dot.corner && dot.displayPx > maxDotErrorPx && (!worst || dot.displayPx > worst->displayPx))
            worst = &dot;
    if (worst)
        throw DamagedDotError(describeDot(*worst) + " (limit " + general(maxDotErrorPx, 3) +
                                                 " px, typical " + general(check.typicalPx, 2) + " px): " + kDotDamageCauses +
                                                 "; a mesh that followed it would be wrong around it",
                              worst->row - 1, worst->col - 1);
}

DotCheck checkDots(const DistortionModel &model, const PointGrid &display, const PointGrid &photo)
{
    const std::size_t n = photo.points.size();
    std::vector<Eigen::Matrix2d> toDisplay(n);
    for (std::size_t k = 0; k < n; ++k) {
        Eigen::Matrix2d jacobian;
        model.evaluate(display.points[k], &jacobian);
        toDisplay[k] = jacobian.inverse();
    }
    Stencils stencils(photo.rows, photo.cols);
    stencils.build(std::vector<bool>(n, false));
    const GlobalFamily *family = model.globalFamily();
    int degree = 0;
    std::vector<Point> offset = offsetsFromGlobalFit(family, stencils, photo, {}, {}, &degree);

    DotCheck check;
    std::vector<Point> misses;
    std::vector<DotResidual> all = judge(stencils, offset, toDisplay, photo, check, &misses);
    if (std::none_of(all.begin(), all.end(), [](const DotResidual &r) { return r.displayPx > r.levelPx; })) {
        giveVerdict(all, photo.rows, photo.cols, check);
        return check;
    }
    const Eigen::MatrixXd whitened = family ? family->whitened(family->maxDegree()) : Eigen::MatrixXd();
    const Eigen::MatrixXd fitted = whitened.topRows(family ? termsOf(degree) : 0);
    const std::vector<bool> excluded = culprits(all, stencils, misses, family ? &fitted : nullptr, photo.rows, photo.cols);
    stencils.build(excluded);
    offset = offsetsFromGlobalFit(family, stencils, photo, excluded, whitened, &degree);
    all = judge(stencils, offset, toDisplay, photo, check, &misses);
    giveVerdict(all, photo.rows, photo.cols, check);
    return check;
}

double photoCentreNoisePx(const PointGrid &display, const PointGrid &photo)
{
    const DistortionModel model(display, photo);
    const DotCheck check = checkDots(model, display, photo);
    return check.judged > 0 ? check.centreNoisePx * fitSimilarity(display, photo).magnification() : 0.0;
}

} // namespace morvex
