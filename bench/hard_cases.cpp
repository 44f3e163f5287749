// The hard cases of detection, rendered with known truth: for each, what detection and ordering
// make of it, and a picture of the photo with the dots found drawn on it.
//
//   morvex_hard_cases DIR [--photos]
//
// writes DIR/<case>.png (green: a dot of the grid at its found centre, orange: one found by
// looking again, red: a dot detection found but the grid left out) and prints one line per case:
// dots found and ordered, centre error against the truth, dots recovered, or the refusal.
// With --photos it also writes DIR/<case>-photo.png and DIR/<case>-truth.csv (row,col,x,y), for
// measuring other detectors on the same photos.
#include "detect.h"
#include "errors.h"
#include "grid.h"
#include "scene.h"

#include <stb_image_write.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace morvex;

namespace {

struct Case {
    const char *file;
    const char *name;
    std::function<void(test::Scene &)> change;
    int askedRows = 0; // 0: the pattern's
};

const Case kCases[] = {
    {"printed-target", "printed target on a textured surface", test::printedTarget},
    {"soft-shadow", "soft-edged shadow across the grid", test::softShadow},
    {"specks-in-line", "dark specks in line with the lattice", test::specksInLine},
    {"extra-rows-one-side", "extra rows of grid-like blobs on one side", test::extraRowsOneSide},
    {"extra-rows-two-sides", "extra rows of grid-like blobs on two sides", test::extraRowsTwoSides},
    {"stray-light", "bright stray light across half the photo", test::strayLight},
    {"two-equal-blocks", "two equally good blocks (refused)", test::tenRowsForNine, 9},
};

struct Rgb {
    std::vector<unsigned char> data;
    int width, height;

    explicit Rgb(const GrayImage &g) : data(static_cast<std::size_t>(g.width) * g.height * 3), width(g.width), height(g.height)
    {
        for (std::size_t k = 0; k < g.pixels.size(); ++k)
            data[3 * k] = data[3 * k + 1] = data[3 * k + 2] = g.pixels[k];
    }
    void set(int x, int y, const unsigned char colour[3])
    {
        if (x < 0 || y < 0 || x >= width || y >= height)
            return;
        std::memcpy(&data[(static_cast<std::size_t>(y) * width + x) * 3], colour, 3);
    }
    void cross(Point p, const unsigned char colour[3])
    {
        const int x = static_cast<int>(std::lround(p.x)), y = static_cast<int>(std::lround(p.y));
        for (int d = -3; d <= 3; ++d) {
            set(x + d, y, colour);
            set(x, y + d, colour);
        }
    }
    void ring(Point p, double r, const unsigned char colour[3])
    {
        for (int a = 0; a < 64; ++a) {
            const double t = a * 2 * kPi / 64;
            set(static_cast<int>(std::lround(p.x + r * std::cos(t))), static_cast<int>(std::lround(p.y + r * std::sin(t))), colour);
        }
    }
};

const unsigned char kGreen[3] = {40, 230, 40};
const unsigned char kOrange[3] = {255, 150, 0};
const unsigned char kRed[3] = {240, 30, 30};

void writePng(const std::string &path, int w, int h, int channels, const unsigned char *data)
{
    if (!stbi_write_png(path.c_str(), w, h, channels, data, w * channels))
        throw ToolError(ExitCode::Output, "cannot write " + path);
}

void run(const Case &c, const std::string &dir, bool photos)
{
    test::Scene scene = test::smallScene();
    c.change(scene);
    const GrayImage photo = test::render(scene);
    const GridShape shape{c.askedRows ? c.askedRows : scene.pattern.rows, scene.pattern.cols};
    const PointGrid truth = test::truth(scene);
    if (photos) {
        writePng(dir + "/" + c.file + "-photo.png", photo.width, photo.height, 1, photo.pixels.data());
        std::ofstream csv(dir + "/" + c.file + "-truth.csv");
        csv << "row,col,x,y\n";
        for (int i = 0; i < truth.rows; ++i)
            for (int j = 0; j < truth.cols; ++j)
                csv << i << ',' << j << ',' << truth.at(i, j).x << ',' << truth.at(i, j).y << '\n';
    }

    Rgb picture(photo);
    DetectOptions options;
    options.expectedDots = shape.count();
    const auto start = std::chrono::steady_clock::now();
    const DetectResult found = detectDots(photo, options);
    std::string outcome;
    try {
        const GridResult grid = orderGrid(found.dots, shape, DotFinder(photo, found, options));
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::vector<char> inGrid(found.dots.size(), 0);
        for (int k : grid.dotIndex)
            if (k >= 0)
                inGrid[k] = 1;
        for (std::size_t k = 0; k < found.dots.size(); ++k)
            if (!inGrid[k])
                picture.ring(found.dots[k].centre, found.dots[k].radius + 2, kRed);
        for (const Point &p : grid.grid.points)
            picture.cross(p, kGreen);
        for (const RecoveredDot &r : grid.recovered)
            picture.cross(r.centre, kOrange);
        char line[256];
        if (grid.grid.shape() == truth.shape()) {
            const test::GridError e = test::compare(grid.grid, truth);
            std::snprintf(line, sizeof line, "all %d dots, centre error RMS %.3f max %.3f px; %zu recovered; %.1f ms",
                          shape.count(), e.rms, e.max, grid.recovered.size(), ms);
        } else {
            std::snprintf(line, sizeof line, "ordered %d x %d, but the truth is %d x %d", shape.cols, shape.rows, truth.cols, truth.rows);
        }
        outcome = line;
        if (!grid.recovered.empty())
            outcome += " (" + recoveredText(grid.recovered) + ")";
    } catch (const ToolError &e) {
        for (const Dot &d : found.dots)
            picture.ring(d.centre, d.radius + 2, kRed);
        outcome = std::string("refused: ") + e.what();
    }
    writePng(dir + "/" + c.file + ".png", picture.width, picture.height, 3, picture.data.data());
    std::printf("%-45s %s\n", c.name, outcome.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || (argc == 3 && std::strcmp(argv[2], "--photos") != 0) || argc > 3) {
        std::fprintf(stderr, "usage: morvex_hard_cases DIR [--photos]\n");
        return 2;
    }
    try {
        for (const Case &c : kCases)
            run(c, argv[1], argc == 3);
    } catch (const ToolError &e) {
        std::fprintf(stderr, "morvex_hard_cases: %s\n", e.what());
        return static_cast<int>(e.code());
    }
    return 0;
}
