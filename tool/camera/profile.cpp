/*
 * Turns OpenCV-style YAML into a checked CameraProfile and writes one back out. Reading runs from
 * path to bytes to YAML tree to typed fields: readProfile loads the file and hands its text to
 * parseProfile, which turns away unsuitable input, parses the tree and lets ProfileReader check
 * and copy the values. The failures raised here are ToolErrors with the Input code that start with
 * the profile's name. profileText goes the other way and shares the key constants with the reader,
 * so a renamed key changes on both sides at once.
 */
#include "camera/profile.h"

#include "base/errors.h"
#include "base/text.h"
#include "camera/yaml.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace morvex {
namespace {

// The keys OpenCV's calibration writes and reads.
const char *const kWidth = "image_width";
const char *const kHeight = "image_height";
const char *const kCameraMatrix = "camera_matrix";
const char *const kDistortion = "distortion_coefficients";
const char *const kError = "avg_reprojection_error";

// Walks a parsed YAML tree and fills a CameraProfile. It keeps references to the root node and the
// name, so both must outlive the reader; parseProfile sees to that by building the reader and
// calling read() in one statement.
class ProfileReader {
public:
    ProfileReader(const YamlNode &root, const std::string &name) : root_(root), name_(name) {}

    CameraProfile read() const
    {
        // Checked first because the key lookups that follow need a mapping. The message lists the
        // four required keys and has no line, since the document as a whole is at fault.
        if (root_.kind != YamlNode::Kind::Mapping)
            fail("not a camera profile: expected the keys " + std::string(kCameraMatrix) + ", " + kDistortion + ", " +
                 kWidth + " and " + kHeight + " of OpenCV's camera calibration");
        CameraProfile profile;
        profile.imageWidth = imageSide(kWidth);
        profile.imageHeight = imageSide(kHeight);
        readCameraMatrix(profile);
        readDistortion(profile);
        // The error is optional: without the key, reprojectionErrorPx stays empty, which differs
        // from a stored 0. When present it must be a finite number and not negative.
        if (const YamlNode *error = root_.find(kError)) {
            const double value = number(*error, kError);
            if (value < 0)
                fail(at(*error) + kError + " is negative (" + error->text + ")");
            profile.reprojectionErrorPx = value;
        }
        return profile;
    }

private:
    // Being noreturn, it lets callers go on without an else: required() dereferences its pointer
    // right after the null check that calls this.
    [[noreturn]] void fail(const std::string &what) const { throw ToolError(ExitCode::Input, name_ + ": " + what); }

    static std::string at(const YamlNode &node) { return "line " + std::to_string(node.line) + ": "; }

    const YamlNode &required(const YamlNode &parent, const char *key, const std::string &what) const
    {
        const YamlNode *node = parent.find(key);
        if (!node)
            fail(what);
        return *node;
    }

    // A number as OpenCV writes one: decimal, "3000.", "1.2e-01"; never hex, and .Inf or .Nan
    // are not finite.
    double number(const YamlNode &node, const std::string &what) const
    {
        // A quoted scalar is a string even when it holds digits, so "4000" in quotes is refused.
        if (node.kind != YamlNode::Kind::Scalar || node.quoted)
            fail(at(node) + what + " is not a number");
        const std::string &t = node.text;
        // strtod alone would also take hex, "inf", "nan" and leading spaces. The character filter
        // shuts those out first, and asking for at least one digit refuses text such as "-" or
        // ".e".
        const bool decimal = !t.empty() && t.find_first_not_of("0123456789+-.eE") == std::string::npos &&
                             t.find_first_of("0123456789") != std::string::npos;
        char *end = nullptr;
        const double value = decimal ? std::strtod(t.c_str(), &end) : 0.0;
        // strtod stops at the first character it cannot use, so the end pointer must reach the end
        // of the text: "1-2" passes the filter but stops after "1" and fails here.
        if (!decimal || end != t.c_str() + t.size())
            fail(at(node) + what + " is not a number (" + shortText(t) + ")");
        // Catches overflow: "1e999" is well-formed decimal, yet strtod returns infinity for it.
        if (!std::isfinite(value))
            fail(at(node) + what + " is not a finite number (" + shortText(t) + ")");
        return value;
    }

    static std::string shortText(const std::string &text)
    {
        // Keeps the message short when a scalar is long: 30 characters become the first 24 and
        // "...".
        return text.size() > 24 ? text.substr(0, 24) + "..." : text;
    }

    int imageSide(const char *key) const
    {
        const YamlNode &node = required(root_, key, std::string("no ") + key + ": a profile holds the photo size it "
                                                                                  "belongs to");
        const double value = number(node, key);
        // The value is read as a double, so "4000." passes and 4000.5 does not. The range check
        // comes before the cast, which would be undefined for a double that does not fit an int.
        if (value != std::floor(value) || value < 1 || value > kMaxProfileSide)
            fail(at(node) + key + " " + node.text + " is not a photo size from 1 to " + std::to_string(kMaxProfileSide) +
                 " px");
        return static_cast<int>(value);
    }

    // The values of a matrix node: !!opencv-matrix (or untagged) with rows, cols, dt and data.
    std::vector<double> matrix(const YamlNode &node, const char *key, int &rows, int &cols) const
    {
        if (node.kind != YamlNode::Kind::Mapping)
            fail(at(node) + key + " is not a matrix (rows, cols, dt, data)");
        // The tag is held without its leading "!", which the message puts back: "!opencv-matrix"
        // here is !!opencv-matrix in the file, and the second spelling is the one with a single
        // "!".
        if (!node.tag.empty() && node.tag != "!opencv-matrix" && node.tag != "opencv-matrix")
            fail(at(node) + key + " is tagged !" + node.tag + ", expected !!opencv-matrix");
        const std::string what = std::string(key) + "'s ";
        // Reads rows or cols as a whole number from 1 to 1000. The cap keeps rows x cols at
        // 1,000,000 at most, so the int product in readDistortion cannot overflow.
        auto whole = [&](const char *part) {
            const YamlNode &n = required(node, part, std::string(key) + " has no " + part);
            const double value = number(n, what + part);
            if (value != std::floor(value) || value < 1 || value > 1000)
                fail(at(n) + what + part + " " + n.text + " is not a size from 1 to 1000");
            return static_cast<int>(value);
        };
        rows = whole("rows");
        cols = whole("cols");
        // dt may be left out. A type with a channel count, such as "2d", is refused because its
        // data would hold more than one number per element.
        if (const YamlNode *dt = node.find("dt")) {
            if (dt->kind != YamlNode::Kind::Scalar || (dt->text != "d" && dt->text != "f"))
                fail(at(*dt) + what + "dt " + (dt->kind == YamlNode::Kind::Scalar ? dt->text : std::string("?")) +
                     " is not d or f: expected one channel of floating-point numbers");
        }
        const YamlNode &data = required(node, "data", std::string(key) + " has no data");
        if (data.kind != YamlNode::Kind::Sequence)
            fail(at(data) + what + "data is not a sequence of numbers");
        const std::size_t expected = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
        // Callers index the result by position after checking only rows and cols, so the length
        // must match exactly.
        if (data.items.size() != expected)
            fail(at(data) + what + "data holds " + std::to_string(data.items.size()) + " numbers, expected rows x cols = " +
                 std::to_string(expected));
        std::vector<double> values;
        for (const YamlNode &item : data.items)
            values.push_back(number(item, what + "data"));
        return values;
    }

    void readCameraMatrix(CameraProfile &profile) const
    {
        const YamlNode &node = required(root_, kCameraMatrix, std::string("no ") + kCameraMatrix);
        int rows = 0, cols = 0;
        const std::vector<double> k = matrix(node, kCameraMatrix, rows, cols);
        if (rows != 3 || cols != 3)
            fail(at(node) + kCameraMatrix + " is " + std::to_string(rows) + " x " + std::to_string(cols) +
                 ", expected 3 x 3");
        // Data is row by row: k[0] fx, k[1] skew, k[2] cx, k[4] fy, k[5] cy. The other five
        // entries are fixed and compared exactly, so a matrix scaled by 2 is refused.
        if (k[3] != 0 || k[6] != 0 || k[7] != 0 || k[8] != 1)
            fail(at(node) + kCameraMatrix + " is not a camera matrix: expected [fx, s, cx; 0, fy, cy; 0, 0, 1]");
        if (!(k[0] > 0) || !(k[4] > 0))
            fail(at(node) + kCameraMatrix + "'s focal lengths are not positive (fx " + general(k[0]) + ", fy " +
                 general(k[4]) + ")");
        // The order follows the fields of Intrinsics (fx, fy, cx, cy, skew), not the matrix, which
        // is why the skew k[1] comes last.
        profile.intrinsics = {k[0], k[4], k[2], k[5], k[1]};
    }

    void readDistortion(CameraProfile &profile) const
    {
        const YamlNode &node = required(root_, kDistortion, std::string("no ") + kDistortion);
        int rows = 0, cols = 0;
        const std::vector<double> d = matrix(node, kDistortion, rows, cols);
        const int count = rows * cols;
        // Shape and count are both needed: 2 x 2 holds four numbers, an allowed count, but is
        // neither a row nor a column.
        if ((rows != 1 && cols != 1) || !isCoefficientCount(count))
            fail(at(node) + kDistortion + " is " + std::to_string(rows) + " x " + std::to_string(cols) +
                 ", expected a row or column of 4, 5, 8, 12 or 14 coefficients");
        // The count is at most 14 here, the size of the lens array, so the loop stays in bounds.
        // Coefficients past it keep their initial 0.
        profile.lens.count = count;
        for (int i = 0; i < count; ++i)
            profile.lens[i] = d[static_cast<std::size_t>(i)];
        // d[12] and d[13] exist only with 14 coefficients, hence the count test first.
        // CameraModel's distortion uses just the first twelve, so a non-zero tilt would otherwise
        // be dropped silently.
        if (count == 14 && (d[12] != 0 || d[13] != 0))
            fail(at(node) + kDistortion + " tilts the sensor (tau_x " + general(d[12]) + ", tau_y " + general(d[13]) +
                 "): that model is not read");
    }

    const YamlNode &root_;
    const std::string &name_;
};

// 17 significant digits in OpenCV's exponent form: "3.0005000000000000e+03" reads back exactly.
std::string number(double value)
{
    // A finite double needs at most 24 characters in this format, sign and three-digit exponent
    // included, plus the terminator.
    char text[40];
    std::snprintf(text, sizeof text, "%.16e", value);
    return text;
}

std::string matrixText(const char *key, int rows, int cols, const std::vector<double> &values)
{
    std::string text = std::string(key) + ": !!opencv-matrix\n   rows: " + std::to_string(rows) +
                       "\n   cols: " + std::to_string(cols) + "\n   dt: d\n   data: [ ";
    // Breaks follow odd indices, so the nine values of a camera matrix take five lines: four pairs
    // and one alone. The last value gets no comma.
    for (std::size_t i = 0; i < values.size(); ++i) {
        text += number(values[i]);
        if (i + 1 < values.size())
            text += (i % 2 == 1) ? ",\n       " : ", "; // two a line, as OpenCV wraps them
    }
    return text + " ]\n";
}

} // namespace

CameraProfile parseProfile(const std::string &text, const std::string &name)
{
    // Repeats readProfile's limit because text can also come here directly, or from a file whose
    // size could not be read.
    if (text.size() > kMaxProfileBytes)
        throw ToolError(ExitCode::Input, name + ": " + std::to_string(text.size()) + " bytes is too large for a camera "
                                                                                     "profile (at most " +
                                             std::to_string(kMaxProfileBytes) + ")");
    if (text.find('\0') != std::string::npos)
        throw ToolError(ExitCode::Input, name + ": not a text file");
    // Skips blanks and the bytes of a UTF-8 byte order mark, so the XML and JSON tests see the
    // first real character. Both formats are caught before parsing to give advice in place of a
    // YAML error.
    const std::size_t first = text.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
    if (first != std::string::npos && text.compare(first, 5, "<?xml") == 0)
        throw ToolError(ExitCode::Input, name + ": an XML file; the tool reads OpenCV's YAML layout (save the profile "
                                                "with a .yml name)");
    if (first != std::string::npos && text[first] == '{')
        throw ToolError(ExitCode::Input, name + ": a JSON file; the tool reads OpenCV's YAML layout (save the profile "
                                                "with a .yml name)");
    const YamlNode root = parseYaml(text, name);
    return ProfileReader(root, name).read();
}

CameraProfile readProfile(const std::string &path)
{
    const std::string name = "camera profile " + quoted(path);
    const fs::path file = fs::u8path(path);
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    if (!fs::exists(status))
        throw ToolError(ExitCode::Input, name + ": no such file");
    if (!fs::is_regular_file(status))
        throw ToolError(ExitCode::Input, name + ": not a file");
    // A failed size query is not an error here: the check is skipped and parseProfile measures the
    // text once it is read.
    const std::uintmax_t size = fs::file_size(file, ec);
    if (!ec && size > kMaxProfileBytes)
        throw ToolError(ExitCode::Input, name + ": " + std::to_string(size) +
                                             " bytes is too large for a camera profile (at most " +
                                             std::to_string(kMaxProfileBytes) + ")");
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw ToolError(ExitCode::Input, name + ": cannot be opened");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw ToolError(ExitCode::Input, name + ": cannot be read");
    return parseProfile(text, name);
}

// Optional entries are written only when they are set: a non-empty time or list, a positive photo
// count, a stored error.
std::string profileText(const CameraProfile &profile, const ProfileExtras &extras)
{
    const Intrinsics &k = profile.intrinsics;
    std::string text = "%YAML:1.0\n---\n";
    if (!extras.calibrationTime.empty())
        text += "calibration_time: \"" + extras.calibrationTime + "\"\n";
    if (extras.photos > 0)
        text += "nr_of_frames: " + std::to_string(extras.photos) + "\n";
    text += std::string(kWidth) + ": " + std::to_string(profile.imageWidth) + "\n";
    text += std::string(kHeight) + ": " + std::to_string(profile.imageHeight) + "\n";
    text += matrixText(kCameraMatrix, 3, 3, {k.fx, k.skew, k.cx, 0.0, k.fy, k.cy, 0.0, 0.0, 1.0});
    // Copies only the first count values, so a profile read with 5 coefficients is written with 5.
    // The count must lie between 0 and the array's 14.
    std::vector<double> coefficients(profile.lens.values.begin(), profile.lens.values.begin() + profile.lens.count);
    text += matrixText(kDistortion, 1, profile.lens.count, coefficients);
    if (profile.reprojectionErrorPx)
        text += std::string(kError) + ": " + number(*profile.reprojectionErrorPx) + "\n";
    if (!extras.perPhotoErrorsPx.empty())
        text += matrixText("per_view_reprojection_errors", static_cast<int>(extras.perPhotoErrorsPx.size()), 1,
                           extras.perPhotoErrorsPx);
    if (!extras.standardErrors.empty())
        text += matrixText("std_deviations_intrinsics", static_cast<int>(extras.standardErrors.size()), 1,
                           extras.standardErrors);
    return text;
}

} // namespace morvex
