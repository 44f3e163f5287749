/*
 * Least-squares fits from grid positions to measured points: an affine lattice, a similarity and
 * polynomial maps of rising degree, optionally on top of a homography. The polynomial family sums
 * its normal equations once over all the dots. Its basis is ordered so that a lower degree's
 * equations are the leading block of a higher one's, and all degrees are solved from the same
 * sums. Leaving dots out or moving their targets corrects those sums instead of starting again,
 * and subsets share the design matrix, reaching their own columns through used_. Solutions are
 * cached per degree, so whatever changes the sums must start with an empty cache.
 */
#include "model/fits.h"

#include "base/dense_solvers.h"
#include "base/errors.h"
#include "base/text.h"

#include <Eigen/QR>

#include <algorithm>
#include <cmath>

namespace morvex {

namespace {

std::string px(double value) { return general(value, value < 10 ? 3 : 5) + " px"; }

} // namespace

Point GridAffine::toDisplay(Point index) const { return origin + index.x * colStep + index.y * rowStep; }

// Cramer's rule on the two steps, which must not be parallel or det is zero. With origin (5, 5),
// colStep (10, 0) and rowStep (0, 20), the point (25, 45) gives d = (20, 40), det = 200 and index
// (2, 2).
Point GridAffine::toIndex(Point display) const
{
    const Point d = display - origin;
    const double det = colStep.x * rowStep.y - colStep.y * rowStep.x;
    return {(d.x * rowStep.y - d.y * rowStep.x) / det, (colStep.x * d.y - colStep.y * d.x) / det};
}

GridAffine fitGridAffine(const PointGrid &display)
{
    // With one row or one column the matching index column of the design is all zeros, and that
    // step would be undetermined.
    if (display.rows < 2 || display.cols < 2)
        throw ToolError(ExitCode::Internal, "the display grid needs at least 2 x 2 dots for an affine fit");
    const Eigen::Index n = static_cast<Eigen::Index>(display.points.size());
    Eigen::MatrixX3d design(n, 3);
    Eigen::MatrixX2d target(n, 2);
    for (int i = 0; i < display.rows; ++i) {
        for (int j = 0; j < display.cols; ++j) {
            const Eigen::Index k = static_cast<Eigen::Index>(i) * display.cols + j;
            // The column j is the index x and the row i the index y, the same order toDisplay uses
            // below; swapping them would exchange the two steps.
            design.row(k) << 1.0, j, i;
            target.row(k) << display.at(i, j).x, display.at(i, j).y;
        }
    }
    // Both display axes are solved against one factorization: the rows of x are origin, column
    // step and row step, its columns the display's x and y.
    const Eigen::Matrix<double, 3, 2> x = design.colPivHouseholderQr().solve(target);

    GridAffine fit;
    fit.origin = {x(0, 0), x(0, 1)};
    fit.colStep = {x(1, 0), x(1, 1)};
    fit.rowStep = {x(2, 0), x(2, 1)};
    double sum = 0.0;
    for (int i = 0; i < display.rows; ++i) {
        for (int j = 0; j < display.cols; ++j) {
            const double r = length(display.at(i, j) - fit.toDisplay({double(j), double(i)}));
            sum += r * r;
            // The strict comparison keeps the first of equally bad dots in row order, so the error
            // message names a stable one.
            if (r > fit.maxPx) {
                fit.maxPx = r;
                fit.worstRow = i;
                fit.worstCol = j;
            }
        }
    }
    fit.rmsPx = std::sqrt(sum / static_cast<double>(n));
    return fit;
}

// The steps are checked before the residual because coincident or collinear dots can fit a
// degenerate lattice exactly: the distance limit alone would accept them.
GridAffine fitRegularGrid(const PointGrid &display, double limitPx)
{
    const GridAffine fit = fitGridAffine(display);
    const double cross = fit.colStep.x * fit.rowStep.y - fit.colStep.y * fit.rowStep.x;
    // The first test is relative: the sine of the angle between the steps must exceed 1e-6,
    // whatever the pitch. Steps (10, 0) and (20, 0) have cross 0 and are refused. The negated
    // comparisons also turn away NaN steps.
    if (!(std::abs(cross) > 1e-6 * length(fit.colStep) * length(fit.rowStep)) || !(length(fit.colStep) > 1e-6) ||
        !(length(fit.rowStep) > 1e-6))
        throw ToolError(ExitCode::Detection, "the display dots do not span a grid: the column step (" +
                                                 px(fit.colStep.x) + ", " + px(fit.colStep.y) + ") and row step (" +
                                                 px(fit.rowStep.x) + ", " + px(fit.rowStep.y) +
                                                 ") are zero or parallel");
    if (!(fit.maxPx < limitPx)) // also refuses NaN
        throw ToolError(ExitCode::Detection,
                        "the display dots are not a regular grid: the dot in row " + std::to_string(fit.worstRow + 1) +
                            ", column " + std::to_string(fit.worstCol + 1) + " (counting from 1 at the top left) is " +
                            px(fit.maxPx) + " off the best-fitting lattice (limit " + px(limitPx) + ", RMS over all dots " +
                            px(fit.rmsPx) + ")");
    return fit;
}

// Divides by the squared magnification d, so a and b must not both be zero. The mirror is undone
// last because the fitted map negates x before it rotates. With a = 0, b = 2 and no offset, q =
// (0, 2) comes back as (1, 0), or as (-1, 0) when mirrored.
Point Similarity::applyInverse(Point q) const
{
    const double d = a * a + b * b;
    const Point r = q - offset;
    const double x = (a * r.x + b * r.y) / d;
    return {mirrored ? -x : x, (-b * r.x + a * r.y) / d};
}

double Similarity::magnification() const { return std::hypot(a, b); }

// For a mirrored map this is the rotation that follows the negation of x, not an angle of the
// whole map.
double Similarity::angleDegrees() const { return std::atan2(b, a) * 180.0 / kPi; }

// Closed form, without iteration: point k of one grid is paired with point k of the other, so both
// must list their dots in the same order.
Similarity fitSimilarity(const PointGrid &from, const PointGrid &to)
{
    const std::size_t n = from.points.size();
    if (n == 0 || to.points.size() != n)
        throw ToolError(ExitCode::Internal, "similarity fit needs two grids of the same, non-zero size");
    Point mp, mq;
    for (std::size_t k = 0; k < n; ++k) {
        mp = mp + from.points[k];
        mq = mq + to.points[k];
    }
    mp = (1.0 / n) * mp;
    mq = (1.0 / n) * mq;
    // The sums of the plain fit and of the mirrored one (x negated), whose residual is the
    // smaller of the two where sa^2 + sb^2 is the larger.
    double spp = 0.0, sa = 0.0, sb = 0.0, ma = 0.0, mb = 0.0;
    // Taking out both means removes the offset from the problem and leaves a and b as plain ratios
    // to spp. The squared residual is then the sum of |q|^2 less (sa^2 + sb^2) / spp, and likewise
    // with ma and mb.
    for (std::size_t k = 0; k < n; ++k) {
        const Point p = from.points[k] - mp;
        const Point q = to.points[k] - mq;
        spp += p.x * p.x + p.y * p.y;
        sa += p.x * q.x + p.y * q.y;
        sb += p.x * q.y - p.y * q.x;
        ma += -p.x * q.x + p.y * q.y;
        mb += -p.x * q.y - p.y * q.x;
    }
    if (!(spp > 0.0))
        throw ToolError(ExitCode::Internal, "similarity fit of coincident points");
    Similarity s;
    // A tie goes to the plain fit. It happens when the points cannot tell the two apart: for a
    // single horizontal row p.y is 0, so ma = -sa and mb = -sb.
    s.mirrored = ma * ma + mb * mb > sa * sa + sb * sb;
    s.a = (s.mirrored ? ma : sa) / spp;
    s.b = (s.mirrored ? mb : sb) / spp;
    const double mx = s.mirrored ? -mp.x : mp.x;
    // The offset carries the mean of `from` onto the mean of `to`, so that mean has to be mirrored
    // in the same way as the points.
    s.offset = mq - Point{s.a * mx - s.b * mp.y, s.b * mx + s.a * mp.y};
    double sum = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const double r = length(s.apply(from.points[k]) - to.points[k]);
        sum += r * r;
    }
    s.rmsPx = std::sqrt(sum / static_cast<double>(n));
    return s;
}

// The highest degree, from maxDegree down, that leaves two more dots than the degree along the
// shorter side and three dots per term. For 6 x 8 dots the side allows 4, whose 15 terms need 45
// of the 48 dots. With 6 x 7 the 42 dots are too few and 3 is returned. Degree 1 is the floor even
// where the dots do not meet these conditions.
int chooseDegree(int rows, int cols, int maxDegree)
{
    const int dots = rows * cols;
    int degree = std::max(1, maxDegree);
    auto terms = [](int d) { return (d + 1) * (d + 2) / 2; };
    while (degree > 1 && (degree + 2 > std::min(rows, cols) || 3 * terms(degree) > dots))
        --degree;
    return degree;
}

namespace {

// Degree 12 already follows every lens profile measured so far to a fraction of the centre
// noise on a full-display grid; beyond it the normal equations lose precision.
constexpr int kMaxDegree = 12;
// 91 terms at degree 12. The fixed arrays in evaluate have this size, so no model may exceed
// kMaxDegree.
constexpr int kMaxTerms = (kMaxDegree + 1) * (kMaxDegree + 2) / 2;
// A degree whose normal equations have a pivot this much smaller than the largest is not fitted.
constexpr double kPivotRatio = 1e-12;

int termCount(int degree) { return (degree + 1) * (degree + 2) / 2; }

// Legendre polynomials P_0 .. P_degree at x, and their derivatives.
void legendre(double x, int degree, double *p, double *dp)
{
    p[0] = 1.0;
    dp[0] = 0.0;
    if (degree >= 1) {
        p[1] = x;
        dp[1] = 1.0;
    }
    // Both recurrences climb together, the derivative using the p[n] already found. At x = 0.5,
    // P_2 = (3 * 0.5 * 0.5 - 1) / 2 = -0.125 and its derivative is 0 + 3 * 0.5 = 1.5.
    for (int n = 1; n < degree; ++n) {
        p[n + 1] = ((2 * n + 1) * x * p[n] - n * p[n - 1]) / (n + 1);
        dp[n + 1] = dp[n - 1] + (2 * n + 1) * p[n];
    }
}

// The basis P_a(x) P_b(y), a + b <= degree, ordered by total degree (so that each degree's
// basis is a prefix of the next), and its derivatives when asked for.
void basis(double x, double y, int degree, double *m, double *mx, double *my)
{
    double px[kMaxDegree + 1], dpx[kMaxDegree + 1], py[kMaxDegree + 1], dpy[kMaxDegree + 1];
    legendre(x, degree, px, dpx);
    legendre(y, degree, py, dpy);
    int k = 0;
    for (int t = 0; t <= degree; ++t) {
        // Within a total degree the power moves from x to y: degree 2 fills places 3 to 5 with
        // P_2(x), P_1(x) P_1(y) and P_2(y). Coefficients are stored in this order, and the prefix
        // blocks of the normal equations depend on it.
        for (int a = t; a >= 0; --a, ++k) {
            const int b = t - a;
            m[k] = px[a] * py[b];
            // mx alone is tested, so mx and my must be both given or both null.
            if (mx) {
                mx[k] = dpx[a] * py[b];
                my[k] = px[a] * dpy[b];
            }
        }
    }
}

} // namespace

// Takes an index position to the variables the polynomials are evaluated in, and on request gives
// the derivative of that step by the chain rule.
Point ModelVariables::apply(Point index, Eigen::Matrix2d *jacobian) const
{
    // Over the grid this runs from -1 to 1: with 5 columns centre.x and spread.x are both 2, so
    // columns 0, 2 and 4 give -1, 0 and 1.
    Point q{(index.x - centre.x) / spread.x, (index.y - centre.y) / spread.y};
    Eigen::Matrix2d inner = Eigen::Vector2d(1.0 / spread.x, 1.0 / spread.y).asDiagonal();
    if (homography) {
        const Eigen::Vector3d w = h * Eigen::Vector3d(q.x, q.y, 1.0);
        q = {w(0) / w(2), w(1) / w(2)};
        if (jacobian) {
            // The quotient rule written with the projected q, so it must come after the division
            // by w(2) and before q is rescaled below.
            Eigen::Matrix2d dh;
            dh << (h(0, 0) - q.x * h(2, 0)) / w(2), (h(0, 1) - q.x * h(2, 1)) / w(2), (h(1, 0) - q.y * h(2, 0)) / w(2),
                (h(1, 1) - q.y * h(2, 1)) / w(2);
            inner = Eigen::Vector2d(1.0 / hSpread.x, 1.0 / hSpread.y).asDiagonal() * dh * inner;
        }
        q = {(q.x - hCentre.x) / hSpread.x, (q.y - hCentre.y) / hSpread.y};
    }
    if (jacobian)
        *jacobian = inner;
    return q;
}

Eigen::Matrix3d fitHomography(const ModelVariables &variables, const std::vector<Point> &index,
                              const std::vector<Point> &photo)
{
    const std::size_t n = index.size();
    Point mean;
    for (const Point &q : photo)
        mean = mean + q;
    mean = (1.0 / n) * mean;
    double spread = 0.0;
    for (const Point &q : photo)
        spread += (q - mean).x * (q - mean).x + (q - mean).y * (q - mean).y;
    spread = std::sqrt(spread / n);
    // Coincident photo points would otherwise make the scale below a division by zero.
    if (!(spread > 0.0))
        spread = 1.0;
    Eigen::Matrix<double, 9, 9> normal = Eigen::Matrix<double, 9, 9>::Zero();
    for (std::size_t k = 0; k < n; ++k) {
        const Point p = {(index[k].x - variables.centre.x) / variables.spread.x,
                         (index[k].y - variables.centre.y) / variables.spread.y};
        const Point q = (1.0 / spread) * (photo[k] - mean);
        Eigen::Matrix<double, 9, 1> r1, r2;
        // Each dot gives two equations, q.x (h6 x + h7 y + h8) = h0 x + h1 y + h2 and the same for
        // q.y. Multiplying out the denominator makes them linear in h, so what is minimized is not
        // the distance in the photo.
        r1 << p.x, p.y, 1, 0, 0, 0, -q.x * p.x, -q.x * p.y, -q.x;
        r2 << 0, 0, 0, p.x, p.y, 1, -q.y * p.x, -q.y * p.y, -q.y;
        normal.noalias() += r1 * r1.transpose() + r2 * r2.transpose();
    }
    // The unit vector with the least squared error belongs to the smallest eigenvalue, so this
    // relies on symmetricEigen putting that one first.
    const Eigen::VectorXd v = symmetricEigen(normal).vectors.col(0);
    Eigen::Matrix3d h;
    h << v(0), v(1), v(2), v(3), v(4), v(5), v(6), v(7), v(8);
    // The scale of h cancels in the projection. Dividing by h(2, 2) makes the denominator 1 at the
    // grid's centre; a value near zero is left alone, as dividing would blow up the rest.
    if (std::abs(h(2, 2)) > 1e-12)
        h /= h(2, 2);
    return h;
}

// Builds a whole family to keep one member. Code that needs several degrees or subsets of the same
// dots does less work by holding the family itself.
GlobalModel::GlobalModel(const std::vector<Point> &index, const std::vector<Point> &photo, int rows, int cols,
                         const GlobalModelOptions &options)
{
    const GlobalFamily family(index, photo, rows, cols, options);
    *this = family.model(family.chooseDegreeByAic());
}

// The polynomial's derivatives are taken with respect to the normalized variables, so the Jacobian
// is `outer` times the one from apply, in that order. The mx and my arrays stay unset unless a
// Jacobian is asked for.
Point GlobalModel::evaluate(Point index, Eigen::Matrix2d *jacobian) const
{
    const int terms = static_cast<int>(coefficients_.rows());
    Eigen::Matrix2d inner;
    const Point v = variables_.apply(index, jacobian ? &inner : nullptr);
    double m[kMaxTerms], mx[kMaxTerms], my[kMaxTerms];
    basis(v.x, v.y, degree_, m, jacobian ? mx : nullptr, jacobian ? my : nullptr);
    Point out;
    Eigen::Matrix2d outer = Eigen::Matrix2d::Zero();
    for (int t = 0; t < terms; ++t) {
        out.x += coefficients_(t, 0) * m[t];
        out.y += coefficients_(t, 1) * m[t];
        if (jacobian) {
            outer(0, 0) += coefficients_(t, 0) * mx[t];
            outer(0, 1) += coefficients_(t, 0) * my[t];
            outer(1, 0) += coefficients_(t, 1) * mx[t];
            outer(1, 1) += coefficients_(t, 1) * my[t];
        }
    }
    if (jacobian)
        *jacobian = outer * inner;
    return out;
}

// The order matters: centre and spread come before the homography fit, which normalizes with them,
// and all the variables are final before the design is filled, since its columns are evaluated
// through apply.
GlobalFamily::GlobalFamily(const std::vector<Point> &index, const std::vector<Point> &photo, int rows, int cols,
                           const GlobalModelOptions &options)
{
    const Eigen::Index n = static_cast<Eigen::Index>(index.size());
    if (n == 0 || photo.size() != index.size())
        throw ToolError(ExitCode::Internal, "global model needs matching, non-empty point lists");
    variables_.centre = {0.5 * (cols - 1), 0.5 * (rows - 1)};
    // The floor of 0.5 keeps a single row or column, whose half extent is 0, from dividing by zero
    // in apply.
    variables_.spread = {std::max(0.5 * (cols - 1), 0.5), std::max(0.5 * (rows - 1), 0.5)};
    if (options.homography) {
        variables_.h = fitHomography(variables_, index, photo);
        variables_.homography = true;
        // Scale its output to [-1, 1] over the dots.
        Point lo{1e300, 1e300}, hi{-1e300, -1e300};
        // This pass measures the homography's own output, so hCentre and hSpread must still have
        // no effect on it here. The range matters because Legendre polynomials grow quickly
        // outside [-1, 1], which would spoil the normal equations.
        for (const Point &u : index) {
            const Point v = variables_.apply(u, nullptr);
            lo = {std::min(lo.x, v.x), std::min(lo.y, v.y)};
            hi = {std::max(hi.x, v.x), std::max(hi.y, v.y)};
        }
        variables_.hCentre = 0.5 * (lo + hi);
        variables_.hSpread = {std::max(0.5 * (hi.x - lo.x), 1e-12), std::max(0.5 * (hi.y - lo.y), 1e-12)};
    }

    // The cap at kMaxDegree holds whatever the options ask for; basis and evaluate work in arrays
    // of that size.
    maxDegree_ = std::min(chooseDegree(rows, cols, options.maxDegree), kMaxDegree);
    const int maxTerms = termCount(maxDegree_);
    // One column per dot: each dot's basis values are written and read together.
    auto design = std::make_shared<Eigen::MatrixXd>(maxTerms, n);
    target_.resize(n, 2);
    for (Eigen::Index k = 0; k < n; ++k) {
        const Point v = variables_.apply(index[k], nullptr);
        basis(v.x, v.y, maxDegree_, design->col(k).data(), nullptr, nullptr);
        target_.row(k) << photo[k].x, photo[k].y;
    }
    gram_ = Eigen::MatrixXd::Zero(maxTerms, maxTerms);
    // The rank update writes the lower triangle alone. The next line mirrors it, as later products
    // and blocks read the full matrix.
    gram_.selfadjointView<Eigen::Lower>().rankUpdate(*design);
    gram_ = gram_.selfadjointView<Eigen::Lower>();
    moments_ = *design * target_;
    // Moving leaves the local pointer empty, so the moments have to be computed first. limitDegree
    // comes last because it solves, which reads all these members.
    design_ = std::move(design);
    limitDegree(rows, cols, maxDegree_);
}

void GlobalFamily::limitDegree(int rows, int cols, int maxDegree)
{
    maxDegree_ = std::min(chooseDegree(rows, cols, maxDegree), maxDegree);
    // Keep only the degrees whose normal equations can be solved reliably.
    Eigen::MatrixX2d coefficients;
    double rss = 0.0;
    // Degree 1 is accepted here untested; if even that cannot be solved, model and fitted throw.
    // The successful solve also leaves the highest degree in the cache.
    while (maxDegree_ > 1 && !solve(maxDegree_, coefficients, rss))
        --maxDegree_;
}

// The family of the kept dots, with rows and cols describing their smaller grid for the degree
// limit. The variables are carried over unchanged, homography included, because the shared design
// was evaluated with them. At least one dot must be kept: an empty used_ stands for the whole
// design.
GlobalFamily GlobalFamily::subset(const std::vector<bool> &keep, int rows, int cols) const
{
    GlobalFamily out;
    out.variables_ = variables_;
    out.design_ = design_;
    std::vector<Eigen::Index> removed;
    for (Eigen::Index k = 0; k < dots(); ++k) {
        // Places are translated to columns of the shared design, so a subset of a subset works
        // too: used_ = {2, 5, 7} with the middle dot dropped becomes {2, 7}.
        const Eigen::Index column = used_.empty() ? k : used_[static_cast<std::size_t>(k)];
        (keep[static_cast<std::size_t>(k)] ? out.used_ : removed).push_back(column);
    }
    out.target_.resize(static_cast<Eigen::Index>(out.used_.size()), 2);
    for (Eigen::Index k = 0, i = 0; k < dots(); ++k)
        if (keep[static_cast<std::size_t>(k)])
            out.target_.row(i++) = target_.row(k);
    // The normal equations without the removed dots' share.
    Eigen::MatrixX2d goneTarget(static_cast<Eigen::Index>(removed.size()), 2);
    for (Eigen::Index k = 0, i = 0; k < dots(); ++k)
        if (!keep[static_cast<std::size_t>(k)])
            goneTarget.row(i++) = target_.row(k);
    // The removed dots' columns are gathered and subtracted, so the cost follows the number of
    // dots removed rather than kept.
    const Eigen::MatrixXd gone = (*design_)(Eigen::all, removed);
    out.gram_ = gram_;
    out.gram_.selfadjointView<Eigen::Lower>().rankUpdate(gone, -1.0);
    out.gram_ = out.gram_.selfadjointView<Eigen::Lower>();
    out.moments_ = moments_ - gone * goneTarget;
    // Fewer dots may no longer support the old degree, so it is tested again on the reduced sums;
    // it can fall but not rise.
    out.limitDegree(rows, cols, maxDegree_);
    return out;
}

Eigen::MatrixX2d GlobalFamily::fittedValues(int terms, const Eigen::MatrixX2d &coefficients) const
{
    // Dot by dot: a matrix product with two columns spends longer packing the design than
    // multiplying, and a subset's columns need no gathering.
    Eigen::MatrixX2d values(dots(), 2);
    for (Eigen::Index k = 0; k < dots(); ++k) {
        const auto x = design_->col(used_.empty() ? k : used_[static_cast<std::size_t>(k)]).head(terms);
        values(k, 0) = x.dot(coefficients.col(0));
        values(k, 1) = x.dot(coefficients.col(1));
    }
    return values;
}

// The gram matrix depends on index positions alone, so new targets change just the moments: a dot
// whose x goes from 10 to 12 adds 2 times its basis values to the x column. The old solutions no
// longer apply and are dropped.
GlobalFamily GlobalFamily::moved(const std::vector<std::pair<std::size_t, Point>> &positions) const
{
    GlobalFamily out = *this;
    out.solved_.clear();
    // k counts this family's dots, not design columns. A dot may be listed once at most, since its
    // change is measured from the original target and not from an earlier entry.
    for (const auto &[k, to] : positions) {
        const Eigen::Index column = used_.empty() ? Eigen::Index(k) : used_[k];
        const Eigen::RowVector2d change(to.x - target_(Eigen::Index(k), 0), to.y - target_(Eigen::Index(k), 1));
        out.moments_ += design_->col(column) * change;
        out.target_.row(Eigen::Index(k)) << to.x, to.y;
    }
    return out;
}

// Solves one degree, at least 1, from the leading block of the sums. On failure it returns false,
// leaves the outputs untouched and caches nothing. It writes the cache although const, so calls on
// one family must not run at the same time.
bool GlobalFamily::solve(int degree, Eigen::MatrixX2d &coefficients, double &rss) const
{
    // The size alone does not prove a solution: solving degree 5 first also creates entries for 1
    // to 4, which hold nothing yet.
    if (degree <= static_cast<int>(solved_.size()) && solved_[degree - 1].ok) {
        coefficients = solved_[degree - 1].coefficients;
        rss = solved_[degree - 1].rss;
        return true;
    }
    const int terms = termCount(degree);
    const SymmetricSolver solver(gram_.topLeftCorner(terms, terms));
    const Eigen::VectorXd pivots = solver.pivots();
    // With a largest pivot of 100 the smallest must exceed 1e-10. The negated comparison refuses
    // NaN pivots as well.
    if (!solver.ok() || !(pivots.minCoeff() > kPivotRatio * pivots.maxCoeff()))
        return false;
    coefficients = solver.solve(Eigen::MatrixX2d(moments_.topRows(terms)));
    if (used_.empty()) {
        rss = (fittedValues(terms, coefficients) - target_).squaredNorm();
    } else {
        // |X c - t|^2 from the normal equations, without gathering the subset's design: it
        // loses precision only for residuals far below any centre noise.
        rss = std::max(0.0, target_.squaredNorm() - 2.0 * (coefficients.cwiseProduct(moments_.topRows(terms))).sum() +
                                (coefficients.transpose() * gram_.topLeftCorner(terms, terms) * coefficients).trace());
    }
    if (degree > static_cast<int>(solved_.size()))
        solved_.resize(static_cast<std::size_t>(degree));
    solved_[degree - 1] = {true, coefficients, rss};
    return true;
}

GlobalModel GlobalFamily::model(int degree) const
{
    GlobalModel g;
    g.variables_ = variables_;
    // A degree above what the dots support gives the highest supported one, so callers should read
    // the degree from the model rather than assume the one they asked for.
    g.degree_ = std::clamp(degree, 1, maxDegree_);
    double rss = 0.0;
    if (!solve(g.degree_, g.coefficients_, rss))
        throw ToolError(ExitCode::Internal, "the dots do not determine even an affine global model");
    // The RMS is per dot, with both axes in one distance: rss = 8 over 2 dots gives 2 px.
    g.rmsPx_ = std::sqrt(rss / static_cast<double>(dots()));
    return g;
}

std::vector<Point> GlobalFamily::fitted(int degree) const
{
    Eigen::MatrixX2d coefficients;
    double rss = 0.0;
    if (!solve(std::clamp(degree, 1, maxDegree_), coefficients, rss))
        throw ToolError(ExitCode::Internal, "the dots do not determine even an affine global model");
    const Eigen::MatrixX2d values = fittedValues(static_cast<int>(coefficients.rows()), coefficients);
    std::vector<Point> out(static_cast<std::size_t>(values.rows()));
    for (Eigen::Index k = 0; k < values.rows(); ++k)
        out[static_cast<std::size_t>(k)] = {values(k, 0), values(k, 1)};
    return out;
}

// Returns one row per requested dot and one column per degree, degree d in column d - 1. The
// values say how strongly a dot pulls its own fitted position.
Eigen::MatrixXd GlobalFamily::leverages(const std::vector<int> &dots) const
{
    // With gram = L L^T, unpivoted, the leading block of L factors every lower degree's normal
    // equations, so h_k(d) = |L_d^-1 x_k|^2 is a prefix sum of one triangular solve per dot.
    const int maxTerms = termCount(maxDegree_);
    const Cholesky cholesky(gram_.topLeftCorner(maxTerms, maxTerms));
    Eigen::MatrixXd x(maxTerms, static_cast<Eigen::Index>(dots.size()));
    for (std::size_t i = 0; i < dots.size(); ++i) {
        const Eigen::Index column = used_.empty() ? dots[i] : used_[static_cast<std::size_t>(dots[i])];
        x.col(Eigen::Index(i)) = design_->col(column).head(maxTerms);
    }
    cholesky.solveLowerInPlace(x);
    Eigen::MatrixXd out(static_cast<Eigen::Index>(dots.size()), maxDegree_);
    for (Eigen::Index i = 0; i < x.cols(); ++i) {
        double sum = 0.0;
        // t is not reset between degrees: degree 1 sums terms 0 to 2, degree 2 adds 3 to 5, and
        // the running sum is stored after each.
        int t = 0;
        for (int degree = 1; degree <= maxDegree_; ++degree) {
            for (; t < termCount(degree); ++t)
                sum += x(t, i) * x(t, i);
            out(i, degree - 1) = sum;
        }
    }
    return out;
}

// Returns z = L^-1 X with one column per dot. The product z^T z is the matrix that turns targets
// into fitted values, and a column's squared length is that dot's leverage at this degree.
Eigen::MatrixXd GlobalFamily::whitened(int degree) const
{
    const int terms = termCount(std::clamp(degree, 1, maxDegree_));
    const Cholesky cholesky(gram_.topLeftCorner(terms, terms));
    Eigen::MatrixXd z = used_.empty() ? Eigen::MatrixXd(design_->topRows(terms))
                                      : Eigen::MatrixXd((*design_)(Eigen::seqN(0, terms), used_));
    cholesky.solveLowerInPlace(z);
    return z;
}

// Scores n log(rss / n) + 2k, with two samples per dot and k counting the coefficients of both
// axes. From degree 1 to 2 the penalty grows by 12, so with 100 dots rss must fall by about 6
// percent to pay for it.
int GlobalFamily::chooseDegreeByAic() const
{
    const double samples = 2.0 * static_cast<double>(dots());
    double bestScore = 0.0;
    int best = 1;
    Eigen::MatrixX2d coefficients;
    for (int degree = 1; degree <= maxDegree_; ++degree) {
        double rss = 0.0;
        // Higher degrees are not tried after a failure; the best one so far stands, or 1 if none
        // was solved.
        if (!solve(degree, coefficients, rss))
            break;
        // The floor keeps the logarithm finite when the fit is exact and rss is 0.
        const double score = samples * std::log(std::max(rss, 1e-300) / samples) + 2.0 * termCount(degree) * 2.0;
        // Degree 1 sets the first score, whatever its sign, and on a tie the lower degree stays.
        if (degree == 1 || score < bestScore) {
            bestScore = score;
            best = degree;
        }
    }
    return best;
}

} // namespace morvex
