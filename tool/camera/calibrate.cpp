/*
 * Fits one camera, its lens coefficients and one pose per photo to the dots of a flat target by
 * minimising the reprojection error. calibrateCamera takes a start from the photos' homographies,
 * packs it into a single parameter vector and lets Levenberg-Marquardt refine that vector in
 * place. Problem owns the vector's layout (camera, fitted lens coefficients, then six numbers per
 * photo), and the steps after it rely on the same layout. From the solution come the profile, each
 * photo's errors and, through the normal matrix, the uncertainty of the camera. projectView
 * applies a finished profile and pose to target points.
 */
#include "camera/calibrate.h"

#include "base/dense_solvers.h"
#include "base/errors.h"
#include "camera/closed_form.h"

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace morvex {
namespace {

using Eigen::Matrix3d;
using Eigen::MatrixXd;
using Eigen::Vector3d;
using Eigen::VectorXd;

constexpr int kCameraParameters = 4; // fx fy cx cy
constexpr int kPoseParameters = 6;   // rotation (Rodrigues), translation
// Counts accepted steps; rejected trials repeat inside an iteration and are bounded by the limit
// on the damping instead.
constexpr int kMaxIterations = 300;

// The lens coefficients fitted, as indices in OpenCV's order.
std::vector<int> fittedCoefficients(int count)
{
    // A count other than 4 or 8 falls to five coefficients, so 12 gives indices 0 to 4.
    // calibrateCamera sets lens.count by the same rule, and the two must agree.
    switch (count) {
    case 4: return {0, 1, 2, 3};
    case 8: return {0, 1, 2, 3, 4, 5, 6, 7};
    default: return {0, 1, 2, 3, 4};
    }
}

// ---- the refinement -----------------------------------------------------------------------------

// d(R(v) q0)/dv at q = R(v) q0 (Gallego and Yezzi's formula for the Rodrigues vector).
Matrix3d rotatedPointJacobian(const Vector3d &v, const Matrix3d &r, const Vector3d &q)
{
    // The general formula divides by the squared angle, so below |v| = 1e-12 its limit at zero
    // rotation is used instead.
    const double theta2 = v.squaredNorm();
    Matrix3d j;
    if (theta2 < 1e-24) {
        j << 0, q.z(), -q.y(), -q.z(), 0, q.x(), q.y(), -q.x(), 0; // -[q]x
        return j;
    }
    const Matrix3d iMinusR = Matrix3d::Identity() - r;
    // Column i is the derivative by v(i), with q already rotated. For a turn about z alone, v =
    // (0, 0, a), the last column of I - R is zero, so w vanishes and column 2 becomes z x q, the
    // velocity of a point turning about z.
    for (int i = 0; i < 3; ++i) {
        const Vector3d w = v.cross(iMinusR.col(i));
        j.col(i) = (v(i) * v.cross(q) + w.cross(q)) / theta2;
    }
    return j;
}

// The least-squares problem over all photos: it maps between cameras or poses and the flat vector
// x, and computes the cost, its derivatives and the residuals for a given x. It holds no current
// solution, so trial vectors can be evaluated freely.
class Problem {
public:
    Problem(const std::vector<CalibrationView> &views, const std::vector<int> &coefficients)
        : views_(views), coefficients_(coefficients),
          cameraSize_(kCameraParameters + static_cast<int>(coefficients.size()))
    {
        for (const CalibrationView &v : views)
            dots_ += v.target.size();
    }

    int cameraSize() const { return cameraSize_; }
    // With 5 lens coefficients and 3 photos: 4 + 5 + 6 * 3 = 27 unknowns.
    int size() const { return cameraSize_ + kPoseParameters * static_cast<int>(views_.size()); }
    std::size_t dots() const { return dots_; }

    // Needs one pose per view in the views' order: x starts uninitialised, and a missing pose
    // would leave its six entries undefined.
    VectorXd pack(const Intrinsics &k, const LensCoefficients &lens, const std::vector<ViewFit> &poses) const
    {
        VectorXd x(size());
        x.head<4>() << k.fx, k.fy, k.cx, k.cy;
        for (std::size_t c = 0; c < coefficients_.size(); ++c)
            x(kCameraParameters + static_cast<Eigen::Index>(c)) = lens[coefficients_[c]];
        for (std::size_t v = 0; v < poses.size(); ++v) {
            x.segment<3>(poseAt(v)) = poses[v].rotation;
            x.segment<3>(poseAt(v) + 3) = poses[v].translation;
        }
        return x;
    }

    // Inverse of pack for the camera part. x holds the coefficients in fitted order, and
    // coefficients_ sends each back to its own index; those not fitted keep their default.
    CameraModel camera(const VectorXd &x, int count) const
    {
        LensCoefficients lens;
        lens.count = count;
        for (std::size_t c = 0; c < coefficients_.size(); ++c)
            lens[coefficients_[c]] = x(kCameraParameters + static_cast<Eigen::Index>(c));
        return CameraModel({x(0), x(1), x(2), x(3), 0.0}, lens);
    }

    // Rotation takes the first three places and translation the next three. With 5 coefficients,
    // view 2 starts at 9 + 12 = 21, so its translation is at 24 to 26.
    Eigen::Index poseAt(std::size_t view) const
    {
        return cameraSize_ + kPoseParameters * static_cast<Eigen::Index>(view);
    }

    // Half the sum of squared residuals; with `normal` and `gradient`, also J^T J and J^T r.
    double evaluate(const VectorXd &x, MatrixXd *normal, VectorXd *gradient) const
    {
        const CameraModel model = camera(x, 14);
        const double fx = x(0), fy = x(1);
        double cost = 0.0;
        const int n = size(), m = cameraSize_;
        // Both pointers must be given together; `normal` alone decides whether derivatives are
        // computed. The solver's trial steps pass null for both and pay for the cost alone.
        if (normal) {
            normal->setZero(n, n);
            gradient->setZero(n);
        }
        Eigen::Matrix<double, 2, Eigen::Dynamic> jc(2, m);
        Eigen::Matrix<double, 2, kPoseParameters> jp;
        for (std::size_t v = 0; v < views_.size(); ++v) {
            const Eigen::Index at = poseAt(v);
            const Vector3d rv = x.segment<3>(at), t = x.segment<3>(at + 3);
            const Matrix3d r = rotation(rv);
            // Sums for this photo alone: camera with camera, camera with pose, pose with pose. A
            // dot depends on no other photo's pose, so small blocks suffice, and they enter the
            // full matrix once per photo.
            Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic> jcc, jcp, jpp;
            Eigen::VectorXd gc, gp;
            if (normal) {
                jcc.setZero(m, m);
                jcp.setZero(m, kPoseParameters);
                jpp.setZero(kPoseParameters, kPoseParameters);
                gc.setZero(m);
                gp.setZero(kPoseParameters);
            }
            const CalibrationView &view = views_[v];
            for (std::size_t d = 0; d < view.target.size(); ++d) {
                // The target is flat and defines the plane z = 0 of its own frame.
                const Vector3d q0(view.target[d].x, view.target[d].y, 0.0);
                const Vector3d rq = r * q0;
                const Vector3d q = rq + t;
                // Replaces a depth of exactly zero to avoid dividing by it; should the cost then
                // not be finite, levenbergMarquardt rejects the step.
                const double z = q.z() != 0.0 ? q.z() : 1e-300;
                const Point ideal{q.x() / z, q.y() / z};
                Eigen::Matrix2d jd;
                const Point distorted = model.distortNormalised(ideal, normal ? &jd : nullptr);
                // Projected minus seen position, in photo pixels. The sign matters, because the
                // gradient J^T r and the solver's minus sign depend on it.
                const Eigen::Vector2d residual(fx * distorted.x + x(2) - view.photo[d].x,
                                               fy * distorted.y + x(3) - view.photo[d].y);
                cost += 0.5 * residual.squaredNorm();
                if (!normal)
                    continue;
                jc.setZero();
                // The photo position is fx * distorted.x + cx, so its derivative is distorted.x by
                // fx and 1 by cx; y works alike.
                jc(0, 0) = distorted.x;
                jc(1, 1) = distorted.y;
                jc(0, 2) = 1.0;
                jc(1, 3) = 1.0;
                const Eigen::Matrix<double, 2, LensCoefficients::kMax> jk = model.coefficientJacobian(ideal);
                for (std::size_t c = 0; c < coefficients_.size(); ++c) {
                    // The lens model's derivatives are in normalised units, and the focal length
                    // turns them into pixels.
                    jc(0, kCameraParameters + static_cast<Eigen::Index>(c)) = fx * jk(0, coefficients_[c]);
                    jc(1, kCameraParameters + static_cast<Eigen::Index>(c)) = fy * jk(1, coefficients_[c]);
                }
                Eigen::Matrix<double, 2, 3> jq; // d photo / d q
                // Quotient rule on (x/z, y/z). For q = (1, 2, 4) the ideal point is (0.25, 0.5)
                // and the rows are (0.25, 0, -0.0625) and (0, 0.25, -0.125).
                jq << 1.0 / z, 0.0, -ideal.x / z, 0.0, 1.0 / z, -ideal.y / z;
                Eigen::Matrix2d scaleK;
                scaleK << fx, 0.0, 0.0, fy;
                // Chain rule from the camera-frame point to the pixel: projection, then
                // distortion, then focal lengths.
                const Eigen::Matrix<double, 2, 3> jPoint = scaleK * jd * jq;
                // Takes rq, the point before translation, because the translation does not change
                // with the rotation vector. Since dq/dt is the identity, the translation columns
                // are jPoint itself.
                jp.leftCols<3>() = jPoint * rotatedPointJacobian(rv, r, rq);
                jp.rightCols<3>() = jPoint;
                jcc.noalias() += jc.transpose() * jc;
                jcp.noalias() += jc.transpose() * jp;
                jpp.noalias() += jp.transpose() * jp;
                gc.noalias() += jc.transpose() * residual;
                gp.noalias() += jp.transpose() * residual;
            }
            if (normal) {
                // The camera corner accumulates over all photos, while each photo's pose blocks
                // have their own place. Blocks between two different poses stay zero. The
                // camera-pose block is also written transposed to keep the matrix symmetric.
                normal->topLeftCorner(m, m) += jcc;
                normal->block(0, at, m, kPoseParameters) += jcp;
                normal->block(at, 0, kPoseParameters, m) += jcp.transpose();
                normal->block(at, at, kPoseParameters, kPoseParameters) += jpp;
                gradient->head(m) += gc;
                gradient->segment(at, kPoseParameters) += gp;
            }
        }
        return cost;
    }

    // The residual of each dot of a view, photo px.
    std::vector<double> residuals(const VectorXd &x, std::size_t v) const
    {
        // Must project exactly as evaluate does, so that the reported errors belong to the cost
        // that was minimised. Entry d of the result belongs to dot d of the view.
        const CameraModel model = camera(x, 14);
        const Eigen::Index at = poseAt(v);
        const Matrix3d r = rotation(x.segment<3>(at));
        const Vector3d t = x.segment<3>(at + 3);
        std::vector<double> out;
        for (std::size_t d = 0; d < views_[v].target.size(); ++d) {
            const Vector3d q = r * Vector3d(views_[v].target[d].x, views_[v].target[d].y, 0.0) + t;
            const Point p = model.fromNormalised(model.distortNormalised({q.x() / q.z(), q.y() / q.z()}));
            out.push_back(length(p - views_[v].photo[d]));
        }
        return out;
    }

private:
    // A reference, so the caller's views must outlive the Problem.
    const std::vector<CalibrationView> &views_;
    std::vector<int> coefficients_;
    int cameraSize_;
    std::size_t dots_ = 0;
};

// Levenberg-Marquardt with Marquardt's scaling (the damping follows diag(J^T J)) and Nielsen's
// update of the damping. Returns the iterations taken.
int levenbergMarquardt(const Problem &problem, VectorXd &x)
{
    MatrixXd normal;
    VectorXd gradient;
    double cost = problem.evaluate(x, &normal, &gradient);
    // A negative mu means not yet set. The first value can be a plain 1e-3 because the damping is
    // multiplied by the diagonal, which carries each parameter's own scale.
    double mu = -1.0, nu = 2.0;
    int iteration = 0;
    for (; iteration < kMaxIterations; ++iteration) {
        // The floor gives a parameter that hardly affects the dots some damping too; with a zero
        // on the diagonal it would otherwise get none.
        const VectorXd diagonal = normal.diagonal().cwiseMax(1e-12 * normal.diagonal().maxCoeff());
        if (mu < 0)
            mu = 1e-3;
        bool accepted = false;
        // Retries from the same x with the same matrix and gradient; only the damping grows, which
        // shortens the step.
        while (!accepted) {
            MatrixXd damped = normal;
            damped.diagonal() += mu * diagonal;
            const SymmetricSolver solver(damped);
            const VectorXd step = -solver.solve(gradient);
            if (!solver.ok() || !step.allFinite()) {
                // Growth speeds up with each failure in a row: from 1e-3, mu goes to 2e-3, 8e-3,
                // then 6.4e-2.
                mu *= nu;
                nu *= 2;
                if (mu > 1e20)
                    return iteration;
                continue;
            }
            const VectorXd next = x + step;
            const double nextCost = problem.evaluate(next, nullptr, nullptr);
            // The drop in cost that the linearised model promises for this step, using (J^T J + mu
            // D) step = -gradient to avoid a product with J^T J. rho compares the real drop with
            // it.
            const double predicted = 0.5 * step.dot(mu * diagonal.cwiseProduct(step) - gradient);
            const double rho = predicted > 0 ? (cost - nextCost) / predicted : -1.0;
            if (std::isfinite(nextCost) && nextCost < cost && rho > 0) {
                const double gain = cost - nextCost;
                x = next;
                const double previous = cost;
                // The derivatives are renewed at the new x before the next step. The gain and the
                // previous cost were saved above because this overwrites the cost.
                cost = problem.evaluate(x, &normal, &gradient);
                // With rho = 1 the model was exact and mu falls to a third; with 0.5 it stays;
                // with 0.1 it grows by 1 + 0.8^3 = 1.512.
                mu *= std::max(1.0 / 3.0, 1.0 - std::pow(2.0 * rho - 1.0, 3));
                nu = 2.0;
                accepted = true;
                // Converged: the cost no longer changes at double precision's scale, or the step
                // is a tiny share of every parameter it moves.
                const double scaledStep = std::sqrt(step.cwiseProduct(step).cwiseProduct(diagonal).sum());
                const double scaledX = std::sqrt(x.cwiseProduct(x).cwiseProduct(diagonal).sum());
                // One is added because the loop's own increment has not yet run for this accepted
                // step.
                if (gain <= 1e-14 * previous || scaledStep <= 1e-12 * (scaledX + 1e-12))
                    return iteration + 1;
            } else {
                mu *= nu;
                nu *= 2;
                if (mu > 1e20) // no step lowers the cost: a minimum
                    return iteration;
            }
        }
    }
    return iteration;
}

double tiltOf(const Vector3d &rotationVector)
{
    // The third column of R is the target's normal in the camera frame. The absolute value ignores
    // which way it points, and the minimum keeps rounding from pushing acos out of its domain: z =
    // 0.5 or -0.5 gives 60 degrees, and a target facing the camera gives 0.
    const Vector3d normal = rotation(rotationVector).col(2);
    return std::acos(std::min(1.0, std::abs(normal.z()))) * 180.0 / kPi;
}

// The undistorted position's standard error at photo point p, from the camera's covariance.
double positionError(const CameraModel &model, const std::vector<int> &coefficients, const MatrixXd &covariance,
                     Point p)
{
    // A point the lens model cannot undistort has no error to report; NaN tells setLensUncertainty
    // to skip it.
    const std::optional<Point> x = model.undistortNormalised(model.toNormalised(p));
    if (!x)
        return std::numeric_limits<double>::quiet_NaN();
    const Intrinsics &k = model.intrinsics();
    Eigen::Matrix2d jx;
    model.distortNormalised(*x, &jx);
    // Differentiates distort(x, lens) = y with p held fixed: x must change by the inverse Jacobian
    // times the change of y less the change of the distortion.
    const Eigen::Matrix2d jxInverse = jx.inverse();
    const Eigen::Matrix<double, 2, LensCoefficients::kMax> jk = model.coefficientJacobian(*x);
    const Point y = model.toNormalised(p);
    const auto m = static_cast<Eigen::Index>(kCameraParameters + coefficients.size());
    Eigen::Matrix<double, 2, Eigen::Dynamic> dy = Eigen::Matrix<double, 2, Eigen::Dynamic>::Zero(2, m);
    // From y = (p - c) / f: the derivative by f is -y / f and by c is -1 / f. Columns follow the
    // order of the covariance: fx, fy, cx, cy, then the fitted coefficients.
    dy(0, 0) = -y.x / k.fx;
    dy(1, 1) = -y.y / k.fy;
    dy(0, 2) = -1.0 / k.fx;
    dy(1, 3) = -1.0 / k.fy;
    for (std::size_t c = 0; c < coefficients.size(); ++c)
        dy.col(kCameraParameters + static_cast<Eigen::Index>(c)) = -jk.col(coefficients[c]);
    // u = K x: its change from K's own change and from x's.
    Eigen::Matrix<double, 2, Eigen::Dynamic> du = jxInverse * dy;
    du.row(0) *= k.fx;
    du.row(1) *= k.fy;
    // The direct effect of K on u = f x + c. With no distortion these terms cancel the ones above,
    // for cx as -1 + 1 = 0, so an uncertain focal length or centre counts just as far as it
    // changes the correction of the lens.
    du(0, 0) += x->x;
    du(1, 1) += x->y;
    du(0, 2) += 1.0;
    du(1, 3) += 1.0;
    // The trace adds the variances of x and y, so the result is the error of the position as a
    // whole; the maximum below absorbs a tiny negative from rounding.
    const double variance = (du * covariance * du.transpose()).trace();
    return std::sqrt(std::max(0.0, variance));
}

// The homographies' closed-form camera (or a guess where it fails) and each photo's pose from it.
struct Start {
    Intrinsics camera;
    bool closedForm = false;
    std::vector<ViewFit> poses;
};

Start startingPoint(const std::vector<CalibrationView> &views, int width, int height)
{
    std::vector<Matrix3d> homographies;
    for (std::size_t v = 0; v < views.size(); ++v) {
        // Checked before anything else because later code walks the target's dots and reads the
        // photo's dot at the same index.
        if (views[v].target.size() != views[v].photo.size())
            throw ToolError(ExitCode::Internal, "calibration view with unpaired dots");
        homographies.push_back(fitHomography(views[v], v));
    }
    Start start;
    const std::optional<Intrinsics> closed = zhangIntrinsics(homographies, width, height);
    start.closedForm = closed.has_value();
    start.camera = closed ? *closed : guessedIntrinsics(homographies, width, height);
    // A second pass, since the poses need the camera, and the camera needs every homography first.
    for (const Matrix3d &h : homographies)
        start.poses.push_back(poseFromHomography(h, start.camera));
    return start;
}

// Each photo's pose, tilt and reprojection errors at the solution; returns the overall RMS.
double fitViews(const Problem &problem, const VectorXd &x, std::size_t count, std::vector<ViewFit> &views)
{
    double total = 0.0;
    for (std::size_t v = 0; v < count; ++v) {
        ViewFit fit;
        fit.rotation = x.segment<3>(problem.poseAt(v));
        fit.translation = x.segment<3>(problem.poseAt(v) + 3);
        fit.tiltDeg = tiltOf(fit.rotation);
        fit.distance = fit.translation.norm();
        const std::vector<double> r = problem.residuals(x, v);
        double sum = 0.0;
        for (std::size_t d = 0; d < r.size(); ++d) {
            sum += r[d] * r[d];
            if (r[d] > fit.maxPx) {
                fit.maxPx = r[d];
                fit.worstDot = static_cast<int>(d);
            }
        }
        total += sum;
        // The RMS is over dot distances, not single coordinates: misses of 3 and 4 px give sqrt(25
        // / 2) = 3.54. The overall figure pools all dots, so a photo with more dots weighs more.
        fit.rmsPx = std::sqrt(sum / std::max<std::size_t>(1, r.size()));
        views.push_back(fit);
    }
    return std::sqrt(total / std::max<std::size_t>(1, problem.dots()));
}

// The camera's block of sigma^2 (J^T J)^-1, and whether the photos constrain every parameter of
// it: one that moves along a direction they leave open is undetermined.
struct CameraCovariance {
    MatrixXd covariance;
    // For each camera parameter, the squared share of it that lies in directions the photos leave
    // open: 0 when fully constrained, 1 when fully open, as the eigenvectors are orthonormal.
    VectorXd unconstrained;
    double variance = 0.0;
    bool determined = false;
};

CameraCovariance cameraCovariance(const Problem &problem, const VectorXd &x)
{
    MatrixXd normal;
    VectorXd gradient;
    const double cost = problem.evaluate(x, &normal, &gradient);
    // Each dot gives two equations: 3 photos of 100 dots with 27 unknowns leave 600 - 27 = 573.
    // The cost is half the sum of squares, hence the factor 2 in the variance.
    const double freedom = 2.0 * static_cast<double>(problem.dots()) - problem.size();
    CameraCovariance c;
    c.variance = freedom > 0 ? 2.0 * cost / freedom : std::numeric_limits<double>::infinity();
    const SymmetricEigen eigen = symmetricEigen(normal);
    const VectorXd &values = eigen.values;
    const MatrixXd &vectors = eigen.vectors;
    const double floor = 1e-12 * std::max(1e-300, values.maxCoeff());
    const int m = problem.cameraSize();
    VectorXd inverseValues(values.size());
    c.unconstrained = VectorXd::Zero(m);
    for (Eigen::Index i = 0; i < values.size(); ++i) {
        // A pseudo-inverse: directions with almost no curvature are left out of the covariance and
        // recorded in `unconstrained` instead. The negated comparison below also catches NaN.
        inverseValues(i) = values(i) > floor ? 1.0 / values(i) : 0.0;
        if (!(values(i) > floor))
            c.unconstrained += vectors.col(i).head(m).cwiseAbs2();
    }
    // The whole matrix is inverted and then cut to the camera's rows, so the uncertainty of the
    // poses is carried into the camera's errors. Inverting the camera's corner alone would treat
    // the poses as known.
    c.covariance = c.variance * vectors.topRows(m) * inverseValues.asDiagonal() * vectors.topRows(m).transpose();
    c.determined = c.unconstrained.maxCoeff() < 1e-6 && std::isfinite(c.variance);
    return c;
}

void setStandardErrors(const CameraCovariance &c, const std::vector<int> &coefficients, CameraCalibration &result)
{
    auto errorOf = [&](Eigen::Index i) {
        // The covariance lacks the open directions and would look too small for a parameter lying
        // in them, so such a parameter reports infinity.
        return c.unconstrained(i) < 1e-6 && std::isfinite(c.variance) ? std::sqrt(std::max(0.0, c.covariance(i, i)))
                                                                      : std::numeric_limits<double>::infinity();
    };
    for (int i = 0; i < kCameraParameters; ++i)
        result.standardErrors[static_cast<std::size_t>(i)] = errorOf(i);
    // The covariance is in fitted order, while the result is indexed by the coefficient's own
    // number after the four camera entries.
    for (std::size_t k = 0; k < coefficients.size(); ++k)
        result.standardErrors[kCameraParameters + static_cast<std::size_t>(coefficients[k])] =
            errorOf(kCameraParameters + static_cast<Eigen::Index>(k));
}

// The lens's uncertainty where it matters: across the whole photo.
void setLensUncertainty(const CameraModel &model, const std::vector<int> &coefficients, const CameraCovariance &c,
                        int width, int height, CameraCalibration &result)
{
    double sum = 0.0;
    int count = 0;
    constexpr int kAcross = 32, kDown = 24;
    for (int i = 0; i <= kDown; ++i)
        for (int j = 0; j <= kAcross; ++j) {
            // Samples 33 x 25 points including the borders; with a width of 640, j = 16 falls on x
            // = 319.5, the middle.
            const Point p{(width - 1) * double(j) / kAcross, (height - 1) * double(i) / kDown};
            const double e = c.determined ? positionError(model, coefficients, c.covariance, p)
                                          : std::numeric_limits<double>::infinity();
            if (std::isnan(e))
                continue;
            sum += e * e;
            ++count;
            if (e > result.uncertaintyMaxPx || std::isinf(e)) {
                result.uncertaintyMaxPx = e;
                result.uncertaintyWorst = p;
            }
        }
    result.uncertaintyRmsPx = count > 0 ? std::sqrt(sum / count) : 0.0;
}

} // namespace

CameraCalibration calibrateCamera(const std::vector<CalibrationView> &views, const CalibrationOptions &options)
{
    const int width = options.imageWidth, height = options.imageHeight;
    if (views.size() < 2)
        throw ToolError(ExitCode::Detection, "at least 2 photos are needed to calibrate a camera, given " +
                                                 std::to_string(views.size()));
    const Start start = startingPoint(views, width, height);
    CameraCalibration result;
    result.closedFormStart = start.closedForm;

    const std::vector<int> coefficients = fittedCoefficients(options.coefficients);
    const Problem problem(views, coefficients);
    LensCoefficients lens;
    // Keeps the count in step with fittedCoefficients. The starting pose and camera assume no
    // distortion estimate, so the coefficients begin at their defaults.
    lens.count = options.coefficients == 4 || options.coefficients == 8 ? options.coefficients : 5;
    VectorXd x = problem.pack(start.camera, lens, start.poses);
    result.iterations = levenbergMarquardt(problem, x);
    // The solver can end on a mirrored solution with a negative focal length, or on one that is
    // not finite; neither is a camera, so this test comes before the model is built.
    if (!x.allFinite() || !(x(0) > 0) || !(x(1) > 0))
        throw ToolError(ExitCode::Detection, "the photos do not determine the camera: the fit found no camera with "
                                             "positive focal lengths (tilt the target in some photos)");

    const CameraModel model = problem.camera(x, lens.count);
    CameraProfile &profile = result.profile;
    profile.imageWidth = width;
    profile.imageHeight = height;
    profile.intrinsics = model.intrinsics();
    profile.lens = model.lens();
    result.rmsPx = fitViews(problem, x, views.size(), result.views);
    profile.reprojectionErrorPx = result.rmsPx;

    // Evaluated at the final x, as the covariance describes the cost's curvature at the solution.
    // The two calls below share it.
    const CameraCovariance covariance = cameraCovariance(problem, x);
    setStandardErrors(covariance, coefficients, result);
    setLensUncertainty(model, coefficients, covariance, width, height, result);
    return result;
}

std::vector<Point> projectView(const CameraProfile &profile, const ViewFit &view, const std::vector<Point> &target)
{
    // The target must be in the units used for the calibration, because the view's translation is
    // in them. Results keep the order of the input points.
    const CameraModel model = profile.model();
    const Matrix3d r = rotation(view.rotation);
    std::vector<Point> out;
    for (const Point &p : target) {
        const Vector3d q = r * Vector3d(p.x, p.y, 0.0) + view.translation;
        out.push_back(model.fromNormalised(model.distortNormalised({q.x() / q.z(), q.y() / q.z()})));
    }
    return out;
}

} // namespace morvex
