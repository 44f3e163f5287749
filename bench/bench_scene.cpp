// Benchmark helper: renders the benchmark photo with a known distortion and measures a mesh
// file against the mesh that distortion implies.
//
//   morvex_bench_scene render DIR [--marker]
//                                   writes DIR/photo.bmp and DIR/truth.csv (row,col,x,y of the
//                                   true photo position of every dot centre) and prints the
//                                   generate options for the scene, one per line: what
//                                   MorvexCLi.exe simulate does, with the benchmark's camera;
//                                   --marker: the pattern carries the orientation marker
//   morvex_bench_scene compare DIR FILE.bin [--reverse] [--scale=S]
//                                   prints the mesh error at the nodes, one line per band of
//                                   where the model is used: inside the dot grid, then up to
//                                   1, 2, 3 and more pitches outside it ("band count rms max")
//
// The true mesh uses the definitions of the model (mesh.h): R = g^-1 o f with f the camera's
// true display-to-photo map and g the similarity fitted to the true dot positions;
// distortion(p) = Z^-1(R(p)), anti-distortion(p) = R^-1(Z(p)).
#include "base/errors.h"
#include "image/image.h"
#include "mesh/mesh.h"
#include "model/fits.h"
#include "simulate/render.h"
#include "simulate/simulate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

using namespace morvex;

namespace {

struct Scene {
    DotPattern pattern;
    CameraParams camera;
    PhotoOptions photo;
    MeshParams mesh;
};

Scene scene()
{
    Scene s;
    s.pattern.width = 1920;
    s.pattern.height = 1088;
    s.pattern.cols = 60;
    s.pattern.rows = 34;
    s.pattern.pitchX = s.pattern.pitchY = 32;
    s.pattern.startX = s.pattern.startY = 16;
    s.pattern.radius = 8; // the pattern command's default: a quarter of the spacing

    s.camera.displayWidth = 1920;
    s.camera.displayHeight = 1088;
    s.camera.photoWidth = 4000;
    s.camera.photoHeight = 3000;
    s.camera.magnification = 1.85;
    s.camera.rotationDegrees = 1.5;
    s.camera.offset = {12.0, -20.0};
    s.camera.keystoneX = 0.03; // the right edge about 3 % smaller than the middle
    s.camera.keystoneY = -0.02;
    s.camera.k1 = 0.05; // barrel: about 1.5 % of the grid's half-width at its corners
    s.camera.k2 = 0.01;

    s.photo.width = 4000;
    s.photo.height = 3000;
    s.photo.dotLevel = 200;
    s.photo.backgroundLevel = 14;
    s.photo.surroundLevel = 5;
    s.photo.blurSigma = 1.2;
    s.photo.vignetteCorner = 0.7;
    s.photo.noiseSigma = 2.5;
    s.photo.supersample = 12;
    s.photo.seed = 2024;

    s.mesh.width = 1920;
    s.mesh.height = 1088;
    s.mesh.blockWidth = 32;
    s.mesh.blockHeight = 32;
    s.mesh.zoom = 1024;
    s.mesh.thetaDegrees = 0.0;
    return s;
}

int render(const std::string &dir, bool marker)
{
    Scene s = scene();
    s.pattern.marker = marker;
    const SyntheticCamera camera(s.camera);
    writeBmp(dir + "/photo.bmp", "photo", renderPhoto(s.pattern, camera.toDisplayMap(), s.photo));
    const std::string csv = dotsCsv(photoPositions(patternDots(s.pattern), camera), 6);
    std::ofstream(dir + "/truth.csv", std::ios::binary) << csv;
    for (const std::string &option : automaticModeOptions(s.pattern))
        std::printf("%s\n", option.c_str());
    return 0;
}

int compare(const std::string &file, bool reverse, std::uint32_t scale)
{
    Scene s = scene();
    s.mesh.reverse = reverse;
    s.mesh.zoom = scale;
    const SyntheticCamera camera(s.camera);
    const MeshFile mesh = readMeshFile(file);
    const PointGrid display = patternDots(s.pattern);
    const Similarity g = fitSimilarity(display, photoPositions(display, camera));
    const ZoomRotation zoom(s.mesh);
    const double left = s.pattern.startX, top = s.pattern.startY;
    const double right = left + (s.pattern.cols - 1) * s.pattern.pitchX;
    const double bottom = top + (s.pattern.rows - 1) * s.pattern.pitchY;

    // How far outside the dot grid the model is used, in pitches: at the node for the
    // distortion map, at the display point the node maps to for the anti-distortion map.
    auto pitchesOutside = [&](Point q) {
        const double dx = std::max({left - q.x, 0.0, q.x - right}) / s.pattern.pitchX;
        const double dy = std::max({top - q.y, 0.0, q.y - bottom}) / s.pattern.pitchY;
        return std::max(dx, dy);
    };
    const char *names[] = {"inside", "0-1", "1-2", "2-3", "3+"};
    double sum[5] = {}, worst[5] = {};
    int count[5] = {};
    for (std::uint32_t m = 0; m < mesh.rows; ++m)
        for (std::uint32_t n = 0; n < mesh.cols; ++n) {
            const Point p{double(n) * mesh.blockWidth, double(m) * mesh.blockHeight};
            const Point truth = reverse ? camera.toDisplay(g.apply(zoom.apply(p)))
                                        : zoom.applyInverse(g.applyInverse(camera.toPhoto(p)));
            const double out = pitchesOutside(reverse ? truth : p);
            const int band = out == 0.0 ? 0 : std::min(4, 1 + static_cast<int>(std::ceil(out) - 1));
            const Point d = mesh.nodes[static_cast<std::size_t>(m) * mesh.cols + n] - truth;
            const double e = std::hypot(d.x, d.y);
            sum[band] += e * e;
            worst[band] = std::max(worst[band], e);
            ++count[band];
        }
    for (int b = 0; b < 5; ++b)
        if (count[b] > 0)
            std::printf("%s %d %.6f %.6f\n", names[b], count[b], std::sqrt(sum[b] / count[b]), worst[b]);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    try {
        if ((argc == 3 || (argc == 4 && std::strcmp(argv[3], "--marker") == 0)) && std::strcmp(argv[1], "render") == 0)
            return render(argv[2], argc == 4);
        if (argc >= 4 && std::strcmp(argv[1], "compare") == 0) {
            bool reverse = false;
            std::uint32_t scale = 1024;
            for (int i = 4; i < argc; ++i) {
                if (std::strcmp(argv[i], "--reverse") == 0)
                    reverse = true;
                else if (std::strncmp(argv[i], "--scale=", 8) == 0)
                    scale = static_cast<std::uint32_t>(std::strtoul(argv[i] + 8, nullptr, 10));
            }
            return compare(argv[3], reverse, scale);
        }
    } catch (const ToolError &e) {
        std::fprintf(stderr, "morvex_bench_scene: %s\n", e.what());
        return static_cast<int>(e.code());
    }
    std::fprintf(stderr, "usage: morvex_bench_scene render DIR [--marker] | compare DIR FILE.bin [--reverse] [--scale=S]\n");
    return 2;
}
