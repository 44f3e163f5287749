/*
 * Carries points between a display's pixels and a photo of them through stages that can each be
 * undone. Towards the photo, a pixel passes the display's own distortion, then a face-on or tilted
 * view of its plane, then an optional lens; the way back undoes these in reverse order. The
 * distortion is either a formula or a bicubic mesh, and the direction that has no direct form is
 * solved by a damped Newton iteration fed with Jacobians. On the way back a stage without an
 * answer gives an empty optional, which the chain turns into a far-away point. The last function
 * samples a display into a reference mesh.
 */
#include "simulate/optics.h"

#include "base/errors.h"
#include "base/text.h"
#include "model/fits.h"

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <algorithm>
#include <cmath>

namespace morvex {
namespace {

// Newton's method stops here, display px.
constexpr double kSolveTolerance = 1e-10;
// Running out of iterations counts as no solution, the same as a diverging search.
constexpr int kSolveIterations = 60;
// Where the renderer looks when a photo point sees no display: far off it, the surroundings.
const Point kNowhere{-1e7, -1e7};

// Catmull-Rom weights of the four nodes around t in [0, 1], and their derivatives.
void catmullRom(double t, double w[4], double dw[4])
{
    // At t = 0 the weights are (0, 1, 0, 0), so the curve passes through its nodes; at t = 0.5
    // they are (-0.0625, 0.5625, 0.5625, -0.0625). They sum to 1 for any t, also outside [0, 1],
    // where meshValue uses them to run on past the border cells.
    const double t2 = t * t, t3 = t2 * t;
    w[0] = 0.5 * (-t3 + 2 * t2 - t);
    w[1] = 0.5 * (3 * t3 - 5 * t2 + 2);
    w[2] = 0.5 * (-3 * t3 + 4 * t2 + t);
    w[3] = 0.5 * (t3 - t2);
    dw[0] = 0.5 * (-3 * t2 + 4 * t - 1);
    dw[1] = 0.5 * (9 * t2 - 10 * t);
    dw[2] = 0.5 * (-9 * t2 + 8 * t + 1);
    dw[3] = 0.5 * (3 * t2 - 2 * t);
}

ZoomRotation zoomOfMesh(const MeshFile &mesh)
{
    MeshParams params;
    params.width = mesh.width;
    params.height = mesh.height;
    params.zoom = mesh.zoom;
    params.thetaDegrees = mesh.theta;
    return ZoomRotation(params);
}

// A zoom with rotation is linear, so its Jacobian is the same at every point and can be multiplied
// in by the chain rule.
Eigen::Matrix2d zoomJacobian(const ZoomRotation &z)
{
    Eigen::Matrix2d j;
    j << z.factor * z.cosine, -z.factor * z.sine, z.factor * z.sine, z.factor * z.cosine;
    return j;
}

Eigen::Matrix3d rotationX(double radians)
{
    return Eigen::AngleAxisd(radians, Eigen::Vector3d::UnitX()).toRotationMatrix();
}

Eigen::Matrix3d rotationY(double radians)
{
    return Eigen::AngleAxisd(radians, Eigen::Vector3d::UnitY()).toRotationMatrix();
}

Eigen::Matrix3d rotationZ(double radians)
{
    return Eigen::AngleAxisd(radians, Eigen::Vector3d::UnitZ()).toRotationMatrix();
}

} // namespace

// ---- the display's optics -----------------------------------------------------------------------

DisplayOptics::DisplayOptics(const DisplayDistortion &distortion, int width, int height)
    : width_(width), height_(height), distortion_(distortion)
{
    // Pixel centres lie on whole numbers, so a width of 1920 has its middle at 959.5.
    centre_ = {(width - 1) / 2.0, (height - 1) / 2.0};
    radius_ = std::max(1.0, length(centre_));
    // As simulate's camera keystone: an edge 1 / (1 + k) the middle's size for k = -K / (1 + K).
    kx_ = -distortion.keystoneX / (1.0 + distortion.keystoneX) / std::max(1.0, width / 2.0);
    // For keystoneY = 0.05 and a height of 1080, ky_ is -0.0476 / 540. At v.y = 540 the divisor in
    // analytic is then 0.952, and the picture there is 1 / 0.952 = 1.05 times as wide as in the
    // middle.
    ky_ = -distortion.keystoneY / (1.0 + distortion.keystoneY) / std::max(1.0, height / 2.0);
}

// Bit 0 of the flags decides which way the mesh is read. The formula's coefficients keep their
// defaults here, since fromMesh_ steers shown, source and foldInside away from analytic.
DisplayOptics::DisplayOptics(const MeshFile &mesh)
    : width_(static_cast<int>(mesh.width)), height_(static_cast<int>(mesh.height)), fromMesh_(true), mesh_(mesh),
      antiDistortion_((mesh.flags & 1u) != 0)
{
    centre_ = {(width_ - 1) / 2.0, (height_ - 1) / 2.0};
}

// Applies the lens-like terms first and the keystone division second; the Jacobian multiplies the
// two steps in the same order. The keystone divisor is handed out so that foldInside can tell how
// near p comes to the vanishing line, where it reaches 0.
Point DisplayOptics::analytic(Point p, Eigen::Matrix2d *jacobian, double *divisor) const
{
    const DisplayDistortion &d = distortion_;
    const Point x = (1.0 / radius_) * (p - centre_);
    const double r2 = x.x * x.x + x.y * x.y;
    const double radial = 1.0 + d.k1 * r2 + d.k2 * r2 * r2;
    const Point xd{x.x * radial + 2 * d.p1 * x.x * x.y + d.p2 * (r2 + 2 * x.x * x.x),
                   x.y * radial + d.p1 * (r2 + 2 * x.y * x.y) + 2 * d.p2 * x.x * x.y};
    const Point v = radius_ * xd;
    const double w = 1.0 + kx_ * v.x + ky_ * v.y;
    if (divisor)
        *divisor = w;
    if (jacobian) {
        // The derivative of `radial` by r2. As r2 changes by 2x along x, the products below carry
        // a factor 2 x x or 2 x y.
        const double dRadial = d.k1 + 2 * d.k2 * r2;
        Eigen::Matrix2d jd; // d xd / d x = d v / d p
        jd << radial + 2 * x.x * x.x * dRadial + 2 * d.p1 * x.y + 6 * d.p2 * x.x,
            2 * x.x * x.y * dRadial + 2 * d.p1 * x.x + 2 * d.p2 * x.y,
            2 * x.x * x.y * dRadial + 2 * d.p1 * x.x + 2 * d.p2 * x.y,
            radial + 2 * x.y * x.y * dRadial + 6 * d.p1 * x.y + 2 * d.p2 * x.x;
        // The quotient rule: w depends on both parts of v, which is why the off-diagonal terms are
        // not zero under keystone.
        Eigen::Matrix2d jk; // d (v / w) / d v
        jk << 1.0 / w - v.x * kx_ / (w * w), -v.x * ky_ / (w * w), -v.y * kx_ / (w * w), 1.0 / w - v.y * ky_ / (w * w);
        *jacobian = jk * jd;
    }
    return centre_ + (1.0 / w) * v;
}

Point DisplayOptics::meshValue(Point p, Eigen::Matrix2d *jacobian) const
{
    const int cols = static_cast<int>(mesh_.cols), rows = static_cast<int>(mesh_.rows);
    const double bw = mesh_.blockWidth, bh = mesh_.blockHeight;
    // The cell is clamped to the mesh but p is not, so a point outside is continued from the
    // border cell. With 5 columns 100 px wide, p.x = 450 gives cell 3 and t = 1.5.
    const int n0 = std::clamp(static_cast<int>(std::floor(p.x / bw)), 0, cols - 2);
    const int m0 = std::clamp(static_cast<int>(std::floor(p.y / bh)), 0, rows - 2);
    // The outer nodes continue linearly by one phantom node.
    auto node = [&](int m, int n) {
        // Settles the column within one stored row, so the row cases below can combine results
        // that are already extended sideways. A phantom corner is thereby continued in both
        // directions.
        auto column = [&](int mm) {
            const auto at = [&](int nn) { return mesh_.nodes[static_cast<std::size_t>(mm) * cols + nn]; };
            if (n < 0)
                return 2.0 * at(0) - at(1);
            if (n >= cols)
                return 2.0 * at(cols - 1) - at(cols - 2);
            return at(n);
        };
        if (m < 0)
            return 2.0 * column(0) - column(1);
        if (m >= rows)
            return 2.0 * column(rows - 1) - column(rows - 2);
        return column(m);
    };
    double wx[4], dwx[4], wy[4], dwy[4];
    catmullRom(p.x / bw - n0, wx, dwx);
    catmullRom(p.y / bh - m0, wy, dwy);
    Point value, dx, dy;
    for (int b = 0; b < 4; ++b)
        for (int a = 0; a < 4; ++a) {
            const Point v = node(m0 - 1 + b, n0 - 1 + a);
            value = value + (wx[a] * wy[b]) * v;
            // The weight derivatives are per cell; dividing by the block size makes them per
            // display px, as the Jacobian needs.
            dx = dx + (dwx[a] * wy[b] / bw) * v;
            dy = dy + (wx[a] * dwy[b] / bh) * v;
        }
    if (jacobian)
        *jacobian << dx.x, dy.x, dx.y, dy.y;
    return value;
}

// Newton's method with step halving. A step is taken only if it shortens the miss, so a start far
// from the solution cannot make the search jump about. It returns empty when it stalls, meets a
// singular Jacobian, leaves the finite numbers or ends on a folded part of the map.
std::optional<Point> DisplayOptics::solve(const std::function<Point(Point, Eigen::Matrix2d *)> &f, Point target,
                                          Point start) const
{
    // Squared lengths, and each evaluation used for its Jacobian too: this runs for every pixel
    // of a rendered photo.
    auto size2 = [](Point p) { return p.x * p.x + p.y * p.y; };
    // Relative to the target's distance from the origin, because rounding errors grow with the
    // coordinates: for a target 1000 px away the miss has to fall below 1e-7 px.
    const double tolerance2 = kSolveTolerance * kSolveTolerance * std::max(1.0, size2(target));
    Point x = start;
    Eigen::Matrix2d j;
    Point miss = f(x, &j) - target;
    for (int iteration = 0; iteration < kSolveIterations; ++iteration) {
        const double size = size2(miss);
        if (!std::isfinite(size))
            return std::nullopt;
        const double det = j(0, 0) * j(1, 1) - j(0, 1) * j(1, 0);
        // A root where the determinant is not positive lies where the map is mirrored, past a
        // fold, and is not accepted as the pixel shown there.
        if (size < tolerance2)
            return det > 0 ? std::optional<Point>(x) : std::nullopt;
        if (!(std::abs(det) > 1e-300))
            return std::nullopt;
        // The 2 x 2 system j * step = miss solved by Cramer's rule.
        const Point step{(j(1, 1) * miss.x - j(0, 1) * miss.y) / det, (j(0, 0) * miss.y - j(1, 0) * miss.x) / det};
        double scale = 1.0;
        Point next = x - step;
        Point nextMiss = f(next, &j) - target;
        // Written as "not smaller" so that a NaN miss also leads to a shorter step. Each call of f
        // overwrites j, so when the loop ends j belongs to the accepted point, ready for the next
        // step.
        for (int halving = 0; !(size2(nextMiss) < size); ++halving) {
            if (halving > 40)
                return std::nullopt;
            scale *= 0.5;
            next = x - scale * step;
            nextMiss = f(next, &j) - target;
        }
        x = next;
        miss = nextMiss;
    }
    return std::nullopt;
}

// Three cases: the formula, a distortion mesh read forwards, and an anti-distortion mesh that has
// to be inverted by search. The last one throws when the search finds no point.
Point DisplayOptics::shown(Point p, Eigen::Matrix2d *jacobian) const
{
    if (!fromMesh_)
        return analytic(p, jacobian);
    const ZoomRotation zoom = zoomOfMesh(mesh_);
    if (!antiDistortion_) {
        Eigen::Matrix2d j;
        const Point q = zoom.apply(meshValue(p, jacobian ? &j : nullptr));
        if (jacobian)
            *jacobian = zoomJacobian(zoom) * j;
        return q;
    }
    // The anti-distortion map holds the inverse: R(p) is where it gives p.
    const Eigen::Matrix2d zInverse = zoomJacobian(zoom).inverse();
    // Takes a shown point back to its pixel: undo the zoom, then read the mesh. Its Jacobian
    // follows the same order by the chain rule, with the zoom's inverse on the right.
    const auto inverseMap = [&](Point q, Eigen::Matrix2d *j) {
        Eigen::Matrix2d jm;
        const Point value = meshValue(zoom.applyInverse(q), j ? &jm : nullptr);
        if (j)
            *j = jm * zInverse;
        return value;
    };
    const std::optional<Point> q = solve(inverseMap, p, p);
    if (!q)
        throw ToolError(ExitCode::Input, "the display's anti-distortion map cannot be inverted at display point " +
                                             pointText(p, 1));
    if (jacobian) {
        // The derivative of an inverse map is the inverse matrix of the map's derivative at the
        // solution, so the map is evaluated once more at q to get it.
        Eigen::Matrix2d j;
        inverseMap(*q, &j);
        *jacobian = j.inverse();
    }
    return *q;
}

// The counterpart of shown with the costs swapped: an anti-distortion mesh is read directly and
// gives a value for any q, while the other two kinds need the search.
std::optional<Point> DisplayOptics::source(Point q) const
{
    if (fromMesh_ && antiDistortion_) {
        const ZoomRotation zoom = zoomOfMesh(mesh_);
        return meshValue(zoom.applyInverse(q), nullptr);
    }
    return solve([this](Point p, Eigen::Matrix2d *j) { return shown(p, j); }, q, q);
}

std::optional<Point> DisplayOptics::foldInside() const
{
    // About 64 steps over the shorter side: a 1920 x 1080 display is probed every 16.875 px, from
    // -192 to 2112 across. A fold smaller than the step can fall between the probes.
    const double step = std::max(1.0, std::min(width_, height_) / 64.0);
    const double left = -0.1 * width_, right = 1.1 * width_, top = -0.1 * height_, bottom = 1.1 * height_;
    for (double y = top; y <= bottom; y += step)
        for (double x = left; x <= right; x += step) {
            const Point p{x, y};
            Eigen::Matrix2d j;
            if (!fromMesh_) {
                double divisor = 1.0;
                analytic(p, &j, &divisor);
                if (divisor < 0.25) // keystone: well in front of the screen's vanishing line
                    return p;
            } else if (antiDistortion_) {
                // The map held is the inverse; its orientation is the display's.
                meshValue(zoomOfMesh(mesh_).applyInverse(p), &j);
            } else {
                shown(p, &j);
            }
            // The negated test also reports a determinant that is NaN.
            if (!(j.determinant() > 0))
                return p;
        }
    return std::nullopt;
}

// ---- a tilted target ----------------------------------------------------------------------------

TiltedTarget::TiltedTarget(const TargetPose &pose)
{
    const double d2r = kPi / 180.0;
    // Positive tilts turn the top and the right edge away from the camera (+z).
    rotation_ = rotationZ(pose.rollDegrees * d2r) * rotationX(-pose.tiltXDegrees * d2r) *
                rotationY(-pose.tiltYDegrees * d2r);
    k_ << pose.focal, 0, pose.principal.x, 0, pose.focal, pose.principal.y, 0, 0, 1;
    // With a focal length of 3000 px and a magnification of 1.5 the target stands 2000 display px
    // away, so that one display px at its centre covers 3000 / 2000 = 1.5 photo px.
    const double z = pose.focal / pose.magnification;
    const Point centre{(pose.photoWidth - 1) / 2.0 + pose.shift.x, (pose.photoHeight - 1) / 2.0 + pose.shift.y};
    // The photo point is turned into a ray of depth 1 and stretched to depth z, which makes the
    // target's centre project exactly onto it.
    translation_ = z * Eigen::Vector3d((centre.x - pose.principal.x) / pose.focal, (centre.y - pose.principal.y) / pose.focal, 1.0);
    displayCentre_ = {(pose.displayWidth - 1) / 2.0, (pose.displayHeight - 1) / 2.0};
    // On the target its own z is 0, so the rotation's third column drops out and a 3 x 3 matrix is
    // enough for the projection.
    Eigen::Matrix3d plane;
    plane.col(0) = rotation_.col(0);
    plane.col(1) = rotation_.col(1);
    plane.col(2) = translation_;
    Eigen::Matrix3d shiftToCentre;
    shiftToCentre << 1, 0, -displayCentre_.x, 0, 1, -displayCentre_.y, 0, 0, 1;
    homography_ = k_ * plane * shiftToCentre;
    inverse_ = k_.inverse();
}

Point TiltedTarget::toIdeal(Point display) const
{
    // The last row of k_ is (0, 0, 1), so h.z() is the depth along the optical axis; zero or less
    // means that no image is formed.
    const Eigen::Vector3d h = homography_ * Eigen::Vector3d(display.x, display.y, 1.0);
    if (!(h.z() > 0))
        throw ToolError(ExitCode::Internal, "display point behind the synthetic camera");
    return {h.x() / h.z(), h.y() / h.z()};
}

std::optional<Point> TiltedTarget::toDisplay(Point ideal) const
{
    const Eigen::Vector3d ray = inverse_ * Eigen::Vector3d(ideal.x, ideal.y, 1.0);
    const Eigen::Vector3d normal = rotation_.col(2);
    const double along = normal.dot(ray);
    if (along == 0.0)
        return std::nullopt;
    // Where normal . (s * ray - translation) = 0. A ray has depth 1 here, so s is the depth of the
    // hit and the test below compares it with the centre's depth.
    const double s = normal.dot(translation_) / along;
    if (!(s > 0) || s * ray.z() > 4.0 * translation_.z())
        return std::nullopt;
    const Eigen::Vector3d local = rotation_.transpose() * (s * ray - translation_);
    return Point{local.x() + displayCentre_.x, local.y() + displayCentre_.y};
}

// ---- the chain ----------------------------------------------------------------------------------

SceneCamera::SceneCamera(const CameraParams &camera, std::shared_ptr<const DisplayOptics> display,
                         std::optional<CameraModel> lens)
    : faceOn_(SyntheticCamera(camera)), display_(std::move(display)), lens_(std::move(lens))
{
}

// Each constructor fills exactly one of faceOn_ and tilted_. The methods rely on this: they test
// faceOn_ and otherwise use tilted_ unchecked.
SceneCamera::SceneCamera(const TargetPose &pose, std::shared_ptr<const DisplayOptics> display,
                         std::optional<CameraModel> lens)
    : tilted_(TiltedTarget(pose)), display_(std::move(display)), lens_(std::move(lens))
{
}

Point SceneCamera::toPhoto(Point display) const
{
    const Point shown = display_ ? display_->shown(display) : display;
    const Point ideal = faceOn_ ? faceOn_->toPhoto(shown) : tilted_->toIdeal(shown);
    if (!lens_)
        return ideal;
    const Point photo = lens_->photoPoint(ideal);
    // Beyond the lens's edge of view a far point can land back inside the photo; it is not seen.
    const std::optional<Point> back = lens_->idealPoint(photo);
    // The round trip has to come back within a millionth of the point's distance: 0.002 px for an
    // ideal point 2000 px from the origin.
    if (!back || length(*back - ideal) > 1e-6 * std::max(1.0, length(ideal)))
        throw ToolError(ExitCode::Internal, "display point outside the synthetic camera's view");
    return photo;
}

std::optional<Point> SceneCamera::planePoint(Point photo) const
{
    std::optional<Point> ideal = photo;
    if (lens_)
        ideal = lens_->idealPoint(photo);
    if (!ideal)
        return std::nullopt;
    if (faceOn_)
        return faceOn_->toDisplay(*ideal);
    return tilted_->toDisplay(*ideal);
}

// Empty results of the lens, the plane and the display's search all end as the same far point, so
// the renderer needs no separate case for a pixel that sees nothing.
Point SceneCamera::toDisplay(Point photo) const
{
    if (faceOn_ && !display_ && !lens_)
        return faceOn_->toDisplay(photo);
    const std::optional<Point> q = planePoint(photo);
    if (!q)
        return kNowhere;
    if (!display_)
        return *q;
    const std::optional<Point> p = display_->source(*q);
    return p ? *p : kNowhere;
}

// Asks about the plane only. It can be true where the display's own optics have no pixel to show.
bool SceneCamera::seesDisplayPlane(Point photo) const
{
    std::optional<Point> ideal = photo;
    if (lens_)
        ideal = lens_->idealPoint(photo);
    if (!ideal)
        return false;
    if (faceOn_)
        return faceOn_->seesDisplayPlane(*ideal);
    return tilted_->toDisplay(*ideal).has_value();
}

std::function<Point(Point)> SceneCamera::toDisplayMap() const
{
    // The copy shares ownership of the display's optics, so the function may outlive this camera.
    return [camera = *this](Point p) { return camera.toDisplay(p); };
}

MeshFile displayTruthMesh(const DisplayOptics &display, const PointGrid &dots, std::uint32_t blockWidth,
                          std::uint32_t blockHeight)
{
    PointGrid shown(dots.rows, dots.cols);
    for (std::size_t k = 0; k < dots.points.size(); ++k)
        shown.points[k] = display.shown(dots.points[k]);
    // A camera facing the display cannot tell a shift, turn or scaling of the whole picture from
    // its own placement, so that part is fitted on the dots and taken out of every node.
    const Similarity g = fitSimilarity(dots, shown);
    MeshParams params;
    params.width = static_cast<std::uint32_t>(display.width());
    params.height = static_cast<std::uint32_t>(display.height());
    params.blockWidth = blockWidth;
    params.blockHeight = blockHeight;
    MeshFile mesh = meshHeader(params);
    // Nodes sit at multiples of the block size, not at the dots, and the last ones may lie beyond
    // the display's edge; shown is asked there as well.
    for (std::uint32_t m = 0; m < mesh.rows; ++m)
        for (std::uint32_t n = 0; n < mesh.cols; ++n)
            mesh.nodes[static_cast<std::size_t>(m) * mesh.cols + n] =
                g.applyInverse(display.shown({double(n) * blockWidth, double(m) * blockHeight}));
    return mesh;
}

} // namespace morvex
