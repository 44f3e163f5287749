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
#include "base/errors.h"
#include "detection/detect.h"
#include "detection/grid.h"
#include "detection/projected.h"
#include "scene.h"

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

// 16 x 10 dots of radius 18 at a pitch of 80 px on a 1280 x 800 display, seen nearly whole in a
// 1600 x 1200 photo: large dots, where the offsets are largest.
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

const Case kCases[] = {
    {"square on, even light", [](test::Scene &) {}},
    {"shading", shading},
    {"shading, printed", [](test::Scene &s) { shading(s), printed(s); }},
    {"perspective", perspective},
    {"perspective, barrel lens", [](test::Scene &s) { perspective(s), lens(s); }},
    {"perspective, shading", [](test::Scene &s) { perspective(s), shading(s); }},
    {"perspective, shading, printed", [](test::Scene &s) { perspective(s), shading(s), printed(s); }},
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
    std::printf("| case | ideal offset RMS / max | measured bias RMS / max | noise | corrected bias RMS / max | noise |\n");
    std::printf("| --- | --- | --- | --- | --- | --- |\n");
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
        std::vector<Point> sum[2], sum2[2];
        for (auto *v : {&sum[0], &sum[1], &sum2[0], &sum2[1]})
            v->assign(n, {0, 0});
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
                PointGrid corrected = grid.grid;
                correctProjectedCircles(corrected, grid.dots);
                for (int v = 0; v < 2; ++v)
                    for (std::size_t k = 0; k < n; ++k) {
                        const Point e = (v == 0 ? grid.grid : corrected).points[k] - truth.points[k];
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
        std::printf("| %s | %.4f / %.4f | %.4f / %.4f | %.4f | %.4f / %.4f | %.4f |\n", c.name, idealRms, idealMax,
                    before.biasRms, before.biasMax, before.noiseRms, after.biasRms, after.biasMax, after.noiseRms);
        std::fflush(stdout);
    }
    return 0;
}
