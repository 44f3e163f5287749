// Several photos of one display on the command line: generate's and detect's photos combined,
// the photos or dots that disagree left out and named, the refusals, and batch's photo lists; in
// this process, on the small rendered scene seen with its own noise in each photo.
#include "base/geometry.h"
#include "base/text.h"
#include "image/image.h"
#include "mesh/mesh.h"
#include "scene.h"
#include "tool_runner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace morvex {
namespace {

using Args = std::vector<std::string>;
using Json = nlohmann::json;

// Opens in binary so that byte comparisons see the file as it is on disk, line ends included. A
// file that cannot be opened comes back as empty text, which Json::parse then rejects by throwing.
std::string slurp(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The small scene through its own noise (`seed`); a camera moved by `moved` photo px; the dot in
// row 4, column 6 (from 0) painted over from its left edge by `covered` of its width.
GrayImage photoOf(unsigned seed, Point moved = {}, double covered = 0.0)
{
    // A scene of its own for each call, so the seed and the offset set here do not carry over to
    // the next photo.
    test::Scene scene = test::smallScene();
    scene.photo.seed = seed;
    scene.camera.offset = moved;
    GrayImage photo = test::render(scene);
    // Painting goes onto the rendered pixels, so it has to follow the render. The tool's messages
    // count from 1 and call this dot row 5, column 7.
    test::coverDot(photo, scene, 4, 6, covered);
    return photo;
}

// Gives each test an empty folder of its own. The helpers all name files inside it: photo() writes
// an image and returns its path, generate() turns such paths into a command line, and record()
// reads what that run left beside its mesh.
class Photos : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder is named after the running test, so tests run side by side in separate
        // processes do not share files.
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("morvex-photos-") + info->test_suite_name() + "-" + info->name();
        // Names of parameterized tests contain slashes, which would otherwise be taken as further
        // folders.
        std::replace(name.begin(), name.end(), '/', '-');
        dir = fs::temp_directory_path() / name;
        // A run that was killed before TearDown leaves its folder behind. Old files there would
        // upset the checks that a refused run wrote no mesh. Removing a folder that does not exist
        // is no error.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // UTF-8 in and UTF-8 out, so the result can be put into an argument and compared as it stands
    // with the paths in messages and records.
    std::string path(const std::string &name) const { return (dir / fs::u8path(name)).u8string(); }

    // p<seed>.bmp, the small scene through its own noise.
    std::string photo(unsigned seed, Point moved = {}, double covered = 0.0) const
    {
        // The name depends on the seed alone: a second call with the same seed overwrites the
        // first photo, even if it is moved or covered differently. Tests therefore give each photo
        // of a set its own seed.
        const std::string name = path("p" + std::to_string(seed) + ".bmp");
        writeBmp(name, "photo", photoOf(seed, moved, covered));
        return name;
    }

    // The window's arguments for the small scene, with --dis_pic once per photo.
    Args generate(const std::vector<std::string> &photos, const std::string &mesh) const
    {
        Args args{"generate", "-w640", "-h480", "--ncol=11", "--nrow=9", "--srcblk_w=48", "--srcblk_h=48",
                  "--out_bin=" + path(mesh), "--act_hstart=80", "--act_vstart=48"};
        // The order is kept, and the checks rely on it: the third path here is "photo 3" in a
        // message and index 2 in the record.
        for (const std::string &p : photos)
            args.push_back("--dis_pic=" + p);
        return args;
    }

    // The record's name is the mesh's with .json added, so "five.bin" has "five.bin.json". Parsing
    // throws when the run wrote no record, so most callers check the exit code first.
    Json record(const std::string &mesh) const { return Json::parse(slurp(dir / (mesh + ".json"))); }

    fs::path dir;
};

// The small scene's camera is a similarity: the display's true distortion map is the identity.
double meshError(const std::string &path)
{
    const MeshFile mesh = readMeshFile(path);
    double sum = 0.0;
    for (std::uint32_t m = 0; m < mesh.rows; ++m)
        for (std::uint32_t n = 0; n < mesh.cols; ++n) {
            // Nodes are stored row by row and lie 48 px apart on the undistorted grid: the node in
            // row 2, column 3 belongs at (144, 96). What remains after the subtraction is that
            // node's error.
            const Point d = mesh.nodes[m * mesh.cols + n] - Point{double(n * 48), double(m * 48)};
            sum += d.x * d.x + d.y * d.y;
        }
    // Both axes go into the sum but it is divided by the number of nodes, so this is the root mean
    // square of the error's length, not of one coordinate. The mesh must have at least one node.
    return std::sqrt(sum / double(mesh.nodes.size()));
}

// Counts the places where `part` starts, overlapping ones included, as the search moves on by one
// character: "aa" is found twice in "aaa".
std::size_t count(const std::string &text, const std::string &part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Runs generate on one, three and five photos of the same view and compares each mesh with the
// known truth and each stated uncertainty with the run before.
TEST_F(Photos, AgreeingPhotosGiveAMeshAsCloseToTheTruthAndASmallerUncertainty)
{
    // Seeds 7 to 11: five photos with the camera in one place, which differ in their noise only.
    std::vector<std::string> photos;
    for (unsigned s = 7; s < 12; ++s)
        photos.push_back(photo(s));
    // Both outlive a pass of the loop: oneError keeps the single photo's error, uncertainty the
    // value of the latest pass.
    double oneError = 0.0, uncertainty = 0.0;
    // One photo has to come first, because the later passes are measured against it.
    for (const std::size_t n : {1, 3, 5}) {
        const std::string mesh = "m" + std::to_string(n) + ".bin";
        // The sets are nested: three photos are the first one and two more, so a gain comes from
        // the added photos and not from a luckier choice.
        const test::Outcome r = test::runInProcess(generate({photos.begin(), photos.begin() + n}, mesh));
        ASSERT_EQ(r.code, 0) << r.err;
        const Json run = record(mesh);
        // The first value is measured here against the truth, the second is the tool's own
        // estimate from its record. They are checked separately, as either could improve without
        // the other.
        const double e = meshError(path(mesh)), u = run["uncertainty"]["nodes_rms_px"].get<double>();
        if (n > 1) {
            EXPECT_LE(e, oneError) << n << " photos";
            EXPECT_LT(u, uncertainty) << n << " photos"; // than one photo's, and five's than three's
            // The log and the record say which photos made the mesh, and where its noise came from.
            EXPECT_NE(r.out.find("\nphotos: " + std::to_string(n) + " of " + std::to_string(n) + " combined"),
                      std::string::npos) << r.out;
            EXPECT_NE(r.out.find("display px; from the " + std::to_string(n) + " photos' scatter: "), std::string::npos);
            EXPECT_EQ(run["uncertainty"]["noise_from"], "photo scatter");
            // With several photos the record holds this option as a list. With one it is a plain
            // string, as the other branch checks.
            EXPECT_EQ(run["options"]["--dis_pic"].size(), n);
            ASSERT_EQ(run["photos"].size(), n);
            ASSERT_EQ(run["inputs"].size(), n);
            for (std::size_t p = 0; p < n; ++p) {
                EXPECT_EQ(run["inputs"][p]["path"], photos[p]);
                EXPECT_EQ(run["photos"][p]["used"], true);
                // The camera did not move between these photos, so each one's dots must lie almost
                // on the combined ones.
                EXPECT_LT(run["photos"][p]["rms_offset_px"].get<double>(), 0.05);
            }
            EXPECT_EQ(run["scatter"]["photos_combined"], n);
            EXPECT_GT(run["scatter"]["rms_px"].get<double>(), 0.0);
            // Exactly this one warning is expected. A photo or dot wrongly left out would add
            // another and fail here.
            EXPECT_TRUE(run["warnings"].size() == 1 && run["warnings"][0]["code"] == "far_outside_dots") << run["warnings"];
        } else {
            // One photo: the record as ever.
            EXPECT_EQ(run["options"]["--dis_pic"], photos[0]);
            EXPECT_FALSE(run.contains("photos") || run.contains("scatter") || run["uncertainty"].contains("noise_from"));
            oneError = e;
        }
        // Replaced on every pass, so three photos are compared with one and five with three.
        uncertainty = u;
    }
}

// One of five photos is shifted. The test checks that it is named in the log and the record, and
// that it has no influence at all on the result.
TEST_F(Photos, AMovedCameraIsNamedAndLeftOutAndTheMeshIsTheOthers)
{
    const std::vector<std::string> photos{photo(7), photo(8), photo(9, {1.5, -1.0}), photo(10), photo(11)};
    const test::Outcome five = test::runInProcess(generate(photos, "five.bin"));
    ASSERT_EQ(five.code, 0) << five.err;
    // Stops before the measured distance, which depends on the noise; the record's number is
    // checked with a tolerance below.
    const std::string named = "warning: photo 3 '" + photos[2] + "' left out: its dots lie ";
    EXPECT_NE(five.out.find("\n" + named), std::string::npos) << five.out;
    EXPECT_NE(five.out.find("\nphotos: 4 of 5 combined"), std::string::npos) << five.out;
    const Json run = record("five.bin");
    EXPECT_EQ(run["photos"][2]["used"], false);
    EXPECT_EQ(run["photos"][2]["left_out"], "off");
    // The offset should be the length of the shift: the root of 1.5² + 1.0² is about 1.803, so
    // values from about 1.753 to 1.853 pass.
    EXPECT_NEAR(run["photos"][2]["median_offset_px"].get<double>(), std::hypot(1.5, 1.0), 0.05);
    EXPECT_EQ(run["scatter"]["photos_combined"], 4);
    EXPECT_EQ(run["warnings"][0]["code"], "photo_left_out");
    // Cuts the whole warning out of the log, from its first word through its line end (the + 1),
    // and demands that it is the record's message word for word.
    EXPECT_EQ("warning: " + run["warnings"][0]["message"].get<std::string>() + "\n",
              five.out.substr(five.out.find(named), five.out.find('\n', five.out.find(named)) + 1 - five.out.find(named)));

    // The same photos without the shifted one. Equal bytes in the mesh and the uncertainty table
    // show that the photo was dropped entirely, not merely given less weight.
    const test::Outcome four = test::runInProcess(generate({photos[0], photos[1], photos[3], photos[4]}, "four.bin"));
    ASSERT_EQ(four.code, 0) << four.err;
    EXPECT_EQ(slurp(dir / "five.bin"), slurp(dir / "four.bin"));
    EXPECT_EQ(slurp(dir / "five.bin.uncertainty.csv"), slurp(dir / "four.bin.uncertainty.csv"));

    // A photo that shows no grid is left out too, named with what detection said.
    writeBmp(path("blank.bmp"), "blank", GrayImage(400, 300, 30));
    // The blank photo stands between two good ones, so two of three still agree and the run can go
    // on.
    const test::Outcome blank = test::runInProcess(generate({photos[0], path("blank.bmp"), photos[1]}, "blank.bin"));
    ASSERT_EQ(blank.code, 0) << blank.err;
    EXPECT_NE(blank.out.find("\nwarning: photo 2 '" + path("blank.bmp") + "' left out: its grid was not found: found no dots"),
              std::string::npos) << blank.out;
    EXPECT_EQ(record("blank.bin")["photos"][1]["left_out"], "no grid");
}

// A photo with one damaged dot fails by itself but remains useful in a set: only that dot is
// dropped, and the other photos supply it.
TEST_F(Photos, ACoveredDotIsLeftOutOfItsPhotoAlone)
{
    // Alone, the covered photo is refused: its dot is damaged.
    const std::vector<std::string> photos{photo(7), photo(8, {}, 0.4), photo(9)};
    const test::Outcome alone = test::runInProcess(generate({photos[1]}, "alone.bin"));
    EXPECT_EQ(alone.code, 4) << alone.err;

    const test::Outcome r = test::runInProcess(generate(photos, "three.bin"));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\nwarning: photo 2 '" + photos[1] + "': "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("': the dot in row 5, column 7 left out, "), std::string::npos) << r.out;
    const Json run = record("three.bin");
    // The photo as a whole still counts as used, unlike a shifted one.
    EXPECT_EQ(run["photos"][1]["used"], true);
    // Has to stop the test when the list is empty, since the next checks read its first entry.
    ASSERT_FALSE(run["photos"][1]["dots_left_out"].empty());
    // The record counts from 0 where the log counts from 1: row 4, column 6 here is row 5, column
    // 7 in the warning.
    EXPECT_EQ(run["photos"][1]["dots_left_out"][0]["row"], 4);
    EXPECT_EQ(run["photos"][1]["dots_left_out"][0]["col"], 6);
    EXPECT_EQ(run["warnings"][0]["code"], "dots_left_out");
    // The damaged dot must not come back as an outlier of the fit once the photos are combined.
    EXPECT_TRUE(run["residuals"]["flagged"].empty());

    // detect's combined centres: that dot from the two other photos, the rest from all three.
    const test::Outcome dots = test::runInProcess({"detect", "--pic=" + photos[0], "--pic=" + photos[1], "--pic=" + photos[2],
                                                   "--ncol=11", "--nrow=9", "--csv=" + path("dots.csv")});
    ASSERT_EQ(dots.code, 0) << dots.err;
    EXPECT_NE(dots.out.find("\nwarning: image 2 '" + photos[1] + "': "), std::string::npos) << dots.out;
    std::istringstream lines(slurp(dir / "dots.csv"));
    std::string line;
    // Takes the header off first, so that the loop below sees dot lines only.
    std::getline(lines, line);
    EXPECT_EQ(line, "row,col,x,y,photos,scatter_px");
    const PointGrid truth = test::truth(test::smallScene());
    int rows = 0;
    while (std::getline(lines, line)) {
        int row, col, n;
        double x, y, scatter;
        // All six values must convert. Otherwise the checks below would read variables that were
        // never set.
        ASSERT_EQ(std::sscanf(line.c_str(), "%d,%d,%lf,%lf,%d,%lf", &row, &col, &x, &y, &n, &scatter), 6) << line;
        // Two photos for the covered dot, three for each of the other 98.
        EXPECT_EQ(n, row == 4 && col == 6 ? 2 : 3) << line;
        EXPECT_NEAR(x, truth.at(row, col).x, 0.05) << line;
        EXPECT_NEAR(y, truth.at(row, col).y, 0.05) << line;
        EXPECT_LT(scatter, 0.05) << line;
        ++rows;
    }
    // 11 columns by 9 rows. Without this count a table that is cut short or has no dots would
    // pass, as the loop checks only the lines it finds.
    EXPECT_EQ(rows, 99);
}

// Without a majority that agrees, nothing is written and the message says what disagreed.
TEST_F(Photos, WithoutAMajorityTheRunStopsSayingWhatDisagreed)
{
    struct Case {
        const char *name;
        std::vector<std::string> photos;
        std::vector<std::string> message; // parts of the error line
    };
    // Five different seeds, because the seed names the file and a repeated one would overwrite a
    // photo.
    const std::string a = photo(7), b = photo(8), moved = photo(9, {1.5, 0.0}), away = photo(10, {0.0, 2.0}),
                      covered = photo(11, {}, 0.4);
    writeBmp(path("blank.bmp"), "blank", GrayImage(400, 300, 30));
    // Two of four is exactly half, which is not enough. With two photos that differ nothing tells
    // which one is wrong, so the message asks for a third.
    const Case cases[] = {
        {"two of four moved", {a, moved, b, away}, {"the photos do not agree: 2 of 4 agree, not more than half: photo 2 '" + moved +
                                                    "' lies 1.5", "and photo 4 '" + away + "' lies "}},
        {"two photos, one moved", {a, moved}, {"photo 1 '" + a + "' and photo 2 '" + moved + "' lie 1.5", "take a third"}},
        {"two photos, one dot covered",
         {a, covered},
         {"on the dot in row 5, column 7 (counting from 1 at the top left)", "put it ", "take a third"}},
        {"one grid of three", {path("blank.bmp"), a, path("blank2.bmp")},
         {"1 of 3 agree", "photo 1 '" + path("blank.bmp") + "' shows no grid"}},
        {"no grid at all", {path("blank.bmp"), path("blank2.bmp")},
         {"photo 1 '" + path("blank.bmp") + "': found no dots", "the other photos show no grid either"}},
    };
    // The cases hold only the path of this copy, so it is enough that it exists before the loop
    // starts the runs.
    fs::copy_file(dir / "blank.bmp", dir / "blank2.bmp");
    for (const Case &c : cases) {
        const test::Outcome r = test::runInProcess(generate(c.photos, "out.bin"));
        EXPECT_EQ(r.code, 4) << c.name << ": " << r.err;
        // One line end means the whole refusal is a single line.
        EXPECT_EQ(count(r.err, "\n"), 1u) << r.err;
        // The parts are looked for one by one, since the text between them holds measured
        // distances that are not fixed here.
        for (const std::string &part : c.message)
            EXPECT_NE(r.err.find(part), std::string::npos) << c.name << ": " << part << " in " << r.err;
        // The cases share one output name, which works because each of them must leave it
        // unwritten.
        EXPECT_FALSE(fs::exists(dir / "out.bin")) << c.name;
    }
}

// Covers sets that are refused for what was given, not for where the dots lie: exit code 2 where
// the photos are named wrongly or repeated, 3 where a file is missing or its size differs.
TEST_F(Photos, PhotosThatCannotBeCombinedAreNamed)
{
    const std::string a = photo(7), b = photo(8);
    // Another name for the same bytes: comparing names does not catch it, so the refusal has to
    // come from the dots themselves.
    fs::copy_file(a, dir / "copy.bmp");
    test::Scene larger = test::smallScene();
    // The width is set in both places so that the camera and the picture still match. The height
    // stays, which gives 420 x 300 beside 400 x 300.
    larger.camera.photoWidth = larger.photo.width = 420;
    writeBmp(path("larger.bmp"), "photo", test::render(larger));
    struct Case {
        const char *name;
        Args args;
        int code;
        std::string message; // the error line's start
    };
    const Case cases[] = {
        {"unreadable", generate({a, path("missing.bmp"), b}, "out.bin"), 3,
         "--dis_pic: cannot read image '" + path("missing.bmp") + "': no such file"},
        {"given twice", generate({a, b, a}, "out.bin"), 2, "--dis_pic names '" + a + "' twice: each photo once"},
        {"a copy", generate({a, path("copy.bmp")}, "out.bin"), 2,
         "--dis_pic: photo 2 '" + path("copy.bmp") + "' shows the very same dots as photo 1 '" + a + "'"},
        {"another size", generate({a, path("larger.bmp")}, "out.bin"), 3,
         "photo 2 '" + path("larger.bmp") + "' is 420 x 300 px, photo 1 '" + a + "' 400 x 300 px"},
        // One value each time the option is given: a word after it is no photo.
        {"a second word", [&] { Args args = generate({a}, "out.bin"); args.push_back(b); return args; }(), 2,
         "unexpected argument " + b},
        {"detect, given twice", {"detect", "--pic=" + a, "--pic=" + a, "--ncol=11", "--nrow=9"}, 2,
         "--pic names '" + a + "' twice: each photo once"},
    };
    for (const Case &c : cases) {
        const test::Outcome r = test::runInProcess(c.args);
        EXPECT_EQ(r.code, c.code) << c.name << ": " << r.err;
        // rfind with position 0 can match only at the start, so this demands that the error begins
        // with the text. What follows it is left open.
        EXPECT_EQ(r.err.rfind("MorvexCLi: error: " + c.message, 0), 0u) << c.name << ": " << r.err;
        EXPECT_FALSE(fs::exists(dir / "out.bin")) << c.name;
    }
}

// The manifest's photo column takes a list separated by semicolons. The test runs such a unit
// beside one with a single photo, then repeats the batch, then breaks the list.
TEST_F(Photos, BatchTakesSeveralPhotosPerUnit)
{
    // The returned paths are not needed: the manifest names the files p7.bmp to p9.bmp itself,
    // relative to its own folder.
    photo(7);
    photo(8);
    photo(9);
    // The stream is a temporary that closes at the end of the statement, so the manifest is
    // complete before batch reads it. The blank before p9.bmp is deliberate and must not become
    // part of the name.
    std::ofstream(dir / "units.csv", std::ios::binary) << "serial,photo,mesh\n"
                                                          "SN-1,p7.bmp;p8.bmp; p9.bmp,sn1.bin\n"
                                                          "SN-2,p7.bmp,sn2.bin\n";
    const test::Outcome r = test::runInProcess({"batch", "--manifest=" + path("units.csv"), "--jobs=1", "--", "-w640",
                                                "-h480", "--ncol=11", "--nrow=9", "--srcblk_w=48", "--srcblk_h=48",
                                                "--act_hstart=80", "--act_vstart=48"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const Json unit = record("sn1.bin");
    ASSERT_EQ(unit["inputs"].size(), 3u);
    // The full path without the blank: the name was trimmed and resolved against the manifest's
    // folder.
    EXPECT_EQ(unit["inputs"][2]["path"], path("p9.bmp"));
    EXPECT_EQ(unit["scatter"]["photos_combined"], 3);
    EXPECT_EQ(record("sn2.bin")["options"]["--dis_pic"], path("p7.bmp"));
    // Its record matches: the unit is not run again.
    const test::Outcome again = test::runInProcess({"batch", "--manifest=" + path("units.csv"), "--jobs=1", "--",
                                                    "-w640", "-h480", "--ncol=11", "--nrow=9", "--srcblk_w=48",
                                                    "--srcblk_h=48", "--act_hstart=80", "--act_vstart=48"});
    EXPECT_NE(again.out.find("SN-1: pass (its record matches: not run again)"), std::string::npos) << again.out;

    // Opening for output empties the old manifest first. The two semicolons in a row leave an
    // empty name between them.
    std::ofstream(dir / "units.csv", std::ios::binary) << "serial,photo,mesh\nSN-1,p7.bmp;;p9.bmp,sn1.bin\n";
    const test::Outcome empty = test::runInProcess({"batch", "--manifest=" + path("units.csv"), "--", "-w640"});
    EXPECT_EQ(empty.code, 3);
    EXPECT_NE(empty.err.find("line 2: the photo column 'p7.bmp;;p9.bmp' holds an empty name"), std::string::npos) << empty.err;
}

} // namespace
} // namespace morvex
