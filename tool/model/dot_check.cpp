#include "model/dot_check.h"

#include "base/errors.h"
#include "base/text.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <utility>

namespace morvex {

namespace {

// The neighbours a dot is predicted from: a window of this many dots along each axis around
// it, shifted inwards at the border, through which a quadratic surface is fitted.
constexpr int kWindow = 5;
constexpr int kSurfaceTerms = 6;
// A dot stands out of its neighbourhood when none of its neighbours is off by more than
// this share of its own residual.
constexpr double kIsolatedShare = 0.5;

// A dot's prediction from its window: the least-squares surface's value at the dot is a
// weighted sum of the other dots, the weights depending only on which dots take part.
struct Stencil {
    std::vector<std::size_t> dots;
    std::vector<double> weights;
    double gain = 0.0; // 0: too few neighbours to judge
    bool centred = false;
};

// The stencils of every dot of a rows x cols grid, the excluded dots left out of them.
class Stencils {
public:
    Stencils(int rows, int cols)
        : rows_(rows), cols_(cols), stencils_(static_cast<std::size_t>(rows) * cols), byPlace_(kWindow * kWindow),
          placed_(kWindow * kWindow, false)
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
    // The first row (column) of the window around dot `at` of `size` along that axis.
    static int windowStart(int at, int size)
    {
        const int w = std::min(kWindow, size);
        return std::clamp(at - w / 2, 0, size - w);
    }

    // Without exclusions the weights depend only on the dot's place in its window: one solve
    // per place, kept by (row offset, column offset).
    Stencil stencilOf(int i, int j, const std::vector<bool> &excluded)
    {
        const int i0 = windowStart(i, rows_), j0 = windowStart(j, cols_);
        bool clear = true;
        for (int a = i0; a < std::min(i0 + kWindow, rows_); ++a)
            for (int b = j0; b < std::min(j0 + kWindow, cols_); ++b)
                clear = clear && !excluded[static_cast<std::size_t>(a) * cols_ + b];
        const std::size_t place = static_cast<std::size_t>((i - i0) * kWindow + (j - j0));
        const std::size_t first = static_cast<std::size_t>(i0) * cols_ + j0;
        if (clear && placed_[place]) {
            Stencil s = byPlace_[place];
            for (std::size_t &m : s.dots) // the kept dots are relative to the window's first
                m += first;
            return s;
        }
        const Stencil s = solve(i, j, i0, j0, excluded);
        if (clear && s.gain > 0.0) {
            byPlace_[place] = s;
            for (std::size_t &m : byPlace_[place].dots)
                m -= first;
            placed_[place] = true;
        }
        return s;
    }

    // The surface through the window's other dots not excluded, evaluated at dot (i, j).
    Stencil solve(int i, int j, int i0, int j0, const std::vector<bool> &excluded) const
    {
        const std::size_t k = static_cast<std::size_t>(i) * cols_ + j;
        Stencil s;
        Eigen::MatrixXd design(kWindow * kWindow, kSurfaceTerms);
        for (int a = i0; a < std::min(i0 + kWindow, rows_); ++a)
            for (int b = j0; b < std::min(j0 + kWindow, cols_); ++b) {
                const std::size_t m = static_cast<std::size_t>(a) * cols_ + b;
                if (m == k || excluded[m])
                    continue;
                const double u = b - j, v = a - i;
                design.row(Eigen::Index(s.dots.size())) << 1.0, u, v, u * u, u * v, v * v;
                s.dots.push_back(m);
            }
        if (s.dots.size() < 2 * kSurfaceTerms)
            return Stencil{}; // too few neighbours to judge: no prediction, no weights to apply
        const Eigen::MatrixXd x = design.topRows(Eigen::Index(s.dots.size()));
        const Eigen::LDLT<Eigen::MatrixXd> solver(x.transpose() * x);
        // The surface's value at the dot (u = v = 0): e_1^T (X^T X)^-1 X^T y.
        const Eigen::VectorXd w = x * solver.solve(Eigen::VectorXd::Unit(kSurfaceTerms, 0));
        s.weights.assign(w.data(), w.data() + w.size());
        s.gain = std::sqrt(1.0 + w.squaredNorm());
        s.centred = i - i0 == kWindow / 2 && j - j0 == kWindow / 2;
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

// The dots' offsets from a smooth global fit: what is left for the neighbours to predict. Its
// degree (*degree; 0 without a family: the offsets are the photo positions) is the one the
// surfaces follow best: a high degree that wiggles near the border would make sound dots there
// look wanting.
std::vector<Point> offsetsFromGlobalFit(const GlobalFamily *family, const Stencils &stencils, const PointGrid &photo,
                                        int *degree)
{
    const std::size_t n = photo.points.size();
    std::vector<Point> offset = offsetsFrom(photo, std::vector<Point>(n));
    *degree = 0;
    if (!family)
        return offset;
    double best = 0.0;
    for (int d = 1; d <= family->maxDegree(); ++d) {
        const std::vector<Point> trial = offsetsFrom(photo, family->fitted(d));
        const std::vector<Point> m = stencils.misses(trial);
        double score = 0.0;
        for (std::size_t k = 0; k < n; ++k)
            if (stencils[k].gain > 0.0)
                score += (m[k].x * m[k].x + m[k].y * m[k].y) / (stencils[k].gain * stencils[k].gain);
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

// Judging: each dot's miss taken to display px (toDisplay: each dot's d(display)/d(photo)), the
// centre noise, each dot's warning level, the RMS. Sets those of `check`; returns every dot's.
std::vector<DotResidual> judge(const Stencils &stencils, const std::vector<Point> &offset,
                               const std::vector<Eigen::Matrix2d> &toDisplay, const PointGrid &photo, DotCheck &check)
{
    const std::size_t n = offset.size();
    const std::vector<Point> photoMisses = stencils.misses(offset);
    std::vector<Point> m(n);
    for (std::size_t k = 0; k < n; ++k) {
        const Eigen::Vector2d d = toDisplay[k] * Eigen::Vector2d(photoMisses[k].x, photoMisses[k].y);
        m[k] = stencils[k].gain > 0.0 ? Point{d(0), d(1)} : Point{};
    }
    check.centreNoisePx = centreNoise(stencils, m);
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

// The dots to leave out of their neighbours' surfaces for the second pass: each found wanting
// that is the worst of the dots around it (they looked wanting through it). Empty when none is.
std::vector<bool> worstOfEachCluster(const std::vector<DotResidual> &all, int rows, int cols)
{
    std::vector<bool> excluded(all.size(), false);
    bool any = false;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            const std::size_t k = static_cast<std::size_t>(i) * cols + j;
            bool worst = all[k].displayPx > all[k].levelPx;
            for (int a = std::max(i - 1, 0); worst && a <= std::min(i + 1, rows - 1); ++a)
                for (int b = std::max(j - 1, 0); b <= std::min(j + 1, cols - 1); ++b)
                    worst = worst && all[static_cast<std::size_t>(a) * cols + b].displayPx <= all[k].displayPx;
            excluded[k] = worst;
            any = any || worst;
        }
    return any ? excluded : std::vector<bool>{};
}

// The offsets from the global fit of this degree that holds the excluded dots where their
// neighbours (the stencils before the exclusion) put them.
std::vector<Point> offsetsHoldingExcluded(const GlobalFamily &family, int degree, const Stencils &stencils,
                                          const std::vector<Point> &offset, const std::vector<bool> &excluded,
                                          const std::vector<Point> &index, const PointGrid &photo)
{
    const std::vector<Point> before = stencils.misses(offset);
    std::vector<std::pair<std::size_t, Point>> moves;
    for (std::size_t k = 0; k < excluded.size(); ++k)
        if (excluded[k])
            moves.push_back({k, photo.points[k] - before[k]});
    const GlobalModel refit = family.moved(moves).model(degree);
    std::vector<Point> moved(offset.size());
    for (std::size_t k = 0; k < moved.size(); ++k)
        moved[k] = photo.points[k] - refit.evaluate(index[k]);
    return moved;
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
                                                 "; a mesh that followed it would be wrong around it");
}

DotCheck checkDots(const DistortionModel &model, const PointGrid &display, const PointGrid &photo)
{
    const std::size_t n = photo.points.size();
    std::vector<Point> index(n);
    std::vector<Eigen::Matrix2d> toDisplay(n);
    for (std::size_t k = 0; k < n; ++k) {
        index[k] = model.displayGrid().toIndex(display.points[k]);
        Eigen::Matrix2d jacobian;
        model.evaluate(display.points[k], &jacobian);
        toDisplay[k] = jacobian.inverse();
    }
    Stencils stencils(photo.rows, photo.cols);
    stencils.build(std::vector<bool>(n, false));
    const GlobalFamily *family = model.globalFamily();
    int degree = 0;
    std::vector<Point> offset = offsetsFromGlobalFit(family, stencils, photo, &degree);

    DotCheck check;
    std::vector<DotResidual> all = judge(stencils, offset, toDisplay, photo, check);
    const std::vector<bool> excluded = worstOfEachCluster(all, photo.rows, photo.cols);
    if (!excluded.empty()) {
        if (family)
            offset = offsetsHoldingExcluded(*family, degree, stencils, offset, excluded, index, photo);
        stencils.build(excluded);
        all = judge(stencils, offset, toDisplay, photo, check);
    }
    giveVerdict(all, photo.rows, photo.cols, check);
    return check;
}

} // namespace morvex
