/*
 * Carries out the generate, detect and pattern commands, whose options arrive as text. Each
 * command parses and range-checks its options, refuses an output that would overwrite an input,
 * checks the output target and only then starts on images. generate gets one dot grid for the
 * display, computed in automatic mode or detected in reference mode, and one from the photo, and
 * builds the mesh from the pair; detect writes such a grid as CSV, and pattern draws one. The
 * problems found here are thrown as ToolError with an exit code, and the helpers share no state
 * between calls.
 */
#include "commands.h"

#include "console.h"
#include "detect.h"
#include "errors.h"
#include "grid.h"
#include "image.h"
#include "mesh.h"
#include "options.h"
#include "outfile.h"
#include "parallel.h"
#include "render.h"
#include "text.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace morvex {
namespace {

using Clock = std::chrono::steady_clock;

// The steady clock never steps back when the system time is set, so the durations cannot turn out
// negative.
double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// One progress line on standard output, flushed at once so that the log shows it live.
void say(const char *format, ...)
{
    // The arguments are walked twice, once to measure and once to print. A va_list cannot be
    // reused after vsnprintf has read it, hence the copy.
    va_list args, measure;
    va_start(args, format);
    va_copy(measure, args);
    // With a null buffer of size 0 vsnprintf writes nothing and returns the length needed. It
    // returns a negative number on a format error, which max turns into an empty line instead of a
    // huge allocation.
    std::string line(static_cast<std::size_t>(std::max(0, std::vsnprintf(nullptr, 0, format, measure))), '\0');
    va_end(measure);
    // The size passed includes the terminating null, which lands on the string's own terminator;
    // without the + 1 the last character would be cut off.
    std::vsnprintf(&line[0], line.size() + 1, format, args);
    va_end(args);
    std::fputs(toConsoleText(line).c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Marked noreturn, so that callers can use it as the end of a branch without a return after it.
[[noreturn]] void usage(const std::string &message) { throw ToolError(ExitCode::Usage, message); }

// An output that is also one of the inputs would destroy the input.
void refuseSameFile(const std::string &outOption, const std::string &out, const std::string &inOption,
                    const std::string &in)
{
    // Filled in place of an exception: equivalent fails when a file does not exist, which is
    // normal for an output not yet written, and then counts as not the same.
    std::error_code ec;
    const fs::path a = fs::u8path(out), b = fs::u8path(in);
    // Two tests, because each misses cases. equivalent sees through links and other spellings but
    // needs existing files; comparing the normalized absolute paths also works for a file yet to
    // be made, and treats out/../a.bmp and a.bmp as one.
    if (fs::equivalent(a, b, ec) || fs::absolute(a, ec).lexically_normal() == fs::absolute(b, ec).lexically_normal())
        usage(outOption + " names the same file as " + inOption + " (" + quoted(out) + ")");
}

// Reads a dot spacing in px; `what` describes it in the messages.
std::uint32_t parseSpacing(const std::string &option, const std::string &text, const std::string &what)
{
    // A text of zeros only, such as 0 or 000, gets its own message that says what a spacing is.
    // Empty text is left to parseWhole.
    if (!text.empty() && text.find_first_not_of('0') == std::string::npos)
        usage(option + "=" + text + ": zero spacing, expected the " + what + " in px, at least 1");
    return static_cast<std::uint32_t>(parseWhole(option, text, 1, 32768, what + " in px"));
}

// Takes columns before rows, as the options are given, but GridShape is filled rows first. With at
// most 1000 of each, the product is at most 1,000,000 and fits an int.
GridShape parseShape(const std::string &cols, const std::string &rows)
{
    const int colCount = static_cast<int>(parseWhole("--ncol", cols, 3, 1000, "dots per row, at least 3"));
    const int rowCount = static_cast<int>(parseWhole("--nrow", rows, 3, 1000, "rows of dots, at least 3"));
    return {rowCount, colCount};
}

// Loads an image and reports its size and the time taken. It prints to standard output, so detect
// without --csv must not use it.
GrayImage readImage(const std::string &what, const std::string &path)
{
    const auto start = Clock::now();
    GrayImage image = loadGrayImage(path);
    say("read %s '%s': %d x %d px (%.2f s)", what.c_str(), path.c_str(), image.width, image.height, seconds(start));
    return image;
}

// Finds and orders the dots of one image; `what` names it in messages ("photo").
PointGrid findGrid(const std::string &what, const std::string &path, const GrayImage &image, GridShape shape,
                   bool verbose = true)
{
    const auto start = Clock::now();
    DetectOptions options;
    // The detector is told how many dots to expect; the count found may still differ, and
    // orderGrid receives whatever was found.
    options.expectedDots = shape.cols * shape.rows;
    options.threads = defaultThreads();
    const DetectResult found = detectDots(image, options);
    const int expected = shape.cols * shape.rows;
    if (verbose)
        say("%s: found %zu dots (%s), expected %d; %d other blobs left out; dot contrast %.0f, noise %.1f grey levels (%.2f s)",
            what.c_str(), found.dots.size(), found.darkDots ? "dark on bright" : "bright on dark", expected,
            found.rejectedShape + found.rejectedSize, found.contrast, found.noiseSigma, seconds(start));
    // Both failures below, no dots at all and dots that cannot be ordered, pass through the one
    // catch, which puts the image's name and path before the message.
    try {
        if (found.dots.empty())
            throw ToolError(ExitCode::Detection,
                            "found no dots, expected --ncol=" + std::to_string(shape.cols) + " x --nrow=" +
                                std::to_string(shape.rows) + " = " + std::to_string(expected) + " (" +
                                std::to_string(found.blobs) + " blobs, none dot-shaped; noise " +
                                std::to_string(static_cast<int>(std::lround(found.noiseSigma))) + " grey levels)");
        // Dots left over once the grid is complete are no error; they are only counted and
        // mentioned in the progress line.
        GridResult grid = orderGrid(found.dots, shape);
        if (verbose)
            say("%s: ordered %d x %d dots%s", what.c_str(), shape.cols, shape.rows,
                grid.unused > 0 ? (", " + std::to_string(grid.unused) + " dots outside the grid ignored").c_str() : "");
        // A member of a local object is not moved by a plain return, so without std::move the
        // whole grid would be copied.
        return std::move(grid.grid);
    } catch (const ToolError &error) {
        // The exit code is kept, so a script sees the same kind of failure; only the text grows.
        throw ToolError(error.code(), what + " " + quoted(path) + ": " + error.what());
    }
}

} // namespace

// Makes the mesh file. The display grid and the photo grid have the same shape, and entry (i, j)
// of one must be the same dot as entry (i, j) of the other, since buildMesh gets them as a pair.
void runGenerate(const GenerateArgs &args)
{
    const auto start = Clock::now();
    MeshParams params;
    params.width = static_cast<std::uint32_t>(parseWhole("-w", args.width, 1, 32768, "display width in px"));
    params.height = static_cast<std::uint32_t>(parseWhole("-h", args.height, 1, 32768, "display height in px"));
    const GridShape shape = parseShape(args.cols, args.rows);
    params.blockWidth = parseSpacing("--srcblk_w", args.blockWidth, "horizontal dot spacing");
    params.blockHeight = parseSpacing("--srcblk_h", args.blockHeight, "vertical dot spacing");
    params.zoom = static_cast<std::uint32_t>(parseWhole("--scale", args.scale, 819, 1229, "zoom in 1/1024"));
    params.thetaDegrees = parseDecimal("--theta", args.theta, -5.0, 5.0, "rotation in degrees");
    params.reverse = args.reverse;
    const std::string &photoPath = requirePath("--dis_pic", args.photo, "photo of the display");
    const std::string &output = requirePath("--out_bin", args.output, "mesh file to write");

    // Either first-dot option is enough to mean automatic mode. A lone one is then reported as a
    // missing partner below, not as a missing --std_pic.
    const bool automatic = !args.startX.empty() || !args.startY.empty();
    if (automatic && !args.standard.empty())
        usage("give either --std_pic (reference mode) or --act_hstart and --act_vstart (automatic mode), not both");
    if (!automatic && args.standard.empty())
        usage("missing --std_pic=<standard image> (reference mode) or --act_hstart=<X> --act_vstart=<Y> (automatic mode)");
    PointGrid display(shape);
    if (automatic) {
        if (args.startX.empty() || args.startY.empty())
            usage(std::string("missing ") + (args.startX.empty() ? "--act_hstart" : "--act_vstart") +
                  ": automatic mode needs both --act_hstart and --act_vstart");
        // The upper limit cannot wrap round although width is unsigned, since width was parsed as
        // at least 1.
        const long long x = parseWhole("--act_hstart", args.startX, 0, params.width - 1, "x of the first dot in display px");
        const long long y = parseWhole("--act_vstart", args.startY, 0, params.height - 1, "y of the first dot in display px");
        // Only the last dot needs checking, as the first is already inside and the spacing is
        // positive. With x = 160, 11 columns and a spacing of 160 the last column is at 160 + 10 *
        // 160 = 1760, within a width of 1920. The casts keep the sums signed and wide.
        const long long lastX = x + static_cast<long long>(shape.cols - 1) * params.blockWidth;
        const long long lastY = y + static_cast<long long>(shape.rows - 1) * params.blockHeight;
        if (lastX > params.width - 1)
            usage("the dots do not fit the display: the last column is at x = --act_hstart + (--ncol - 1) * --srcblk_w = " +
                  std::to_string(lastX) + ", beyond -w" + std::to_string(params.width));
        if (lastY > params.height - 1)
            usage("the dots do not fit the display: the last row is at y = --act_vstart + (--nrow - 1) * --srcblk_h = " +
                  std::to_string(lastY) + ", beyond -h" + std::to_string(params.height));
        // The ideal grid, row by row: dot (i, j) is i vertical and j horizontal spacings from the
        // first dot.
        for (int i = 0; i < shape.rows; ++i)
            for (int j = 0; j < shape.cols; ++j)
                display.at(i, j) = {double(x + j * static_cast<long long>(params.blockWidth)),
                                    double(y + i * static_cast<long long>(params.blockHeight))};
    }
    refuseSameFile("--out_bin", output, "--dis_pic", photoPath);
    if (!automatic)
        refuseSameFile("--out_bin", output, "--std_pic", args.standard);
    checkOutputTarget(output, "--out_bin"); // before the work, not after it

    say("generate: %s mode, %d x %d dots, spacing %u x %u px, display %u x %u px, scale %u, angle %g deg%s",
        automatic ? "automatic" : "reference", shape.cols, shape.rows, params.blockWidth, params.blockHeight,
        params.width, params.height, params.zoom, params.thetaDegrees, params.reverse ? ", anti-distortion map" : "");

    // Reference mode measures the dots in the standard image, so its pixels must be display pixels
    // one to one; an image of another size is refused before detection.
    if (!automatic) {
        const GrayImage standard = readImage("standard image", args.standard);
        if (standard.width != static_cast<int>(params.width) || standard.height != static_cast<int>(params.height))
            throw ToolError(ExitCode::Input, "standard image " + quoted(args.standard) + " is " + std::to_string(standard.width) +
                                                 " x " + std::to_string(standard.height) + " px, expected the display size -w" +
                                                 std::to_string(params.width) + " -h" + std::to_string(params.height));
        display = findGrid("standard image", args.standard, standard, shape);
    }
    const GrayImage photo = readImage("photo", photoPath);
    // The same shape as for the display is required here, so a photo in which the full grid cannot
    // be ordered ends the run before a mesh is built.
    const PointGrid photoGrid = findGrid("photo", photoPath, photo, shape);

    const auto meshStart = Clock::now();
    MeshReport report;
    const MeshFile mesh = buildMesh(display, photoGrid, params, &report);
    // The residuals let the user judge the result; no limit is applied to them here, and the mesh
    // is written whatever they are.
    say("mesh: %u x %u nodes; display grid residual %.3f px; photo %.3f px per display px, rotated %.2f deg, "
        "similarity residual %.2f px (%.2f s)",
        mesh.cols, mesh.rows, report.displayGridRmsPx, report.photoPxPerDisplayPx, report.similarityAngleDeg,
        report.similarityRmsPx, seconds(meshStart));
    writeMeshFile(output, mesh);
    say("wrote '%s'", output.c_str());
    say("done in %.2f s", seconds(start));
}

// Finds the dots of one image and gives their centres as CSV, to a file with progress lines, or to
// standard output alone.
void runDetect(const DetectArgs &args)
{
    const auto start = Clock::now();
    const std::string &path = requirePath("--pic", args.picture, "image to read");
    const GridShape shape = parseShape(args.cols, args.rows);
    const bool toFile = !args.csv.empty();
    if (toFile) {
        refuseSameFile("--csv", args.csv, "--pic", path);
        checkOutputTarget(args.csv, "--csv");
    }
    // Without --csv the dots go to standard output, which then carries nothing else.
    const GrayImage image = toFile ? readImage("image", path) : loadGrayImage(path);
    // The last argument silences findGrid when the CSV goes to standard output, where a progress
    // line would spoil the data. Errors are still thrown.
    const PointGrid grid = findGrid("image", path, image, shape, toFile);

    std::string text = "row,col,x,y\n";
    char line[96];
    for (int i = 0; i < grid.rows; ++i)
        for (int j = 0; j < grid.cols; ++j) {
            // Rows and columns count from 0, in the order of the grid. snprintf is bounded by the
            // buffer, so an overlong line would be cut and not overrun it.
            std::snprintf(line, sizeof line, "%d,%d,%.4f,%.4f\n", i, j, grid.at(i, j).x, grid.at(i, j).y);
            text += line;
        }
    if (toFile) {
        writeFileAtomically(args.csv, "--csv", std::vector<unsigned char>(text.begin(), text.end()));
        say("wrote '%s': %d dots", args.csv.c_str(), grid.rows * grid.cols);
        say("done in %.2f s", seconds(start));
    } else {
        // Written as it is, without say, which would convert the text for the console and add a
        // newline.
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }
}

// Draws the dot image for the display. The first dot, the spacing and the radius together fix the
// pattern's extent, which is checked before anything is drawn.
void runPattern(const PatternArgs &args)
{
    const auto start = Clock::now();
    DotPattern pattern;
    pattern.width = static_cast<int>(parseWhole("-w", args.width, 1, 32768, "image width in px"));
    pattern.height = static_cast<int>(parseWhole("-h", args.height, 1, 32768, "image height in px"));
    const GridShape shape = parseShape(args.cols, args.rows);
    pattern.cols = shape.cols;
    pattern.rows = shape.rows;
    pattern.pitchX = parseSpacing("--srcblk_w", args.blockWidth, "horizontal dot spacing");
    pattern.pitchY = parseSpacing("--srcblk_h", args.blockHeight, "vertical dot spacing");
    pattern.startX = static_cast<double>(parseWhole("--act_hstart", args.startX, 0, pattern.width - 1, "x of the first dot in px"));
    pattern.startY = static_cast<double>(parseWhole("--act_vstart", args.startY, 0, pattern.height - 1, "y of the first dot in px"));
    // The smaller spacing limits the radius both ways. For 160 x 120 px the default is 120 / 4 =
    // 30, and --dot_radius may go up to 120 / 2 - 0.5 = 59.5, which leaves a gap of 1 px between
    // neighbours. For a spacing of 1 px that limit would be 0, below the minimum, so max raises it
    // to 0.5.
    const double spacing = std::min(pattern.pitchX, pattern.pitchY);
    // Dots half as wide as their spacing: large enough to centre well, far enough apart to blur.
    pattern.radius = args.radius.empty()
                         ? spacing / 4.0
                         : parseDecimal("--dot_radius", args.radius, 0.5, std::max(0.5, spacing / 2.0 - 0.5),
                                        "dot radius in px, less than half the spacing");
    const std::string &output = requirePath("--out_pic", args.output, "image to write");

    // Each dot must lie whole inside the image, whose pixels span [-0.5, size - 0.5].
    const double right = pattern.startX + (pattern.cols - 1) * pattern.pitchX + pattern.radius;
    // With the first row at 60, 9 rows 120 px apart and a radius of 30, the bottom is 60 + 960 +
    // 30 = 1050, inside a height of 1080, which ends at 1079.5.
    const double bottom = pattern.startY + (pattern.rows - 1) * pattern.pitchY + pattern.radius;
    // The left side needs its own test: the parser accepts a first dot at x = 0, but a radius
    // above 0.5 would then cut it off.
    if (pattern.startX - pattern.radius < -0.5 || right > pattern.width - 0.5)
        usage("the dots do not fit the image width: they span x = " + general(pattern.startX - pattern.radius) + " to " +
              general(right) + ", the image -w" + std::to_string(pattern.width) + " spans -0.5 to " +
              general(pattern.width - 0.5));
    if (pattern.startY - pattern.radius < -0.5 || bottom > pattern.height - 0.5)
        usage("the dots do not fit the image height: they span y = " + general(pattern.startY - pattern.radius) + " to " +
              general(bottom) + ", the image -h" + std::to_string(pattern.height) + " spans -0.5 to " +
              general(pattern.height - 0.5));
    // Comes after the option checks and before rendering, so that an unusable target is reported
    // without drawing the image first.
    checkOutputTarget(output, "--out_pic");

    const GrayImage image = renderPattern(pattern);
    writeBmp(output, "--out_pic", image);
    say("wrote '%s': %d x %d px, %d x %d dots of radius %g px (%.2f s)", output.c_str(), image.width, image.height,
        pattern.cols, pattern.rows, pattern.radius, seconds(start));
}

} // namespace morvex
