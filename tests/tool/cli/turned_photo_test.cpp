// A photo turned or mirrored is read the right way round, or refused: generate on rendered photos
// whose truth is known, turned by quarter turns and small angles, mirrored or not, with the
// orientation marker or without it (the camera's orientation stated, or not), on a square and an
// oblong grid. Each mesh that generate writes is measured against the true mesh; a run that
// cannot tell the photo's orientation must end with exit code 4.
#include "base/orientation.h"
#include "image/exif.h"
#include "image/image.h"
#include "mesh/mesh.h"
#include "model/fits.h"
#include "simulate/render.h"
#include "jpeg_fixture.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace morvex {
namespace {

using Args = std::vector<std::string>;

// The display and its grid; the camera sees it at 1.3 photo px per display px through a mild lens
// and keystone, blurred, vignetted and noisy, in a square photo that holds it turned any way.
struct Display {
    const char *name;
    int width, height, cols, rows, pitchX, pitchY, startX, startY;
};

const Display kSquare{"square", 384, 384, 7, 7, 48, 48, 48, 48};
const Display kOblong{"oblong", 512, 384, 9, 6, 48, 48, 64, 72};
// A square grid of oblong cells: its proportions tell a quarter turn.
const Display kOblongCells{"oblongcells", 448, 336, 6, 6, 64, 48, 64, 48};

struct Case {
    const char *name;
    Display display;
    double degrees;      // the camera's turn, clockwise
    bool mirrored;
    bool marker;         // the pattern carries the orientation marker
    Args stated;         // --turn, --mirrored given to generate
    int code;            // expected exit code
    std::string message; // part of the error line, for exit code 4
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

DotPattern patternOf(const Display &d, bool marker)
{
    DotPattern p;
    p.width = d.width;
    p.height = d.height;
    p.cols = d.cols;
    p.rows = d.rows;
    p.pitchX = d.pitchX;
    p.pitchY = d.pitchY;
    p.startX = d.startX;
    p.startY = d.startY;
    p.radius = std::min(d.pitchX, d.pitchY) / 4.0; // the pattern command's default
    p.marker = marker;
    return p;
}

CameraParams cameraOf(const Display &d, double degrees, bool mirrored)
{
    CameraParams c;
    c.displayWidth = d.width;
    c.displayHeight = d.height;
    c.photoWidth = c.photoHeight = 720;
    c.magnification = 1.3;
    c.rotationDegrees = degrees;
    c.mirrored = mirrored;
    c.offset = {6, -4};
    c.keystoneX = -0.03;
    c.keystoneY = 0.02;
    c.k1 = 0.04;
    return c;
}

PhotoOptions photoOptions()
{
    PhotoOptions o;
    o.width = o.height = 720;
    o.blurSigma = 1.0;
    o.vignetteCorner = 0.8;
    o.noiseSigma = 1.5;
    o.seed = 5;
    return o;
}

struct MeshError {
    double rms = 0.0, max = 0.0;
};

// The distortion map's nodes inside the dots' hull against the truth, R = g^-1 o f with f the
// camera's own map and g the similarity fitted to the true dot positions (mesh.h), display px.
MeshError meshError(const MeshFile &mesh, const Display &d, const SyntheticCamera &camera)
{
    PointGrid display(d.rows, d.cols), photo(d.rows, d.cols);
    for (int i = 0; i < d.rows; ++i)
        for (int j = 0; j < d.cols; ++j) {
            display.at(i, j) = {double(d.startX + j * d.pitchX), double(d.startY + i * d.pitchY)};
            photo.at(i, j) = camera.toPhoto(display.at(i, j));
        }
    const Similarity g = fitSimilarity(display, photo);
    MeshError e;
    int count = 0;
    for (std::uint32_t m = 0; m < mesh.rows; ++m)
        for (std::uint32_t n = 0; n < mesh.cols; ++n) {
            const Point p{double(n) * mesh.blockWidth, double(m) * mesh.blockHeight};
            if (p.x < d.startX || p.y < d.startY || p.x > d.startX + (d.cols - 1) * d.pitchX ||
                p.y > d.startY + (d.rows - 1) * d.pitchY)
                continue;
            const double error = length(mesh.nodes[m * mesh.cols + n] - g.applyInverse(camera.toPhoto(p)));
            e.rms += error * error;
            e.max = std::max(e.max, error);
            ++count;
        }
    e.rms = std::sqrt(e.rms / std::max(count, 1));
    return e;
}

// docs/calibration.md's accuracy goals inside the dots, display px.
constexpr double kGoalRms = 0.01;
constexpr double kGoalMax = 0.04;

class TurnedPhoto : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("morvex-orientation-" + std::string(GetParam().name));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string path(const std::string &name) const { return (dir / name).u8string(); }

    fs::path dir;
};

TEST_P(TurnedPhoto, RightMeshOrExit4)
{
    const Case &c = GetParam();
    const Display &d = c.display;
    const SyntheticCamera camera(cameraOf(d, c.degrees, c.mirrored));
    writeBmp(path("photo.bmp"), "photo", renderPhoto(patternOf(d, c.marker), camera.toDisplayMap(), photoOptions()));
    Args args{"generate", "-w" + std::to_string(d.width), "-h" + std::to_string(d.height),
              "--ncol=" + std::to_string(d.cols), "--nrow=" + std::to_string(d.rows),
              "--srcblk_w=" + std::to_string(d.pitchX), "--srcblk_h=" + std::to_string(d.pitchY),
              "--act_hstart=" + std::to_string(d.startX), "--act_vstart=" + std::to_string(d.startY),
              "--dis_pic=" + path("photo.bmp"), "--out_bin=" + path("mesh.bin"), "--report=none"};
    args.insert(args.end(), c.stated.begin(), c.stated.end());
    const test::Outcome r = test::runInProcess(args);
    ASSERT_EQ(r.code, c.code) << r.out << r.err;
    if (c.code != 0) {
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(path("mesh.bin")));
        return;
    }
    const MeshError e = meshError(readMeshFile(path("mesh.bin")), d, camera);
    // For the record of a run (--gtest_output=xml): the table of cases in docs/calibration.md.
    RecordProperty("mesh_rms_px", std::to_string(e.rms));
    RecordProperty("mesh_max_px", std::to_string(e.max));
    EXPECT_LT(e.rms, kGoalRms);
    EXPECT_LT(e.max, kGoalMax);
    if (c.marker) {
        EXPECT_NE(r.out.find("orientation marker found"), std::string::npos) << r.out;
    }
}

const Args kNone;
const Args kMirror{"--mirrored"};

const Case kCases[] = {
    // The marker tells every quarter turn and mirroring, and small angles besides.
    {"square0", kSquare, 0, false, true, kNone, 0, ""},
    {"square90", kSquare, 90, false, true, kNone, 0, ""},
    {"square180", kSquare, 180, false, true, kNone, 0, ""},
    {"square270", kSquare, 270, false, true, kNone, 0, ""},
    {"square0m", kSquare, 0, true, true, kNone, 0, ""},
    {"square90m", kSquare, 90, true, true, kNone, 0, ""},
    {"square180m", kSquare, 180, true, true, kNone, 0, ""},
    {"square270m", kSquare, 270, true, true, kNone, 0, ""},
    {"square7", kSquare, 7, false, true, kNone, 0, ""},
    {"square-102m", kSquare, -102, true, true, kNone, 0, ""},
    {"oblong0", kOblong, 0, false, true, kNone, 0, ""},
    {"oblong90", kOblong, 90, false, true, kNone, 0, ""},
    {"oblong180", kOblong, 180, false, true, kNone, 0, ""},
    {"oblong270", kOblong, 270, false, true, kNone, 0, ""},
    {"oblong0m", kOblong, 0, true, true, kNone, 0, ""},
    {"oblong90m", kOblong, 90, true, true, kNone, 0, ""},
    {"oblong180m", kOblong, 180, true, true, kNone, 0, ""},
    {"oblong270m", kOblong, 270, true, true, kNone, 0, ""},
    {"oblong-8m", kOblong, -8, true, true, kNone, 0, ""},
    {"oblong196", kOblong, 196, false, true, kNone, 0, ""},
    // The marker and the options must agree.
    {"oblong180StatedWrong", kOblong, 180, false, true, {"--turn=90"}, 4, "but --turn=90 states turned 90 deg"},
    {"square0StatedRight", kSquare, 0, true, true, kMirror, 0, ""},
    // Without the marker: the camera's orientation stated, as it must be, gives the right mesh.
    {"plainSquare0", kSquare, 0, false, false, kNone, 0, ""},
    {"plainSquare90", kSquare, 90, false, false, {"--turn=90"}, 0, ""},
    {"plainSquare180m", kSquare, 180, true, false, {"--turn=180", "--mirrored"}, 0, ""},
    {"plainSquare270m", kSquare, 270, true, false, {"--turn=270", "--mirrored"}, 0, ""},
    {"plainSquare-5m", kSquare, -5, true, false, kMirror, 0, ""},
    {"plainOblong90", kOblong, 90, false, false, {"--turn=90"}, 0, ""},
    {"plainOblong180", kOblong, 180, false, false, {"--turn=180"}, 0, ""},
    {"plainOblong270m", kOblong, 270, true, false, {"--turn=270", "--mirrored"}, 0, ""},
    {"plainOblong0m", kOblong, 4, true, false, kMirror, 0, ""},
    // ... and where the photo shows that what is stated, or taken, is wrong, it is refused.
    {"plainOblong90Unstated", kOblong, 90, false, false, kNone, 4, "found 6 x 9 dots where --ncol=9 x --nrow=6 are expected: the grid lies across the photo, turned by 90 or 270 deg, where it was taken as upright (no --turn)"},
    {"plainOblong270mUnstated", kOblong, 270, true, false, kMirror, 4, "the grid lies across the photo"},
    {"plainOblong0StatedWrong", kOblong, 0, false, false, {"--turn=270"}, 4, "the grid lies along the photo, not turned by 270 deg as --turn=270 states"},
    {"plainOblongCells90Unstated", kOblongCells, 90, false, false, kNone, 4, "the photo shows the grid turned by 90 or 270 deg"},
    {"plainOblongCells0StatedWrong", kOblongCells, 0, false, false, {"--turn=90"}, 4, "not by 90 deg as --turn=90 states"},
    {"plainOblongCells270", kOblongCells, 270, false, false, {"--turn=270"}, 0, ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, TurnedPhoto, ::testing::ValuesIn(kCases),
                         [](const auto &info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// A JPEG whose pixels are stored turned, with the EXIF orientation that has photo viewers show it
// upright: read upright, the right mesh without a marker, and the log says so. A tag that cannot be
// read is a warning, in the log and the record, and the photo is taken as stored.
struct ExifCase {
    const char *name;
    Display display;
    int stored;  // the EXIF orientation that turns the stored pixels back upright
    int tag;     // the tag written
    std::string line;
};

void PrintTo(const ExifCase &c, std::ostream *os) { *os << c.name; }

class ExifPhoto : public ::testing::TestWithParam<ExifCase> {};

TEST_P(ExifPhoto, IsReadAsViewersShowIt)
{
    const ExifCase &c = GetParam();
    const Display &d = c.display;
    const fs::path dir = fs::temp_directory_path() / ("morvex-orientation-exif-" + std::string(c.name));
    fs::create_directories(dir);
    const std::string photo = (dir / "photo.jpg").u8string(), mesh = (dir / "mesh.bin").u8string();
    const SyntheticCamera camera(cameraOf(d, 2, false));
    const GrayImage upright = renderPhoto(patternOf(d, false), camera.toDisplayMap(), photoOptions());
    // The stored pixels: the upright photo turned the other way (6 and 8 undo each other; 3 itself).
    const int undo[9] = {1, 1, 2, 3, 4, 5, 8, 7, 6};
    const std::vector<unsigned char> jpeg =
        test::withApp1(test::encodeJpeg(orientedAsViewed(upright, undo[c.stored]), 97), test::exifPayload(c.tag));
    std::ofstream(fs::u8path(photo), std::ios::binary).write(reinterpret_cast<const char *>(jpeg.data()), jpeg.size());
    const test::Outcome r = test::runInProcess(
        {"generate", "-w" + std::to_string(d.width), "-h" + std::to_string(d.height), "--ncol=" + std::to_string(d.cols),
         "--nrow=" + std::to_string(d.rows), "--srcblk_w=" + std::to_string(d.pitchX), "--srcblk_h=" + std::to_string(d.pitchY),
         "--act_hstart=" + std::to_string(d.startX), "--act_vstart=" + std::to_string(d.startY), "--dis_pic=" + photo,
         "--out_bin=" + mesh, "--report=json"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    const MeshError e = meshError(readMeshFile(mesh), d, camera);
    RecordProperty("mesh_rms_px", std::to_string(e.rms));
    RecordProperty("mesh_max_px", std::to_string(e.max));
    EXPECT_LT(e.rms, kGoalRms);
    EXPECT_LT(e.max, kGoalMax);
    std::string text;
    {
        std::ifstream record(fs::u8path(mesh + ".json")); // closed before the directory is removed
        text.assign(std::istreambuf_iterator<char>(record), std::istreambuf_iterator<char>());
    }
    EXPECT_NE(text.find(c.stored == c.tag ? "\"exif_orientation\": " + std::to_string(c.tag) : "\"code\": \"exif_orientation\""),
              std::string::npos)
        << text;
    fs::remove_all(dir);
}

const ExifCase kExifCases[] = {
    {"square180", kSquare, 3, 3, "px, turned 180 deg as its EXIF orientation (3) says, as photo viewers show it"},
    {"oblong90", kOblong, 6, 6, "px, turned 90 deg clockwise as its EXIF orientation (6) says, as photo viewers show it"},
    {"oblong270mirrored", kOblong, 7, 7, "px, mirrored along its other diagonal as its EXIF orientation (7) says"},
    {"unreadableTag", kSquare, 1, 9,
     "photo.jpg': its EXIF orientation cannot be read (the orientation tag holds 9, not 1 to 8); it is taken as stored"},
};

INSTANTIATE_TEST_SUITE_P(Exif, ExifPhoto, ::testing::ValuesIn(kExifCases),
                         [](const auto &info) { return std::string(info.param.name); });

// --ncol and --nrow swapped: the grid then seems to lie across the photo, but its marker is that of
// the grid as drawn, which says what is wrong.
TEST(TurnedPhotoNaming, SwappedColumnsAndRowsAreNamed)
{
    const fs::path dir = fs::temp_directory_path() / "morvex-orientation-swapped";
    fs::create_directories(dir);
    const std::string photo = (dir / "photo.bmp").u8string();
    const SyntheticCamera camera(cameraOf(kOblong, 3, false));
    writeBmp(photo, "photo", renderPhoto(patternOf(kOblong, true), camera.toDisplayMap(), photoOptions()));
    const test::Outcome r = test::runInProcess({"detect", "--pic=" + photo, "--ncol=6", "--nrow=9"});
    fs::remove_all(dir);
    EXPECT_EQ(r.code, 4);
    EXPECT_NE(r.err.find("found 9 x 6 dots where --ncol=6 x --nrow=9 are expected, and the orientation marker is that of "
                         "a grid of --ncol=9 x --nrow=6: --ncol and --nrow are swapped"),
              std::string::npos)
        << r.err;
}

} // namespace
} // namespace morvex
