#include "camera/closed_form.h"

#include "base/dense_solvers.h"
#include "base/errors.h"

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <Eigen/SVD>

#include <algorithm>
#include <cmath>

namespace morvex {

using Eigen::Matrix3d;
using Eigen::MatrixXd;
using Eigen::Vector3d;
using Eigen::VectorXd;

std::string photoName(std::size_t view) { return "photo " + std::to_string(view + 1); }

namespace {
std::string viewName(const CalibrationView &view, std::size_t index)
{
    return view.name.empty() ? photoName(index) : view.name;
}
} // namespace

// The homography taking target points to photo points (direct linear fit, points normalised to
// zero mean and unit spread first, which keeps it well conditioned).
Matrix3d fitHomography(const CalibrationView &view, std::size_t index)
{
    const std::size_t n = view.target.size();
    if (n < 4)
        throw ToolError(ExitCode::Detection, viewName(view, index) + " has " + std::to_string(n) + " dots, at least 4 are needed");
    auto normaliser = [n](const std::vector<Point> &points) {
        Point mean;
        for (const Point &p : points)
            mean = mean + (1.0 / n) * p;
        double spread = 0.0;
        for (const Point &p : points)
            spread += length(p - mean) / n;
        const double s = spread > 0 ? std::sqrt(2.0) / spread : 1.0;
        Matrix3d t;
        t << s, 0, -s * mean.x, 0, s, -s * mean.y, 0, 0, 1;
        return t;
    };
    const Matrix3d ta = normaliser(view.target), tb = normaliser(view.photo);
    MatrixXd a(2 * n, 9);
    for (std::size_t k = 0; k < n; ++k) {
        const Vector3d p = ta * Vector3d(view.target[k].x, view.target[k].y, 1.0);
        const Vector3d q = tb * Vector3d(view.photo[k].x, view.photo[k].y, 1.0);
        const auto r = static_cast<Eigen::Index>(2 * k);
        a.row(r) << p.x(), p.y(), 1, 0, 0, 0, -q.x() * p.x(), -q.x() * p.y(), -q.x();
        a.row(r + 1) << 0, 0, 0, p.x(), p.y(), 1, -q.y() * p.x(), -q.y() * p.y(), -q.y();
    }
    const RightSingular svd = rightSingular(a);
    const VectorXd &s = svd.values;
    // Dots on a line leave two solutions: the two smallest singular values alike.
    if (!(s(7) > 1e-9 * s(0)))
        throw ToolError(ExitCode::Detection, viewName(view, index) + ": its dots lie on a line");
    const VectorXd h = svd.vectors.col(8);
    Matrix3d hn;
    hn << h(0), h(1), h(2), h(3), h(4), h(5), h(6), h(7), h(8);
    Matrix3d result = tb.inverse() * hn * ta;
    return result / result(2, 2);
}

// Zhang's closed form with zero skew: each homography gives two linear constraints on
// B = K^-T K^-1, whose five unknowns (B11 B22 B13 B23 B33) come from the smallest singular vector.
// Works on photo coordinates scaled to about 1, for conditioning. Empty when B is not a camera's.
std::optional<Intrinsics> zhangIntrinsics(const std::vector<Matrix3d> &homographies, int width, int height)
{
    const double scale = 1.0 / std::max(width, height);
    Matrix3d t;
    t << scale, 0, -0.5 * width * scale, 0, scale, -0.5 * height * scale, 0, 0, 1;
    MatrixXd v(2 * homographies.size(), 5);
    for (std::size_t k = 0; k < homographies.size(); ++k) {
        const Matrix3d h = t * homographies[k];
        auto row = [&](int i, int j) {
            Eigen::Matrix<double, 1, 5> r;
            r << h(0, i) * h(0, j), h(1, i) * h(1, j), h(2, i) * h(0, j) + h(0, i) * h(2, j),
                h(2, i) * h(1, j) + h(1, i) * h(2, j), h(2, i) * h(2, j);
            return r;
        };
        v.row(static_cast<Eigen::Index>(2 * k)) = row(0, 1);
        v.row(static_cast<Eigen::Index>(2 * k + 1)) = row(0, 0) - row(1, 1);
    }
    VectorXd b = rightSingular(v).vectors.col(4);
    if (b(0) < 0)
        b = -b;
    const double b11 = b(0), b22 = b(1), b13 = b(2), b23 = b(3), b33 = b(4);
    if (!(b11 > 0) || !(b22 > 0))
        return std::nullopt;
    const double v0 = -b23 / b22;
    const double lambda = b33 - b13 * b13 / b11 + v0 * b23;
    if (!(lambda / b11 > 0) || !(lambda / b22 > 0))
        return std::nullopt;
    const double alpha = std::sqrt(lambda / b11), beta = std::sqrt(lambda / b22);
    const double u0 = -b13 * alpha * alpha / lambda;
    Intrinsics k{alpha / scale, beta / scale, u0 / scale + 0.5 * width, v0 / scale + 0.5 * height, 0.0};
    // A principal point far off the middle, or focal lengths far apart, is noise, not a camera.
    const bool sane = std::isfinite(k.fx) && std::isfinite(k.fy) && std::abs(k.cx - 0.5 * width) < 0.25 * width &&
                      std::abs(k.cy - 0.5 * height) < 0.25 * height && k.fx < 3 * k.fy && k.fy < 3 * k.fx;
    return sane ? std::optional<Intrinsics>(k) : std::nullopt;
}

// OpenCV's start when Zhang's is not a camera: the principal point in the middle, the focal
// lengths from the homographies' orthogonality (least squares); a normal lens if even that fails.
Intrinsics guessedIntrinsics(const std::vector<Matrix3d> &homographies, int width, int height)
{
    const double cx = 0.5 * (width - 1), cy = 0.5 * (height - 1);
    Matrix3d shift;
    shift << 1, 0, -cx, 0, 1, -cy, 0, 0, 1;
    MatrixXd a(2 * homographies.size(), 2);
    VectorXd rhs(2 * homographies.size());
    for (std::size_t k = 0; k < homographies.size(); ++k) {
        Matrix3d h = shift * homographies[k];
        h.col(0).normalize();
        h.col(1).normalize();
        const auto r = static_cast<Eigen::Index>(2 * k);
        a.row(r) << h(0, 0) * h(0, 1), h(1, 0) * h(1, 1);
        rhs(r) = -h(2, 0) * h(2, 1);
        a.row(r + 1) << h(0, 0) * h(0, 0) - h(0, 1) * h(0, 1), h(1, 0) * h(1, 0) - h(1, 1) * h(1, 1);
        rhs(r + 1) = -(h(2, 0) * h(2, 0) - h(2, 1) * h(2, 1));
    }
    const Eigen::Vector2d f = LeastSquares(a).solve(rhs);
    const double normal = 0.75 * std::max(width, height);
    if (f(0) > 0 && f(1) > 0 && std::isfinite(f(0)) && std::isfinite(f(1))) {
        const double fx = 1.0 / std::sqrt(f(0)), fy = 1.0 / std::sqrt(f(1));
        if (fx > 0.1 * normal && fx < 20 * normal && fy > 0.1 * normal && fy < 20 * normal)
            return {fx, fy, cx, cy, 0.0};
    }
    return {normal, normal, cx, cy, 0.0};
}

Vector3d rodrigues(const Matrix3d &r)
{
    const Eigen::AngleAxisd a(r);
    return a.angle() * a.axis();
}

Matrix3d rotation(const Vector3d &v)
{
    const double angle = v.norm();
    if (angle < 1e-300)
        return Matrix3d::Identity();
    return Eigen::AngleAxisd(angle, v / angle).toRotationMatrix();
}

// A photo's pose from its homography and the intrinsics: the nearest rotation to K^-1 H's first
// two columns, in front of the camera.
ViewFit poseFromHomography(const Matrix3d &h, const Intrinsics &k)
{
    Matrix3d kMatrix;
    kMatrix << k.fx, k.skew, k.cx, 0, k.fy, k.cy, 0, 0, 1;
    const Matrix3d a = kMatrix.inverse() * h;
    double lambda = 2.0 / (a.col(0).norm() + a.col(1).norm());
    if (a(2, 2) * lambda < 0) // the target's origin in front of the camera
        lambda = -lambda;
    Matrix3d r;
    r.col(0) = lambda * a.col(0);
    r.col(1) = lambda * a.col(1);
    r.col(2) = r.col(0).cross(r.col(1));
    const Eigen::JacobiSVD<Matrix3d> svd(r, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Matrix3d nearest = svd.matrixU() * svd.matrixV().transpose();
    if (nearest.determinant() < 0) {
        Matrix3d u = svd.matrixU();
        u.col(2) = -u.col(2);
        nearest = u * svd.matrixV().transpose();
    }
    ViewFit fit;
    fit.rotation = rodrigues(nearest);
    fit.translation = lambda * a.col(2);
    return fit;
}

} // namespace morvex
