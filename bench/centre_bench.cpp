// Bias and noise of the dot centres on rendered photos with strong perspective and light that
// changes across the photo, against the truth (the photo position of each dot's centre).
//
//   centre_bench [SEEDS]
//
// Each case is rendered SEEDS times (default 8) with fresh noise. A dot's bias is its centre's
// error averaged over the renderings, its noise their spread per axis; the table gives the RMS
// and the largest bias over the dots, and the RMS noise, in photo px, for the centres as the
// dot search measures them ("measured") and after the projected-circle correction of the
// ordered grid ("corrected"). "ideal" is the centroid of each dot's exact projected outline
// against the truth: the offset the correction must remove.
//
// "ellipse" is a reference the tool does not use: a least-squares ellipse through sub-pixel
// points of each dot's half-level outline (halfway between the background plane of the ring
// around the dot and a plane through its plateau), its centre freed of the same two offsets: of
// the area's gradient (the fitted ellipses' areas across the neighbours, times the ellipse's
// second moments) and of the bend (projected.h with the ellipse's moments, which hold no blur).
//
// The photos are rendered with 16 x 16 samples on the pixels a dot's edge crosses: with 8 x 8 the
// truth of a single dot is off by up to 0.005 px, as much as the bias looked for.
#include "base/errors.h"
#include "detection/centroid.h"
#include "detection/detect.h"
#include "detection/grid.h"
#include "detection/projected.h"
#include "scene.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace morvex;

namespace {

struct Case {
    const char *name;
    std::function<void(test::Scene &)> change;
};

// 15 x 9 dots of radius 22 at a pitch of 80 px on a 1280 x 800 display, seen at 0.55 (dots of
// about 12 px in radius) nearly whole in a 1600 x 1200 photo: large dots, where the offsets are
// largest.
test::Scene baseScene()
{
    test::Scene s;
    s.pattern.width = 1280;
    s.pattern.height = 800;
    s.pattern.cols = 15;
    s.pattern.rows = 9;
    s.pattern.pitchX = s.pattern.pitchY = 80;
    s.pattern.startX = 80;
    s.pattern.startY = 80;
    s.pattern.radius = 22;
    s.camera.displayWidth = 1280;
    s.camera.displayHeight = 800;
    s.camera.photoWidth = s.photo.width = 1600;
    s.camera.photoHeight = s.photo.height = 1200;
    s.camera.magnification = 0.55;
    s.photo.blurSigma = 1.0;
    s.photo.noiseSigma = 2.0;
    s.photo.supersample = 16;
    return s;
}

void perspective(test::Scene &s)
{
    s.camera.keystoneX = 0.2;
    s.camera.keystoneY = 0.12;
    s.camera.rotationDegrees = 8;
}

// 40 % more light at the right edge than in the middle, 20 % more at the bottom.
void shading(test::Scene &s) { s.photo.shading = {0.4 / 800, 0.2 / 600}; }

// Dark dots printed on bright paper.
void printed(test::Scene &s)
{
    s.photo.dotLevel = 40;
    s.photo.backgroundLevel = 200;
    s.photo.surroundLevel = 90;
}

void lens(test::Scene &s) { s.camera.k1 = 0.08; }

// Paper so bright that the shading drives it past white towards the bright corner: the camera
// clips the background around the dots there, the more the further into the corner.
void clippedPaper(test::Scene &s) { s.photo.backgroundLevel = 230; }

// Dots of radius 30 seen at 0.8: about 24 px in radius, twice the others; a little dimmer, so
// that the shading, which reaches further into the photo's corners with them, clips none.
void larger(test::Scene &s)
{
    s.pattern.radius = 30;
    s.camera.magnification = 0.8;
    s.photo.dotLevel = 180;
}

const Case kCases[] = {
    {"square on, even light", [](test::Scene &) {}},
    {"shading", shading},
    {"shading, printed", [](test::Scene &s) { shading(s), printed(s); }},
    {"perspective", perspective},
    {"perspective, barrel lens", [](test::Scene &s) { perspective(s), lens(s); }},
    {"perspective, shading", [](test::Scene &s) { perspective(s), shading(s); }},
    {"perspective, shading, printed", [](test::Scene &s) { perspective(s), shading(s), printed(s); }},
    {"perspective, shading, blur 2 px", [](test::Scene &s) { perspective(s), shading(s), s.photo.blurSigma = 2.0; }},
    {"larger dots, perspective, shading", [](test::Scene &s) { larger(s), perspective(s), shading(s); }},
    {"shading, printed, paper clipped", [](test::Scene &s) { shading(s), printed(s), clippedPaper(s); }},
};

// The centroid of the dot's outline as the camera sees it (a polygon of many sides).
Point outlineCentroid(const test::Scene &s, int i, int j)
{
    const SyntheticCamera camera(s.camera);
    const Point c = s.pattern.centre(i, j);
    const int n = 720;
    std::vector<Point> p;
    for (int k = 0; k < n; ++k) {
        const double a = 2 * kPi * k / n;
        p.push_back(camera.toPhoto(c + Point{s.pattern.radius * std::cos(a), s.pattern.radius * std::sin(a)}));
    }
    double area = 0, cx = 0, cy = 0;
    for (int k = 0; k < n; ++k) {
        const Point a = p[k], b = p[(k + 1) % n];
        const double cross = a.x * b.y - b.x * a.y;
        area += cross;
        cx += (a.x + b.x) * cross;
        cy += (a.y + b.y) * cross;
    }
    return {cx / (3 * area), cy / (3 * area)};
}

// An ellipse in the photo: its centre, and A with (x - centre)^T A (x - centre) = 1 on it.
struct Ellipse {
    Point centre;
    Eigen::Matrix2d a = Eigen::Matrix2d::Zero();

    double area() const { return kPi / std::sqrt(a.determinant()); }
    Eigen::Matrix2d moments() const { return 0.25 * a.inverse(); } // of the filled ellipse
};

// The direct least-squares ellipse through points (the constraint 4ac - b^2 = 1 on the conic
// a x^2 + b xy + c y^2 + d x + e y + f = 0), in the numerically stable form that solves for the
// quadratic part first; the points are taken about `origin` and divided by `scale`.
bool fitEllipse(const std::vector<Point> &points, Point origin, double scale, Ellipse *ellipse)
{
    if (points.size() < 6)
        return false;
    Eigen::Matrix3d s1 = Eigen::Matrix3d::Zero(), s2 = Eigen::Matrix3d::Zero(), s3 = Eigen::Matrix3d::Zero();
    for (const Point &p : points) {
        const double x = (p.x - origin.x) / scale, y = (p.y - origin.y) / scale;
        const Eigen::Vector3d quadratic(x * x, x * y, y * y), linear(x, y, 1.0);
        s1 += quadratic * quadratic.transpose();
        s2 += quadratic * linear.transpose();
        s3 += linear * linear.transpose();
    }
    const Eigen::Matrix3d t = -s3.ldlt().solve(s2.transpose());
    const Eigen::Matrix3d m = s1 + s2 * t;
    Eigen::Matrix3d reduced; // C1^-1 m, C1 the constraint on (a, b, c)
    reduced.row(0) = 0.5 * m.row(2);
    reduced.row(1) = -m.row(1);
    reduced.row(2) = 0.5 * m.row(0);
    const Eigen::EigenSolver<Eigen::Matrix3d> solver(reduced);
    if (solver.info() != Eigen::Success)
        return false;
    for (int k = 0; k < 3; ++k) {
        const Eigen::Vector3d q = solver.eigenvectors().col(k).real();
        if (4.0 * q[0] * q[2] - q[1] * q[1] <= 0.0)
            continue;
        const Eigen::Vector3d l = t * q;
        Eigen::Matrix2d quad;
        quad << q[0], 0.5 * q[1], 0.5 * q[1], q[2];
        const Eigen::Vector2d c = quad.ldlt().solve(-0.5 * Eigen::Vector2d(l[0], l[1]));
        const double level = -(c.dot(quad * c) + l[0] * c.x() + l[1] * c.y() + l[2]); // (x-c)^T quad (x-c) = level
        if (!(level / q[0] > 0.0))
            return false;
        ellipse->centre = {origin.x + scale * c.x(), origin.y + scale * c.y()};
        ellipse->a = quad / (level * scale * scale);
        return true;
    }
    return false;
}

// Where between samples 0 and 1 of v(-1), v(0), v(1), v(2) the cubic through them crosses 0.5: a
// blurred edge's profile is curved, and a straight line between two samples ties the points to
// the pixel grid more.
double crossing(double a, double b, double c, double d)
{
    auto cubic = [&](double u) {
        return -a * u * (u - 1) * (u - 2) / 6 + b * (u + 1) * (u - 1) * (u - 2) / 2 - c * (u + 1) * u * (u - 2) / 2 +
               d * (u + 1) * u * (u - 1) / 6;
    };
    double u = (0.5 - b) / (c - b);
    for (int step = 0; step < 4; ++step) {
        const double slope = (cubic(u + 1e-4) - cubic(u - 1e-4)) / 2e-4;
        if (slope == 0.0)
            break;
        u = std::clamp(u - (cubic(u) - 0.5) / slope, 0.0, 1.0);
    }
    return u;
}

// Sub-pixel points where the dot's contrast crosses half its plateau's: the background plane of
// the ring around the dot (the tool's), and a plane through the contrast well inside the dot.
// Between two neighbouring pixels across the crossing, taken along whichever axis the contrast
// changes more.
std::vector<Point> halfLevelPoints(const GrayImage &photo, bool dark, const Dot &dot, const std::vector<Point> &neighbours)
{
    const Centroider centroider(photo, dark);
    const DiscSupport window = supportFor(dot, neighbours);
    CentroidScratch scratch;
    BackgroundPlane background;
    if (!centroider.fitBackground(dot.centre, window, background, scratch))
        return {};
    const double sign = dark ? -1.0 : 1.0;
    const int reach = static_cast<int>(std::ceil(window.disc)) + 1;
    const int x0 = std::max(0, static_cast<int>(dot.centre.x) - reach), x1 = std::min(photo.width - 1, static_cast<int>(dot.centre.x) + reach);
    const int y0 = std::max(0, static_cast<int>(dot.centre.y) - reach), y1 = std::min(photo.height - 1, static_cast<int>(dot.centre.y) + reach);
    const int w = x1 - x0 + 1;
    std::vector<double> contrast(static_cast<std::size_t>(w) * (y1 - y0 + 1));
    auto at = [&](int x, int y) -> double & { return contrast[static_cast<std::size_t>(y - y0) * w + (x - x0)]; };
    // The plateau: well inside the outline, clear of the blurred edge.
    const double inner = 0.5 * window.disc;
    PlaneSums plateau;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const double dx = x - dot.centre.x, dy = y - dot.centre.y;
            at(x, y) = sign * (photo.pixel(x, y) - background.level(x, y));
            if (window.distance2(dx, dy) < inner * inner)
                plateau.add(dx, dy, at(x, y));
        }
    Eigen::Vector3d p;
    if (!plateau.solve(6, &p))
        return {};
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            at(x, y) /= p[0] + p[1] * (x - dot.centre.x) + p[2] * (y - dot.centre.y);
    auto inside = [&](double x, double y) { return window.distance2(x - dot.centre.x, y - dot.centre.y) < window.disc * window.disc; };
    std::vector<Point> points;
    for (int y = y0 + 1; y < y1; ++y)
        for (int x = x0 + 1; x < x1; ++x) {
            const double t = at(x, y) - 0.5;
            const double across = at(x + 1, y) - at(x, y), down = at(x, y + 1) - at(x, y);
            const double alongX = 0.25 * (at(x, y + 1) - at(x, y - 1) + at(x + 1, y + 1) - at(x + 1, y - 1));
            const double alongY = 0.25 * (at(x + 1, y) - at(x - 1, y) + at(x + 1, y + 1) - at(x - 1, y + 1));
            if (t * (at(x + 1, y) - 0.5) < 0.0 && std::abs(across) >= std::abs(alongX) && inside(x, y) && x + 2 <= x1)
                points.push_back({x + crossing(at(x - 1, y), at(x, y), at(x + 1, y), at(x + 2, y)), double(y)});
            if (t * (at(x, y + 1) - 0.5) < 0.0 && std::abs(down) >= std::abs(alongY) && inside(x, y) && y + 2 <= y1)
                points.push_back({double(x), y + crossing(at(x, y - 1), at(x, y), at(x, y + 1), at(x, y + 2))});
        }
    return points;
}

// The ellipse of every dot of the ordered grid, its centre freed of the area's gradient and the
// bend; false when a dot's outline gives none.
bool ellipseCentres(const GrayImage &photo, bool dark, const GridResult &grid, PointGrid *centres)
{
    const int rows = grid.grid.rows, cols = grid.grid.cols;
    std::vector<Ellipse> ellipses(grid.dots.size());
    std::vector<Point> at(grid.dots.size());
    std::vector<double> area(grid.dots.size());
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            const std::size_t k = static_cast<std::size_t>(i) * cols + j;
            std::vector<Point> near;
            for (int a = std::max(0, i - 1); a <= std::min(rows - 1, i + 1); ++a)
                for (int b = std::max(0, j - 1); b <= std::min(cols - 1, j + 1); ++b)
                    if (a != i || b != j)
                        near.push_back(grid.grid.at(a, b));
            const Dot &dot = grid.dots[k];
            if (!fitEllipse(halfLevelPoints(photo, dark, dot, near), dot.centre, dot.radius, &ellipses[k]))
                return false;
            at[k] = ellipses[k].centre;
            area[k] = ellipses[k].area();
        }
    const NeighbourIndex index(at);
    *centres = grid.grid;
    std::vector<Dot> dots(grid.dots.size());
    for (std::size_t k = 0; k < ellipses.size(); ++k) {
        const Eigen::Matrix2d m = ellipses[k].moments();
        const Point g = massGradient(index, area, at[k], area[k]);
        centres->points[k] = at[k] - Point{m(0, 0) * g.x + m(0, 1) * g.y, m(1, 0) * g.x + m(1, 1) * g.y};
        dots[k].spread = {m(0, 0), m(0, 1), m(1, 1)};
    }
    correctProjectedCircles(*centres, dots);
    return true;
}

struct Figures {
    double biasRms = 0, biasMax = 0, noiseRms = 0;
};

// Bias and noise from per-dot sums of errors over the renderings.
Figures figuresOf(const std::vector<Point> &sum, const std::vector<Point> &sum2, int seeds)
{
    Figures f;
    for (std::size_t k = 0; k < sum.size(); ++k) {
        const Point mean{sum[k].x / seeds, sum[k].y / seeds};
        const double b = std::hypot(mean.x, mean.y);
        f.biasRms += b * b;
        f.biasMax = std::max(f.biasMax, b);
        const double vx = sum2[k].x / seeds - mean.x * mean.x, vy = sum2[k].y / seeds - mean.y * mean.y;
        f.noiseRms += (vx + vy) / 2 * seeds / std::max(1, seeds - 1);
    }
    f.biasRms = std::sqrt(f.biasRms / sum.size());
    f.noiseRms = std::sqrt(f.noiseRms / sum.size());
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    const int seeds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 8;
    std::printf("photo px; %d renderings a case; bias: RMS and largest over the dots; noise: RMS per axis\n\n", seeds);
    std::printf("| case | ideal offset RMS / max | measured bias RMS / max | noise | corrected bias RMS / max | noise | ellipse bias RMS / max | noise |\n");
    std::printf("| --- | --- | --- | --- | --- | --- | --- | --- |\n");
    for (const Case &c : kCases) {
        test::Scene scene = baseScene();
        c.change(scene);
        const PointGrid truth = test::truth(scene);
        const std::size_t n = truth.points.size();
        std::vector<Point> ideal(n);
        double idealRms = 0, idealMax = 0;
        for (int i = 0; i < truth.rows; ++i)
            for (int j = 0; j < truth.cols; ++j) {
                const Point d = outlineCentroid(scene, i, j) - truth.at(i, j);
                idealRms += d.x * d.x + d.y * d.y;
                idealMax = std::max(idealMax, std::hypot(d.x, d.y));
            }
        idealRms = std::sqrt(idealRms / n);
        std::vector<Point> sum[3], sum2[3];
        for (int v = 0; v < 3; ++v) {
            sum[v].assign(n, {0, 0});
            sum2[v].assign(n, {0, 0});
        }
        bool failed = false;
        for (int seed = 1; seed <= seeds && !failed; ++seed) {
            scene.photo.seed = static_cast<std::uint32_t>(seed);
            const GrayImage photo = test::render(scene);
            DetectOptions options;
            options.expectedDots = static_cast<int>(n);
            options.polarity = scene.photo.dotLevel < scene.photo.backgroundLevel ? Polarity::Dark : Polarity::Bright;
            const DetectResult found = detectDots(photo, options);
            try {
                GridResult grid = orderGrid(found.dots, {truth.rows, truth.cols});
                PointGrid corrected = grid.grid, ellipse;
                correctProjectedCircles(corrected, grid.dots);
                if (!ellipseCentres(photo, found.darkDots, grid, &ellipse))
                    throw ToolError(ExitCode::Detection, "a dot's outline gives no ellipse");
                const PointGrid *measured[3] = {&grid.grid, &corrected, &ellipse};
                for (int v = 0; v < 3; ++v)
                    for (std::size_t k = 0; k < n; ++k) {
                        const Point e = measured[v]->points[k] - truth.points[k];
                        sum[v][k] = sum[v][k] + e;
                        sum2[v][k] = sum2[v][k] + Point{e.x * e.x, e.y * e.y};
                    }
            } catch (const ToolError &e) {
                std::printf("| %s | refused: %s |\n", c.name, e.what());
                failed = true;
            }
        }
        if (failed)
            continue;
        const Figures before = figuresOf(sum[0], sum2[0], seeds), after = figuresOf(sum[1], sum2[1], seeds);
        const Figures fitted = figuresOf(sum[2], sum2[2], seeds);
        std::printf("| %s | %.4f / %.4f | %.4f / %.4f | %.4f | %.4f / %.4f | %.4f | %.4f / %.4f | %.4f |\n", c.name,
                    idealRms, idealMax, before.biasRms, before.biasMax, before.noiseRms, after.biasRms, after.biasMax,
                    after.noiseRms, fitted.biasRms, fitted.biasMax, fitted.noiseRms);
        std::fflush(stdout);
    }
    return 0;
}
