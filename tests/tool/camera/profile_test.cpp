// Camera profiles in OpenCV's YAML layout: profiles OpenCV wrote (fixtures/, made by its Python
// binding), our own written and read back exactly, and a table of what is refused.
#include "camera/profile.h"

#include "base/errors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace morvex {
namespace {

// Checks the reading and writing of camera profiles from both sides. Fixture files and
// hand-written YAML go through readProfile or parseProfile and are compared field by field, while
// profiles built by sample go through profileText and back. The refusals mostly start from that
// same written text with one piece swapped, so a change in the layout of profileText also shifts
// the line numbers they expect. Errors arrive as ToolError, whose message begins with the source
// name handed to the parser, "p" in most cases here.
std::string fixture(const std::string &name) { return std::string(FIXTURES_DIR) + "/" + name; }

// As OpenCV's calibration sample saves it: the camera among other keys, a comment, matrices of
// floats and of two channels after it.
TEST(Profile, ReadsWhatOpenCvsCalibrationSampleWrites)
{
    const CameraProfile p = readProfile(fixture("opencv-sample.yml"));
    EXPECT_EQ(p.imageWidth, 640);
    EXPECT_EQ(p.imageHeight, 480);
    // Compared exactly and not within a tolerance: 17 significant digits identify a double, so a
    // correct reader loses nothing.
    EXPECT_EQ(p.intrinsics.fx, 7.9999986765954350e+02);
    EXPECT_EQ(p.intrinsics.fy, 8.0149985902644505e+02);
    EXPECT_EQ(p.intrinsics.cx, 3.2249979231080061e+02);
    EXPECT_EQ(p.intrinsics.cy, 2.3625001488155328e+02);
    EXPECT_EQ(p.intrinsics.skew, 0.0);
    EXPECT_EQ(p.lens.count, 5);
    EXPECT_EQ(p.lens[0], -2.1000132147602482e-01);
    EXPECT_EQ(p.lens[4], -6.6780754498228117e-04);
    // ASSERT and not EXPECT, because the next line dereferences the optional and must not run when
    // it is empty.
    ASSERT_TRUE(p.reprojectionErrorPx);
    EXPECT_EQ(*p.reprojectionErrorPx, 9.8404315317050778e-06);
}

// The rational model as a column of floats, the camera matrix a flow mapping (OpenCV writes
// `rows:3` without a space there), the keys in another order.
TEST(Profile, ReadsOpenCvsFlowStyleAndOtherOrders)
{
    const CameraProfile p = readProfile(fixture("opencv-flow.yml"));
    EXPECT_EQ(p.imageWidth, 640);
    EXPECT_EQ(p.lens.count, 14);
    // The file gives nine digits, as suits a float, but the value is expected as the double
    // nearest to that decimal; a detour through float would change it.
    EXPECT_EQ(p.lens[5], 1.03280269e-01); // k4
    // Index 12 is the sensor tilt tau_x. Fourteen coefficients are accepted only while both tilts
    // are zero; the tiltedSensor case below shows the refusal.
    EXPECT_EQ(p.lens[12], 0.0);
    EXPECT_EQ(p.intrinsics.fy, 8.0149983587017709e+02);
}

CameraProfile sample(int count)
{
    CameraProfile p;
    p.imageWidth = 4000;
    p.imageHeight = 3000;
    // Values that need all their digits: 1999.5000000000002 is the next double above 1999.5, so
    // dropping one digit on writing would show.
    p.intrinsics = {3000.123456789012, 2999.987654321098, 1999.5000000000002, 1499.25, 0.0};
    p.lens.count = count;
    // Signs alternate and the division by 3 gives fractions without an exact binary form:
    // 0.0333..., -0.0166..., 0.0111... and so on.
    for (int i = 0; i < count; ++i)
        p.lens[i] = (i % 2 ? -1 : 1) * 0.1 / (i + 1) / 3.0;
    // The last two of 14 tilt the sensor, which the reader refuses, so they must be zero for the
    // round trip to work.
    if (count == 14)
        p.lens[12] = p.lens[13] = 0.0;
    p.reprojectionErrorPx = 0.0123456789;
    return p;
}

TEST(Profile, OurOwnReadBackExactly)
{
    // These are the five lengths of coefficient list that the reader accepts.
    for (int count : {4, 5, 8, 12, 14}) {
        CameraProfile written = sample(count);
        // A skew in one case shows that it survives the trip; the others keep it at zero.
        written.intrinsics.skew = count == 12 ? 0.25 : 0.0;
        // The extras are written into the same text, and the reader has to pass over the keys it
        // does not use.
        ProfileExtras extras;
        extras.calibrationTime = "2025-03-01T12:00:00Z";
        extras.photos = 15;
        extras.perPhotoErrorsPx = {0.01, 0.02, 0.03};
        // Four intrinsics and up to 14 coefficients make 18.
        extras.standardErrors.assign(18, 0.5);
        const std::string text = profileText(written, extras);
        EXPECT_EQ(text.rfind("%YAML:1.0\n---\n", 0), 0u);
        const CameraProfile read = parseProfile(text, "profile");
        EXPECT_EQ(read.imageWidth, written.imageWidth);
        EXPECT_EQ(read.imageHeight, written.imageHeight);
        EXPECT_EQ(read.intrinsics.fx, written.intrinsics.fx);
        EXPECT_EQ(read.intrinsics.fy, written.intrinsics.fy);
        EXPECT_EQ(read.intrinsics.cx, written.intrinsics.cx);
        EXPECT_EQ(read.intrinsics.cy, written.intrinsics.cy);
        EXPECT_EQ(read.intrinsics.skew, written.intrinsics.skew);
        EXPECT_EQ(read.lens.count, count);
        // Compares the whole array, so the places beyond count must match as well.
        EXPECT_EQ(read.lens.values, written.lens.values);
        EXPECT_EQ(*read.reprojectionErrorPx, *written.reprojectionErrorPx);
    }
}

TEST(Profile, OursInOpenCvsOwnLayout)
{
    // Without extras the text ends after the reprojection error. The camera matrix is stored row
    // by row, so cx is the third number and fy the fifth, with the lines wrapped as OpenCV wraps
    // them.
    const std::string text = profileText(sample(5));
    EXPECT_EQ(text, "%YAML:1.0\n"
                    "---\n"
                    "image_width: 4000\n"
                    "image_height: 3000\n"
                    "camera_matrix: !!opencv-matrix\n"
                    "   rows: 3\n"
                    "   cols: 3\n"
                    "   dt: d\n"
                    "   data: [ 3.0001234567890119e+03, 0.0000000000000000e+00,\n"
                    "       1.9995000000000002e+03, 0.0000000000000000e+00,\n"
                    "       2.9999876543210980e+03, 1.4992500000000000e+03,\n"
                    "       0.0000000000000000e+00, 0.0000000000000000e+00,\n"
                    "       1.0000000000000000e+00 ]\n"
                    "distortion_coefficients: !!opencv-matrix\n"
                    "   rows: 1\n"
                    "   cols: 5\n"
                    "   dt: d\n"
                    "   data: [ 3.3333333333333333e-02, -1.6666666666666666e-02,\n"
                    "       1.1111111111111112e-02, -8.3333333333333332e-03,\n"
                    "       6.6666666666666671e-03 ]\n"
                    "avg_reprojection_error: 1.2345678900000000e-02\n");
}

// YAML forms OpenCV and others write that the reader takes.
TEST(Profile, ReadsTheFormsOfYamlOpenCvWrites)
{
    // One text holds many forms at once: a quoted key, comments after values, nested data under
    // unknown keys, a matrix without tag or dt, a flow mapping over several lines, and text after
    // the end marker.
    const std::string text = "%YAML 1.2\n"
                             "--- # a comment on the marker\n"
                             "# a comment\n"
                             "\"image_width\": 640   # after a value\n"
                             "image_height: '480'\n" // quoted: refused below as not a number
                             "nested:\n"
                             "   - 1.5\n"
                             "   - \"text with: colon\"\n"
                             "   -\n"
                             "      x: 1\n"
                             "   - [ a, { b: c }, \"d\" ]\n"
                             "sequence_at_key_indent:\n"
                             "- one\n"
                             "- two\n"
                             "camera_matrix: # ROS's files leave the tag out and name no dt\n"
                             "  rows: 3\n"
                             "  cols: 3\n"
                             "  data: [800, 0, 320, 0, 800, 240, 0, 0, 1]\n"
                             "distortion_coefficients: !!opencv-matrix { rows:5, cols:1, dt:d, data:[\n"
                             "    -0.2, 0.05,\n"
                             "    0., 0., 0. ] }\n"
                             "...\n"
                             "ignored after the end\n";
    try {
        parseProfile(text, "p");
        FAIL() << "a quoted height was read";
    } catch (const ToolError &error) {
        EXPECT_STREQ(error.what(), "p: line 5: image_height is not a number");
    }
    std::string unquoted = text;
    // Length 5 covers the digits and both quotes. With this one obstacle gone, the rest of the
    // same text has to be read through to its end.
    unquoted.replace(unquoted.find("'480'"), 5, "480");
    const CameraProfile p = parseProfile(unquoted, "p");
    EXPECT_EQ(p.imageWidth, 640);
    EXPECT_EQ(p.imageHeight, 480);
    EXPECT_EQ(p.intrinsics.fx, 800.0);
    EXPECT_EQ(p.lens.count, 5);
    EXPECT_EQ(p.lens[0], -0.2);
    // The reprojection error is optional; without its key the field stays empty and is not set to
    // zero.
    EXPECT_FALSE(p.reprojectionErrorPx);
}

TEST(Profile, WindowsLineEndsAndAByteOrderMark)
{
    // The three bytes are the UTF-8 byte order mark, which stands before the %YAML line and must
    // not hide it.
    std::string text = "\xEF\xBB\xBF" + profileText(sample(5));
    // After the replacement the line feed sits at at + 1, so the search resumes at at + 2;
    // starting earlier would find the same one again without end.
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
        text.replace(at, 1, "\r\n");
    EXPECT_EQ(parseProfile(text, "p").intrinsics.fx, sample(5).intrinsics.fx);
}

struct Refusal {
    const char *name;
    // A std::string and not a C string, because the binary case holds null bytes: its explicit
    // length of 17 covers 14 characters and three nulls that would otherwise end the text.
    std::string text;
    std::string message; // the whole message after "p: "
};

// Printing the name alone keeps the multi-line YAML out of the test output.
void PrintTo(const Refusal &r, std::ostream *os) { *os << r.name; }

class ProfileRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(ProfileRefusal, IsOneLineNamingWhatIsWrong)
{
    try {
        parseProfile(GetParam().text, "p");
        FAIL() << "read";
    } catch (const ToolError &error) {
        // A bad profile is an input error, unlike the photos that cannot be calibrated, which
        // report Detection.
        EXPECT_EQ(error.code(), ExitCode::Input);
        EXPECT_EQ(std::string(error.what()), "p: " + GetParam().message);
    }
}

// A valid profile with one line replaced.
std::string changed(const std::string &from, const std::string &to)
{
    std::string text = profileText(sample(5));
    // Only the first match is replaced. Both matrices have a dt line, so a case that means one of
    // them must include enough of the following text to single it out.
    const std::size_t at = text.find(from);
    // A pattern that no longer occurs would leave a valid profile behind. The table is built
    // before main, so this exception ends the program at startup and no case is skipped quietly.
    if (at == std::string::npos)
        throw std::logic_error("no " + from);
    return text.replace(at, from.size(), to);
}

// A short profile with flow-style matrices, the camera on line 3 and the lens on line 4.
std::string small(const std::string &camera, const std::string &lens)
{
    return "image_width: 10\nimage_height: 10\ncamera_matrix: !!opencv-matrix " + camera +
           "\ndistortion_coefficients: !!opencv-matrix " + lens + "\n";
}
// Valid parts for small: each case pairs one of them with a faulty partner, so the refusal can
// only come from that partner.
const char *const kCamera = "{ rows:3, cols:3, dt:d, data:[ 9, 0, 5, 0, 9, 5, 0, 0, 1 ] }";
const char *const kFiveZeros = "{ rows:1, cols:5, dt:d, data:[ 0, 0, 0, 0, 0 ] }";

// The brackets are balanced, so the depth is the only thing wrong with the text.
std::string deep(int levels)
{
    return "camera_matrix: " + std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']') + "\n";
}

const Refusal kRefusals[] = {
    {"empty", "", "not a camera profile: expected the keys camera_matrix, distortion_coefficients, image_width and "
                  "image_height of OpenCV's camera calibration"},
    {"aScalar", "hello\n", "not a camera profile: expected the keys camera_matrix, distortion_coefficients, image_width "
                           "and image_height of OpenCV's camera calibration"},
    {"noWidth", changed("image_width: 4000\n", ""), "no image_width: a profile holds the photo size it belongs to"},
    {"noCamera", changed("camera_matrix:", "camera_matrix_:"), "no camera_matrix"},
    {"noDistortion", changed("distortion_coefficients:", "distortion:"), "no distortion_coefficients"},
    {"widthNotWhole", changed("image_width: 4000", "image_width: 4000.5"),
     "line 3: image_width 4000.5 is not a photo size from 1 to 20000 px"},
    {"widthZero", changed("image_width: 4000", "image_width: 0"), "line 3: image_width 0 is not a photo size from 1 to 20000 px"},
    {"widthHuge", changed("image_width: 4000", "image_width: 1e300"),
     "line 3: image_width 1e300 is not a photo size from 1 to 20000 px"},
    {"widthHex", changed("image_width: 4000", "image_width: 0x10"), "line 3: image_width is not a number (0x10)"},
    {"widthText", changed("image_width: 4000", "image_width: wide"), "line 3: image_width is not a number (wide)"},
    {"notANumber", changed("1.4992500000000000e+03", ".Nan"), "line 11: camera_matrix's data is not a number (.Nan)"},
    {"infinite", changed("1.4992500000000000e+03", "1e999"), "line 11: camera_matrix's data is not a finite number (1e999)"},
    {"cameraTwoByThree", changed("   rows: 3\n", "   rows: 2\n"), "line 9: camera_matrix's data holds 9 numbers, expected "
                                                                    "rows x cols = 6"},
    {"cameraNotSquare", small("{ rows:2, cols:3, dt:d, data:[ 1, 0, 1, 0, 1, 1 ] }", kFiveZeros),
     "line 3: camera_matrix is 2 x 3, expected 3 x 3"},
    {"notACameraMatrix", changed("       1.0000000000000000e+00 ]", "       2. ]"),
     "line 5: camera_matrix is not a camera matrix: expected [fx, s, cx; 0, fy, cy; 0, 0, 1]"},
    {"negativeFocal", changed("3.0001234567890119e+03", "-3000"),
     "line 5: camera_matrix's focal lengths are not positive (fx -3000, fy 2999.99)"},
    {"twoChannels", changed("   dt: d\n   data: [ 3.0", "   dt: \"2d\"\n   data: [ 3.0"),
     "line 8: camera_matrix's dt 2d is not d or f: expected one channel of floating-point numbers"},
    {"sixCoefficients", changed("   cols: 5\n", "   cols: 6\n"),
     "line 18: distortion_coefficients's data holds 5 numbers, expected rows x cols = 6"},
    {"threeCoefficients", small(kCamera, "{ rows:1, cols:3, dt:d, data:[ 0, 0, 0 ] }"),
     "line 4: distortion_coefficients is 1 x 3, expected a row or column of 4, 5, 8, 12 or 14 coefficients"},
    {"tiltedSensor", small(kCamera, "{ rows:1, cols:14, dt:d, data:[ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.01, 0 ] }"),
     "line 4: distortion_coefficients tilts the sensor (tau_x 0.01, tau_y 0): that model is not read"},
    {"otherTag", changed("camera_matrix: !!opencv-matrix", "camera_matrix: !!opencv-nd-matrix"),
     "line 5: camera_matrix is tagged !!opencv-nd-matrix, expected !!opencv-matrix"},
    {"negativeError", changed("avg_reprojection_error: 1.2345678900000000e-02", "avg_reprojection_error: -1"),
     "line 21: avg_reprojection_error is negative (-1)"},
    // Not the YAML read here.
    {"anchor", changed("image_width: 4000", "image_width: &w 4000"), "line 3: anchors and aliases are not read"},
    {"blockScalar", changed("image_width: 4000", "image_width: |\n  4000"), "line 3: block scalars (| and >) are not read"},
    {"unendedFlow", "camera_matrix: [ 1, 2,\n", "line 2: a flow sequence does not end"},
    {"unendedQuote", "camera_matrix: \"abc\n", "line 1: a quoted value does not end on its line"},
    {"duplicateKey", changed("image_height: 3000\n", "image_height: 3000\nimage_width: 1\n"), "line 5: the key image_width appears twice"},
    {"badIndent", changed("   cols: 3\n", "     cols: 3\n"), "line 7: unexpected indentation"},
    {"twoLines", "image_width: 40\n  00\n", "line 2: unexpected indentation"},
    {"mappingOnKeyLine", "image_width: a: 1\n", "line 1: a mapping on the line of its key is not read"},
    {"badEscape", "image_width: \"\\q\"\n", "line 1: a bad escape \\q in a quoted value"},
    {"deepNesting", deep(100), "line 1: nested more than 64 levels deep"},
    {"xml", "<?xml version=\"1.0\"?>\n<opencv_storage>\n</opencv_storage>\n",
     "an XML file; the tool reads OpenCV's YAML layout (save the profile with a .yml name)"},
    {"json", "{\n  \"camera_matrix\": {}\n}\n", "a JSON file; the tool reads OpenCV's YAML layout (save the profile with a .yml name)"},
    {"binary", std::string("image_width: 4\0\0\0", 17), "not a text file"},
};

INSTANTIATE_TEST_SUITE_P(Profiles, ProfileRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Profile, TooLargeIsRefusedBeforeReading)
{
    try {
        // One byte over the limit of 16777216, which is 2^24. Blank text would be refused anyway
        // as no profile, so the message is what shows that the size was checked first.
        parseProfile(std::string(kMaxProfileBytes + 1, ' '), "p");
        FAIL() << "read";
    } catch (const ToolError &error) {
        EXPECT_EQ(std::string(error.what()), "p: 16777217 bytes is too large for a camera profile (at most 16777216)");
    }
}

TEST(Profile, FilesThatCannotBeRead)
{
    // create_directories accepts a folder that already exists, so one left by a run that stopped
    // early does no harm.
    const fs::path dir = fs::temp_directory_path() / "morvex-profile-test";
    fs::create_directories(dir);
    const std::string missing = (dir / "missing.yml").u8string(), folder = dir.u8string();
    // A path that does not exist and a path that is a folder get different messages, both with the
    // path in quotes.
    for (const auto &[path, message] : {std::pair{missing, "camera profile '" + missing + "': no such file"},
                                        std::pair{folder, "camera profile '" + folder + "': not a file"}}) {
        try {
            readProfile(path);
            FAIL() << path;
        } catch (const ToolError &error) {
            EXPECT_EQ(error.code(), ExitCode::Input);
            EXPECT_EQ(std::string(error.what()), message);
        }
    }
    fs::remove_all(dir);
}

} // namespace
} // namespace morvex
