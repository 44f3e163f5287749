// generate: the dots of the photo against the display's own, and the warp mesh from them.
#include "cli/command_steps.h"
#include "cli/commands.h"

#include "base/outfile.h"
#include "base/text.h"
#include "cli/report_json.h"
#include "cli/several_photos.h"
#include "cli/tolerance.h"
#include "mesh/mesh.h"
#include "mesh/uncertainty.h"
#include "model/dot_check.h"
#include "report/calibration_figures.h"
#include "report/pictures.h"

#include <cmath>

namespace morvex {
// A namespace per command: the commands are compiled as one unit, and their options share names.
namespace generate_command {
namespace {

// The warp engine's zoom range, in 1/1024; 1024 is none, as the window sends by default.
const OptionSpec kScale = OptionSpec::whole("--scale", "S", "zoom in 1/1024", kMinZoom, kMaxZoom).byDefault("1024");
// The warp engine's rotation range.
const OptionSpec kTheta = OptionSpec::decimal("--theta", "T", "rotation in degrees", -kMaxRotationDeg, kMaxRotationDeg)
                              .byDefault("0")
                              .withNote("any decimal form: 2.5, -0.25, 1e-05");
const OptionSpec kPhoto = OptionSpec::path("--dis_pic", "photo", "photo of the display")
                              .withNote("BMP, PNG or JPEG showing the whole dot grid; given again for more photos "
                                        "from the same camera position, whose dots are combined");
const OptionSpec kMesh = OptionSpec::path("--out_bin", "mesh", "mesh file to write");
const OptionSpec kStandard = OptionSpec::path("--std_pic", "image", "standard image")
                                 .withNote("the display's dot image, W x H px, as pattern writes it");
const OptionSpec kReverse =
    OptionSpec::flag("--reverse", "write the anti-distortion map instead of the distortion map");
// Centre noise moves a dot by hundredths of a display pixel; half a pixel is damage.
const OptionSpec kMaxDotError =
    OptionSpec::decimal("--max_dot_error", "px", "largest distance of a dot from where its neighbours place it, display px",
                        0.1, 1000)
        .byDefault(general(kDefaultMaxDotErrorPx))
        .withNote("a dot further off stops the run: a mesh that followed a damaged dot would be worse than none");
// The record and picture beside the mesh (docs/report.md).
const OptionSpec kReport = OptionSpec::choice("--report", "what", "files written beside the mesh",
                                              {"all", "json", "none"})
                               .byDefault("all")
                               .withNote("all: <mesh>.json, <mesh>.svg and <mesh>.uncertainty.csv, json: the record alone");
const OptionSpec kJson = OptionSpec::flag("--json", "print the run's record (JSON) on standard output instead of "
                                                    "progress lines, also when the run fails");
const OptionSpec kOverlay = OptionSpec::path("--overlay", "image", "PNG file to write")
                                .withNote("the photo with the dots found, numbered, and the grid drawn on it; "
                                          "written also when the grid is not found");
// Cells this much wider than tall, or taller than wide, show a quarter turn even in a photo taken
// at a slant (a camera 30 degrees off the display's axis shortens one side by 13 %).
constexpr double kOblongCells = 1.2;
const OptionSpec kCamera =
    OptionSpec::path("--camera", "profile", "camera profile of the camera that took the photo")
        .withNote("its lens is taken out of the dots' photo positions before the fit; without it the station's profile "
                  "is used (MORVEX_CAMERA_PROFILE, else camera.yml in the configuration folder), none: no profile");
// A station's name for the unit, which its record carries (batch gives it).
const OptionSpec kSerial = OptionSpec::path("--serial", "text", "the unit's serial number, for the record");
// Names the files written beside the mesh in messages.
const char *const kReportLabel = "report file";

// The option that changes what a warning is about, for the user to look at.
std::string optionsFor(MeshWarning::Kind kind)
{
    // Each text starts with a space, ready to follow a message. There is no default case, so a
    // compiler that checks enum switches can point out a new kind that lacks its text here; the
    // return after the switch covers values outside the enumerators.
    switch (kind) {
    case MeshWarning::Kind::SuspectDot:
    case MeshWarning::Kind::SuspectDots: return " (see --max_dot_error)";
    case MeshWarning::Kind::Spacing: return " (check --srcblk_w and --srcblk_h)";
    case MeshWarning::Kind::OutsideDisplay: return " (see --scale)";
    case MeshWarning::Kind::FarOutsideDots: return "";
    }
    return "";
}

// What the fit chose and how well the dots agree, in the words of docs/command-line.md's
// "Reading the log".
std::vector<std::string> fitLines(const MeshReport &report, bool reverse)
{
    const ModelSummary &model = report.model;
    std::vector<std::string> lines;
    lines.push_back("fit: smoothing " + general(model.smoothing, 3) + " (the fit keeps " + fixed(100.0 * model.freedom, 0) +
                    " % of the dots' freedom), dots moved by RMS " + fixed(report.fitRmsPx, 4) + ", max " +
                    fixed(report.fitMaxPx, 4) + " display px; global model of degree " +
                    std::to_string(report.globalModelDegree) + "; beyond the dots: " +
                    outsideName(model.outside, model.outsideDegree));
    const DotCheck &dots = report.dots;
    if (dots.judged == 0) // a grid too small for any dot's neighbours to place it
        lines.push_back("dots: too few to judge each against its neighbours (a grid of 3 x 5 or 4 x 4 dots or more "
                        "can be)");
    else
        lines.push_back("dots: centre noise " + fixed(dots.centreNoisePx, 4) + " display px; distance from where their "
                        "neighbours place them: RMS " + fixed(dots.rmsPx, 4) + ", worst " +
                        fixed(dots.worst.displayPx, 4) + " display px (row " + std::to_string(dots.worst.row) +
                        ", column " + std::to_string(dots.worst.col) + ")");
    lines.push_back("distortion: RMS " + fixed(report.distortionRmsPx, 2) + ", max " + fixed(report.distortionMaxPx, 2) +
                    " display px from the ideal similarity; anisotropy " + fixed(report.anisotropyPercent + 0.0, 2) + " %");
    if (reverse)
        lines.push_back("anti-distortion map: " + std::to_string(report.valuesOutsideDisplay) + " of " +
                        std::to_string(report.nodesInsideDisplay) +
                        " nodes inside the display take their value from outside it; largest zoom that keeps every "
                        "one inside: " + std::to_string(report.largestZoomInside) + "/1024");
    return lines;
}

// "uncertainty: nodes RMS ..., worst ... display px, at row R, column C (counting from 1)"; the
// noise it came from: one photo's centre noise, or several photos' scatter.
std::string uncertaintyLine(const MeshUncertainty &u, const std::optional<PhotoSet> &photos, const CombinedNoise &combined,
                            Clock::time_point start)
{
    return "uncertainty: nodes RMS " + fixed(u.rmsPx, 4) + ", worst " + fixed(u.worstPx, 4) + " display px, at row " +
           std::to_string(u.worstRow) + ", column " + std::to_string(u.worstCol) + " (counting from 1); inside the dots " +
           fixed(u.insideRmsPx, 4) + ", within a pitch beyond " + fixed(u.nearRmsPx, 4) + " display px; " +
           (photos ? scatterSourceText(*photos, combined) : "from a centre noise of " + fixed(u.noisePhotoPx, 4) + " photo px") +
           " (" + secondsSince(start) + " s)";
}

class GenerateCommand final : public Command {
public:
    explicit GenerateCommand(CLI::App &tool);
    void run(Console &console) override;

private:
    bool automatic() const { return given(shared::firstX); }
    void checkDotsFitTheDisplay() const;
    void checkMeshSize() const;
    void checkOutputs();
    std::string jsonPath() const { return output_ + ".json"; }
    std::string svgPath() const { return output_ + ".svg"; }
    std::string csvPath() const { return output_ + ".uncertainty.csv"; }
    void progress(Console &console, const std::string &line) const;
    PointGrid displayGrid(Console &console, RunRecord &record);
    void noteExif(RunRecord &record, const std::string &what, const std::string &path, const ImageFacts &facts);
    PointGrid photoGrid(Console &console, RunRecord &record);
    PointGrid onePhoto(Console &console, RunRecord &record, const PointGrid &display);
    void lensLine(Console &console, double rms, double largest) const;
    // What several photos' reading and detection add up to, for the record and the log.
    struct PhotoTotals {
        double readSeconds = 0.0, detectionSeconds = 0.0;
        double movedSquares = 0.0, movedMax = 0.0; // how far the lens moved the dots, photo px
        int undistorted = 0;
    };
    FoundPhoto findPhoto(Console &console, RunRecord &record, const PointGrid &display, std::size_t index,
                         PhotoTotals &totals);
    PointGrid severalPhotos(Console &console, RunRecord &record, const PointGrid &display);
    void checkMarkersAgree(const GridFinding &photo, const std::string &name, const std::string &path) const;
    void checkProportions(const PointGrid &display, const PointGrid &photo, const GridFinding &finding,
                          const std::string &name, const std::string &path) const;
    std::string photosText() const;
    std::vector<std::string> overlayNotes() const;
    void work(Console &console, RunRecord &record, Clock::time_point start);
    MeshFile makeMesh(Console &console, RunRecord &record, const PointGrid &display, const PointGrid &photo,
                      CalibrationFigures &figures) const;
    void warn(Console &console, RunRecord &record, const CalibrationFigures &figures) const;
    void checkLimits(Console &console, RunRecord &record);
    void writeOutputs(Console &console, RunRecord &record, const CalibrationFigures &figures, const MeshFile &mesh,
                      Clock::time_point start);
    void failed(Console &console, RunRecord &record, const ToolError &error);
    std::string outOfTolerance() const { return "out of tolerance: " + verdict_->failures() + " (the mesh was written)"; }

    MeshParams mesh_;
    GridShape shape_;
    std::vector<std::string> photos_;
    std::string photo_; // the first: the one photo, or the one the overlay shows
    std::string output_, standard_, report_, overlay_;
    int firstX_ = 0, firstY_ = 0;
    bool json_ = false;
    StatedOrientation stated_;
    // The (first) photo and what was found in it, for the overlay, also when the run fails.
    GrayImage photoImage_;
    GridFinding photoFinding_;
    GridFinding standardFinding_;
    std::string camera_, serial_;
    std::optional<UsedProfile> profile_; // the camera's, whose lens is taken out
    std::optional<PhotoSet> photoSet_;   // several photos: their dots combined
    bool photoSearched_ = false;
    bool committing_ = false;
    // The mesh, the picture, the overlay and last the record, put in place together.
    OutputSet outputs_;
    Tolerances tolerances_;
    std::optional<Verdict> verdict_; // when limits were given
    std::size_t warnings_ = 0;
    std::size_t inputWarnings_ = 0; // about the input files, before the fit's
};

GenerateCommand::GenerateCommand(CLI::App &tool)
    : Command(tool, {"generate", "find the dots in the photo and write the warp mesh (.bin)",
                     "Finds the C x R dots in the photo of the display and writes the warp mesh. The display's own "
                     "dot positions come from its standard image (reference mode: the dots found and ordered the same "
                     "way) or from the first dot and the spacing (automatic mode: dot (i, j) at (X + j*BW, Y + i*BH)). "
                     "Beside the mesh it writes <mesh>.json, the run's record, and <mesh>.svg, a picture of the "
                     "calibration (--report).",
                     "-w 1920 -h 1080 --ncol 11 --nrow 9 --srcblk_w 160 --srcblk_h 120 --dis_pic photo.jpg "
                     "--out_bin mesh.bin --act_hstart 160 --act_vstart 60"})
{
    option(shared::width, Need::Required, mesh_.width);
    option(shared::height, Need::Required, mesh_.height);
    addGridShape(*this, shape_);
    option(shared::spacingX, Need::Required, mesh_.blockWidth);
    option(shared::spacingY, Need::Required, mesh_.blockHeight);
    option(kScale, Need::Optional, mesh_.zoom);
    option(kTheta, Need::Optional, mesh_.thetaDegrees);
    repeatable(kPhoto, Need::Required, photos_);
    option(kMesh, Need::Required, output_);
    option(kStandard, Need::Optional, standard_);
    option(shared::firstX, Need::Optional, firstX_);
    option(shared::firstY, Need::Optional, firstY_);
    flag(kReverse, mesh_.reverse);
    option(kMaxDotError, Need::Optional, mesh_.maxDotErrorPx);
    option(kReport, Need::Optional, report_);
    flag(kJson, json_);
    option(kOverlay, Need::Optional, overlay_);
    addOrientation(*this, stated_);
    option(kCamera, Need::Optional, camera_);
    tolerances_.addOptions(*this);
    option(kSerial, Need::Optional, serial_);
    modes({{"reference", {kStandard.name}}, {"automatic", {shared::firstX.name, shared::firstY.name}}});
}

// Automatic mode puts the dots on display pixels: the last one must be a pixel too.
void GenerateCommand::checkDotsFitTheDisplay() const
{
    checkDotsOnTheDisplay(shape_, mesh_.width, mesh_.height, mesh_.blockWidth, mesh_.blockHeight, firstX_, firstY_);
}

// Known from the options alone, so refused before the photo is read.
void GenerateCommand::checkMeshSize() const
{
    // The mesh nodes use the dot spacing as their pitch, so a small spacing on a large display
    // gives many nodes. The counts are held in 64 bits, so that their product can be compared with
    // the limit, which is itself still allowed.
    const std::uint64_t cols = nodeCount(mesh_.width, mesh_.blockWidth);
    const std::uint64_t rows = nodeCount(mesh_.height, mesh_.blockHeight);
    if (cols * rows > kMaxMeshNodes)
        usageError("a mesh of " + std::to_string(cols) + " x " + std::to_string(rows) + " nodes is too large (more than " +
                   std::to_string(kMaxMeshNodes) + "): raise the node pitch (--srcblk_w, --srcblk_h)");
}

// Every output's place, before the work: the mesh, the files beside it, the overlay. A record or
// picture of an earlier run that this one does not write (--report) would describe another mesh.
void GenerateCommand::checkOutputs()
{
    std::vector<std::pair<std::string, std::string>> outputs{{kMesh.name, output_}};
    if (report_ == "all") {
        outputs.emplace_back(kReportLabel, svgPath());
        outputs.emplace_back(kReportLabel, csvPath());
    }
    if (given(kOverlay)) {
        checkPngName(kOverlay.name, overlay_);
        refuseSameFile(kOverlay.name, overlay_, kMesh.name, output_);
        outputs.emplace_back(kOverlay.name, overlay_);
    }
    if (report_ != "none")
        outputs.emplace_back(kReportLabel, jsonPath());
    for (const std::string &photo : photos_)
        outputs_.input(kPhoto.name, photo);
    if (!automatic())
        outputs_.input(kStandard.name, standard_);
    if (given(kCamera) && camera_ != kNoProfile)
        outputs_.input(kCamera.name, camera_);
    if (given(kLimitsFile))
        outputs_.input(kLimitsFile.name, tolerances_.file());
    for (const auto &[option, path] : outputs) {
        for (const std::string &photo : photos_)
            refuseSameFile(option, path, kPhoto.name, photo);
        if (given(kLimitsFile))
            refuseSameFile(option, path, kLimitsFile.name, tolerances_.file());
        if (given(kCamera) && camera_ != kNoProfile)
            refuseSameFile(option, path, kCamera.name, camera_);
        if (!automatic())
            refuseSameFile(option, path, kStandard.name, standard_);
        outputs_.output(option, path, path == jsonPath() ? OutputSet::Role::Record : OutputSet::Role::File);
    }
    if (report_ == "none")
        outputs_.stale(kReportLabel, jsonPath());
    if (report_ != "all") {
        outputs_.stale(kReportLabel, svgPath());
        outputs_.stale(kReportLabel, csvPath());
    }
}

// Progress lines, which --json replaces by the record.
void GenerateCommand::progress(Console &console, const std::string &line) const
{
    if (!json_)
        say(console, line);
}

PointGrid GenerateCommand::displayGrid(Console &console, RunRecord &record)
{
    if (!automatic()) {
        const auto start = Clock::now();
        ImageFacts facts;
        const GrayImage standard = readImage(console, "standard image", kStandard.name, standard_, !json_, &facts);
        record.input("standard image", kStandard.name, standard_, standard, facts);
        noteExif(record, "standard image", standard_, facts);
        if (standard.width != static_cast<int>(mesh_.width) || standard.height != static_cast<int>(mesh_.height))
            throw ToolError(ExitCode::Input, "standard image " + morvex::quoted(standard_) + " is " + std::to_string(standard.width) +
                                                 " x " + std::to_string(standard.height) + " px, expected the display size -w" +
                                                 std::to_string(mesh_.width) + " -h" + std::to_string(mesh_.height));
        GridFinding &finding = standardFinding_;
        try {
            PointGrid grid =
                findGrid(console, "standard image", standard_, standard, shape_, ImageRole::Display, {}, !json_, &finding);
            record.detection("standard image", shape_, finding);
            record.timing("standard_image", std::chrono::duration<double>(Clock::now() - start).count());
            return grid;
        } catch (const ToolError &) {
            record.detection("standard image", shape_, finding);
            throw;
        }
    }
    PointGrid display(shape_);
    for (int i = 0; i < shape_.rows; ++i)
        for (int j = 0; j < shape_.cols; ++j)
            display.at(i, j) = {double(firstX_ + j * static_cast<long long>(mesh_.blockWidth)),
                                double(firstY_ + i * static_cast<long long>(mesh_.blockHeight))};
    return display;
}

PointGrid GenerateCommand::photoGrid(Console &console, RunRecord &record)
{
    auto start = Clock::now();
    ImageFacts facts;
    photoImage_ = readImage(console, "photo", kPhoto.name, photo_, !json_, &facts);
    record.input("photo", kPhoto.name, photo_, photoImage_, facts);
    noteExif(record, "photo", photo_, facts);
    if (profile_)
        checkProfileFits(*profile_, "photo", photo_, photoImage_);
    record.timing("photo_read", std::chrono::duration<double>(Clock::now() - start).count());
    photoSearched_ = true;
    try {
        PointGrid grid = findGrid(console, "photo", photo_, photoImage_, shape_, ImageRole::Photo, stated_, !json_, &photoFinding_);
        record.detection("photo", shape_, photoFinding_);
        record.timing("photo_detection", photoFinding_.seconds);
        return grid;
    } catch (const ToolError &) {
        record.detection("photo", shape_, photoFinding_);
        throw;
    }
}

// The one photo, as the window gives it: its grid, checked against the display's, the lens out.
PointGrid GenerateCommand::onePhoto(Console &console, RunRecord &record, const PointGrid &display)
{
    PointGrid photo = photoGrid(console, record);
    if (!automatic())
        checkMarkersAgree(photoFinding_, "photo", photo_);
    checkProportions(display, photo, photoFinding_, "photo", photo_);
    if (profile_) {
        double rms = 0.0, largest = 0.0;
        photo = undistortGrid(*profile_, photo, &rms, &largest);
        record.camera(*profile_, rms, largest);
        lensLine(console, rms, largest);
    }
    return photo;
}

void GenerateCommand::lensLine(Console &console, double rms, double largest) const
{
    progress(console, "camera: took the lens out of the dots through " + usedProfileText(*profile_) +
                          "; they moved by RMS " + fixed(rms, 2) + ", max " + fixed(largest, 2) + " photo px");
}

// One of several photos: read, its grid found and checked as the one photo's is, the lens out and
// its own centre noise measured. A photo whose grid cannot be used is kept with the reason; a file
// that cannot be read, or one of another size, stops the run.
FoundPhoto GenerateCommand::findPhoto(Console &console, RunRecord &record, const PointGrid &display, std::size_t index,
                                      PhotoTotals &totals)
{
    FoundPhoto found;
    found.path = photos_[index];
    found.name = photoName("photo", index, photos_.size());
    const auto start = Clock::now();
    ImageFacts facts;
    GrayImage image = readImage(console, found.name, kPhoto.name, found.path, !json_, &facts);
    record.input("photo", kPhoto.name, found.path, image, facts);
    noteExif(record, found.name, found.path, facts);
    if (profile_)
        checkProfileFits(*profile_, found.name, found.path, image);
    if (index > 0)
        checkSameSize(found, image, "photo 1 " + morvex::quoted(photo_), photoImage_);
    totals.readSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    // The first photo stays for the overlay; the others go once their dots are found.
    GridFinding other;
    GridFinding &finding = index == 0 ? photoFinding_ : other;
    if (index == 0) {
        photoImage_ = std::move(image);
        photoSearched_ = true;
    }
    const GrayImage &pixels = index == 0 ? photoImage_ : image;
    std::optional<PointGrid> grid;
    try {
        try {
            grid = findGrid(console, found.name, found.path, pixels, shape_, ImageRole::Photo, stated_, !json_, &finding);
        } catch (const ToolError &) {
            record.detection("photo", shape_, finding);
            totals.detectionSeconds += finding.seconds;
            throw;
        }
        record.detection("photo", shape_, finding);
        totals.detectionSeconds += finding.seconds;
        if (!automatic())
            checkMarkersAgree(finding, found.name, found.path);
        checkProportions(display, *grid, finding, found.name, found.path);
    } catch (const ToolError &error) {
        if (error.code() != ExitCode::Detection)
            throw;
        found.failure = failureOf(found, error.what());
        return found;
    }
    if (profile_) {
        double rms = 0.0, largest = 0.0;
        try {
            grid = undistortGrid(*profile_, *grid, &rms, &largest);
        } catch (const ToolError &error) {
            throw ToolError(error.code(), found.name + " " + morvex::quoted(found.path) + ": " + error.what());
        }
        totals.movedSquares += rms * rms;
        totals.movedMax = std::max(totals.movedMax, largest);
        ++totals.undistorted;
    }
    found.centreNoisePx = photoCentreNoisePx(display, *grid);
    found.grid = std::move(grid);
    return found;
}

// Several photos: each found as the one photo is, then their dots combined, each photo's
// agreement logged and recorded; what is left out is a warning.
PointGrid GenerateCommand::severalPhotos(Console &console, RunRecord &record, const PointGrid &display)
{
    std::vector<FoundPhoto> found;
    PhotoTotals totals;
    for (std::size_t p = 0; p < photos_.size(); ++p)
        found.push_back(findPhoto(console, record, display, p, totals));
    record.timing("photo_read", totals.readSeconds);
    record.timing("photo_detection", totals.detectionSeconds);
    if (profile_ && totals.undistorted > 0) {
        const double rms = std::sqrt(totals.movedSquares / double(totals.undistorted));
        record.camera(*profile_, rms, totals.movedMax);
        lensLine(console, rms, totals.movedMax);
    }
    std::vector<RecordWarning> warnings;
    try {
        photoSet_ = combineFoundPhotos(console, found, kPhoto.name, !json_, warnings);
    } catch (const ToolError &) {
        for (const RecordWarning &w : warnings)
            record.warn(w);
        throw;
    }
    for (const RecordWarning &w : warnings)
        record.warn(w);
    inputWarnings_ += warnings.size();
    record.photos(photos_, *photoSet_);
    return photoSet_->centres;
}

// How messages name where the dots came from.
std::string GenerateCommand::photosText() const
{
    return photoSet_ ? "the " + std::to_string(photoSet_->kept) + " photos combined" : "photo " + morvex::quoted(photo_);
}

// The overlay draws the first photo; of several, it says so.
std::vector<std::string> GenerateCommand::overlayNotes() const
{
    if (photos_.size() == 1)
        return {};
    std::string fate;
    if (photoSet_) {
        const PhotoAgreement &first = photoSet_->photos.front();
        fate = first.kept ? ", one of the " + std::to_string(photoSet_->kept) + " combined" : ", left out of the combination";
        if (!first.dotsLeftOut.empty())
            fate += " (" + std::to_string(first.dotsLeftOut.size()) + (first.dotsLeftOut.size() == 1 ? " dot" : " dots") +
                    " of it left out, ringed)";
    }
    return {"photo 1 of the " + std::to_string(photos_.size()) + " given" + fate +
            (photoSet_ ? "; the dots ringed are those the combined centres' fit names" : "")};
}

void GenerateCommand::work(Console &console, RunRecord &record, Clock::time_point start)
{
    progress(console, std::string("generate: ") + (automatic() ? "automatic" : "reference") + " mode, " +
                          std::to_string(shape_.cols) + " x " + std::to_string(shape_.rows) + " dots, spacing " +
                          std::to_string(mesh_.blockWidth) + " x " + std::to_string(mesh_.blockHeight) + " px, display " +
                          std::to_string(mesh_.width) + " x " + std::to_string(mesh_.height) + " px, scale " +
                          std::to_string(mesh_.zoom) + ", angle " + general(mesh_.thetaDegrees) + " deg" +
                          (mesh_.reverse ? ", anti-distortion map" : ""));
    // The profile before the images: a profile that cannot be used stops the run at once.
    profile_ = cameraProfile(kCamera, given(kCamera), camera_, true);
    const PointGrid display = displayGrid(console, record);
    const PointGrid photo = photos_.size() == 1 ? onePhoto(console, record, display) : severalPhotos(console, record, display);
    CalibrationFigures figures;
    const MeshFile mesh = makeMesh(console, record, display, photo, figures);
    warn(console, record, figures);
    warnings_ = inputWarnings_ + figures.warnings.size();
    checkLimits(console, record);
    writeOutputs(console, record, figures, mesh, start);
}

// An EXIF orientation that cannot be read is a warning of the record too (readImage printed it).
void GenerateCommand::noteExif(RunRecord &record, const std::string &what, const std::string &path, const ImageFacts &facts)
{
    if (facts.exifProblem.empty())
        return;
    record.warn({"exif_orientation", exifWarning(what, path, facts)});
    ++inputWarnings_;
}

// The photo shows the display the standard image shows: both with the orientation marker, or
// neither.
void GenerateCommand::checkMarkersAgree(const GridFinding &photo, const std::string &name, const std::string &path) const
{
    const bool inStandard = standardFinding_.marker.state == MarkerState::Found;
    const bool inPhoto = photo.marker.state == MarkerState::Found;
    if (inStandard && !inPhoto)
        throw ToolError(ExitCode::Detection,
                        name + " " + morvex::quoted(path) + ": no orientation marker, but the standard image " +
                            morvex::quoted(standard_) + " has one: photograph the display showing that standard "
                            "image, or give the standard image the display shows (a plain grid, with --turn and "
                            "--mirrored for the camera's orientation)");
    if (inPhoto && !inStandard)
        throw ToolError(ExitCode::Detection,
                        name + " " + morvex::quoted(path) + ": it shows an orientation marker, but the standard image " +
                            morvex::quoted(standard_) + " has none: give the standard image the display shows");
}

// Where the display's cells are clearly oblong, a photo that was not read by its marker must show
// them the same way round: turned by 90 degrees they would be the other way.
void GenerateCommand::checkProportions(const PointGrid &display, const PointGrid &photo, const GridFinding &finding,
                                       const std::string &name, const std::string &path) const
{
    if (finding.orientationFrom == "marker" || shape_.rows != shape_.cols)
        return; // the marker, or the grid's own shape, already told a quarter turn
    const double shown = std::log(cellProportions(photo)), meant = std::log(cellProportions(display));
    if (std::abs(meant) < std::log(kOblongCells) || std::abs(shown + meant) >= std::abs(shown - meant))
        return;
    auto shape = [](double logRatio) {
        const double r = std::exp(std::abs(logRatio));
        return fixed(r, 2) + (logRatio > 0 ? " times as wide as tall" : " times as tall as wide");
    };
    throw ToolError(ExitCode::Detection,
                    name + " " + morvex::quoted(path) + ": its grid's cells are " + shape(shown) + " where the display's are " +
                        shape(meant) + ": the photo shows the grid turned by 90 or 270 deg, " +
                        (stated_.turnGiven ? "not by " + stated_.turn + " deg as --turn=" + stated_.turn + " states"
                                           : "where it was taken as upright (no --turn)") +
                        "; give the camera's turn with --turn" + (automatic() ? ", or check --srcblk_w and --srcblk_h" : ""));
}

MeshFile GenerateCommand::makeMesh(Console &console, RunRecord &record, const PointGrid &display,
                                   const PointGrid &photo, CalibrationFigures &figures) const
{
    const auto start = Clock::now();
    MeshReport report;
    MeshParams params = mesh_;
    params.spacingGiven = automatic(); // reference mode measures the spacing from the standard image
    MeshFile mesh;
    try {
        mesh = buildMesh(display, photo, params, &report);
    } catch (const DamagedDotError &error) {
        throw DamagedDotError(photosText() + ": " + error.what() + " (" + kMaxDotError.name +
                                  " sets the limit)",
                              error.row(), error.col());
    }
    figures = calibrationFigures(report, display, photo, mesh);
    const std::string meshSeconds = secondsSince(start);
    record.timing("mesh", std::chrono::duration<double>(Clock::now() - start).count());
    const auto uncertaintyStart = Clock::now();
    // The dots' centre noise, estimated in display px by the dot check, back in photo px.
    // A grid too small to judge its dots gives no noise to propagate: no uncertainty, said so.
    // Several photos measured each combined centre's own noise: their scatter, at least what
    // the dot check finds in the combined dots.
    const double noise = report.dots.centreNoisePx * report.photoPxPerDisplayPx;
    CombinedNoise combined;
    if (photoSet_) {
        combined = combinedCentreNoise(*photoSet_, report.dots.judged > 0 ? noise : 0.0);
        figures.uncertainty = meshUncertainty(display, photo, params, report.model, combined.perDot, mesh);
    } else if (report.dots.judged > 0 && noise > 0.0)
        figures.uncertainty = meshUncertainty(display, photo, params, report.model, {noise}, mesh);
    record.timing("uncertainty", std::chrono::duration<double>(Clock::now() - uncertaintyStart).count());
    record.calibration(figures, mesh);
    if (photoSet_)
        record.uncertaintyFromScatter(*photoSet_, combined);
    progress(console, "mesh: " + std::to_string(mesh.cols) + " x " + std::to_string(mesh.rows) +
                          " nodes; display grid residual " + fixed(report.displayGridRmsPx, 3) + " px; photo " +
                          fixed(report.photoPxPerDisplayPx, 3) + " px per display px, rotated " +
                          fixed(report.similarityAngleDeg, 2) + " deg, similarity residual " +
                          fixed(report.similarityRmsPx, 2) + " px (" + meshSeconds + " s)");
    for (const std::string &line : fitLines(report, mesh_.reverse))
        progress(console, line);
    progress(console, figures.uncertainty.nodes.empty()
                          ? "uncertainty: not estimated: the dots are too few to measure their centre noise"
                          : uncertaintyLine(figures.uncertainty, photoSet_, combined, uncertaintyStart));
    return mesh;
}

// What deserves a look, with the option to look at: in the record, and as progress lines.
void GenerateCommand::warn(Console &console, RunRecord &record, const CalibrationFigures &figures) const
{
    // The record gets each warning regardless of --json, while progress() drops the printed line
    // when --json is set. A warning does not stop the run.
    for (const MeshWarning &w : figures.warnings) {
        const RecordWarning warning = recordWarning(w, optionsFor(w.kind));
        record.warn(warning);
        progress(console, "warning: " + warning.message);
    }
}

// The station's limits against the record's figures; the verdict goes in the record.
void GenerateCommand::checkLimits(Console &console, RunRecord &record)
{
    if (!tolerances_.any())
        return;
    verdict_ = checkTolerances(tolerances_.limits(), record.json());
    const std::string file = tolerances_.file();
    record.tolerance(verdict_->json(given(kLimitsFile) ? file : "", given(kLimitsFile) ? digestFile(file).sha256 : ""));
    std::vector<std::string> parts;
    for (const LimitCheck &c : verdict_->checks)
        parts.push_back(std::string(c.limit.figure->name) + " " + fixed(c.valuePx, 4) + (c.passed ? " <= " : " > ") +
                        general(c.limit.limitPx) + " px");
    progress(console, "tolerance: " + joinWords(parts, ", ", ", "));
}

// Every file staged beside its target, the record last with the mesh's SHA-256, then all put in
// place together: the folder never holds a record that does not describe the mesh beside it.
void GenerateCommand::writeOutputs(Console &console, RunRecord &record, const CalibrationFigures &figures,
                                   const MeshFile &mesh, Clock::time_point start)
{
    std::vector<std::string> written;
    if (given(kOverlay)) {
        DotsNamed dots;
        for (const DotFigure &d : figures.dots)
            if (d.flagged) // the warnings name the worst of them
                dots.flagged.emplace_back(d.row, d.col);
        if (figures.residualWorst >= 0) { // the log's "dots:" line names it
            const DotFigure &worst = figures.dots[static_cast<std::size_t>(figures.residualWorst)];
            dots.named.emplace_back(worst.row, worst.col);
        }
        if (photoSet_) // the warnings name them
            for (const DotOff &d : photoSet_->photos.front().dotsLeftOut)
                dots.named.emplace_back(d.row, d.col);
        dots.notes = overlayNotes();
        stageOverlay(outputs_, overlay_, kOverlay.name, "photo", photo_, photoImage_, photoFinding_, dots);
        record.output("overlay", overlay_);
        written.push_back(overlay_);
    }
    const std::vector<unsigned char> bytes = encodeMeshFile(mesh);
    try {
        outputs_.stage(output_, bytes);
    } catch (const ToolError &error) {
        throw namingOption(error, kMesh.name);
    }
    record.meshFile(output_, bytes);
    written.push_back(output_);
    if (report_ == "all") {
        const std::string svg = calibrationPicture(figures, mesh, output_);
        outputs_.stage(svgPath(), std::vector<unsigned char>(svg.begin(), svg.end()));
        record.output("svg", svgPath());
        written.push_back(svgPath());
        // Its header alone where no uncertainty was estimated: never an earlier run's table.
        const std::string csv = uncertaintyCsv(figures.uncertainty, mesh);
        outputs_.stage(csvPath(), std::vector<unsigned char>(csv.begin(), csv.end()));
        record.output("uncertainty_csv", csvPath());
        written.push_back(csvPath());
    } else {
        outputs_.stageRemoval(svgPath());
        outputs_.stageRemoval(csvPath());
    }
    if (report_ != "none") {
        record.output("json", jsonPath());
        written.push_back(jsonPath());
    } else {
        outputs_.stageRemoval(jsonPath());
    }
    record.timing("total", std::chrono::duration<double>(Clock::now() - start).count());
    if (verdict_ && !verdict_->passed())
        record.finish(ExitCode::Tolerance, outOfTolerance());
    else
        record.finish(ExitCode::Ok);
    if (report_ != "none") {
        const std::string text = record.text();
        outputs_.stage(jsonPath(), std::vector<unsigned char>(text.begin(), text.end()));
    }
    committing_ = true;
    outputs_.commit();
    for (const std::string &path : written)
        progress(console, "wrote " + morvex::quoted(path));
    if (json_)
        console.out(record.text());
}

// A failed run still leaves what helps to see why: the overlay of what was found in the photo,
// and with --json the record up to the failure.
void GenerateCommand::failed(Console &console, RunRecord &record, const ToolError &error)
{
    if (given(kOverlay) && photoSearched_ && !committing_) {
        try {
            outputs_.discard(); // the mesh and its record stay as they were
            DotsNamed dots;
            dots.failure = error.what();
            if (const auto *damaged = dynamic_cast<const DamagedDotError *>(&error)) {
                dots.flagged.emplace_back(damaged->row(), damaged->col());
                dots.named.emplace_back(damaged->row(), damaged->col());
            }
            dots.notes = overlayNotes();
            stageOverlay(outputs_, overlay_, kOverlay.name, "photo", photo_, photoImage_, photoFinding_, dots);
            outputs_.commit();
            record.output("overlay", overlay_);
        } catch (const ToolError &) {
            // The failure that ended the run is the one to report.
        }
    }
    if (json_) {
        record.finish(error.code(), error.what());
        console.out(record.text());
    }
}

void GenerateCommand::run(Console &console)
{
    const auto start = Clock::now();
    settle(*this, stated_);
    photo_ = photos_.front();
    refuseRepeatedPhotos(kPhoto.name, photos_);
    if (automatic())
        checkDotsFitTheDisplay();
    checkMeshSize();
    checkOutputs();
    tolerances_.settle(*this); // after the outputs: a limits file that is one is refused as such
    RunRecord record(MORVEX_VERSION, automatic() ? "automatic" : "reference", values());
    if (given(kSerial))
        record.serial(serial_);
    try {
        work(console, record, start);
    } catch (const ToolError &error) {
        failed(console, record, error);
        throw;
    }
    progress(console, "done in " + secondsSince(start) + " s, " +
                          (warnings_ == 0 ? std::string("no warnings")
                                          : std::to_string(warnings_) + (warnings_ == 1 ? " warning" : " warnings")));
    if (!verdict_)
        return;
    // The log's last line is the verdict, which a station shows its operator.
    if (!verdict_->passed()) {
        progress(console, "FAIL: " + outOfTolerance());
        throw ToolError(ExitCode::Tolerance, outOfTolerance());
    }
    progress(console, "PASS: within tolerance (" + std::to_string(verdict_->checks.size()) +
                          (verdict_->checks.size() == 1 ? " limit)" : " limits)"));
}

} // namespace
} // namespace generate_command

std::unique_ptr<Command> addGenerateCommand(CLI::App &tool)
{
    return std::make_unique<generate_command::GenerateCommand>(tool);
}

} // namespace morvex
