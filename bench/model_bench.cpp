// Benchmark of the model and mesh stages on synthetic lenses (not a test: prints figures).
//
// For each lens and centre noise level it prints the error of f against the true map, in photo
// px, at the dots, between them, and on the rings one, two and three pitches outside the grid,
// for the global model with fading spline and for the two plain-spline continuations; then the
// round trip of the distortion and anti-distortion maps and the time buildMesh takes.
//
//   model_bench [rows cols pitch]   (default 34 60 32: a 1920 x 1088 display)
#include "mesh.h"
#include "model.h"
#include "model_synthetic.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

using namespace morvex;

namespace {

struct Errors {
    double rms = 0.0;
    double max = 0.0;
    int count = 0;
    void add(double e)
    {
        rms += e * e;
        max = std::max(max, e);
        ++count;
    }
    double rootMeanSquare() const { return count ? std::sqrt(rms / count) : 0.0; }
};

// Points on the ring `ring` pitches outside the dot grid, every half pitch (index coordinates).
std::vector<Point> ringPoints(int rows, int cols, int ring)
{
    std::vector<Point> out;
    const double lo = -ring, hiU = cols - 1 + ring, hiV = rows - 1 + ring;
    for (double u = lo; u <= hiU + 1e-9; u += 0.5) {
        out.push_back({u, lo});
        out.push_back({u, hiV});
    }
    for (double v = lo + 0.5; v < hiV - 1e-9; v += 0.5) {
        out.push_back({lo, v});
        out.push_back({hiU, v});
    }
    return out;
}

template <class Map>
Errors measure(const DistortionModel &f, const Map &truth, const std::vector<Point> &index)
{
    Errors e;
    for (const Point &u : index) {
        const Point p = f.displayGrid().toDisplay(u);
        const Point d = f(p) - truth(p);
        e.add(std::hypot(d.x, d.y));
    }
    return e;
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

} // namespace

int main(int argc, char **argv)
{
    const int rows = argc > 1 ? std::atoi(argv[1]) : 34;
    const int cols = argc > 2 ? std::atoi(argv[2]) : 60;
    const double pitch = argc > 3 ? std::atof(argv[3]) : 32.0;
    const double width = cols * pitch, height = rows * pitch;
    const PointGrid display = synthetic::displayGrid(rows, cols, pitch, pitch, 0.5 * pitch, 0.5 * pitch);

    std::vector<Point> between, dots;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            dots.push_back({double(j), double(i)});
            if (i + 1 < rows && j + 1 < cols)
                between.push_back({j + 0.5, i + 0.5});
        }

    struct Variant {
        const char *name;
        ModelOptions options;
    };
    ModelOptions global, overIndex, endPieces, linear;
    overIndex.global.homography = false;
    endPieces.continuation = Continuation::EndPieces;
    linear.continuation = Continuation::Linear;
    std::vector<Variant> variants = {{"global (homography + poly)", global}, {"global (poly over index)", overIndex}};
    variants.push_back({"end cubic pieces", endPieces});
    variants.push_back({"linear", linear});

    std::printf("%d x %d dots, pitch %.0f px, photo scale 2 photo px per display px; errors in photo px, "
                "RMS / max\n",
                rows, cols, pitch);
    for (const double sigma : {0.0, 0.02}) {
        for (const synthetic::LensCase &lensCase : synthetic::kLensCases) {
            const synthetic::Lens lens = synthetic::makeLens(lensCase, width, height);
            const PointGrid photo = synthetic::photoGrid(display, lens, sigma, 7);
            std::printf("\n%s, centre noise sigma %.2f px\n", lensCase.name, sigma);
            std::printf("  %-28s %-17s %-17s %-17s %-17s %-17s\n", "continuation", "at dots", "between dots",
                        "1 pitch out", "2 pitches out", "3 pitches out");
            for (const Variant &variant : variants) {
                const DistortionModel f(display, photo, variant.options);
                std::printf("  %-28s", variant.name);
                const Errors sets[] = {measure(f, lens, dots), measure(f, lens, between),
                                       measure(f, lens, ringPoints(rows, cols, 1)),
                                       measure(f, lens, ringPoints(rows, cols, 2)),
                                       measure(f, lens, ringPoints(rows, cols, 3))};
                for (const Errors &e : sets)
                    std::printf(" %7.4f / %7.4f", e.rootMeanSquare(), e.max);
                if (variant.options.continuation == Continuation::Global)
                    std::printf("  (degree %d, rms %.4f)", f.globalModel().degree(), f.globalModel().rmsPx());
                std::printf("\n");
            }
        }
    }

    // Round trip and speed on the strong barrel with noise, mesh nodes one per dot pitch.
    const synthetic::Lens lens = synthetic::makeLens(synthetic::kLensCases[2], width, height);
    const PointGrid photo = synthetic::photoGrid(display, lens, 0.02, 7);
    for (const std::uint32_t zoom : {1024u, 1229u}) {
        MeshParams params;
        params.width = static_cast<std::uint32_t>(width);
        params.height = static_cast<std::uint32_t>(height);
        params.blockWidth = params.blockHeight = static_cast<std::uint32_t>(pitch);
        params.zoom = zoom;
        params.thetaDegrees = 1.5;
        MeshFile forward, reverse;
        double forwardTime = 1e9, reverseTime = 1e9;
        for (int repeat = 0; repeat < 20; ++repeat) {
            params.reverse = false;
            auto t0 = std::chrono::steady_clock::now();
            forward = buildMesh(display, photo, params);
            auto t1 = std::chrono::steady_clock::now();
            params.reverse = true;
            reverse = buildMesh(display, photo, params);
            auto t2 = std::chrono::steady_clock::now();
            forwardTime = std::min(forwardTime, seconds(t1 - t0));
            reverseTime = std::min(reverseTime, seconds(t2 - t1));
        }
        // The forward map at the reverse nodes must give the nodes back (evaluated exactly, not
        // interpolated from the forward mesh).
        const DisplayWarp warp(display, photo, params);
        double worst = 0.0;
        for (std::size_t k = 0; k < reverse.nodes.size(); ++k) {
            const Point node{double(k % reverse.cols) * params.blockWidth, double(k / reverse.cols) * params.blockHeight};
            const Point back = warp.distortion(reverse.nodes[k]);
            worst = std::max(worst, std::hypot(back.x - node.x, back.y - node.y));
        }
        std::printf("\nzoom %u/1024, 1.5 deg: %u x %u nodes; buildMesh %.2f ms forward, %.2f ms reverse; "
                    "forward(reverse(p)) - p max %.2e px\n",
                    zoom, forward.cols, forward.rows, 1e3 * forwardTime, 1e3 * reverseTime, worst);
    }
    return 0;
}
