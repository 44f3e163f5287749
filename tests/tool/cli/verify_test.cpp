// verify through the tool, on the loop a display engineer signs a calibration off with: a display
// that distorts on its own is photographed by a camera with a lens, generate makes the mesh,
// apply warps the pattern through it, simulate --show_pic photographs the display showing the
// warped pattern, and verify measures what is left. A good mesh passes, the anti-distortion map
// loaded in place of the distortion map fails with exit code 6, a zoom is no distortion, dots cut
// at the display's edge or moved off it are left out by name, and what cannot be measured is
// refused. The displays are 640 x 360 px, so that the whole loop takes a second or so.
#include "base/orientation.h"
#include "camera/profile.h"
#include "image/image.h"
#include "image/image_write.h"
#include "mesh/mesh.h"
#include "tool_runner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace morvex {
namespace {

using Args = std::vector<std::string>;
using Json = nlohmann::json;

// The display: 640 x 360 px, 9 x 5 dots 72 px apart, the first 30 px from its corner, so that the
// warp takes some near its edges off it or too near them to measure.
const Args kDisplay{"-w640", "-h360", "--ncol=9", "--nrow=5", "--srcblk_w=72", "--srcblk_h=72"};
const Args kFirstDot{"--act_hstart=30", "--act_vstart=30"};
// Its own distortion, barrel and keystone.
const Args kDistorts{"--display_k1=-0.03", "--display_keystone_x=0.03"};
// A camera with a lens, on its side (the marker tells); lens-free ones facing the display, and
// seeing a plain pattern turned and mirrored. Small photos: the display's optics and the lens are
// inverted at every sample.
const Args kTurned{"--photo_w=400", "--photo_h=560", "--turn=90", "--lens_k1=-0.1", "--lens_k2=0.03"};
const Args kFaceOn{"--photo_w=560", "--photo_h=400"};
const Args kMirrored{"--photo_w=560", "--photo_h=400", "--turn=180", "--mirrored"};
// generate's display with nodes 24 px apart: the engine interpolates linearly between them, and
// nodes at the dots' pitch would leave a tenth of a pixel of this distortion between them.
const Args kFineNodes{"-w640", "-h360", "--ncol=9", "--nrow=5", "--srcblk_w=24", "--srcblk_h=24"};

Args operator+(Args a, const Args &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string slurp(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// verify of the display with the marker, photographed by the camera on its side.
Args verifyArgs(const std::string &photo, const std::string &mesh, const Args &more = {})
{
    return Args{"verify"} + kDisplay +
           Args{"--std_pic=@/pattern.png", "--camera=@/camera.yml", "--pic=@/" + photo, "--bin=@/" + mesh} + more;
}

// verify of the display with the marker, taken by a camera without a lens (or the pattern image
// itself taken as the photo: a perfect camera).
Args directArgs(const std::string &photo, const std::string &mesh, const Args &more = {},
                const std::string &camera = "none", const std::string &standard = "@/pattern.png")
{
    return Args{"verify"} + kDisplay + Args{"--std_pic=" + standard, "--camera=" + camera, "--pic=@/" + photo, "--bin=@/" + mesh} +
           more;
}

// A mesh of the display whose map is p + shift.
MeshFile shiftedMesh(std::uint32_t width, std::uint32_t height, Point shift)
{
    MeshParams params;
    params.width = width;
    params.height = height;
    params.blockWidth = params.blockHeight = 40;
    MeshFile mesh = meshHeader(params);
    for (std::uint32_t m = 0; m < mesh.rows; ++m)
        for (std::uint32_t n = 0; n < mesh.cols; ++n)
            mesh.nodes[m * mesh.cols + n] = Point{n * 40.0, m * 40.0} + shift;
    return mesh;
}

// The loop's files, each made when a case first needs it (ctest runs every case in a process of
// its own), in a directory of this process's, removed when it ends.
class Loop {
public:
    static Loop &get()
    {
        static Loop loop;
        return loop;
    }
    ~Loop() { fs::remove_all(dir_); }

    std::string path(const std::string &name) const { return (dir_ / name).u8string(); }
    std::string dir() const { return dir_.u8string(); }

    // "@" in an argument stands for the loop's directory.
    test::Outcome run(Args args) const
    {
        for (std::string &a : args)
            for (std::size_t at = a.find('@'); at != std::string::npos; at = a.find('@', at + 1))
                a.replace(at, 1, dir_.u8string());
        return test::runInProcess(args);
    }

    // Makes `name` and what it is made from, unless there already. Throws with the tool's error.
    void need(const std::string &name)
    {
        if (fs::exists(dir_ / name))
            return;
        if (name == "pattern.png" || name == "plain.png")
            must(Args{"pattern"} + kDisplay + kFirstDot + (name == "plain.png" ? Args{"--no_marker"} : Args{}) +
                 Args{"--out_pic=@/" + name});
        else if (name == "display.png")
            photo("pattern.png", "", kTurned, name, {"--camera_truth=@/camera.yml"});
        else if (name == "face-on.png")
            photo("pattern.png", "", kFaceOn, name);
        else if (name == "plain-display.png")
            photo("plain.png", "", kMirrored, name);
        else if (name == "good-seen.png")
            warp("good", "pattern.png", "display.png", kTurned, {"--camera=@/camera.yml"});
        else if (name == "reverse-seen.png")
            warp("reverse", "pattern.png", "face-on.png", kFaceOn, {"--camera=none", "--reverse"});
        else if (name == "zoom-seen.png")
            warp("zoom", "pattern.png", "face-on.png", kFaceOn, {"--camera=none", "--scale=1100"});
        else if (name == "plain-seen.png")
            warp("plain", "plain.png", "plain-display.png", kMirrored,
                 {"--camera=none", "--scale=1229", "--turn=180", "--mirrored"});
        else if (name == "junk.png")
            std::ofstream(path(name)) << "not an image";
        else if (name == "identity.bin")
            writeMeshFile(path(name), shiftedMesh(640, 360, {}));
        else if (name == "small.bin")
            writeMeshFile(path(name), shiftedMesh(320, 180, {}));
        else if (name == "shifted.bin") // two columns of the pattern alone on the display
            writeMeshFile(path(name), shiftedMesh(640, 360, {480, 0}));
        else if (name == "other-camera.yml") {
            CameraProfile profile;
            profile.imageWidth = 800;
            profile.imageHeight = 600;
            profile.intrinsics = {600, 600, 399.5, 299.5, 0};
            std::ofstream(path(name)) << profileText(profile);
        } else if (name == "covered.png")
            cover("covered.png", GridPlace{2, 2});
        else if (name == "marker-covered.png")
            cover("marker-covered.png", GridPlace{2, 3});
        else
            throw std::logic_error("no recipe for " + name);
    }

    std::string goodSimulate; // simulate's output for the good mesh's photo

private:
    Loop()
    {
        std::random_device random;
        dir_ = fs::temp_directory_path() / ("morvex-verify-" + std::to_string(random()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }

    std::string must(const Args &args) const
    {
        const test::Outcome r = run(args);
        if (r.code != 0) {
            std::string line;
            for (const std::string &a : args)
                line += a + " ";
            throw std::runtime_error(line + "\n" + r.err);
        }
        return r.out;
    }

    // The camera's photo of the display showing its pattern, or `shown` in its place.
    std::string photo(const std::string &pattern, const std::string &shown, const Args &camera, const std::string &out,
                      const Args &more = {})
    {
        need(pattern);
        const Args showing = shown.empty() ? Args{} : Args{"--show_pic=@/" + shown, "--seed=2"};
        return must(Args{"simulate", "--std_pic=@/" + pattern, "--ncol=9", "--nrow=5", "--out_pic=@/" + out} + showing +
                    camera + kDistorts + more);
    }

    // A mesh from the display's photo, the pattern warped through it, and the display showing that.
    void warp(const std::string &name, const std::string &pattern, const std::string &calibration, const Args &camera,
              const Args &options)
    {
        need(calibration);
        must(Args{"generate"} + kFineNodes +
             Args{"--std_pic=@/" + pattern, "--dis_pic=@/" + calibration, "--out_bin=@/" + name + ".bin", "--report=none"} +
             options);
        must({"apply", "--bin=@/" + name + ".bin", "--in_pic=@/" + pattern, "--out_pic=@/" + name + "-shown.png"});
        // The camera's profile written again, so that simulate's verify line names it.
        const bool lens = std::find(options.begin(), options.end(), "--camera=none") == options.end();
        const std::string out = photo(pattern, name + "-shown.png", camera, name + "-seen.png",
                                      lens ? Args{"--camera_truth=@/" + name + "-camera.yml"} : Args{});
        if (name == "good")
            goodSimulate = out;
    }

    // The pattern with the dot at `place` (row, column from 0) painted out.
    void cover(const std::string &name, GridPlace place)
    {
        need("pattern.png");
        GrayImage image = loadGrayImage(path("pattern.png"));
        const Point c{30.0 + 72 * place.col, 30.0 + 72 * place.row};
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                if (std::hypot(x - c.x, y - c.y) < 26)
                    image.pixel(x, y) = 0;
        const std::vector<unsigned char> png = encodePng(image);
        std::ofstream(path(name), std::ios::binary)
            .write(reinterpret_cast<const char *>(png.data()), static_cast<std::streamsize>(png.size()));
    }

    fs::path dir_;
};

class Verify : public ::testing::Test {
protected:
    static Loop &loop() { return Loop::get(); }
    static std::string path(const std::string &name) { return loop().path(name); }
    static test::Outcome run(const Args &args) { return loop().run(args); }

    // The files a case reads, made first; a failure to make them fails the case.
    static void need(const std::vector<std::string> &files)
    {
        for (const std::string &file : files)
            try {
                loop().need(file);
            } catch (const std::exception &error) {
                FAIL() << error.what();
            }
    }
};

// The figure that follows `key` on the log's line that starts with `line`: "residual: RMS 0.02, max".
double figure(const std::string &out, const std::string &line, const std::string &key)
{
    const std::size_t at = out.find("\n" + line);
    const std::size_t in = at == std::string::npos ? at : out.find(key, at);
    if (in == std::string::npos)
        return NAN;
    return std::stod(out.substr(in + key.size()));
}

std::string lastLine(const std::string &out)
{
    const std::size_t end = out.find_last_not_of('\n');
    const std::size_t start = out.rfind('\n', end);
    return out.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// "row 1, column 2; row 3, column 4" of the record's dots, counting from 1 as the log does.
std::string names(const Json &dots, const std::string &why)
{
    std::string text;
    for (const Json &dot : dots)
        if (dot["why"] == why)
            text += std::string(text.empty() ? "" : "; ") + "row " + std::to_string(dot["row"].get<int>() + 1) +
                    ", column " + std::to_string(dot["col"].get<int>() + 1);
    return text;
}

// ---------------------------------------------------------------------------------------------
// What is left of the distortion, and the verdict: the loop's meshes, each loaded and shown.

struct Case {
    const char *name;
    std::vector<std::string> needs;
    Args args;
    int code;
    double below;     // the largest residual, display px, is under this; or, failing, over it
    std::string line; // a line of the log
    // More to check of the log and the record.
    std::function<void(const std::string &out, const Json &record)> also = [](const std::string &, const Json &) {};
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class VerifyCase : public Verify, public ::testing::WithParamInterface<Case> {};

TEST_P(VerifyCase, MeasuresTheResidualAndJudgesItByMaxPx)
{
    const Case &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(need(c.needs));
    const test::Outcome r = run(c.args + Args{"--max_px=0.1", "--json=@/record.json", "--svg=@/picture.svg"});
    ASSERT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_NE(r.out.find("\n" + c.line), std::string::npos) << r.out;
    const Json record = Json::parse(slurp(path("record.json")));
    const double largest = figure(r.out, "residual:", ", max ");
    EXPECT_NEAR(record["residual"]["max_px"].get<double>(), largest, 1e-4);
    // The record holds every dot, measured or left out, and the log names those left out.
    EXPECT_EQ(record["dots"].size() + record["left_out"].size(), 45u);
    const std::string edge = names(record["left_out"], "at_edge"), off = names(record["left_out"], "off_display");
    if (!edge.empty()) {
        EXPECT_NE(r.out.find(" at the display's edge (" + edge + ")"), std::string::npos) << r.out;
    }
    if (!off.empty()) {
        EXPECT_NE(r.out.find(" moved off it (" + off + ")"), std::string::npos) << r.out;
    }
    // The last line is the verdict; a failure's is also its one error line, and the record's.
    if (c.code == 0) {
        EXPECT_LT(largest, c.below) << r.out;
        EXPECT_EQ(lastLine(r.out).rfind("PASS: residual distortion within --max_px=0.1: RMS ", 0), 0u) << r.out;
        EXPECT_TRUE(r.err.empty()) << r.err;
        EXPECT_EQ(record["verdict"]["result"], "pass");
    } else {
        EXPECT_GT(largest, c.below) << r.out;
        EXPECT_EQ(lastLine(r.out).rfind("FAIL: residual distortion up to ", 0), 0u) << r.out;
        EXPECT_EQ("MorvexCLi: error: " + lastLine(r.out).substr(6) + "\n", r.err);
        EXPECT_EQ(record["verdict"]["result"], "fail");
        EXPECT_EQ(record["result"]["exit_code"], 6);
        EXPECT_EQ("MorvexCLi: error: " + record["result"]["error"].get<std::string>() + "\n", r.err);
    }
    EXPECT_NE(slurp(path("picture.svg")).find(c.code == 0 ? "Limit --max_px 0.1: kept" : "Limit --max_px 0.1: exceeded"),
              std::string::npos);
    c.also(r.out, record);
}

INSTANTIATE_TEST_SUITE_P(
    Loop, VerifyCase,
    ::testing::Values(
        // The photo of the display showing the pattern warped through its own distortion map:
        // what is left is the centres' and the mesh's own error.
        Case{"goodMeshPasses", {"good-seen.png"}, verifyArgs("good-seen.png", "good.bin"), 0, 0.1,
             "photo: orientation marker found; the photo shows the display turned 90 deg",
             [](const std::string &out, const Json &record) {
                 std::vector<std::string> roles;
                 for (const Json &input : record["inputs"]) {
                     roles.push_back(input["role"]);
                     const std::string sha = input["sha256"];
                     EXPECT_EQ(sha.size(), 64u);
                     EXPECT_EQ(sha.find_first_not_of("0123456789abcdef"), std::string::npos) << sha;
                 }
                 EXPECT_EQ(roles, (std::vector<std::string>{"mesh", "standard image", "photo", "camera profile"}));
                 EXPECT_EQ(record["detection"]["orientation"]["turn_deg"], 90);
                 EXPECT_FALSE(record["left_out"].empty()); // the warp moves dots at the left edge out
                 // simulate's line for its photo, with the mesh added, measures the same.
                 const std::string line = lastLine(Loop::get().goodSimulate);
                 ASSERT_EQ(line.rfind("  MorvexCLi.exe verify ", 0), 0u) << Loop::get().goodSimulate;
                 std::istringstream words(line.substr(std::string("  MorvexCLi.exe ").size()));
                 Args args;
                 for (std::string word; words >> word;)
                     args.push_back(word);
                 const test::Outcome again = Loop::get().run(args + Args{"--bin=@/good.bin"});
                 EXPECT_EQ(again.code, 0) << again.err;
                 EXPECT_EQ(figure(again.out, "residual:", ", max "), figure(out, "residual:", ", max "));
             }},
        // Loaded in a sampling engine the anti-distortion map bends the pattern the display's
        // way: the camera sees the distortion twice.
        Case{"reverseInPlaceOfForwardFails", {"reverse-seen.png"}, directArgs("reverse-seen.png", "reverse.bin"), 6, 3.0,
             "note: --bin holds the anti-distortion map"},
        // A mesh's zoom shows the pattern larger, as a camera nearer would: the similarity takes
        // it, and says the camera's own view with the zoom taken out.
        Case{"zoomIsNoDistortion", {"zoom-seen.png"}, directArgs("zoom-seen.png", "zoom.bin"), 0, 0.1,
             "similarity: photo ",
             [](const std::string &out, const Json &) {
                 const double seen = figure(out, "similarity:", "similarity: photo ");
                 const double own = figure(out, "similarity:", "taken out: ");
                 EXPECT_NEAR(seen / own, 1100.0 / 1024.0, 2e-3) << out;
             }},
        // The display showing its own pattern, the mesh not loaded: the distortion is all left.
        Case{"meshNotLoadedFails", {"plain-seen.png"},
             Args{"verify"} + kDisplay + kFirstDot +
                 Args{"--camera=none", "--pic=@/plain-display.png", "--bin=@/plain.bin", "--turn=180", "--mirrored"},
             6, 1.0, "left out: "},
        // No marker: the orientation stated, and the dots seen placed where the display shows
        // them whole; the largest zoom takes whole columns off the display.
        Case{"plainGridTurnedMirroredAndZoomed", {"plain-seen.png"},
             Args{"verify"} + kDisplay + kFirstDot +
                 Args{"--camera=none", "--pic=@/plain-seen.png", "--bin=@/plain.bin", "--turn=180", "--mirrored"},
             0, 0.1,
             "photo: no orientation marker; the photo is taken as showing the display turned 180 deg and mirrored, as "
             "--turn=180 and --mirrored state",
             [](const std::string &, const Json &record) {
                 int outerColumns = 0, off = 0;
                 for (const Json &dot : record["left_out"]) {
                     const int row = dot["row"], col = dot["col"];
                     outerColumns += col == 0 || col == 8;
                     if (dot["why"] == "off_display") {
                         ++off;
                         EXPECT_TRUE(row == 0 || row == 4 || col == 0 || col == 8) << dot;
                     }
                 }
                 EXPECT_EQ(outerColumns, 10);
                 EXPECT_GE(off, 5);
             }},
        // The pattern image itself for the photo, through a mesh that moves nothing.
        Case{"perfectDisplayPasses", {"pattern.png", "identity.bin"}, directArgs("pattern.png", "identity.bin"), 0, 0.01,
             "similarity: photo 1.000 px per display px, rotated 0.00 deg"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// What cannot be measured is refused, with one line, and nothing written.

struct Refusal {
    const char *name;
    std::vector<std::string> needs;
    Args args;
    int code;
    std::string message; // a part of the one error line
};

void PrintTo(const Refusal &r, std::ostream *os) { *os << r.name; }

class VerifyRefusal : public Verify, public ::testing::WithParamInterface<Refusal> {};

TEST_P(VerifyRefusal, IsOneLineAndWritesNothing)
{
    const Refusal &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(need(c.needs));
    const test::Outcome r = run(c.args + Args{"--json=@/refused.json", "--svg=@/refused.svg"});
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    std::string message = c.message;
    for (std::size_t at = message.find('@'); at != std::string::npos; at = message.find('@', at + 1))
        message.replace(at, 1, loop().dir());
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("refused.json")));
    EXPECT_FALSE(fs::exists(path("refused.svg")));
}

const std::vector<std::string> kDirect{"pattern.png", "identity.bin"};

INSTANTIATE_TEST_SUITE_P(
    Inputs, VerifyRefusal,
    ::testing::Values(
        Refusal{"missingPhoto", kDirect, directArgs("none.png", "identity.bin"), 3,
                "--pic: cannot read image '@/none.png': no such file"},
        Refusal{"unreadablePhoto", {"pattern.png", "identity.bin", "junk.png"}, directArgs("junk.png", "identity.bin"), 3,
                "--pic: cannot read image '@/junk.png'"},
        Refusal{"missingMesh", kDirect, directArgs("pattern.png", "none.bin"), 3, "--bin: '@/none.bin': no such file"},
        Refusal{"meshOfAnotherDisplay", {"pattern.png", "small.bin"}, directArgs("pattern.png", "small.bin"), 3,
                "--bin '@/small.bin' is the mesh of a 320 x 180 px display, not of this one, -w640 -h360"},
        Refusal{"photoNotForTheProfile", {"pattern.png", "identity.bin", "other-camera.yml"},
                directArgs("pattern.png", "identity.bin", {}, "@/other-camera.yml"), 3,
                "is for 800 x 600 px photos, the photo '@/pattern.png' is 640 x 360 px"},
        Refusal{"tooFewDots", {"pattern.png", "shifted.bin"}, directArgs("pattern.png", "shifted.bin"), 4,
                "dots whole through it, too few to measure a residual by (at least 9, in 3 rows and 3 columns)"},
        Refusal{"dotMissingFromThePhoto", {"covered.png", "identity.bin"}, directArgs("covered.png", "identity.bin"), 4,
                "1 of the dots the display shows whole through --bin are not in it: row 3, column 3"},
        Refusal{"markerSeenInPart", {"marker-covered.png", "identity.bin"}, directArgs("marker-covered.png", "identity.bin"),
                4, "the orientation marker is seen only in part: 3 larger dots"},
        Refusal{"orientationStatedOtherwise", kDirect, directArgs("pattern.png", "identity.bin", {"--turn=90"}), 4,
                "the orientation marker shows the display upright, but --turn=90 states turned 90 deg"},
        Refusal{"plainStandardImageForAMarkedPhoto", {"pattern.png", "plain.png", "identity.bin"},
                directArgs("pattern.png", "identity.bin", {}, "none", "@/plain.png"), 4,
                "it shows an orientation marker, but the standard image '@/plain.png' has none"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace morvex
