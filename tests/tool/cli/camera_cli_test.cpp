// The camera's lens on the command line: camera's options and a calibration from small rendered
// photos with its record and picture, simulate's optics options, generate's --camera and the
// station's profile (found through the environment, each case setting its own), detect's and
// apply's --camera.
#include "camera/calibrate.h"
#include "camera/profile.h"
#include "camera/station.h"
#include "mesh/mesh.h"
#include "scratch.h"
#include "tool_runner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

namespace morvex {
namespace {

using test::Args;
using test::Json;
using test::slurp;

// Sets an environment variable (or unsets it: nullopt) for one scope, and puts it back.
class ScopedVariable {
public:
    // The object keeps the name pointer as it is, so the name must outlive the object.
    ScopedVariable(const char *name, std::optional<std::string> value) : name_(name)
    {
        // The old value is copied into a string before set() runs, because a change to the
        // environment may invalidate the pointer getenv returned. A variable that did not exist
        // leaves old_ empty, and the destructor then unsets it.
        if (const char *old = std::getenv(name))
            old_ = old;
        set(value);
    }
    ~ScopedVariable() { set(old_); }
    // A copy would put the old value back a second time, possibly after another scope had set a
    // new one.
    ScopedVariable(const ScopedVariable &) = delete;
    ScopedVariable &operator=(const ScopedVariable &) = delete;

private:
    // The constructor and the destructor both go through here, so nullopt means "not set" for the
    // new value and the old one alike.
    void set(const std::optional<std::string> &value)
    {
#ifdef _WIN32
        // _putenv_s removes a variable when given an empty value, so on Windows nullopt and an
        // empty string have the same effect.
        _putenv_s(name_, value ? value->c_str() : "");
#else
        if (value)
            setenv(name_, value->c_str(), 1);
        else
            unsetenv(name_);
#endif
    }
    const char *name_;
    std::optional<std::string> old_;
};

// The display the photos show: 640 x 360, 11 x 7 dots 56 x 50 px apart.
const Args kDisplay{"-w640", "-h360", "--ncol=11", "--nrow=7", "--srcblk_w=56", "--srcblk_h=50", "--act_hstart=40",
                    "--act_vstart=30"};
// An 800 x 600 camera with a barrel lens.
const Args kLens{"--photo_w=800", "--photo_h=600", "--focal=640", "--lens_k1=-0.15", "--lens_k2=0.06",
                 "--lens_p1=0.001", "--lens_p2=-0.0007"};

// The tool runs inside the test's own process, so a variable set by ScopedVariable is visible to
// it and a file written by one run can be read back by the next.
class CameraCli : public test::ScratchFolder {
protected:
    CameraCli() : ScratchFolder("camera") {}

    // Takes the arguments by value: the '@' placeholders are filled in on a copy, and shared
    // constants such as kCamera keep theirs for the next case.
    test::Outcome run(Args args) const
    {
        for (std::string &a : args)
            for (std::size_t at = a.find('@'); at != std::string::npos; at = a.find('@', at + 1))
                a.replace(at, 1, dir.u8string());
        return test::runInProcess(args);
    }

    // A photo of the display through the camera, tilted and placed as asked.
    void simulate(const std::string &name, const Args &pose, const Args &extra = {}) const
    {
        // The lists are joined end to end, with no option replacing another, and simulate refuses
        // a repeated one such as --ncol. So pose and extra must not repeat what kDisplay and kLens
        // already give, the photo's size included.
        Args args{"simulate"};
        args.insert(args.end(), kDisplay.begin(), kDisplay.end());
        args.insert(args.end(), kLens.begin(), kLens.end());
        args.insert(args.end(), pose.begin(), pose.end());
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("--out_pic=" + path(name));
        const test::Outcome r = run(args);
        // An ASSERT inside a helper returns from the helper alone: a photo that fails marks the
        // test failed, and the calling test carries on.
        ASSERT_EQ(r.code, 0) << r.err;
    }

    // Five tilted photos reaching the frame's corners; the true profile beside them.
    std::vector<std::string> calibrationPhotos() const
    {
        // Six poses make c1.png to c6.png. The first one also writes truth.yml, and its 30 degree
        // tilt is the one checked in the record later. The last four are small (0.55) and shifted
        // by 190 and 150 px in the four combinations of signs, one towards each corner of the
        // frame, where the lens bends most.
        const std::vector<Args> poses{
            {"--tilt_x=30", "--magnification=0.85", "--camera_truth=" + path("truth.yml")},
            {"--tilt_y=35", "--magnification=0.85"},
            {"--tilt_x=-20", "--tilt_y=20", "--magnification=0.55", "--shift_x=-190", "--shift_y=-150"},
            {"--tilt_x=20", "--tilt_y=-25", "--magnification=0.55", "--shift_x=190", "--shift_y=150", "--rotation=4"},
            {"--tilt_x=-25", "--tilt_y=-20", "--magnification=0.55", "--shift_x=190", "--shift_y=-150"},
            {"--tilt_x=25", "--tilt_y=25", "--magnification=0.55", "--shift_x=-190", "--shift_y=150", "--rotation=-3"}};
        std::vector<std::string> photos;
        // File names and noise seeds both count from 1, so c1.png has seed 1 and c6.png seed 6:
        // the noise differs between photos but is the same in each run of the test.
        for (std::size_t i = 0; i < poses.size(); ++i) {
            photos.push_back(path("c" + std::to_string(i + 1) + ".png"));
            simulate("c" + std::to_string(i + 1) + ".png", poses[i], {"--seed=" + std::to_string(i + 1)});
        }
        return photos;
    }

    // One --pic takes the whole list of photos, so they must directly follow it, before the next
    // option. The pitch is the display's own dot spacing, 56 x 50, which makes a display px the
    // unit of the target.
    Args cameraArgs(const std::vector<std::string> &photos, const std::string &profile) const
    {
        Args args{"camera", "--pic"};
        args.insert(args.end(), photos.begin(), photos.end());
        args.insert(args.end(), {"--ncol=11", "--nrow=7", "--pitch_x=56", "--pitch_y=50", "--out_profile=" + profile});
        return args;
    }

    // No --camera is given here, so a run takes the station's profile unless the caller adds the
    // option. --report=json leaves mesh.bin.json beside the mesh, which the station's test reads
    // back.
    Args generateArgs(const std::string &photo, const std::string &mesh) const
    {
        Args args{"generate"};
        args.insert(args.end(), kDisplay.begin(), kDisplay.end());
        args.insert(args.end(), {"--dis_pic=" + photo, "--out_bin=" + mesh, "--report=json"});
        return args;
    }

};

// ---------------------------------------------------------------------------------------------
// Options refused with one line.

struct Refusal {
    const char *name;
    Args args;
    // In the table below, 2 stands for options that are wrong in themselves, 3 for an input file
    // that cannot be used and 5 for an output that cannot be written.
    int code;
    std::string message; // the whole message, or a part of it for a refusal from a file
};

// GoogleTest finds this through the type's namespace and prints the row's name; without it a
// failure would show the struct as raw bytes.
void PrintTo(const Refusal &r, std::ostream *os) { *os << r.name; }

class CameraRefusal : public CameraCli, public ::testing::WithParamInterface<Refusal> {};

// The row's message gets the same '@' replacement as its arguments, since the tool prints the full
// paths. Counting line breaks proves that the error is a single line, and the search allows a row
// to state just part of the message.
TEST_P(CameraRefusal, IsOneLine)
{
    const test::Outcome r = run(GetParam().args);
    EXPECT_EQ(r.code, GetParam().code) << r.err;
    std::string message = GetParam().message;
    for (std::size_t at = message.find('@'); at != std::string::npos; at = message.find('@', at + 1))
        message.replace(at, 1, dir.u8string());
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    // rfind from position 0 can match at the start alone, so this is a "begins with" test.
    EXPECT_EQ(r.err.rfind("MorvexCLi: error: ", 0), 0u) << r.err;
}

// The photos need not exist: the options are checked before the files are opened, as the row
// cameraReachesThePhotos shows by getting as far as a.png. --out_profile is left out so that a row
// can name its own.
const Args kCameraBase{"camera", "--pic", "@/a.png", "@/b.png", "@/c.png", "--ncol=11", "--nrow=7", "--pitch_x=56",
                       "--pitch_y=50"};
// Built from kCameraBase when the program starts. Constants in one source file are initialized
// from top to bottom, so kCameraBase must stay above this one, and both above kRefusals.
const Args kCamera = [] {
    Args args = kCameraBase;
    args.push_back("--out_profile=@/cam.yml");
    return args;
}();

// Appends without replacing. The row cameraZeroPitch therefore passes --pitch_x twice, first 56
// and then 0, and expects the message about the 0.
Args with(Args base, const Args &more)
{
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

// The photo goes to a directory that does not exist, so a row whose check did not fire would end
// with an error about the output and write no photo.
Args simulateWith(const Args &more)
{
    Args args{"simulate"};
    args.insert(args.end(), kDisplay.begin(), kDisplay.end());
    args.insert(args.end(), {"--photo_w=800", "--photo_h=600", "--out_pic=@/no-dir/p.png"});
    return with(args, more);
}

// Where a limit depends on another option, the row uses the first value beyond it: with
// --photo_w=800 the principal point may lie from 0 to 799, so 800 is refused.
const Refusal kRefusals[] = {
    {"cameraMissingAll", {"camera"}, 2,
     "missing --pic <photo of the flat target>, --ncol <dots per row>, --nrow <rows of dots>, --pitch_x <horizontal dot "
     "spacing on the target>, --pitch_y <vertical dot spacing on the target>, --out_profile <camera profile to write>"},
    {"cameraTwoPhotos", {"camera", "--pic", "@/a.png", "--pic", "@/b.png", "--ncol=11", "--nrow=7", "--pitch_x=56",
                         "--pitch_y=50", "--out_profile=@/cam.yml"},
     2, "--pic: 2 photos given, at least 3 are needed (typically 10 to 20, at different tilts)"},
    {"cameraPhotoTwice", with(kCamera, {"--pic=@/a.png"}), 2, "--pic names '@/a.png' twice: each photo once"},
    {"cameraZeroPitch", with(kCamera, {"--pitch_x=0"}), 2,
     "--pitch_x=0: out of range, expected horizontal dot spacing on the target from 0.000001 to 1000000"},
    {"cameraTerms", with(kCamera, {"--terms=6"}), 2, "--terms=6: not a choice, expected lens coefficients to fit: 4, 5 or 8"},
    {"cameraProfileOverAPhoto", with(kCameraBase, {"--out_profile=@/b.png"}), 2,
     "--out_profile names the same file as --pic ('@/b.png')"},
    {"cameraReachesThePhotos", kCamera, 3, "--pic: cannot read image '@/a.png': no such file"},
    {"cameraOutputPlace", with(kCameraBase, {"--out_profile=@/no-dir/cam.yml"}), 5, "does not exist"},
    {"simulateTwoLenses", simulateWith({"--lens=0.05", "--lens_k1=-0.1"}), 2,
     "--lens is the face-on camera's simple lens: give the lens as --lens_k1, --lens_k2, --lens_k3, --lens_p1 or "
     "--lens_p2 instead, with --camera_truth"},
    {"simulateKeystoneAndTilt", simulateWith({"--keystone_x=0.05", "--tilt_x=10"}), 2,
     "give either the keystone (--keystone_x, --keystone_y) or the tilt (--tilt_x, --tilt_y), not both"},
    {"simulateMeshAndTerms", simulateWith({"--display_mesh=@/m.bin", "--display_k1=0.01"}), 2,
     "give either --display_mesh or the display's terms"},
    {"simulatePrincipalOutside", simulateWith({"--principal_x=800"}), 2,
     "--principal_x=800: out of range, expected x of the camera's principal point in photo px from 0 to 799"},
    {"simulateLensFolds", simulateWith({"--lens_k1=-1", "--focal=400"}), 2, "the lens folds over inside the photo"},
    {"simulateDisplayFolds", simulateWith({"--display_k1=-0.3", "--display_k2=-0.3"}), 2,
     "the display's distortion folds over at display point"},
    {"simulateDisplayMeshMissing", simulateWith({"--display_mesh=@/m.bin"}), 3, "--display_mesh: '@/m.bin': no such file"},
};

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Options, CameraRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// A calibration from rendered photos, its files, and the profile in use.

TEST_F(CameraCli, CalibratesFromRenderedPhotosAndWritesTheProfileRecordAndPicture)
{
    const std::vector<std::string> photos = calibrationPhotos();
    // A photo without the grid is left out with a warning.
    const test::Outcome blank = run({"pattern", "-w800", "-h600", "--ncol=3", "--nrow=3", "--srcblk_w=100", "--srcblk_h=100",
                                     "--act_hstart=300", "--act_vstart=200", "--out_pic=" + path("blank.bmp")});
    ASSERT_EQ(blank.code, 0) << blank.err;
    std::vector<std::string> given = photos;
    // Seven photos are given and six can be used. The blank one goes in at index 2, which is where
    // the record must show it as unused. It is 800 x 600 like the others, because a photo of
    // another size would stop the run, whereas a missing 11 x 7 grid just sets the photo aside.
    given.insert(given.begin() + 2, path("blank.bmp"));
    const test::Outcome r = run(cameraArgs(given, path("cam.yml")));
    ASSERT_EQ(r.code, 0) << r.err << r.out;
    // The warning is looked for on standard output, as the run still succeeds with the photos that
    // remain.
    EXPECT_NE(r.out.find("warning: photo '" + path("blank.bmp") + "': "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("; left out\n"), std::string::npos) << r.out;
    for (const char *name : {"cam.yml", "cam.yml.json", "cam.yml.svg"})
        EXPECT_NE(r.out.find("wrote '" + path(name) + "'"), std::string::npos) << name << " in\n" << r.out;

    // Close to the truth across the photo.
    const CameraProfile truth = readProfile(path("truth.yml")), found = readProfile(path("cam.yml"));
    EXPECT_EQ(found.imageWidth, 800);
    EXPECT_EQ(found.imageHeight, 600);
    EXPECT_NEAR(found.intrinsics.fx, truth.intrinsics.fx, 1.5);
    // The two lenses are compared by what they do to points, since different coefficients can
    // nearly cancel out and give almost the same lens. The grid has a step of 25 px: 32 columns by
    // 24 rows, 768 points.
    double worst = 0.0;
    for (int y = 0; y < 600; y += 25)
        for (int x = 0; x < 800; x += 25) {
            const auto a = truth.model().idealPoint({double(x), double(y)}), b = found.model().idealPoint({double(x), double(y)});
            // idealPoint may have no result for a point, so both must be checked before they are
            // dereferenced.
            ASSERT_TRUE(a && b);
            worst = std::max(worst, length(*a - *b));
        }
    EXPECT_LT(worst, 0.3);

    const Json record = Json::parse(slurp(dir / "cam.yml.json"));
    EXPECT_EQ(record["format"], "MorvexCLi camera record");
    EXPECT_EQ(record["result"]["ok"], true);
    // The options and the photo list count all seven photos as given, while the camera's own count
    // below is the six that were used.
    EXPECT_EQ(record["options"]["--pic"].size(), given.size());
    EXPECT_EQ(record["photos"].size(), given.size());
    EXPECT_EQ(record["photos"][2]["used"], false);
    EXPECT_EQ(record["photos"][0]["used"], true);
    // A SHA-256 digest is 32 bytes, written as 64 hex digits.
    EXPECT_EQ(record["photos"][0]["sha256"].get<std::string>().size(), 64u);
    // Photo 0 was rendered with --tilt_x=30, so the calibration has to recover that angle from the
    // image.
    EXPECT_NEAR(record["photos"][0]["tilt_deg"].get<double>(), 30.0, 1.0);
    EXPECT_EQ(record["camera"]["photos"], photos.size());
    EXPECT_LT(record["camera"]["rms_px"].get<double>(), 0.1);
    EXPECT_TRUE(record["camera"]["standard_errors"]["fx"].is_number());
    EXPECT_EQ(record["profile"]["sha256"].get<std::string>().size(), 64u);
    EXPECT_EQ(record["warnings"][0]["code"], "photo_left_out");
    const std::string svg = slurp(dir / "cam.yml.svg");
    EXPECT_NE(svg.find("Camera cam.yml"), std::string::npos);
    EXPECT_NE(svg.find("photo 800 x 600 px"), std::string::npos);

    // The profile takes the lens out of generate's dots: the display's own distortion comes out.
    simulate("face.png", {"--magnification=1.05"}, {"--display_k1=0.02", "--display_keystone_x=0.02",
                                                     "--display_truth=" + path("display.bin")});
    // At the nodes inside the dots, display px: the camera's lens in full without the profile.
    const MeshFile truthMesh = readMeshFile(path("display.bin"));
    std::vector<double> meshErrors;
    // The order fixes the meaning of meshErrors[0] to [2] below. The first run says "none"
    // outright, because leaving the option out would let in a profile set up on the machine that
    // runs the test.
    for (const std::string &camera : {std::string("none"), path("cam.yml"), path("truth.yml")}) {
        const test::Outcome g = run(with(generateArgs(path("face.png"), path("mesh.bin")), {"--camera=" + camera}));
        ASSERT_EQ(g.code, 0) << g.err;
        // The three runs write the same mesh.bin, so it has to be read before the next one
        // replaces it.
        const MeshFile mesh = readMeshFile(path("mesh.bin"));
        double largest = 0.0;
        for (std::uint32_t m = 0; m < mesh.rows; ++m)
            for (std::uint32_t n = 0; n < mesh.cols; ++n) {
                // Nodes start at the display's corner, not at the first dot: node (m, n) lies at
                // (56n, 50m).
                const double x = 56.0 * n, y = 50.0 * m;
                // The dots span x from 40 to 40 + 10 * 56 = 600 and y from 30 to 30 + 6 * 50 =
                // 330. That keeps columns 1 to 10 and rows 1 to 6, 60 nodes. Nodes further out are
                // extrapolated and would blur the comparison. Both meshes are indexed with
                // mesh.cols, so they must have the same layout.
                if (x >= 40 && x <= 600 && y >= 30 && y <= 330)
                    largest = std::max(largest, length(mesh.nodes[m * mesh.cols + n] - truthMesh.nodes[m * mesh.cols + n]));
            }
        meshErrors.push_back(largest);
    }
    // This lower bound gives the next two their meaning: it shows that the lens does disturb the
    // mesh when nothing takes it out.
    EXPECT_GT(meshErrors[0], 1.5);  // without a profile: 2.4 px
    EXPECT_LT(meshErrors[1], 0.05); // camera's profile: 0.018 px
    EXPECT_LT(meshErrors[2], 0.02); // the true one: 0.009 px
}

// Three photos are the fewest that camera accepts, so the size is the one thing left to refuse.
// The odd one comes last and is measured against the first.
TEST_F(CameraCli, PhotosOfAnotherSizeAreRefused)
{
    simulate("a.png", {"--tilt_x=20", "--magnification=0.8"});
    simulate("b.png", {"--tilt_y=20", "--magnification=0.8"});
    // Written out in full because the helper always adds kLens, which fixes the width at 800.
    const test::Outcome small = run({"simulate", "-w640", "-h360", "--ncol=11", "--nrow=7", "--srcblk_w=56",
                                     "--srcblk_h=50", "--act_hstart=40", "--act_vstart=30", "--photo_w=700",
                                     "--photo_h=600", "--out_pic=" + path("c.png")});
    ASSERT_EQ(small.code, 0) << small.err;
    const test::Outcome r = run(cameraArgs({path("a.png"), path("b.png"), path("c.png")}, path("cam.yml")));
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("is 700 x 600 px, the first photo 800 x 600: one camera's photos are all of one size"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(path("cam.yml")));
}

// ---------------------------------------------------------------------------------------------
// generate's profile: --camera, the station's, and the refusals.

CameraProfile profileFor(int width, int height)
{
    CameraProfile p;
    p.imageWidth = width;
    p.imageHeight = height;
    // 399.5 and 299.5 are the middle of an 800 x 600 photo, (800 - 1) / 2 and (600 - 1) / 2, and
    // do not follow width and height. The 4000 x 3000 profile is refused for its size, so its
    // centre does not matter.
    p.intrinsics = {640, 640, 399.5, 299.5, 0};
    p.lens.count = 5;
    // These two repeat kLens's --lens_k1 and --lens_k2. Its --lens_p1 and --lens_p2 are not
    // carried over, so this profile is close to the rendered lens but not equal to it.
    p.lens[0] = -0.15;
    p.lens[1] = 0.06;
    return p;
}

void writeProfile(const std::string &path, const CameraProfile &profile)
{
    // Binary mode keeps the line ends as profileText made them. The stream is a temporary, closed
    // at the end of the statement, so the file is complete before the tool opens it.
    std::ofstream(fs::u8path(path), std::ios::binary) << profileText(profile);
}

TEST_F(CameraCli, GenerateRefusesAProfileItCannotUse)
{
    simulate("photo.png", {"--magnification=1.05"});
    writeProfile(path("other.yml"), profileFor(4000, 3000));
    CameraProfile folding = profileFor(800, 600);
    // The size matches photo.png, which leaves the folding lens as the one reason to refuse this
    // profile.
    folding.lens[0] = -0.6;
    folding.lens[1] = 0.0;
    writeProfile(path("folds.yml"), folding);
    std::ofstream(fs::u8path(path("broken.yml"))) << "%YAML:1.0\n---\ncamera_matrix: [ 1, 2\n";
    const std::vector<std::pair<std::string, std::string>> cases{
        {path("missing.yml"), "--camera: camera profile '" + path("missing.yml") + "': no such file"},
        {path("broken.yml"), "--camera: camera profile '" + path("broken.yml") + "': line 4: a flow sequence does not end"},
        {path("other.yml"), "camera profile '" + path("other.yml") + "' (--camera) is for 4000 x 3000 px photos, the photo '" +
                                path("photo.png") + "' is 800 x 600 px"},
        {path("folds.yml"), "--camera: camera profile '" + path("folds.yml") + "': its lens folds over inside its own 800 x "
                                                                                 "600 px photos, at photo point ("}};
    for (const auto &[profile, message] : cases) {
        const test::Outcome r = run(with(generateArgs(path("photo.png"), path("mesh.bin")), {"--camera=" + profile}));
        EXPECT_EQ(r.code, 3) << r.err;
        // Compared from the start of the line but not to its end, since the message about the
        // folding lens goes on with coordinates.
        EXPECT_EQ(r.err.rfind("MorvexCLi: error: " + message, 0), 0u) << r.err;
        // No run before this point writes mesh.bin, so its absence shows that the refused run left
        // nothing behind.
        EXPECT_FALSE(fs::exists(path("mesh.bin")));
    }
    // --json prints the record of the refused run.
    const test::Outcome r =
        run(with(generateArgs(path("photo.png"), path("mesh.bin")), {"--camera=" + path("missing.yml"), "--json"}));
    EXPECT_EQ(r.code, 3);
    const Json record = Json::parse(r.out);
    EXPECT_EQ(record["result"]["exit_code"], 3);
    EXPECT_EQ(record["options"]["--camera"], path("missing.yml"));
    // The option is recorded as it was typed, but no profile was loaded, so the camera entry stays
    // null.
    EXPECT_TRUE(record["camera"].is_null());
}

// The station's profile: MORVEX_CAMERA_PROFILE, else camera.yml in the configuration folder;
// "none" in either place for none, --camera over both.
TEST_F(CameraCli, GenerateFindsTheStationsProfile)
{
    simulate("photo.png", {"--magnification=1.05"});
    const fs::path folder = dir / "config" / "MorvexCLi";
    fs::create_directories(folder);
    // This file stays in place through all the cases below, so those that expect another source,
    // or none, also show that it is passed over. The two profiles have the same content, and only
    // the reported source tells them apart.
    writeProfile((folder / "camera.yml").u8string(), profileFor(800, 600));
    writeProfile(path("named.yml"), profileFor(800, 600));
#ifdef _WIN32
    const char *home = "APPDATA";
#else
    const char *home = "XDG_CONFIG_HOME";
#endif
    // Points the configuration folder into the scratch directory, so that a profile on the machine
    // running the test cannot take part. It lasts to the end of the test.
    const ScopedVariable configuration(home, (dir / "config").u8string());
    struct Case {
        std::optional<std::string> variable;
        Args extra;
        std::string from; // "" for no profile
    };
    const Case cases[] = {
        {std::nullopt, {}, "the configuration folder"},
        {std::string("none"), {}, ""},
        {path("named.yml"), {}, kStationProfileVariable},
        {path("named.yml"), {"--camera=none"}, ""},
        {std::nullopt, {"--camera=" + path("named.yml")}, "--camera"},
    };
    for (const Case &c : cases) {
        // Lives for one round of the loop, so the variable is put back before the next case sets
        // its own.
        const ScopedVariable variable(kStationProfileVariable, c.variable);
        const test::Outcome r = run(with(generateArgs(path("photo.png"), path("mesh.bin")), c.extra));
        ASSERT_EQ(r.code, 0) << r.err;
        const Json record = Json::parse(slurp(dir / "mesh.bin.json"));
        if (c.from.empty()) {
            EXPECT_TRUE(record["camera"].is_null());
            EXPECT_EQ(r.out.find("camera:"), std::string::npos) << r.out;
            continue;
        }
        EXPECT_EQ(record["camera"]["from"], c.from);
        EXPECT_EQ(record["camera"]["sha256"].get<std::string>().size(), 64u);
        // Naming a profile in the record would not prove that it was used; a dot moved by more
        // than 1 px does.
        EXPECT_GT(record["camera"]["dots_moved_max_px"].get<double>(), 1.0);
        const std::size_t line = r.out.find("camera: took the lens out of the dots through '");
        ASSERT_NE(line, std::string::npos) << r.out;
        // The search starts at the position of the camera line, so an earlier mention of the
        // source cannot satisfy it.
        EXPECT_NE(r.out.find(c.from == "--camera" ? "(--camera)" : "(the station's profile, from " + c.from + ")", line),
                  std::string::npos)
            << r.out;
    }
    // A variable naming a file that is not there stops the run: the station was told to use it.
    const ScopedVariable variable(kStationProfileVariable, path("gone.yml"));
    const test::Outcome r = run(generateArgs(path("photo.png"), path("mesh.bin")));
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err, "MorvexCLi: error: the station's camera profile, from MORVEX_CAMERA_PROFILE: camera profile '" +
                         path("gone.yml") + "': no such file\n");
}

// detect gives ideal positions with --camera only; apply takes the lens out of a photo.
TEST_F(CameraCli, DetectAndApplyTakeTheProfileWhenNamed)
{
    simulate("photo.png", {"--magnification=1.05"}, {"--camera_truth=" + path("truth.yml")});
    // Set for the whole test. If detect took the station's profile, raw and ideal would be equal,
    // and the later detect on straight.png would have the lens taken out a second time.
    const ScopedVariable station(kStationProfileVariable, path("truth.yml"));
    const test::Outcome raw = run({"detect", "--pic=" + path("photo.png"), "--ncol=11", "--nrow=7"});
    const test::Outcome ideal =
        run({"detect", "--pic=" + path("photo.png"), "--ncol=11", "--nrow=7", "--camera=" + path("truth.yml")});
    ASSERT_EQ(raw.code, 0) << raw.err;
    ASSERT_EQ(ideal.code, 0) << ideal.err;
    EXPECT_NE(raw.out, ideal.out); // the station's profile is not detect's

    const test::Outcome r =
        run({"apply", "--camera=" + path("truth.yml"), "--in_pic=" + path("photo.png"), "--out_pic=" + path("straight.png")});
    ASSERT_EQ(r.code, 0) << r.err;
    // The undistorted photo's dots lie on straight rows: detect them and fit lines.
    const test::Outcome dots = run({"detect", "--pic=" + path("straight.png"), "--ncol=11", "--nrow=7"});
    ASSERT_EQ(dots.code, 0) << dots.err;
    std::istringstream lines(dots.out);
    std::string line;
    // Skips the header line, "row,col,x,y".
    std::getline(lines, line);
    std::vector<Point> top;
    // The CSV lists the dots row by row, so the top row is the run of lines that begin with "0,",
    // and the loop ends at the first dot of the next row.
    while (std::getline(lines, line) && line.rfind("0,", 0) == 0) {
        double x = 0, y = 0;
        // %*d reads the column and drops it, leaving x and y as the two stored values.
        std::sscanf(line.c_str(), "0,%*d,%lf,%lf", &x, &y);
        top.push_back({x, y});
    }
    ASSERT_EQ(top.size(), 11u);
    double worst = 0.0;
    for (const Point &p : top) {
        const Point a = top.front(), b = top.back();
        // The distance of p from the line through the row's first and last dot: the cross product
        // of b - a and p - a, divided by the length of b - a. With a = (0, 0), b = (100, 0) and p
        // = (50, 3) it is |100 * 3 - 0 * 50| / 100 = 3 px. The two end dots themselves give 0.
        worst = std::max(worst, std::abs((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x)) / length(b - a));
    }
    EXPECT_LT(worst, 0.2); // the photo's own top row bows by pixels
}

} // namespace
} // namespace morvex
