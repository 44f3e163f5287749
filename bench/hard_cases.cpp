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
#include "base/errors.h"
#include "detection/detect.h"
#include "detection/grid.h"
#include "scene.h"

#include <stb_image_write.h>
#include <zlib.h>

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

// A picture for the docs: the photo in 128 grey levels with the marks drawn in three colours, as
// an indexed PNG (a third of the size of an RGB one).
struct Picture {
    static constexpr unsigned char kGreen = 128, kOrange = 129, kRed = 130;
    std::vector<unsigned char> index;
    int width, height;

    explicit Picture(const GrayImage &g) : index(g.pixels.size()), width(g.width), height(g.height)
    {
        for (std::size_t k = 0; k < g.pixels.size(); ++k)
            index[k] = g.pixels[k] / 2;
    }
    void set(int x, int y, unsigned char colour)
    {
        if (x >= 0 && y >= 0 && x < width && y < height)
            index[static_cast<std::size_t>(y) * width + x] = colour;
    }
    void cross(Point p, unsigned char colour)
    {
        const int x = static_cast<int>(std::lround(p.x)), y = static_cast<int>(std::lround(p.y));
        for (int d = -3; d <= 3; ++d) {
            set(x + d, y, colour);
            set(x, y + d, colour);
        }
    }
    void ring(Point p, double r, unsigned char colour)
    {
        for (int a = 0; a < 64; ++a) {
            const double t = a * 2 * kPi / 64;
            set(static_cast<int>(std::lround(p.x + r * std::cos(t))), static_cast<int>(std::lround(p.y + r * std::sin(t))), colour);
        }
    }

    // An indexed PNG: 128 grey levels and the three colours of the marks.
    void writePng(const std::string &path) const
    {
        std::vector<unsigned char> palette;
        for (int g = 0; g < 128; ++g)
            palette.insert(palette.end(), 3, static_cast<unsigned char>(g * 255 / 127));
        palette.insert(palette.end(), {40, 230, 40, 255, 150, 0, 240, 30, 30});
        std::vector<unsigned char> rows;
        for (int y = 0; y < height; ++y) {
            rows.push_back(0); // no filter: neighbouring indices of noisy grey predict little
            rows.insert(rows.end(), index.begin() + static_cast<std::ptrdiff_t>(y) * width,
                        index.begin() + static_cast<std::ptrdiff_t>(y + 1) * width);
        }
        uLongf size = compressBound(static_cast<uLong>(rows.size()));
        std::vector<unsigned char> compressed(size);
        if (compress2(compressed.data(), &size, rows.data(), static_cast<uLong>(rows.size()), Z_BEST_COMPRESSION) != Z_OK)
            throw ToolError(ExitCode::Internal, "cannot compress " + path);
        compressed.resize(size);

        std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        auto be32 = [](std::vector<unsigned char> &out, std::uint32_t v) {
            for (int s = 24; s >= 0; s -= 8)
                out.push_back(static_cast<unsigned char>(v >> s));
        };
        auto chunk = [&](const char *type, const std::vector<unsigned char> &data) {
            be32(png, static_cast<std::uint32_t>(data.size()));
            std::vector<unsigned char> body(type, type + 4);
            body.insert(body.end(), data.begin(), data.end());
            png.insert(png.end(), body.begin(), body.end());
            be32(png, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
        };
        std::vector<unsigned char> header;
        be32(header, static_cast<std::uint32_t>(width));
        be32(header, static_cast<std::uint32_t>(height));
        header.insert(header.end(), {8, 3, 0, 0, 0}); // 8 bits a pixel, indexed colour
        chunk("IHDR", header);
        chunk("PLTE", palette);
        chunk("IDAT", compressed);
        chunk("IEND", {});
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char *>(png.data()), static_cast<std::streamsize>(png.size()));
        if (!out)
            throw ToolError(ExitCode::Output, "cannot write " + path);
    }
};

void writeGrayPng(const std::string &path, const GrayImage &image)
{
    if (!stbi_write_png(path.c_str(), image.width, image.height, 1, image.pixels.data(), image.width))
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
        writeGrayPng(dir + "/" + c.file + "-photo.png", photo);
        std::ofstream csv(dir + "/" + c.file + "-truth.csv");
        csv << "row,col,x,y\n";
        for (int i = 0; i < truth.rows; ++i)
            for (int j = 0; j < truth.cols; ++j)
                csv << i << ',' << j << ',' << truth.at(i, j).x << ',' << truth.at(i, j).y << '\n';
    }

    Picture picture(photo);
    DetectOptions options;
    options.expectedDots = shape.count();
    const auto start = std::chrono::steady_clock::now();
    const DetectResult found = detectDots(photo, options);
    std::string outcome;
    try {
        const GridResult grid = orderGrid(found.dots, shape, DotFinder(photo, found));
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::vector<char> inGrid(found.dots.size(), 0);
        for (int k : grid.dotIndex)
            if (k >= 0)
                inGrid[k] = 1;
        for (std::size_t k = 0; k < found.dots.size(); ++k)
            if (!inGrid[k])
                picture.ring(found.dots[k].centre, found.dots[k].radius + 2, Picture::kRed);
        for (const Point &p : grid.grid.points)
            picture.cross(p, Picture::kGreen);
        for (const RecoveredDot &r : grid.recovered)
            picture.cross(r.centre, Picture::kOrange);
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
            picture.ring(d.centre, d.radius + 2, Picture::kRed);
        outcome = std::string("refused: ") + e.what();
    }
    picture.writePng(dir + "/" + c.file + ".png");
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
