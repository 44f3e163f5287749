/*
 * Holds the option definitions and the working steps that commands put together: reading an image,
 * finding its dot grid, drawing what was found, and applying a camera profile. Detection,
 * ordering, the orientation marker and the stated options lead in turn to a grid numbered as the
 * display's. What each stage learns is kept in a GridFinding, which the overlay can draw even
 * after a failure. Which orientation options were typed has to be settled after parsing and before
 * the grid search. Failures leave as errors whose text names the option or the image concerned.
 */
#include "cli/command_steps.h"

#include "base/outfile.h"
#include "base/parallel.h"
#include "base/text.h"
#include "detection/detect.h"
#include "detection/grid.h"
#include "detection/projected.h"
#include "image/exif.h"
#include "image/image_write.h"
#include "report/mesh_figures.h"
#include "report/overlay.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace morvex {

namespace shared {
// Fewer than 3 dots a row or column leave the lens model nothing to bend; 1000 is far more
// than a photo can resolve.
const OptionSpec cols = OptionSpec::whole("--ncol", "C", "dots per row", 3, 1000);
const OptionSpec rows = OptionSpec::whole("--nrow", "R", "rows of dots", 3, 1000);
// The .bin header's sizes; a command may lower the upper limit.
const OptionSpec width = OptionSpec::whole("-w", "W", "display width in px", 1, kMaxMeshSide);
const OptionSpec height = OptionSpec::whole("-h", "H", "display height in px", 1, kMaxMeshSide);
const OptionSpec spacingX = OptionSpec::spacing("--srcblk_w", "BW", "horizontal dot spacing in px", 1, kMaxMeshSide);
const OptionSpec spacingY = OptionSpec::spacing("--srcblk_h", "BH", "vertical dot spacing in px", 1, kMaxMeshSide);
// Dot centres lie on pixels of the display; the command checks the upper limit that -w or -h sets.
const OptionSpec firstX =
    OptionSpec::whole("--act_hstart", "X", "x of the first dot in display px", 0, 32767).withMax(32767, "W - 1");
const OptionSpec firstY =
    OptionSpec::whole("--act_vstart", "Y", "y of the first dot in display px", 0, 32767).withMax(32767, "H - 1");
// The orientation marker tells a photo's quarter turns and mirroring by itself; without it the
// photo is taken as upright unless these say otherwise.
const OptionSpec turn = OptionSpec::choice("--turn", "deg", "how far the photo shows the display turned, clockwise",
                                           {"0", "90", "180", "270"})
                            .byDefault("0")
                            .withNote("for a grid without the orientation marker: 90 or 270 for a camera on its side, "
                                      "180 upside down; the marker, where the grid has one, tells it by itself");
const OptionSpec mirrored = OptionSpec::flag(
    "--mirrored", "the photo shows the display mirrored, left and right swapped (through an odd number of mirrors); "
                  "with --turn: mirrored, then turned");
} // namespace shared

void addGridShape(Command &command, GridShape &shape)
{
    command.option(shared::cols, Need::Required, shape.cols);
    command.option(shared::rows, Need::Required, shape.rows);
}

// stoi relies on `turn` being one of the four words that shared::turn allows; text without a
// number would make it throw.
Orientation StatedOrientation::orientation() const { return {std::stoi(turn), mirrored}; }

// Names only what was typed, so a default turn does not show: both options give "--turn=90 and
// --mirrored", neither gives an empty text.
std::string StatedOrientation::optionsText() const
{
    std::string text = turnGiven ? "--turn=" + turn : "";
    if (mirroredGiven)
        text += std::string(text.empty() ? "" : " and ") + "--mirrored";
    return text;
}

void addOrientation(Command &command, StatedOrientation &stated)
{
    command.option(shared::turn, Need::Optional, stated.turn);
    command.flag(shared::mirrored, stated.mirrored);
}

// A typed --turn=0 and the default "0" leave the same text in `turn`, yet only the typed one can
// contradict a marker. So the command is asked which options were given, once it has parsed them.
void settle(const Command &command, StatedOrientation &stated)
{
    stated.turnGiven = command.given(shared::turn);
    stated.mirroredGiven = command.given(shared::mirrored);
}

namespace {
// The image is built whole in memory, and must be one the tool reads back: at most 16384 px a
// side and kMaxImagePixels (checkReadBack).
constexpr int kMaxDrawnSide = std::min(16384, kMaxImageSide);
// The smallest dots that the tool's own detect reads back are 2 px across...
constexpr double kMinDotRadius = 1.0;
// ...with at least 2 px of black between neighbours; one pixel lets them merge.
constexpr double kMinDotGap = 2.0;
// Beside the marker's larger dots, detect reads back dots from 3 px across: smaller ones fall
// below the threshold that the larger dots' brightness sets around them.
constexpr double kMinMarkedRadius = 1.5;
// detect does not find dots much larger than this.
constexpr double kMaxDotRadius = 128.0;
// The closest centres that keep two of the smallest dots apart: 2 * 1 + 2 = 4 px.
constexpr double kMinSpacing = 2 * kMinDotRadius + kMinDotGap;
} // namespace

namespace drawn {
// Narrower copies of the shared options, for images that are drawn. They are built from the
// objects in `shared`, so they must stay below them: within one source file such objects are
// initialised in the order of their definitions.
const OptionSpec width = shared::width.withMax(kMaxDrawnSide);
const OptionSpec height = shared::height.withMax(kMaxDrawnSide);
const OptionSpec spacingX = shared::spacingX.withMin(kMinSpacing);
const OptionSpec spacingY = shared::spacingY.withMin(kMinSpacing);
// The limits here are the widest for any spacing. What the actual spacing and the marker allow is
// checked in settleDotRadius.
const OptionSpec radius = OptionSpec::decimal("--dot_radius", "r", "dot radius in px", kMinDotRadius, kMaxDotRadius)
                              .withMax(kMaxDotRadius, "min(BW, BH) / 2 - 1, at most 128")
                              .withNote("default min(BW, BH) / 4, at most 128; with the orientation marker, whose dots "
                                        "are 1.3 times as large, from 1.5 to (min(BW, BH) - 2) / 2.6, at most 98.46");
} // namespace drawn

void checkReadBack(const OptionSpec &width, const OptionSpec &height, std::uint64_t w, std::uint64_t h)
{
    // The limits on each side do not bound the area, so the product has its own check. Both
    // factors are 64 bits wide, so sides of up to 32 bits cannot overflow it: 16384 x 16384 is
    // 268435456.
    if (w * h > kMaxImagePixels)
        usageError(shownValue(width, std::to_string(w)) + " " + shownValue(height, std::to_string(h)) + ": an image of " +
                   general(double(w * h) / 1e6, 4) + " megapixels, more than the " + general(kMaxImagePixels / 1e6, 4) +
                   " megapixels the tool reads back; give a smaller size");
}
namespace {
// A number as typed: the fewest digits that read back as the same value.
std::string asTyped(double value)
{
    // Stops at the first text that parses back to the same value: 2.5 fails with one digit and
    // succeeds with two. A double never needs more than 17 significant digits, hence the last
    // resort below.
    for (int digits = 1; digits < 17; ++digits)
        if (std::strtod(general(value, digits).c_str(), nullptr) == value)
            return general(value, digits);
    return general(value, 17);
}
} // namespace

// Checks a radius that was given, or else chooses one and stores it in the pattern. The pitches
// and the marker flag must be final before the call, as both limits come from them.
void settleDotRadius(DotPattern &pattern, bool given)
{
    // The closer of the two spacings decides, since dots are round and would meet in that
    // direction first.
    const double spacing = std::min(pattern.pitchX, pattern.pitchY);
    // Leaves 2 px between the edges of neighbours: a spacing of 20 allows a radius of 20 / 2 - 1 =
    // 9. With the marker, whose dots are 1.3 times as large, it is (20 - 2) / 2.6 = 6.92.
    const double largest = std::min(spacing / 2.0 - kMinDotGap / 2.0, kMaxDotRadius);
    // The marker's dots lie side by side, and each is kMarkerRadiusFactor times as large.
    const double largestMarked =
        std::min((spacing - kMinDotGap) / (2.0 * kMarkerRadiusFactor), kMaxDotRadius / kMarkerRadiusFactor);
    // Takes only a radius that the plain grid would accept, so that the message blames the marker
    // just where the marker is the reason. At a spacing of 20, a radius of 8 ends here, while 10
    // goes on to the plain check below. The limit shown is rounded down, so that typing it is
    // accepted.
    if (given && pattern.marker && (pattern.radius < kMinMarkedRadius || pattern.radius > largestMarked) &&
        pattern.radius >= kMinDotRadius && pattern.radius <= largest)
        usageError(shownValue(drawn::radius, asTyped(pattern.radius)) + ": out of range, expected dot radius in px from " +
                   general(kMinMarkedRadius) + " to " + general(std::floor(largestMarked * 100.0) / 100.0) +
                   " with the orientation marker, whose dots are " + general(kMarkerRadiusFactor) +
                   " times as large (--no_marker draws the plain grid)");
    // The default is a quarter of the spacing, 5 px at a spacing of 20, lowered where the marker's
    // larger dots or the largest radius need it.
    if (given)
        checkAtMost(drawn::radius, pattern.radius, largest);
    else // dots half as wide as their spacing: large enough to centre well, far enough apart to blur
        pattern.radius = std::min(spacing / 4.0, pattern.marker ? largestMarked : kMaxDotRadius);
    // Only a chosen radius gets here too small, so the message names the spacing instead of a
    // radius nobody typed. At a spacing of 5 the radius is min(1.25, 3 / 2.6) = 1.15, below 1.5.
    // The smallest spacing named is 2 + 2.6 * 1.5 = 5.9, rounded up to 6, where a quarter is just
    // 1.5.
    if (!given && pattern.marker && pattern.radius < kMinMarkedRadius) {
        // Names the option of the closer spacing, the one that set the limit; when both are equal,
        // the horizontal one.
        const OptionSpec &narrower = pattern.pitchX <= pattern.pitchY ? drawn::spacingX : drawn::spacingY;
        usageError(shownValue(narrower, asTyped(spacing)) + ": too small for the orientation marker, whose dots are " +
                   general(kMarkerRadiusFactor) + " times as large: at least " +
                   general(std::ceil(kMinDotGap + 2.0 * kMarkerRadiusFactor * kMinMarkedRadius)) +
                   ", or --no_marker for the plain grid");
    }
}

// Each dot must lie whole inside the image, whose pixels span [-0.5, size - 0.5], clear of its
// outermost pixels; the marker's larger dots reach further.
void checkDotsFitTheDisplay(const DotPattern &p)
{
    // The first dot's own position comes first, so that a start beyond the display is reported
    // under its option and not as a span of dots.
    checkAtMost(shared::firstX, static_cast<long long>(p.startX), p.width - 1LL);
    checkAtMost(shared::firstY, static_cast<long long>(p.startY), p.height - 1LL);
    // Centres of the outer columns and rows, before their radii are added. With a start of 50, 9
    // columns and a pitch of 100 they run from 50 to 850; a radius of 25 makes that 25 to 875,
    // which needs a width of at least 877.
    double left = p.startX, right = p.startX + (p.cols - 1) * p.pitchX;
    double top = p.startY, bottom = p.startY + (p.rows - 1) * p.pitchY;
    // The radius can differ from dot to dot, so each side reaches as far as the largest dot on
    // that side of the grid.
    double reachLeft = 0.0, reachRight = 0.0, reachTop = 0.0, reachBottom = 0.0;
    for (int i = 0; i < p.rows; ++i) {
        reachLeft = std::max(reachLeft, p.radiusAt(i, 0));
        reachRight = std::max(reachRight, p.radiusAt(i, p.cols - 1));
    }
    for (int j = 0; j < p.cols; ++j) {
        reachTop = std::max(reachTop, p.radiusAt(0, j));
        reachBottom = std::max(reachBottom, p.radiusAt(p.rows - 1, j));
    }
    left -= reachLeft;
    right += reachRight;
    top -= reachTop;
    bottom += reachBottom;
    // Detection leaves out a blob that touches the image's outermost pixels (a dot cut by the
    // frame), so every dot keeps them clear.
    if (left < 0.5 || right > p.width - 1.5)
        usageError("the dots do not fit the image width: they span x = " + general(left) + " to " + general(right) +
                   ", and must keep clear of the image's outermost pixels, within x = 0.5 to " +
                   general(p.width - 1.5) + " for -w" + std::to_string(p.width));
    if (top < 0.5 || bottom > p.height - 1.5)
        usageError("the dots do not fit the image height: they span y = " + general(top) + " to " + general(bottom) +
                   ", and must keep clear of the image's outermost pixels, within y = 0.5 to " +
                   general(p.height - 1.5) + " for -h" + std::to_string(p.height));
}

std::string secondsSince(Clock::time_point start)
{
    return fixed(std::chrono::duration<double>(Clock::now() - start).count(), 2);
}

void say(Console &console, const std::string &line) { console.out(oneLine(line) + "\n"); }

ToolError namingOption(const ToolError &error, const std::string &option)
{
    // A message that already mentions the option is passed on as it is, so an error that goes
    // through here twice is not prefixed twice. The exit code is kept in both cases.
    const std::string message = error.what();
    if (message.find(option) != std::string::npos)
        return error;
    return ToolError(error.code(), option + ": " + message);
}

GrayImage readImage(Console &console, const std::string &what, const std::string &option, const std::string &path,
                    bool verbose, ImageFacts *facts)
{
    const auto start = Clock::now();
    // Stands in when the caller wants no facts, so that the log lines below can use them either
    // way.
    ImageFacts local;
    ImageFacts &f = facts ? *facts : local;
    GrayImage image;
    try {
        image = loadGrayImage(path, 2, &f);
    } catch (const ToolError &error) {
        throw namingOption(error, option);
    }
    // The warning about unreadable EXIF data is part of the verbose log. A caller that wants it in
    // a quiet run passes `facts` and words it with exifWarning().
    if (verbose) {
        const std::string turned = exifOrientationText(f.exifOrientation);
        say(console, "read " + what + " " + morvex::quoted(path) + ": " + std::to_string(image.width) + " x " +
                         std::to_string(image.height) + " px" +
                         (turned.empty() ? "" : ", " + turned + " as its EXIF orientation (" +
                                                    std::to_string(f.exifOrientation) + ") says, as photo viewers show it") +
                         " (" + secondsSince(start) + " s)");
        if (!f.exifProblem.empty())
            say(console, "warning: " + exifWarning(what, path, f));
    }
    return image;
}

std::string exifWarning(const std::string &what, const std::string &path, const ImageFacts &facts)
{
    return what + " " + morvex::quoted(path) + ": its EXIF orientation cannot be read (" + facts.exifProblem +
           "); it is taken as stored";
}

namespace {

// The message goes without the image's name, as findGrid catches the error and puts it in front.
[[noreturn]] void refuse(const std::string &message) { throw ToolError(ExitCode::Detection, message); }

// "found 11 x 9 dots where --ncol=9 x --nrow=11 are expected"
std::string seenText(GridShape seen, GridShape shape)
{
    return "found " + std::to_string(seen.cols) + " x " + std::to_string(seen.rows) + " dots where --ncol=" +
           std::to_string(shape.cols) + " x --nrow=" + std::to_string(shape.rows) + " are expected";
}

// How the image shows the display: as its marker says, or as stated (upright unless the options
// say otherwise) when it has none; refused where the image contradicts what is stated.
Orientation chooseOrientation(ImageRole role, const StatedOrientation &stated, const GridResult &seen, GridShape shape,
                              GridFinding &f)
{
    // findGrid must have stored the marker's reading before this call. The cases go from a marker
    // that cannot be used, through the display's own image and a marker in a photo, to a grid
    // without one, where only the options and the grid's shape are left.
    const MarkerReading &marker = f.marker;
    // A marker that is partial for the stated shape may be whole for the exchanged one. With
    // --ncol=9 and --nrow=11 the reading is tried again for 11 columns and 9 rows, and success
    // there means that the two options were swapped.
    if (marker.state == MarkerState::Partial && seen.turned &&
        readMarker(seen, {shape.cols, shape.rows}).state == MarkerState::Found)
        refuse(seenText(seen.grid.shape(), shape) + ", and the orientation marker is that of a grid of --ncol=" +
               std::to_string(shape.rows) + " x --nrow=" + std::to_string(shape.cols) + ": --ncol and --nrow are swapped");
    if (marker.state == MarkerState::Partial) {
        // Fewer larger dots than the marker has places means that some are hidden; otherwise there
        // are enough of them, but in the wrong places. The two cases get different wording.
        const bool part = marker.larger.size() < markerPlaces(shape).size();
        refuse((part ? "the orientation marker is seen only in part: " + largerDotsText(marker) + ", of its 4"
                     : largerDotsText(marker) + " that do not form the orientation marker") +
               "; show the pattern with its whole marker in view, sharp and uncovered (docs/calibration.md shows it), "
               "or a plain grid (pattern --no_marker) with --turn and --mirrored for the camera's orientation; "
               "--ncol and --nrow must be the pattern's");
    }
    // A standard image has to be upright, so the turn and mirror options are not consulted here.
    // Without a marker it is taken as upright, and `orientationFrom` says that this was assumed.
    if (role == ImageRole::Display) {
        if (marker.state == MarkerState::Found && !marker.orientation.upright())
            refuse("its orientation marker reads " + orientationText(marker.orientation) +
                   ": a standard image shows the display as it is, so its marker must read upright; make it with "
                   "pattern, or draw the marker as docs/calibration.md shows");
        f.orientationFrom = marker.state == MarkerState::Found ? "marker" : "assumed";
        return {};
    }
    // Picks the verb for the messages below: one option "states", two "state".
    const bool one = !(stated.turnGiven && stated.mirroredGiven);
    if (marker.state == MarkerState::Found) {
        // Options that agree with the marker are accepted though they add nothing; only a
        // contradiction is refused, since one of the two must then be wrong.
        if (stated.given() && stated.orientation() != marker.orientation)
            refuse("the orientation marker shows the display " + orientationText(marker.orientation) + ", but " +
                   stated.optionsText() + (one ? " states " : " state ") + orientationText(stated.orientation()) +
                   ": leave out --turn and --mirrored, which the marker makes needless, or check that this is the "
                   "photo meant");
        f.orientationFrom = "marker";
        return marker.orientation;
    }
    const Orientation o = stated.orientation();
    // Without a marker only the counts can contradict the stated turn: a grid of 9 columns and 11
    // rows seen as 11 by 9 lies across the photo. A turn of 180 or a mirroring leaves the counts
    // as they are, and so does any turn of a square grid, so those pass unnoticed.
    if (seenShape(o, shape) != seen.grid.shape()) {
        const std::string states = " as " + stated.optionsText() + (one ? " states" : " state");
        // The advice depends on how the grid lies: across the photo leaves 90 or 270 as possible
        // turns, along it 0 or 180.
        if (seen.turned)
            refuse(seenText(seen.grid.shape(), shape) + ": the grid lies across the photo, turned by 90 or 270 deg, " +
                   (stated.turnGiven ? "not by " + stated.turn + " deg" + states : "where it was taken as upright (no --turn)") +
                   "; give the camera's turn with --turn=90 or --turn=270 (a pattern with the orientation marker tells it "
                   "by itself), or check --ncol and --nrow");
        refuse(seenText(seen.grid.shape(), shape) + ": the grid lies along the photo, not turned by " + stated.turn +
               " deg" + states + "; give the camera's turn with --turn=0 or --turn=180, or check --ncol and --nrow");
    }
    // Records whether the orientation rests on what the user typed or on the upright default.
    f.orientationFrom = stated.given() ? "options" : "assumed";
    return o;
}

// The log's line on the orientation. One of several photos ("photo 2") is "the photo" in it.
std::string orientationLine(const std::string &what, ImageRole role, const StatedOrientation &stated,
                            const GridFinding &f)
{
    // For a photo with a marker or with stated options, f.orientation is dereferenced below, so it
    // has to be set before the call, as findGrid does.
    const bool marked = f.marker.state == MarkerState::Found;
    if (role == ImageRole::Display)
        return what + (marked ? ": orientation marker found, upright" : ": no orientation marker");
    // A last word made of digits only is taken as a number and dropped: "photo 2" becomes "the
    // photo", while a name without a space stays whole.
    const std::size_t last = what.find_last_of(' ');
    const bool numbered = last != std::string::npos && what.find_first_not_of("0123456789", last + 1) == std::string::npos;
    const std::string the = "the " + (numbered ? what.substr(0, last) : what);
    if (marked)
        return what + ": orientation marker found; " + the + " shows the display " + orientationText(*f.orientation);
    if (!stated.given())
        return what + ": no orientation marker; " + the + " is taken as upright and unmirrored";
    const bool one = !(stated.turnGiven && stated.mirroredGiven);
    return what + ": no orientation marker; " + the + " is taken as showing the display " +
           orientationText(*f.orientation) + ", as " + stated.optionsText() + (one ? " states" : " state");
}

} // namespace

PointGrid findGrid(Console &console, const std::string &what, const std::string &path, const GrayImage &image,
                   GridShape shape, ImageRole role, const StatedOrientation &stated, bool verbose, GridFinding *finding)
{
    GridFinding local;
    // Filled stage by stage and not only at the end, so that after an error the caller still has
    // the dots, the sketch and the reason to draw or record.
    GridFinding &f = finding ? *finding : local;
    const auto start = Clock::now();
    DetectOptions options;
    options.expectedDots = shape.count();
    options.threads = defaultThreads();
    f.detection = detectDots(image, options);
    const DetectResult &found = f.detection;
    const std::string shapeOptions = "--ncol=" + std::to_string(shape.cols) + " x --nrow=" + std::to_string(shape.rows);
    if (verbose)
        say(console, what + ": found " + std::to_string(found.dots.size()) + " dots (" +
                         (found.darkDots ? "dark on bright" : "bright on dark") + "), expected " +
                         std::to_string(shape.count()) + "; " + std::to_string(found.rejectedShape + found.rejectedSize + found.rejectedFaint) +
                         " other blobs left out; dot contrast " + fixed(found.contrast, 0) + ", noise " +
                         fixed(found.noiseSigma, 1) + " grey levels (" + secondsSince(start) + " s)");
    const std::string context = what + " " + morvex::quoted(path) + ": ";
    bool ordering = true; // the failure is the grid's, not its orientation's
    try {
        // Thrown inside the try block, so that a photo without dots also leaves its failure and
        // time in the finding.
        if (found.dots.empty())
            throw ToolError(ExitCode::Detection, "found no dots, expected " + shapeOptions + " = " +
                                                     std::to_string(shape.count()) + " (" + std::to_string(found.blobs) +
                                                     " blobs, none dot-shaped; noise " +
                                                     std::to_string(static_cast<int>(std::lround(found.noiseSigma))) +
                                                     " grey levels)");
        // Fills the sketch along the way, which is what overlayOf draws if ordering fails. The
        // grid comes back as it lies in the image; only reindexed() below numbers it as the
        // display's.
        GridResult seen = orderGrid(found.dots, shape, DotFinder(image, found), &f.sketch, role == ImageRole::Photo);
        f.marker = readMarker(seen, shape);
        f.markerRead = true;
        // From here on an error is no longer about the ordering, so the catch block does not add
        // the expected shape to its message.
        ordering = false;
        const Orientation orientation = chooseOrientation(role, stated, seen, shape, f);
        if (f.marker.state == MarkerState::Found) {
            // Moves centres in `seen` only, so the loop copies them back to the detected dots.
            // overlayOf matches the two by exact position, and without the copy a moved dot would
            // also be drawn as one outside the grid. A negative index marks a recovered dot, which
            // has no detected entry to update.
            recentreAroundMarker(image, found.darkDots, f.marker, seen);
            for (std::size_t k = 0; k < seen.dots.size(); ++k)
                if (seen.dotIndex[k] >= 0)
                    f.detection.dots[static_cast<std::size_t>(seen.dotIndex[k])].centre = seen.dots[k].centre;
        }
        // Runs while grid and dots still share the image's order, and after the recentring, since
        // it works from the dots whose centres that step moves.
        correctProjectedCircles(seen.grid, seen.dots);
        // `grid` is set only once the steps above have succeeded, so its presence tells overlayOf
        // and the camera record that the photo's grid was made out.
        f.grid = reindexed(seen, orientation, shape);
        f.orientation = orientation;
        f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const GridResult &grid = *f.grid;
        if (verbose) {
            say(console, what + ": ordered " + std::to_string(shape.cols) + " x " + std::to_string(shape.rows) + " dots" +
                             (grid.unused > 0 ? ", " + std::to_string(grid.unused) + " dots outside the grid ignored" : ""));
            say(console, orientationLine(what, role, stated, f));
            if (!grid.recovered.empty())
                say(console, what + ": recovered " + recoveredText(grid.recovered));
        }
        return grid.grid;
    } catch (const ToolError &error) {
        // The grid stage speaks of rows and columns; the user typed --ncol and --nrow.
        std::string message = error.what();
        // Adds the expected shape only where the message does not name the options already.
        if (ordering && message.find("--ncol") == std::string::npos)
            message += " (" + shapeOptions + ")";
        // Kept without the image's name: stageOverlay puts the name in front itself, and the
        // camera record holds the path beside it. The error thrown on carries both.
        f.failure = message;
        f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        throw ToolError(error.code(), context + message);
    }
}

Overlay overlayOf(const GridFinding &finding, const DotsNamed &dots)
{
    Overlay overlay;
    // Positions of the dots already drawn as part of the grid. Comparing doubles exactly works
    // because they are copies of the detected centres, not recomputed values.
    std::set<std::pair<double, double>> placed;
    if (finding.grid) {
        const GridResult &g = *finding.grid;
        // Pairs of row and column counted from 0, as in the loops below. A dot can be in both
        // sets, since being named is kept apart from its mark.
        const std::set<std::pair<int, int>> flags(dots.flagged.begin(), dots.flagged.end());
        const std::set<std::pair<int, int>> named(dots.named.begin(), dots.named.end());
        for (int i = 0; i < g.grid.rows; ++i)
            for (int j = 0; j < g.grid.cols; ++j) {
                const bool recovered = g.dotIndex[static_cast<std::size_t>(i) * g.grid.cols + j] < 0;
                // A dot flagged by the fit shows as flagged even if it was also recovered; the
                // other dots are told apart by where they came from.
                const DotMark mark = flags.count({i, j}) ? DotMark::Flagged : recovered ? DotMark::Recovered : DotMark::Grid;
                // Dots are stored row by row: with 9 columns, row 2 and column 4 give 2 * 9 + 4 =
                // 22.
                const std::size_t k = static_cast<std::size_t>(i) * g.grid.cols + j;
                overlay.placed.push_back({i, j, g.grid.at(i, j), mark, named.count({i, j}) > 0});
                // The mark is drawn at the grid's corrected point, which can differ from the
                // detected centre. The centre is what the search for other dots compares, so that
                // is the one stored.
                placed.insert({g.dots[k].centre.x, g.dots[k].centre.y}); // as detection found it
            }
    } else {
        // Without a grid, the rows and columns are those of the lattice sketched before ordering
        // failed, not the display's.
        for (const PlacedDot &d : finding.sketch.placed) {
            overlay.placed.push_back({d.row, d.col, d.centre, d.recovered ? DotMark::Recovered : DotMark::Grid});
            placed.insert({d.centre.x, d.centre.y});
        }
        for (const PlacedDot &d : finding.sketch.missing)
            overlay.missing.push_back({d.row, d.col, d.centre});
    }
    // What detection found and neither branch placed. Recovered dots were not in that list, so
    // they cannot turn up here.
    for (const Dot &d : finding.detection.dots)
        if (!placed.count({d.centre.x, d.centre.y}))
            overlay.others.push_back(d);
    return overlay;
}

void stageOverlay(OutputSet &outputs, const std::string &path, const std::string &option, const std::string &what,
                  const std::string &imagePath, const GrayImage &image, const GridFinding &finding,
                  const DotsNamed &dots)
{
    Overlay overlay = overlayOf(finding, dots);
    const std::string name = what + " " + morvex::quoted(imagePath) + ": ";
    if (finding.grid) {
        const GridResult &g = *finding.grid;
        overlay.lines.push_back(name + std::to_string(g.grid.cols) + " x " + std::to_string(g.grid.rows) +
                                " dots ordered; " + std::to_string(g.recovered.size()) + " found by looking again; " +
                                std::to_string(dots.flagged.size()) + " flagged by the fit; " +
                                std::to_string(overlay.others.size()) + " other dots not part of the grid");
        // Left out for a grid taken as upright without a marker, where the display's numbering is
        // the one seen in the photo.
        if (finding.orientation && (finding.orientationFrom == "marker" || !finding.orientation->upright()))
            overlay.lines.push_back("rows and columns numbered as the display's: the " + what + " shows it " +
                                    orientationText(*finding.orientation) +
                                    (finding.orientationFrom == "marker" ? ", as its orientation marker says"
                                                                         : ", as --turn and --mirrored state"));
        overlay.lines.insert(overlay.lines.end(), dots.notes.begin(), dots.notes.end());
        // A grid can be in order and still be refused by a later step. The overlay then shows the
        // full grid, marked as failed, with that step's reason.
        if (!dots.failure.empty()) {
            overlay.failed = true;
            overlay.lines.push_back("refused: " + dots.failure);
        }
    } else {
        overlay.failed = true;
        overlay.lines.push_back(name + "the grid was not made out: " + finding.failure);
        overlay.lines.push_back(std::to_string(finding.detection.dots.size()) + " dots found, " +
                                std::to_string(finding.sketch.placed.size()) +
                                " of them placed on a lattice (numbered from 1 at its top left)");
        overlay.lines.insert(overlay.lines.end(), dots.notes.begin(), dots.notes.end());
    }
    overlay.lines.push_back("dots named by the log or a message are ringed; rows and columns count from 1, as there");
    // Covers drawing and encoding as well as staging, so an error in any of them names the
    // overlay's option.
    try {
        outputs.stage(path, encodePng(drawOverlay(image, overlay)));
    } catch (const ToolError &error) {
        throw namingOption(error, option);
    }
}

void checkPngName(const std::string &option, const std::string &path)
{
    if (pictureFormatOf(path) != PictureFormat::Png)
        usageError(option + "=" + path + ": the overlay is a PNG image, expected a file name ending in .png");
}

MeshFile readMesh(const std::string &option, const std::string &path)
{
    try {
        MeshFile mesh = readMeshFile(path);
        // Inside the try block like the reading, so that bad values are reported under the option
        // too.
        checkMeshValues(mesh, path);
        return mesh;
    } catch (const ToolError &error) {
        throw namingOption(error, option);
    }
}

// An option that was given decides alone, and its value for no profile also switches off the
// station's. Otherwise the station's profile is looked up, if the caller allows it. An empty
// result means working without a profile; one that is named but cannot be read is an error, not an
// empty result.
std::optional<UsedProfile> cameraProfile(const OptionSpec &option, bool given, const std::string &value, bool station)
{
    std::optional<ProfileSource> source;
    if (given) {
        if (value == kNoProfile)
            return std::nullopt;
        source = ProfileSource{value, option.name};
    } else if (station) {
        source = stationProfile();
    }
    if (!source)
        return std::nullopt;
    // Says in front of each message where the profile came from, since a user who typed no option
    // may not know that the station has one.
    const std::string by = source->from == option.name ? option.name + ": " : "the station's camera profile, from " + source->from + ": ";
    UsedProfile used;
    used.source = *source;
    try {
        used.profile = readProfile(source->path);
        used.digest = digestFile(source->path);
    } catch (const ToolError &error) {
        throw ToolError(error.code(), by + error.what());
    }
    // Where a lens model folds over, two directions land on the same photo point and the mapping
    // has no single inverse. Checking the whole photo area here refuses such a profile before any
    // dot is put through it.
    if (const std::optional<Point> fold = lensFoldInside(used.profile.model(), used.profile.imageWidth, used.profile.imageHeight))
        throw ToolError(ExitCode::Input, by + "camera profile " + morvex::quoted(source->path) +
                                             ": its lens folds over inside its own " +
                                             std::to_string(used.profile.imageWidth) + " x " +
                                             std::to_string(used.profile.imageHeight) + " px photos, at photo point " +
                                             pointText(*fold, 0) + ": no photo can be undistorted through it");
    return used;
}

void checkProfileFits(const UsedProfile &used, const std::string &what, const std::string &path, const GrayImage &photo)
{
    const CameraProfile &p = used.profile;
    // Focal lengths and centre are in pixels of the profile's own photos, and nothing here
    // rescales them, so the size must match exactly. With width and height exchanged it is refused
    // as well.
    if (photo.width != p.imageWidth || photo.height != p.imageHeight)
        throw ToolError(ExitCode::Input, "camera profile " + morvex::quoted(used.source.path) + " (" +
                                             (used.source.from.rfind("--", 0) == 0 ? used.source.from
                                                                                   : "the station's, from " + used.source.from) +
                                             ") is for " + std::to_string(p.imageWidth) + " x " +
                                             std::to_string(p.imageHeight) + " px photos, the " + what + " " +
                                             morvex::quoted(path) + " is " + std::to_string(photo.width) + " x " +
                                             std::to_string(photo.height) + " px");
}

PointGrid undistortGrid(const UsedProfile &used, const PointGrid &photo, double *movedRms, double *movedMax)
{
    const CameraModel model = used.profile.model();
    PointGrid ideal(photo.rows, photo.cols);
    double sum = 0.0, largest = 0.0;
    for (int i = 0; i < photo.rows; ++i)
        for (int j = 0; j < photo.cols; ++j) {
            // One dot without an answer refuses the whole grid, as the result has no way to mark a
            // missing point. The message counts rows and columns from 1.
            const std::optional<Point> p = model.idealPoint(photo.at(i, j));
            if (!p)
                throw ToolError(ExitCode::Input, "camera profile " + morvex::quoted(used.source.path) +
                                                     ": its lens cannot be taken out at the dot in row " +
                                                     std::to_string(i + 1) + ", column " + std::to_string(j + 1) +
                                                     ", photo point " + pointText(photo.at(i, j), 1));
            ideal.at(i, j) = *p;
            // How far the lens had displaced the dot. Moves of 3 and 4 px give a root mean square
            // of sqrt(25 / 2) = 3.54 and a largest move of 4.
            const double moved = length(*p - photo.at(i, j));
            sum += moved * moved;
            largest = std::max(largest, moved);
        }
    // Both figures are optional, and a null pointer skips them. The lower bound of 1 keeps an
    // empty grid from dividing by zero; its figure is 0.
    if (movedRms)
        *movedRms = std::sqrt(sum / std::max(1, photo.rows * photo.cols));
    if (movedMax)
        *movedMax = largest;
    return ideal;
}

std::string usedProfileText(const UsedProfile &used)
{
    const CameraProfile &p = used.profile;
    // A source that begins with "--" is an option's name; any other is where the station's profile
    // was found.
    std::string text = morvex::quoted(used.source.path) + " (" +
                       (used.source.from.rfind("--", 0) == 0 ? used.source.from
                                                             : "the station's profile, from " + used.source.from) +
                       "): " + std::to_string(p.imageWidth) + " x " + std::to_string(p.imageHeight) + " px, f " +
                       fixed(p.intrinsics.fx, 1) + " x " + fixed(p.intrinsics.fy, 1) + " px";
    // The first five coefficients are listed even when zero, the later ones only when they are
    // not. With 8 coefficients of which only index 5 is set beyond the fifth, six are shown.
    for (int c = 0; c < p.lens.count && c < 12; ++c)
        if (c < 5 || p.lens[c] != 0.0)
            text += std::string(", ") + coefficientName(c) + " " + general(p.lens[c], 4);
    return text;
}

void refuseSameFile(const std::string &outOption, const std::string &out, const std::string &inOption,
                    const std::string &in)
{
    // Two tests, as neither is enough alone. equivalent() sees through links and different
    // spellings but needs files that exist. Comparing the absolute, normalised paths also works
    // for an output not written yet, so "a/../b" and "b" count as the same. The error code keeps a
    // missing file from throwing.
    std::error_code ec;
    const fs::path a = fs::u8path(out), b = fs::u8path(in);
    if (fs::equivalent(a, b, ec) || fs::absolute(a, ec).lexically_normal() == fs::absolute(b, ec).lexically_normal())
        usageError(outOption + " names the same file as " + inOption + " (" + morvex::quoted(out) + ")");
}

void checkDotsOnTheDisplay(GridShape shape, std::uint32_t width, std::uint32_t height, std::uint32_t spacingX,
                           std::uint32_t spacingY, int firstX, int firstY)
{
    checkAtMost(shared::firstX, firstX, static_cast<long long>(width) - 1);
    checkAtMost(shared::firstY, firstY, static_cast<long long>(height) - 1);
    // Widened to 64 bits before the multiplication, so a large spacing cannot wrap around and seem
    // to fit. With a first dot at 60, 9 columns and a spacing of 225, the last column is at 60 + 8
    // * 225 = 1860, inside a width of 1920.
    const long long lastX = firstX + static_cast<long long>(shape.cols - 1) * spacingX;
    const long long lastY = firstY + static_cast<long long>(shape.rows - 1) * spacingY;
    // Only centres are tested: one may lie on the last pixel, width - 1. The dots' radii count in
    // checkDotsFitTheDisplay, not here.
    if (lastX > static_cast<long long>(width) - 1)
        usageError("the dots do not fit the display: the last column is at x = --act_hstart + (--ncol - 1) * --srcblk_w = " +
                   std::to_string(lastX) + ", beyond -w" + std::to_string(width));
    if (lastY > static_cast<long long>(height) - 1)
        usageError("the dots do not fit the display: the last row is at y = --act_vstart + (--nrow - 1) * --srcblk_h = " +
                   std::to_string(lastY) + ", beyond -h" + std::to_string(height));
}

} // namespace morvex
