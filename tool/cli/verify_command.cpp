// verify: what is left of a display's distortion with its warp mesh loaded, measured in a photo of
// the display showing its pattern through the warp: each dot against the ideal similarity. Dots
// the warp moved off the display or cut at its edge are left out by name. Exit code 6 when a dot
// is further off than --max_px, as diff's limit.
#include "cli/command_steps.h"
#include "cli/commands.h"

#include "base/outfile.h"
#include "base/parallel.h"
#include "base/sha256.h"
#include "base/text.h"
#include "cli/report_json.h"
#include "detection/partial_grid.h"
#include "mesh/warp_sampling.h"
#include "report/mesh_figures.h"
#include "report/pictures.h"
#include "report/residual_figures.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace morvex {
// A namespace per command: the commands are compiled as one unit, and their options share names.
namespace verify_command {
namespace {

using Json = nlohmann::ordered_json;

// These two values head the --json record and tell a reader which layout follows.
constexpr const char *kVerifyRecordFormat = "MorvexCLi verify record";
constexpr int kVerifyRecordVersion = 1;

// A dot is measured when the display shows it whole and the ring around it that its centre is
// measured against (detection's centroid.h): its radius, taken 5 % larger than the photo makes it,
// the ring beyond, and a pixel for the sampling that reaches across the display's edge. Beyond the
// edge the photo shows no display, which would pull a centre as a cut would.
constexpr double kRadiusSlack = 1.05;
constexpr double kSamplingPx = 1.0;
// Dots a message names one by one; the rest are counted.
constexpr std::size_t kNamedInMessage = 5;

const OptionSpec kPhoto = OptionSpec::path("--pic", "photo", "photo of the display showing its pattern through the warp")
                              .withNote("BMP, PNG or JPEG of the whole display, showing its pattern warped with the "
                                        "mesh (as apply makes it); the pattern as -w ... --act_vstart or --std_pic "
                                        "describe it");
const OptionSpec kMesh = OptionSpec::path("--bin", "mesh", "the mesh the display's warp engine has loaded")
                             .withNote("taken as a warp engine that samples its source uses it, and as apply does: "
                                       "display pixel p shows the pattern at M(p)");
const OptionSpec kStandard = OptionSpec::path("--std_pic", "image", "standard image")
                                 .withNote("the display's dot image, W x H px, as pattern writes it");
const OptionSpec kCamera =
    OptionSpec::path("--camera", "profile", "camera profile of the camera that took the photo")
        .withNote("its lens is taken out of the dots' photo positions, so that it is not counted as the display's; "
                  "without it the station's profile is used, as by generate; none: no profile");
// Far beyond any display's size: a limit above it means none.
const OptionSpec kLimit = OptionSpec::decimal("--max_px", "t", "largest residual of a dot allowed in display px", 0, 1e6)
                              .withNote("exit code 6 when a dot is further off the ideal similarity");
const OptionSpec kSvg = OptionSpec::path("--svg", "file", "SVG file to write")
                            .withNote("a picture of the residual at every dot and of the dots left out");
const OptionSpec kJson = OptionSpec::path("--json", "file", "JSON file to write")
                             .withNote("the run's record: inputs with their SHA-256, the figures, every dot, the dots "
                                       "left out and why, the verdict");

// "row 1, column 1; row 1, column 2; ... and 3 more", counting from 1.
std::string dotList(const std::vector<std::pair<int, int>> &dots)
{
    // Indices count from 0 and the text from 1, so {0, 0} reads "row 1, column 1". With 8 dots,
    // five are named and the text ends in "; and 3 more"; with exactly 5 there is no tail.
    std::string text;
    for (std::size_t k = 0; k < dots.size() && k < kNamedInMessage; ++k)
        text += (k ? "; " : "") + std::string("row ") + std::to_string(dots[k].first + 1) + ", column " +
                std::to_string(dots[k].second + 1);
    if (dots.size() > kNamedInMessage)
        text += "; and " + std::to_string(dots.size() - kNamedInMessage) + " more";
    return text;
}

Json pointJson(Point p) { return Json{{"x", recordFigure(p.x)}, {"y", recordFigure(p.y)}}; }

// These words are written to the record as the "why" of a dot left out, so changing one changes
// the record's format.
const char *shownName(DiscShown s)
{
    switch (s) {
    case DiscShown::Whole: return "whole";
    case DiscShown::Cut: return "at_edge";
    default: return "off_display";
    }
}

// Carries one measurement from the parsed options to the verdict. The dots' places on the display
// come from displayDots, those in the photo from detection and the lattice; the mesh then decides
// which dots can be measured, and photoGrid pairs the two sets. The arrays with one entry per dot
// (places, radii, shown, expected, present) share one order, row by row, at index i * cols + j, so
// a single k addresses the same dot in all of them.
class VerifyCommand final : public Command {
public:
    explicit VerifyCommand(CLI::App &tool);
    void run(Console &console) override;

private:
    // The constructor's modes() names firstX and firstY together as the automatic mode, so asking
    // for one of them is enough.
    bool automatic() const { return given(shared::firstX); }
    void checkOutputs();
    void checkMesh(const MeshFile &mesh) const;
    PointGrid displayDots(Console &console, Json &record);
    // What dotReach hands to discsShown: a radius for each dot, since the marker's are larger, and
    // one margin common to all.
    struct Reach {
        std::vector<double> radii; // each dot's, display px
        double margin = 0.0;       // beyond the radius, display px
    };
    Reach dotReach(Console &console, const LatticeSketch &lattice, const PointGrid &display) const;
    PartialGrid photoGrid(Console &console, const GrayImage &photo, const DetectResult &found,
                          const LatticeSketch &lattice, const std::vector<DiscShown> &shown) const;
    void checkMarkersAgree(const PartialGrid &grid) const;
    std::string context() const { return "photo " + morvex::quoted(photo_) + ": "; }
    Json inputJson(const std::string &role, const std::string &option, const std::string &path) const;

    GridShape shape_;
    // Unsigned, while the places and image sizes are int: mixed arithmetic and comparisons need a
    // cast first.
    std::uint32_t width_ = 0, height_ = 0, spacingX_ = 0, spacingY_ = 0;
    int firstX_ = 0, firstY_ = 0;
    std::string photo_, mesh_, standard_, camera_, svg_, json_;
    // Holds a limit only when given(kLimit) says so; 0 is a limit like any other.
    double limit_ = 0.0;
    // Settled at the start of run, before photoGrid reads the orientation from it.
    StatedOrientation stated_;
    // Set by displayDots in reference mode and read by checkMarkersAgree, so the display's dots
    // must be found before the photo's grid is placed. It stays false in automatic mode.
    bool standardMarked_ = false; // the standard image carries the orientation marker
    // Told of the inputs and outputs in checkOutputs, filled by stage and written out by commit at
    // the end of run.
    OutputSet outputs_;
};

VerifyCommand::VerifyCommand(CLI::App &tool)
    : Command(tool, {"verify", "measure what is left of the distortion in a photo of the display showing its warped pattern",
                     "Measures a calibration on the display itself: the display shows its dot pattern through the warp "
                     "engine with the mesh loaded (the pattern warped as apply warps it), the camera photographs it, and "
                     "each dot's photo position, the camera's lens taken out, is compared with the ideal similarity, "
                     "the least-squares similarity taking the display's dot places to the dots seen. What is left is "
                     "the residual distortion, in display px: its RMS and largest, every dot in the record (--json) and "
                     "the picture (--svg). Dots the warp moves off the display or cuts at its edge are left out and "
                     "named. With --max_px the run ends with exit code 6 when a dot is further off.",
                     "-w 1920 -h 1080 --ncol 16 --nrow 9 --srcblk_w 120 --srcblk_h 120 --act_hstart 60 --act_vstart 60 "
                     "--bin mesh.bin --pic seen.png --max_px 0.05 --svg verify.svg --json verify.json"})
{
    // The options are bound to the members, which hold the user's values only after the parse;
    // nothing here may read them yet.
    option(shared::width, Need::Required, width_);
    option(shared::height, Need::Required, height_);
    addGridShape(*this, shape_);
    option(shared::spacingX, Need::Required, spacingX_);
    option(shared::spacingY, Need::Required, spacingY_);
    option(kStandard, Need::Optional, standard_);
    option(shared::firstX, Need::Optional, firstX_);
    option(shared::firstY, Need::Optional, firstY_);
    option(kMesh, Need::Required, mesh_);
    option(kPhoto, Need::Required, photo_);
    option(kCamera, Need::Optional, camera_);
    addOrientation(*this, stated_);
    option(kLimit, Need::Optional, limit_);
    option(kSvg, Need::Optional, svg_);
    option(kJson, Need::Optional, json_);
    // The display's dots come either from a standard image or from the first dot's two
    // coordinates, and these two modes say which options belong to which.
    modes({{"reference", {kStandard.name}}, {"automatic", {shared::firstX.name, shared::firstY.name}}});
}

void VerifyCommand::checkOutputs()
{
    // Each path is kept with the name of its option, so that a refusal can tell the user which two
    // options clash.
    std::vector<std::pair<std::string, std::string>> inputs{{kPhoto.name, photo_}, {kMesh.name, mesh_}};
    if (!automatic())
        inputs.emplace_back(kStandard.name, standard_);
    // The word for no profile is not a path and must not be entered as an input file.
    if (given(kCamera) && camera_ != kNoProfile)
        inputs.emplace_back(kCamera.name, camera_);
    std::vector<std::pair<std::string, std::string>> outputs;
    if (given(kSvg))
        outputs.emplace_back(kSvg.name, svg_);
    if (given(kJson))
        outputs.emplace_back(kJson.name, json_);
    // The loop below compares outputs with inputs only, so two outputs naming the same file have
    // to be caught here.
    if (given(kSvg) && given(kJson))
        refuseSameFile(kJson.name, json_, kSvg.name, svg_);
    for (const auto &[option, path] : inputs)
        outputs_.input(option, path);
    // An output that is also an input would be overwritten by the commit, so each pair is refused
    // before anything is read or written. The JSON file takes the role of the run's record, the
    // SVG that of a plain file.
    for (const auto &[option, path] : outputs) {
        for (const auto &[inOption, inPath] : inputs)
            refuseSameFile(option, path, inOption, inPath);
        outputs_.output(option, path, option == kJson.name ? OutputSet::Role::Record : OutputSet::Role::File);
    }
}

// The mesh must be for this display: its nodes cover it, and the pattern's places are its pixels.
void VerifyCommand::checkMesh(const MeshFile &mesh) const
{
    // A mesh for another size would give a false answer to which dots are visible, since the
    // outline taken from it is compared with places in this display's pixels.
    if (mesh.width != width_ || mesh.height != height_)
        throw ToolError(ExitCode::Input, kMesh.name + " " + morvex::quoted(mesh_) + " is the mesh of a " +
                                             std::to_string(mesh.width) + " x " + std::to_string(mesh.height) +
                                             " px display, not of this one, -w" + std::to_string(width_) + " -h" +
                                             std::to_string(height_));
}

Json VerifyCommand::inputJson(const std::string &role, const std::string &option, const std::string &path) const
{
    // Size and hash come from the same digest, so the two entries describe the same bytes.
    const FileDigest digest = digestFile(path);
    return Json{{"role", role}, {"option", option}, {"path", path}, {"bytes", digest.bytes}, {"sha256", digest.sha256}};
}

// The display's dot places: from the options (automatic mode), or found in its standard image.
PointGrid VerifyCommand::displayDots(Console &console, Json &record)
{
    PointGrid display(shape_);
    // With --act_hstart 60 and --srcblk_w 120, column 15 lies at 60 + 15 * 120 = 1860. The cast
    // matters: int times uint32_t is computed in 32-bit unsigned arithmetic, where a large product
    // or a negative sum would wrap.
    if (automatic()) {
        for (int i = 0; i < shape_.rows; ++i)
            for (int j = 0; j < shape_.cols; ++j)
                display.at(i, j) = {double(firstX_ + j * static_cast<long long>(spacingX_)),
                                    double(firstY_ + i * static_cast<long long>(spacingY_))};
        return display;
    }
    const GrayImage standard = readImage(console, "standard image", kStandard.name, standard_);
    record["inputs"].push_back(inputJson("standard image", kStandard.name, standard_));
    // The dots found in this image are used directly as display pixels, which holds only if one
    // image pixel is one display pixel.
    if (standard.width != static_cast<int>(width_) || standard.height != static_cast<int>(height_))
        throw ToolError(ExitCode::Input, "standard image " + morvex::quoted(standard_) + " is " +
                                             std::to_string(standard.width) + " x " + std::to_string(standard.height) +
                                             " px, expected the display size -w" + std::to_string(width_) + " -h" +
                                             std::to_string(height_));
    GridFinding finding;
    const PointGrid dots = findGrid(console, "standard image", standard_, standard, shape_, ImageRole::Display, {}, true, &finding);
    // Kept for checkMarkersAgree, which can compare the two patterns only once the photo's grid is
    // placed.
    standardMarked_ = finding.marker.state == MarkerState::Found;
    return dots;
}

// The standard image must be the pattern the photo shows: both with the marker or both plain.
void VerifyCommand::checkMarkersAgree(const PartialGrid &grid) const
{
    // Automatic mode has no standard image to disagree with, so a photo with or without a marker
    // is accepted there. Past this line exactly one of the two patterns carries the marker.
    if (automatic() || standardMarked_ == grid.fromMarker)
        return;
    if (standardMarked_)
        throw ToolError(ExitCode::Detection, context() + "no orientation marker, but the standard image " +
                                                 morvex::quoted(standard_) + " has one: photograph the display showing "
                                                 "that standard image through the warp, or give the standard image the "
                                                 "display shows (a plain grid, with --turn and --mirrored for the "
                                                 "camera's orientation)");
    throw ToolError(ExitCode::Detection, context() + "it shows an orientation marker, but the standard image " +
                                             morvex::quoted(standard_) + " has none: give the standard image the display "
                                             "shows");
}

// How far each dot reaches on the display, from the photo's dots (partial_grid.h), with a pixel
// more for the sampling across the display's edge; the marker's dots are larger.
VerifyCommand::Reach VerifyCommand::dotReach(Console &console, const LatticeSketch &lattice, const PointGrid &display) const
{
    // The radius in display px comes from the photo's own dots, scaled by the display places
    // around them; without a full cell of the lattice there is no such scale.
    const std::optional<LatticeDots> dots = latticeDots(lattice, display);
    if (!dots)
        throw ToolError(ExitCode::Detection, context() + "the dots seen form no cell of the grid (" +
                                                 std::to_string(lattice.placed.size()) + " dots)");
    const double radius = dots->radius;
    Reach reach;
    // The reach is counted from the dot's centre and the margin from its edge. With a radius of 20
    // and a reach of 26, the margin is 26 - 20 + 1 = 7, and the message gives 27 px from the
    // centre.
    reach.margin = dots->reach - radius + kSamplingPx;
    say(console, "photo: " + std::to_string(lattice.placed.size()) + " dots on the grid's lattice, about " +
                     fixed(radius, 1) + " display px in radius; each is measured out to " +
                     fixed(radius + reach.margin, 1) + " display px from its centre");
    // The slack goes into the radii only: a radius of 20 is entered as 21, and a marker dot's is
    // multiplied by kMarkerRadiusFactor as well. The message above shows the radius without it.
    reach.radii.resize(display.points.size());
    for (int i = 0; i < shape_.rows; ++i)
        for (int j = 0; j < shape_.cols; ++j)
            reach.radii[static_cast<std::size_t>(i) * shape_.cols + j] =
                kRadiusSlack * radius * (isMarkerPlace(shape_, {i, j}) ? kMarkerRadiusFactor : 1.0);
    return reach;
}

PartialGrid VerifyCommand::photoGrid(Console &console, const GrayImage &photo, const DetectResult &found,
                                     const LatticeSketch &lattice, const std::vector<DiscShown> &shown) const
{
    // Only whole dots are expected. A cut dot may still appear in the photo, but its absence must
    // not count as a fault of the photo.
    std::vector<char> expected(shown.size());
    for (std::size_t k = 0; k < shown.size(); ++k)
        expected[k] = shown[k] == DiscShown::Whole;
    PartialGrid grid;
    // The error is thrown again with the same exit code; only the photo's name and the ways out
    // are added to its text.
    try {
        grid = placeLattice(photo, found, lattice, shape_, expected, stated_.orientation());
    } catch (const ToolError &error) {
        throw ToolError(error.code(), context() + error.what() +
                                          "; show the pattern with its whole marker in view, or a plain grid (pattern "
                                          "--no_marker) with --turn and --mirrored for the camera's orientation; "
                                          "--ncol and --nrow must be the pattern's");
    }
    // Comes before the messages about orientation, so that a photo of the wrong pattern is refused
    // before its orientation is reported.
    checkMarkersAgree(grid);
    // The verb agrees with the options named: plural when both --turn and --mirrored were given,
    // singular for one. The spaces around it are for the error below; the message further down
    // cuts the last one off.
    const std::string states = stated_.turnGiven && stated_.mirroredGiven ? " state " : " states ";
    // Options that agree with the marker are accepted. On a conflict the run stops instead of
    // choosing, since the photo may be the wrong one.
    if (grid.fromMarker && stated_.given() && stated_.orientation() != grid.orientation)
        throw ToolError(ExitCode::Detection, context() + "the orientation marker shows the display " +
                                                 orientationText(grid.orientation) + ", but " + stated_.optionsText() +
                                                 states + orientationText(stated_.orientation()) +
                                                 ": leave out --turn and --mirrored, which the marker makes needless, "
                                                 "or check that this is the photo meant");
    if (grid.fromMarker)
        say(console, "photo: orientation marker found; the photo shows the display " + orientationText(grid.orientation));
    else
        say(console, "photo: no orientation marker; the photo is taken as showing the display " +
                         orientationText(grid.orientation) +
                         (stated_.given() ? ", as " + stated_.optionsText() + states.substr(0, states.size() - 1)
                                          : std::string()));
    // Every dot the display shows whole must be in the photo: else it shows another warp, or not all of itself.
    std::vector<std::pair<int, int>> missing;
    for (int i = 0; i < shape_.rows; ++i)
        for (int j = 0; j < shape_.cols; ++j) {
            const std::size_t k = static_cast<std::size_t>(i) * shape_.cols + j;
            // Only one direction is checked: a dot that is present though not expected passes
            // without a word.
            if (expected[k] && !grid.present[k])
                missing.emplace_back(i, j);
        }
    if (!missing.empty())
        throw ToolError(ExitCode::Detection,
                        context() + std::to_string(missing.size()) + " of the dots the display shows whole through " +
                            kMesh.name + " are not in it: " + dotList(missing) +
                            "; the photo must show the whole display, showing its pattern warped with this mesh");
    return grid;
}

void VerifyCommand::run(Console &console)
{
    const auto start = Clock::now();
    // Must come before any use of stated_, which photoGrid takes the orientation from when it
    // places the lattice.
    settle(*this, stated_);
    // Only places computed from options need this check; in reference mode they are found in an
    // image of the display's size.
    if (automatic())
        checkDotsOnTheDisplay(shape_, width_, height_, spacingX_, spacingY_, firstX_, firstY_);
    // Done before any input is read, so a clash of paths costs no work.
    checkOutputs();
    // Empty when no profile applies; the parts below that take the lens out are then skipped and
    // the record's camera is null.
    const std::optional<UsedProfile> profile = cameraProfile(kCamera, given(kCamera), camera_, true);
    // The record starts as a success and is filled in as the run goes on. Its inputs are added in
    // the order they are read, and a failed limit replaces the result near the end. An error
    // thrown before the staging leaves it unwritten.
    Json record{{"format", kVerifyRecordFormat},
                {"format_version", kVerifyRecordVersion},
                {"tool", {{"name", "MorvexCLi"}, {"version", MORVEX_VERSION}}},
                {"date", utcNow()},
                {"result", {{"ok", true}, {"exit_code", 0}, {"error", nullptr}}},
                {"mode", automatic() ? "automatic" : "reference"},
                {"options", recordOptions(values())},
                {"inputs", Json::array()}};

    const MeshFile mesh = readMesh(kMesh.name, mesh_);
    checkMesh(mesh);
    record["inputs"].push_back(inputJson("mesh", kMesh.name, mesh_));
    say(console, std::string("verify: ") + (automatic() ? "automatic" : "reference") + " mode, " +
                     std::to_string(shape_.cols) + " x " + std::to_string(shape_.rows) + " dots; mesh " +
                     morvex::quoted(mesh_) + ": " + meshHeaderText(mesh));
    // This only adds a note: the mesh goes on to the outline unchanged, and the run does not stop.
    if (mesh.flags & kMeshFlagReverse)
        say(console, "note: " + kMesh.name + " holds the anti-distortion map, made for a warp engine that draws its "
                                             "source pixels at M(p); it is taken as a sampling engine would use it");
    // Runs before the photo is read, because photoGrid depends on the marker state this call
    // leaves in standardMarked_.
    const PointGrid display = displayDots(console, record);

    const GrayImage photo = readImage(console, "photo", kPhoto.name, photo_);
    record["inputs"].push_back(inputJson("photo", kPhoto.name, photo_));
    // Checked against the photo before detection, the slower step, is started.
    if (profile) {
        checkProfileFits(*profile, "photo", photo_, photo);
        record["inputs"].push_back(inputJson("camera profile", profile->source.from, profile->source.path));
    }
    const auto detectStart = Clock::now();
    DetectOptions options;
    // This is the whole grid's count, although the warp may have moved some dots out of view;
    // which ones is not known until the lattice gives the dots' size.
    options.expectedDots = shape_.count();
    options.threads = defaultThreads();
    const DetectResult found = detectDots(photo, options);
    say(console, "photo: found " + std::to_string(found.dots.size()) + " dots (" +
                     (found.darkDots ? "dark on bright" : "bright on dark") + "), the grid has " +
                     std::to_string(shape_.count()) + "; dot contrast " + fixed(found.contrast, 0) + ", noise " +
                     fixed(found.noiseSigma, 1) + " grey levels (" + secondsSince(detectStart) + " s)");
    LatticeSketch lattice;
    try {
        // Arranges the detected dots on a lattice without yet saying which row and column each one
        // is; photoGrid settles that once the visible dots are known.
        lattice = latticeOf(photo, found, shape_);
    } catch (const ToolError &error) {
        throw ToolError(error.code(), context() + error.what() + " (--ncol=" + std::to_string(shape_.cols) +
                                          " x --nrow=" + std::to_string(shape_.rows) + ")");
    }

    // What the display shows of its pattern through the mesh, and so which dots the photo can show whole.
    const ShownOutline outline = shownOutline(mesh);
    // The order is fixed by what each step needs: the lattice gives the dots' size, the size and
    // the outline tell which dots are whole, and only then can photoGrid know which dots to
    // expect.
    const Reach reach = dotReach(console, lattice, display);
    const std::vector<DiscShown> shown = discsShown(outline, display.points, reach.radii, reach.margin);
    // The three kinds cover every dot, so the counts in the message add up to the grid's.
    const auto count = [&](DiscShown kind) { return std::count(shown.begin(), shown.end(), kind); };
    say(console, "mesh: the display shows " + std::to_string(count(DiscShown::Whole)) + " of the " +
                     std::to_string(shape_.count()) + " dots whole; " + std::to_string(count(DiscShown::Cut)) +
                     " at its edge (cut, or too near it to measure), " + std::to_string(count(DiscShown::Off)) +
                     " moved off it");
    // Tested before the photo's grid is placed, so that too few visible dots are put down to the
    // mesh and pattern, not to the photo.
    if (!enoughToMeasure(shown, shape_))
        throw ToolError(ExitCode::Detection,
                        kMesh.name + " " + morvex::quoted(mesh_) + ": the display shows " +
                            std::to_string(count(DiscShown::Whole)) + " of the " + std::to_string(shape_.count()) +
                            " dots whole through it, too few to measure a residual by (at least " +
                            std::to_string(kMinResidualDots) + ", in 3 rows and 3 columns); a pattern whose dots keep "
                            "further from the display's edges, or a mesh of a smaller zoom, shows more");

    const PartialGrid grid = photoGrid(console, photo, found, lattice, shown);
    // The lens out of the dots measured; places without a dot keep one the lens can be taken out at.
    PointGrid seen = grid.grid;
    // There is such a dot: enough whole dots were required above, and photoGrid throws if one of
    // them is missing. Its position stands in for the absent dots so that undistortGrid can
    // process the full grid.
    const auto first = std::find(grid.present.begin(), grid.present.end(), 1);
    for (std::size_t k = 0; k < seen.points.size(); ++k)
        if (!grid.present[k])
            seen.points[k] = grid.grid.points[static_cast<std::size_t>(first - grid.present.begin())];
    double movedRms = 0.0, movedMax = 0.0;
    if (profile) {
        seen = undistortGrid(*profile, seen);
        double sum = 0.0;
        // This count hides the lambda of the same name inside this block.
        int count = 0;
        for (std::size_t k = 0; k < seen.points.size(); ++k)
            if (grid.present[k]) {
                const double moved = length(seen.points[k] - grid.grid.points[k]);
                sum += moved * moved;
                movedMax = std::max(movedMax, moved);
                ++count;
            }
        movedRms = std::sqrt(sum / std::max(1, count));
        say(console, "camera: took the lens out of the dots through " + usedProfileText(*profile) +
                         "; they moved by RMS " + fixed(movedRms, 2) + ", max " + fixed(movedMax, 2) + " photo px");
    }
    // Takes the corrected positions, not those in grid, so the lens does not count as the
    // display's distortion; shown tells it which dots to leave out.
    const ResidualFigures figures = residualFigures(display, seen, shown);
    // A negative index means there is no worst dot, so the name stays empty instead of reading
    // outside the array.
    const std::string worst = figures.residual.worst >= 0 ? dotName(figures.dots[figures.residual.worst]) : "";
    // A mesh's zoom and rotation turn the pattern as a camera's view would: the similarity holds
    // both, and says the camera's own once the mesh's are taken out.
    std::string own;
    // Zoom counts in units of 1/1024, so at zoom 2048 a measured scale of 1.0 leaves 0.5 for the
    // camera. The rotation is subtracted, 12 deg with a mesh's 2 giving 10, but added in a
    // mirrored view, where the mesh's turn appears in the opposite sense: 14. This changes the
    // text only, not the residuals.
    if (hasZoomOrRotation(mesh))
        own = "; the camera's own, the mesh's zoom " + std::to_string(mesh.zoom) + "/1024 and rotation " +
              general(mesh.theta) + " deg taken out: " + fixed(figures.scale * 1024.0 / mesh.zoom, 3) +
              " px per display px, rotated " +
              fixed(figures.rotationDeg + (figures.mirrored ? mesh.theta : -mesh.theta), 2) + " deg";
    say(console, "similarity: photo " + fixed(figures.scale, 3) + " px per display px, rotated " +
                     fixed(figures.rotationDeg, 2) + " deg" + (figures.mirrored ? ", mirrored" : "") + ", over " +
                     std::to_string(figures.measured) + " dots" + own);
    say(console, "residual: RMS " + fixed(figures.residual.rms, 4) + ", max " + fixed(figures.residual.max, 4) +
                     " display px (" + worst + ") from the ideal similarity, over " + std::to_string(figures.measured) +
                     " dots");
    const std::string leftOut = leftOutText(figures);
    if (!leftOut.empty())
        say(console, "left out: " + leftOut);

    // Asks whether the option was given, not whether the value is above 0, because --max_px 0 is a
    // real limit.
    const bool judged = given(kLimit);
    // The largest residual decides, not the RMS, and one equal to the limit passes. Without a
    // limit passed is true, so the failure steps below are skipped.
    const bool passed = !judged || figures.residual.max <= limit_;
    // Built in any case but used only on failure, where the record, the last message and the
    // thrown error share the same words.
    const std::string failure = "residual distortion up to " + fixed(figures.residual.max, 4) + " display px at " +
                                worst + ", more than --max_px=" + general(limit_);

    record["camera"] = profile ? Json{{"path", profile->source.path},
                                      {"from", profile->source.from},
                                      {"bytes", profile->digest.bytes},
                                      {"sha256", profile->digest.sha256},
                                      {"dots_moved_rms_px", recordFigure(movedRms)},
                                      {"dots_moved_max_px", recordFigure(movedMax)}}
                               : Json();
    record["mesh"] = {{"width", mesh.width},
                      {"height", mesh.height},
                      {"block_width", mesh.blockWidth},
                      {"block_height", mesh.blockHeight},
                      {"cols", mesh.cols},
                      {"rows", mesh.rows},
                      {"map", mapName(mesh)},
                      {"zoom", mesh.zoom},
                      {"rotation_deg", recordFigure(mesh.theta)}};
    // dots_found and on_lattice differ when detection finds spots that do not fit the grid. The
    // orientation's source is recorded because only a marker proves it; "assumed" means that
    // neither marker nor option gave it.
    record["detection"] = {{"dots_expected", shape_.count()},
                           {"dots_found", found.dots.size()},
                           {"on_lattice", lattice.placed.size()},
                           {"polarity", found.darkDots ? "dark on bright" : "bright on dark"},
                           {"contrast", recordFigure(found.contrast)},
                           {"noise", recordFigure(found.noiseSigma)},
                           {"orientation",
                            {{"marker", grid.fromMarker ? "found" : "none"},
                             {"turn_deg", grid.orientation.turn},
                             {"mirrored", grid.orientation.mirrored},
                             {"from", grid.fromMarker ? "marker" : stated_.given() ? "options" : "assumed"}}}};
    record["similarity"] = {{"scale", recordFigure(figures.scale)},
                            {"rotation_deg", recordFigure(figures.rotationDeg)},
                            {"mirrored", figures.mirrored}};
    // Null when no dot is the worst, matching the empty name used in the messages.
    Json worstJson = nullptr;
    if (figures.residual.worst >= 0)
        worstJson = {{"row", figures.dots[figures.residual.worst].row}, {"col", figures.dots[figures.residual.worst].col}};
    record["residual"] = {{"dots", figures.measured},
                          {"rms_px", recordFigure(figures.residual.rms)},
                          {"mean_px", recordFigure(figures.residual.mean)},
                          {"max_px", recordFigure(figures.residual.max)},
                          {"worst", worstJson}};
    Json dots = Json::array(), left = Json::array();
    // Each dot goes into exactly one of the two arrays: left_out with its reason, or dots with its
    // figures.
    for (std::size_t k = 0; k < figures.dots.size(); ++k) {
        const DotFigure &d = figures.dots[k];
        if (shown[k] != DiscShown::Whole) {
            left.push_back({{"row", d.row}, {"col", d.col}, {"why", shownName(shown[k])}});
            continue;
        }
        // The photo position is the one measured, lens included, while the residual comes from the
        // corrected one. With a profile, the residual cannot be recomputed from these entries
        // alone.
        dots.push_back({{"row", d.row},
                        {"col", d.col},
                        {"display", pointJson(d.display)},
                        {"photo", pointJson(grid.grid.points[k])},
                        {"residual", pointJson(d.displacement)},
                        {"residual_px", recordFigure(length(d.displacement))}});
    }
    record["dots"] = dots;
    record["left_out"] = left;
    // The result "none" with a null limit keeps a run without --max_px apart from one that passed.
    record["verdict"] = {{"limit_px", judged ? Json(limit_) : Json()},
                         {"result", judged ? (passed ? "pass" : "fail") : "none"}};
    record["outputs"] = Json::object();
    if (given(kSvg))
        record["outputs"]["svg"] = svg_;
    if (given(kJson))
        record["outputs"]["record"] = json_;
    // Has to be set before the record is turned into text below, so that the file states the same
    // exit code the run ends with.
    if (!passed)
        record["result"] = {{"ok", false}, {"exit_code", static_cast<int>(ExitCode::Difference)}, {"error", failure}};
    // Taken before the picture is drawn and the files are written, so their time is not in the
    // total.
    record["timings_s"] = {{"total", recordFigure(std::chrono::duration<double>(Clock::now() - start).count())}};

    // Puts the option's name into a staging error, so the user sees which output could not be
    // written.
    const auto stage = [&](const OptionSpec &option, const std::string &path, const std::string &text) {
        try {
            outputs_.stage(path, std::vector<unsigned char>(text.begin(), text.end()));
        } catch (const ToolError &error) {
            throw namingOption(error, option.name);
        }
    };
    // A limit of 0.0 is passed when none was given.
    if (given(kSvg))
        stage(kSvg, svg_, residualPicture(figures, mesh, outline.points, photo_, mesh_, judged ? limit_ : 0.0));
    // Staged last, when every entry of the record is in place.
    if (given(kJson))
        stage(kJson, json_, record.dump(2) + "\n");
    // Comes before the verdict is acted on, so that a run over its limit still leaves its picture
    // and record behind.
    outputs_.commit();
    if (given(kSvg))
        say(console, "wrote " + morvex::quoted(svg_));
    if (given(kJson))
        say(console, "wrote " + morvex::quoted(json_));
    // The log's last line is the verdict.
    if (!judged) {
        say(console, "done in " + secondsSince(start) + " s; no --max_px given, so no verdict");
        return;
    }
    if (!passed) {
        say(console, "FAIL: " + failure);
        // Thrown only after the commit; earlier, it would cost the user the files that show where
        // the dots are off.
        throw ToolError(ExitCode::Difference, failure);
    }
    say(console, "PASS: residual distortion within --max_px=" + general(limit_) + ": RMS " +
                     fixed(figures.residual.rms, 4) + ", max " + fixed(figures.residual.max, 4) + " display px (" +
                     secondsSince(start) + " s)");
}

} // namespace
} // namespace verify_command

// The class lives in an unnamed namespace, so this function is the one way for the rest of the
// program to create the command.
std::unique_ptr<Command> addVerifyCommand(CLI::App &tool)
{
    return std::make_unique<verify_command::VerifyCommand>(tool);
}

} // namespace morvex
