/*
 * Fits least-squares maps between dot grids: an affine lattice, a similarity, and a smooth
 * polynomial model from grid index to photo position. Index points hold the column in x and the
 * row in y throughout. The polynomial model first normalises the index, optionally bends it
 * through a homography, then sums products of Legendre polynomials. Fitting and evaluation share
 * the same normalisation and basis code, so the homography and its output scaling must be settled
 * before the polynomial is fitted. Failed preconditions and unusable grids are reported by
 * throwing ToolError.
 */
#include "fits.h"

#include "errors.h"
#include "text.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>

namespace morvex {

namespace {

std::string px(double value) { return general(value, value < 10 ? 3 : 5) + " px"; }

} // namespace

// Index {2, 1} means column 2 of row 1, so it lands at origin + 2 colStep + rowStep.
Point GridAffine::toDisplay(Point index) const { return origin + index.x * colStep + index.y * rowStep; }

Point GridAffine::toIndex(Point display) const
{
    const Point d = display - origin;
    // Cramer's rule for d = x * colStep + y * rowStep. The determinant is zero when the steps are
    // parallel or zero, and the division then gives no finite index; fitRegularGrid() throws for
    // such a lattice, fitGridAffine() does not.
    const double det = colStep.x * rowStep.y - colStep.y * rowStep.x;
    return {(d.x * rowStep.y - d.y * rowStep.x) / det, (colStep.x * d.y - colStep.y * d.x) / det};
}

GridAffine fitGridAffine(const PointGrid &display)
{
    // A single row or column would leave one of the two steps undetermined.
    if (display.rows < 2 || display.cols < 2)
        throw ToolError(ExitCode::Internal, "the display grid needs at least 2 x 2 dots for an affine fit");
    // Needs points to hold exactly rows * cols entries, since the loops fill one matrix row per
    // grid position.
    const Eigen::Index n = static_cast<Eigen::Index>(display.points.size());
    Eigen::MatrixX3d design(n, 3);
    Eigen::MatrixX2d target(n, 2);
    for (int i = 0; i < display.rows; ++i) {
        for (int j = 0; j < display.cols; ++j) {
            const Eigen::Index k = static_cast<Eigen::Index>(i) * display.cols + j;
            design.row(k) << 1.0, j, i;
            target.row(k) << display.at(i, j).x, display.at(i, j).y;
        }
    }
    // One factorisation solves for both display coordinates. The rows of x follow the design
    // columns 1, j, i: origin, column step, row step.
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
            // The strict comparison keeps the first dot in row-major order when several are
            // equally far off.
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

GridAffine fitRegularGrid(const PointGrid &display, double limitPx)
{
    const GridAffine fit = fitGridAffine(display);
    const double cross = fit.colStep.x * fit.rowStep.y - fit.colStep.y * fit.rowStep.x;
    // The cross product is the product of the step lengths times the sine of their angle, so the
    // first test measures the angle independently of the grid's scale. The comparisons are negated
    // so that NaN steps are refused as well.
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

Point Similarity::applyInverse(Point q) const
{
    // The matrix [a -b; b a] times its transpose is d times the identity, so the inverse is the
    // transpose divided by d. With a = 0, b = 2, the offset-free point (0, 2) goes back to (1, 0).
    const double d = a * a + b * b;
    const Point r = q - offset;
    return {(a * r.x + b * r.y) / d, (-b * r.x + a * r.y) / d};
}

double Similarity::magnification() const { return std::hypot(a, b); }

// Between -180 and 180 degrees, positive when the x axis turns towards the y axis.
double Similarity::angleDegrees() const { return std::atan2(b, a) * 180.0 / kPi; }

Similarity fitSimilarity(const PointGrid &from, const PointGrid &to)
{
    const std::size_t n = from.points.size();
    // Dots are paired by their position in the two lists; only the counts are compared, not rows
    // and columns.
    if (n == 0 || to.points.size() != n)
        throw ToolError(ExitCode::Internal, "similarity fit needs two grids of the same, non-zero size");
    Point mp, mq;
    for (std::size_t k = 0; k < n; ++k) {
        mp = mp + from.points[k];
        mq = mq + to.points[k];
    }
    mp = (1.0 / n) * mp;
    mq = (1.0 / n) * mq;
    double spp = 0.0, sa = 0.0, sb = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        // Taking both means out first separates the shift from rotation and scale, which then have
        // a closed solution: summed dot products give a, summed cross products give b, both over
        // the spread of `from`. A mirrored grid cannot be matched by this form and shows up as a
        // large RMS.
        const Point p = from.points[k] - mp;
        const Point q = to.points[k] - mq;
        spp += p.x * p.x + p.y * p.y;
        sa += p.x * q.x + p.y * q.y;
        sb += p.x * q.y - p.y * q.x;
    }
    if (!(spp > 0.0))
        throw ToolError(ExitCode::Internal, "similarity fit of coincident points");
    Similarity s;
    s.a = sa / spp;
    s.b = sb / spp;
    // Makes the fit carry the mean of `from` exactly onto the mean of `to`.
    s.offset = mq - Point{s.a * mp.x - s.b * mp.y, s.b * mp.x + s.a * mp.y};
    double sum = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const double r = length(s.apply(from.points[k]) - to.points[k]);
        sum += r * r;
    }
    s.rmsPx = std::sqrt(sum / static_cast<double>(n));
    return s;
}

// Lowers the degree until the shorter side has at least 2 * degree + 1 dots and there are three
// dots per term. A 7 x 9 grid with maxDegree 6 gets 3: degree 4 would need 9 dots on a side, while
// degree 3 needs 7 and 30 of the 63 dots. Degree 1 is the floor, whatever the grid's size.
int chooseDegree(int rows, int cols, int maxDegree)
{
    const int dots = rows * cols;
    int degree = std::max(1, maxDegree);
    auto terms = [](int d) { return (d + 1) * (d + 2) / 2; };
    while (degree > 1 && (2 * degree + 1 > std::min(rows, cols) || 3 * terms(degree) > dots))
        --degree;
    return degree;
}

namespace {

// Sizes the fixed arrays in basis() and evaluate(); the constructor clamps its degree to this, and
// legendre() and basis() do not check it themselves.
constexpr int kMaxDegree = 12;
constexpr int kMaxTerms = (kMaxDegree + 1) * (kMaxDegree + 2) / 2;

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
    for (int n = 1; n < degree; ++n) {
        // The derivative recurrence avoids the form that divides by x * x - 1, so it also holds at
        // the borders x = -1 and 1. For n = 1 and x = 0.5 these give P_2 = -0.125 and its
        // derivative 1.5.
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
        // Total degree 2 fills k = 3, 4, 5 with (a, b) = (2, 0), (1, 1), (0, 2).
        for (int a = t; a >= 0; --a, ++k) {
            const int b = t - a;
            m[k] = px[a] * py[b];
            // mx and my are given together or not at all; only mx is tested.
            if (mx) {
                mx[k] = dpx[a] * py[b];
                my[k] = px[a] * dpy[b];
            }
        }
    }
}

} // namespace

// Index coordinates are mapped to [-1, 1] over the grid: with 9 columns, centre and spread are
// both 4, so columns 0 to 8 become -1 to 1. The floor of 0.5 avoids a division by zero for a
// single row or column.
GlobalModel::GlobalModel(const std::vector<Point> &index, const std::vector<Point> &photo, int rows, int cols,
                         const GlobalModelOptions &options)
    : homography_(options.homography), centre_{0.5 * (cols - 1), 0.5 * (rows - 1)},
      spread_{std::max(0.5 * (cols - 1), 0.5), std::max(0.5 * (rows - 1), 0.5)}
{
    const Eigen::Index n = static_cast<Eigen::Index>(index.size());
    if (n == 0 || photo.size() != index.size())
        throw ToolError(ExitCode::Internal, "global model needs matching, non-empty point lists");

    if (homography_) {
        // Direct linear fit on normalised coordinates; the photo side is centred and scaled so
        // that the algebraic error is balanced.
        Point mean;
        for (const Point &q : photo)
            mean = mean + q;
        mean = (1.0 / n) * mean;
        double spread = 0.0;
        for (const Point &q : photo)
            spread += (q - mean).x * (q - mean).x + (q - mean).y * (q - mean).y;
        spread = std::sqrt(spread / n);
        if (!(spread > 0.0))
            spread = 1.0;
        Eigen::Matrix<double, 9, 9> normal = Eigen::Matrix<double, 9, 9>::Zero();
        for (Eigen::Index k = 0; k < n; ++k) {
            const Point p = {(index[k].x - centre_.x) / spread_.x, (index[k].y - centre_.y) / spread_.y};
            const Point q = (1.0 / spread) * (photo[k] - mean);
            // Each dot gives two equations linear in the nine entries, from multiplying the
            // projection by its denominator and moving everything to one side.
            Eigen::Matrix<double, 9, 1> r1, r2;
            r1 << p.x, p.y, 1, 0, 0, 0, -q.x * p.x, -q.x * p.y, -q.x;
            r2 << 0, 0, 0, p.x, p.y, 1, -q.y * p.x, -q.y * p.y, -q.y;
            normal.noalias() += r1 * r1.transpose() + r2 * r2.transpose();
        }
        Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, 9, 9>> eigen(normal);
        // The unit vector with the least squared error is the eigenvector of the smallest
        // eigenvalue, and Eigen sorts eigenvalues in increasing order.
        const Eigen::Matrix<double, 9, 1> h = eigen.eigenvectors().col(0);
        h_ << h(0), h(1), h(2), h(3), h(4), h(5), h(6), h(7), h(8);
        // An eigenvector's sign and length are arbitrary and cancel in the projection, so this
        // only fixes a common scale and may be skipped when the entry is near zero. The photo's
        // mean and spread are not put back into h_: the polynomial's constant and linear terms
        // take them up.
        if (std::abs(h_(2, 2)) > 1e-12)
            h_ /= h_(2, 2);
        // Scale its output to [-1, 1] over the dots, where the Legendre basis is well behaved.
        Point lo{1e300, 1e300}, hi{-1e300, -1e300};
        for (Eigen::Index k = 0; k < n; ++k) {
            // variables() already applies hCentre_ and hSpread_, so this pass must run while they
            // still leave its output unchanged, and they may be set only after the loop.
            const Point v = variables(index[k], nullptr);
            lo = {std::min(lo.x, v.x), std::min(lo.y, v.y)};
            hi = {std::max(hi.x, v.x), std::max(hi.y, v.y)};
        }
        hCentre_ = 0.5 * (lo + hi);
        hSpread_ = {std::max(0.5 * (hi.x - lo.x), 1e-12), std::max(0.5 * (hi.y - lo.y), 1e-12)};
    }

    const int maxDegree = std::min(chooseDegree(rows, cols, options.maxDegree), kMaxDegree);
    const int maxTerms = termCount(maxDegree);
    Eigen::MatrixXd design(n, maxTerms);
    Eigen::MatrixX2d target(n, 2);
    double m[kMaxTerms];
    for (Eigen::Index k = 0; k < n; ++k) {
        const Point v = variables(index[k], nullptr);
        basis(v.x, v.y, maxDegree, m, nullptr, nullptr);
        for (int t = 0; t < maxTerms; ++t)
            design(k, t) = m[t];
        target.row(k) << photo[k].x, photo[k].y;
    }
    Eigen::MatrixXd gram = Eigen::MatrixXd::Zero(maxTerms, maxTerms);
    // Only the lower triangle of design^T * design is computed; the next line mirrors it into a
    // full matrix.
    gram.selfadjointView<Eigen::Lower>().rankUpdate(design.transpose());
    gram = gram.selfadjointView<Eigen::Lower>();
    const Eigen::MatrixX2d moments = design.transpose() * target;

    // Each degree's normal equations are the leading block of the largest one's. The score is
    // Akaike's: n ln(RSS/n) + 2 k over the n coordinates and k coefficients.
    double bestScore = 0.0;
    for (int degree = 1; degree <= maxDegree; ++degree) {
        const int terms = termCount(degree);
        const Eigen::LDLT<Eigen::MatrixXd> solver(gram.topLeftCorner(terms, terms));
        // Stops when the pivots show the terms to be nearly dependent. Higher degrees contain this
        // same block, so trying them would not help; the best degree so far stays.
        if (solver.info() != Eigen::Success || !(solver.vectorD().minCoeff() > 1e-12 * solver.vectorD().maxCoeff()))
            break;
        const Eigen::MatrixX2d coefficients = solver.solve(moments.topRows(terms));
        const double rss = (design.leftCols(terms) * coefficients - target).squaredNorm();
        const double samples = 2.0 * n;
        // Each term has one coefficient per coordinate, hence the penalty of 4 per term. Going
        // from degree 2 to 3 adds 4 terms and 16 to the score, so with 100 dots the squared error
        // must fall by about 7.7% to pay for it. The floor keeps the logarithm finite for an exact
        // fit.
        const double score = samples * std::log(std::max(rss, 1e-300) / samples) + 2.0 * terms * 2.0;
        if (degree == 1 || score < bestScore) {
            bestScore = score;
            degree_ = degree;
            coefficients_ = coefficients;
            // Divided by dots, not by coordinates, so this is the RMS distance per dot.
            rmsPx_ = std::sqrt(rss / n);
        }
    }
}

Point GlobalModel::variables(Point index, Eigen::Matrix2d *jacobian) const
{
    Point q{(index.x - centre_.x) / spread_.x, (index.y - centre_.y) / spread_.y};
    Eigen::Matrix2d inner = Eigen::Vector2d(1.0 / spread_.x, 1.0 / spread_.y).asDiagonal();
    if (homography_) {
        const Eigen::Vector3d w = h_ * Eigen::Vector3d(q.x, q.y, 1.0);
        q = {w(0) / w(2), w(1) / w(2)};
        if (jacobian) {
            Eigen::Matrix2d dh;
            // Quotient rule, written with the projected point already in q. It therefore has to
            // come after the division by w(2) and before q is rescaled below.
            dh << (h_(0, 0) - q.x * h_(2, 0)) / w(2), (h_(0, 1) - q.x * h_(2, 1)) / w(2),
                (h_(1, 0) - q.y * h_(2, 0)) / w(2), (h_(1, 1) - q.y * h_(2, 1)) / w(2);
            inner = Eigen::Vector2d(1.0 / hSpread_.x, 1.0 / hSpread_.y).asDiagonal() * dh * inner;
        }
        q = {(q.x - hCentre_.x) / hSpread_.x, (q.y - hCentre_.y) / hSpread_.y};
    }
    if (jacobian)
        *jacobian = inner;
    return q;
}

Point GlobalModel::evaluate(Point index, Eigen::Matrix2d *jacobian) const
{
    // The coefficient rows were stored together with degree_, so they match the number of terms
    // basis() writes.
    const int terms = static_cast<int>(coefficients_.rows());
    Eigen::Matrix2d inner;
    const Point v = variables(index, jacobian ? &inner : nullptr);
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
    // Chain rule, in this order: outer differentiates the photo position by the polynomial's
    // variables, inner those variables by the index. The first column of the result is the change
    // per grid column, the second per grid row.
    if (jacobian)
        *jacobian = outer * inner;
    return out;
}

} // namespace morvex
