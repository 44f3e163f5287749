// camera: the camera's own lens, calibrated from photos of a flat dot target at different tilts,
// written as a camera profile (OpenCV's YAML layout) with its record and picture beside it.
#include "cli/command_steps.h"
#include "cli/commands.h"

#include "base/outfile.h"
#include "base/text.h"
#include "camera/calibrate.h"
#include "camera/profile.h"
#include "cli/camera_record.h"
#include "cli/report_json.h"
#include "report/camera_picture.h"

#include <cmath>
#include <filesystem>

namespace morvex {
// A namespace per command: the commands are compiled as one unit, and their options share names.
namespace camera_command {
namespace {

// Zhang's method needs two photos, and three to have a check on each.
constexpr std::size_t kMinPhotos = 3;

// Each photo should show the same C x R grid; those where it is not found are left out, so giving
// more than the minimum leaves room for some to drop out.
const OptionSpec kPhotos = OptionSpec::path("--pic", "photo", "photo of the flat target")
                               .withNote("at least 3, typically 10 to 20, at different tilts: repeat the option or list "
                                         "several after it (--pic a.png b.png c.png); all of one size");
const OptionSpec kPitchX = OptionSpec::decimal("--pitch_x", "PX", "horizontal dot spacing on the target", 1e-6, 1e6)
                               .withNote("in --unit: a monitor showing pattern, its --srcblk_w in px; a printed target, "
                                         "in mm");
const OptionSpec kPitchY = OptionSpec::decimal("--pitch_y", "PY", "vertical dot spacing on the target", 1e-6, 1e6);
// Only a label for the messages and the record: the spacing is used as the number given, and
// nothing is converted.
const OptionSpec kUnit = OptionSpec::choice("--unit", "unit", "the unit of the spacing", {"px", "mm"}).byDefault("px");
const OptionSpec kProfile = OptionSpec::path("--out_profile", "profile", "camera profile to write")
                                .withNote("OpenCV's YAML layout (.yml): generate --camera and OpenCV read it");
// Kept as text by the option and turned into a number in calibrate.
const OptionSpec kTerms = OptionSpec::choice("--terms", "N", "lens coefficients to fit", {"4", "5", "8"})
                              .byDefault("5")
                              .withNote("4: k1 k2 p1 p2; 5: and k3, as OpenCV by default; 8: and the rational k4 k5 k6, "
                                        "for wide lenses");
// Dot centres are found to a few hundredths of a photo px; a whole px is a lens the model misses.
const OptionSpec kMaxRms = OptionSpec::decimal("--max_rms", "px", "largest RMS reprojection error, photo px", 0.01, 100)
                               .byDefault("1")
                               .withNote("above it the photos do not fit one camera and no profile is written");
const OptionSpec kReport = OptionSpec::choice("--report", "what", "files written beside the profile",
                                              {"all", "json", "none"})
                               .byDefault("all")
                               .withNote("all: <profile>.json and <profile>.svg, json: the record alone");
const char *const kReportLabel = "report file";

// The steps run in the order run calls them and share the members below: readPhotos fills the
// views, calibrate fits them, report adds the warnings, and writeOutputs puts everything on disk
// at the end. A step that throws therefore leaves the files of an earlier run in place.
class CameraCommand final : public Command {
public:
    explicit CameraCommand(CLI::App &tool);
    void run(Console &console) override;

private:
    // Added to the full name, extension included: camera.yml gives camera.yml.json, and the
    // picture camera.yml.svg.
    std::string jsonPath() const { return profile_ + ".json"; }
    std::string svgPath() const { return profile_ + ".svg"; }
    void checkPhotos() const;
    void checkOutputs();
    void readPhotos(Console &console, CameraRecord &record);
    CameraCalibration calibrate(Console &console, CameraRecord &record);
    void report(Console &console, const CameraCalibration &calibration, CameraRecord &record);
    void writeOutputs(Console &console, const CameraCalibration &calibration, CameraRecord &record);

    std::vector<std::string> photos_;
    GridShape shape_;
    double pitchX_ = 0.0, pitchY_ = 0.0, maxRms_ = 1.0;
    std::string unit_, profile_, terms_, report_;
    // The photos whose grid was found, and their dots.
    std::vector<std::size_t> used_;
    // Grows in step with used_, paths_ and names_, so one index means the same photo in all four;
    // used_ holds its place in photos_. With 5 photos and the third left out, used_ is 0, 1, 3, 4
    // and views_[2] is the fourth photo.
    std::vector<CalibrationView> views_;
    std::vector<std::string> paths_; // as given
    std::vector<std::string> names_; // quoted, for messages
    // Taken from the first photo, whether or not its grid is found; the others must match it.
    int width_ = 0, height_ = 0;
    std::vector<CalibrationWarning> warnings_;
    // Photos left out plus the warnings about the calibration, for the closing line.
    std::size_t warningCount_ = 0;
    // The profile, the picture and last the record, put in place together.
    OutputSet outputs_;
};

CameraCommand::CameraCommand(CLI::App &tool)
    : Command(tool, {"camera", "calibrate the camera's lens from photos of a flat dot target; write its profile",
                     "Finds the C x R dots in each photo of a flat target (a monitor showing pattern, or a printed "
                     "target) taken at different tilts, and calibrates the camera: focal lengths, principal point and "
                     "lens distortion (OpenCV's model), from the homography of each photo in closed form, then refined "
                     "over all photos together. Prints the RMS reprojection error, each photo's own and the standard "
                     "errors, warns where the photos leave the lens open, and writes the profile, which generate "
                     "--camera takes. Beside it go <profile>.json, the run's record, and <profile>.svg, a picture of "
                     "the lens and the photos' coverage (--report).",
                     "--pic p01.png p02.png p03.png p04.png p05.png --ncol 20 --nrow 12 --pitch_x 64 --pitch_y 60 "
                     "--out_profile camera.yml"})
{
    option(kPhotos, Need::Required, photos_);
    addGridShape(*this, shape_);
    option(kPitchX, Need::Required, pitchX_);
    option(kPitchY, Need::Required, pitchY_);
    option(kUnit, Need::Optional, unit_);
    option(kProfile, Need::Required, profile_);
    option(kTerms, Need::Optional, terms_);
    option(kMaxRms, Need::Optional, maxRms_);
    option(kReport, Need::Optional, report_);
}

void CameraCommand::checkPhotos() const
{
    // Tested before any image is read. readPhotos tests the same minimum again, for the photos
    // that remain.
    if (photos_.size() < kMinPhotos)
        usageError(kPhotos.name + ": " + std::to_string(photos_.size()) + (photos_.size() == 1 ? " photo" : " photos") +
                   " given, at least " + std::to_string(kMinPhotos) + " are needed (typically 10 to 20, at different tilts)");
    for (std::size_t i = 0; i < photos_.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            try {
                // Compares every pair, 45 comparisons for 10 photos. A photo given twice would
                // count twice towards the minimum and weigh double in the fit without adding a
                // view. The error is replaced because this is a mistake in the command line, not a
                // clash of two files in different roles.
                refuseSameFile(kPhotos.name, photos_[i], kPhotos.name, photos_[j]);
            } catch (const ToolError &) {
                usageError(kPhotos.name + " names " + morvex::quoted(photos_[i]) + " twice: each photo once");
            }
}

// Every output's place, before the work. A record or picture of an earlier run that this one does
// not write (--report) would describe another profile.
void CameraCommand::checkOutputs()
{
    std::vector<std::pair<std::string, std::string>> outputs{{kProfile.name, profile_}};
    if (report_ == "all")
        outputs.emplace_back(kReportLabel, svgPath());
    if (report_ != "none")
        outputs.emplace_back(kReportLabel, jsonPath());
    // The photos are made known as inputs before any output is named, and each output is then
    // compared with each photo, so that a slip in --out_profile cannot write over a photo.
    for (const std::string &photo : photos_)
        outputs_.input(kPhotos.name, photo);
    for (const auto &[option, path] : outputs) {
        for (const std::string &photo : photos_)
            refuseSameFile(option, path, kPhotos.name, photo);
        outputs_.output(option, path, path == jsonPath() ? OutputSet::Role::Record : OutputSet::Role::File);
    }
    // Says ahead of the work which leftover files are to go; writeOutputs stages their removal
    // under the same two conditions. With json the old picture goes, with none the old record as
    // well. Change both places together.
    if (report_ == "none")
        outputs_.stale(kReportLabel, jsonPath());
    if (report_ != "all")
        outputs_.stale(kReportLabel, svgPath());
}

// Each photo's grid; a photo whose grid is not found is left out with a warning.
void CameraCommand::readPhotos(Console &console, CameraRecord &record)
{
    for (std::size_t i = 0; i < photos_.size(); ++i) {
        const std::string &path = photos_[i];
        const GrayImage image = readImage(console, "photo " + std::to_string(i + 1) + " of " + std::to_string(photos_.size()),
                                          kPhotos.name, path);
        // Size is tested before the grid is looked for, so a photo of another size ends the run
        // even if its grid would not have been found. One focal length and principal point in px
        // cannot describe photos of two sizes.
        if (i == 0) {
            width_ = image.width;
            height_ = image.height;
        } else if (image.width != width_ || image.height != height_) {
            throw ToolError(ExitCode::Input, kPhotos.name + " " + morvex::quoted(path) + " is " + std::to_string(image.width) +
                                                 " x " + std::to_string(image.height) + " px, the first photo " +
                                                 std::to_string(width_) + " x " + std::to_string(height_) +
                                                 ": one camera's photos are all of one size");
        }
        // Declared outside the try so that record.photo below can note what the search found for a
        // photo that is left out too.
        GridFinding finding;
        try {
            const PointGrid grid = findGrid(console, "photo", path, image, shape_, ImageRole::Photo, {}, true, &finding);
            CalibrationView view;
            for (int r = 0; r < grid.rows; ++r)
                for (int c = 0; c < grid.cols; ++c) {
                    // The target's origin is put at the middle of the grid. With 20 columns at 64,
                    // c runs from -9.5 * 64 = -608 to 608; with 12 rows at 60, r runs from -330 to
                    // 330. Target and photo points are added in pairs, and the calibration relies
                    // on equal places belonging to the same dot.
                    view.target.push_back({(c - 0.5 * (grid.cols - 1)) * pitchX_, (r - 0.5 * (grid.rows - 1)) * pitchY_});
                    view.photo.push_back(grid.at(r, c));
                }
            // Named by its file: with a photo left out, the views no longer count as the photos do.
            view.name = "photo " + morvex::quoted(path);
            views_.push_back(view);
            used_.push_back(i);
            paths_.push_back(path);
            names_.push_back(morvex::quoted(path));
        } catch (const ToolError &error) {
            // A grid that was not found costs just this photo; an error of another kind ends the
            // run.
            if (error.code() != ExitCode::Detection)
                throw;
            const std::string message = error.what() + std::string("; left out");
            record.warn("photo_left_out", message);
            say(console, "warning: " + message);
            ++warningCount_;
        }
        // Reached for photos used and left out alike, so the record lists them all in the order
        // given.
        record.photo(path, image, finding);
    }
    // Counts the photos that remain: of 4 given, 2 left out leave 2, and the run ends before
    // calibrating.
    if (views_.size() < kMinPhotos)
        throw ToolError(ExitCode::Detection, "the grid was found in " + std::to_string(views_.size()) + " of the " +
                                                 std::to_string(photos_.size()) + " photos, at least " +
                                                 std::to_string(kMinPhotos) + " are needed");
}

CameraCalibration CameraCommand::calibrate(Console &console, CameraRecord &record)
{
    const auto start = Clock::now();
    CalibrationOptions options;
    options.imageWidth = width_;
    options.imageHeight = height_;
    // The option admits 4, 5 and 8 alone, so the conversion cannot fail.
    options.coefficients = std::stoi(terms_);
    CameraCalibration calibration = calibrateCamera(views_, options);
    record.timing("calibration", std::chrono::duration<double>(Clock::now() - start).count());
    std::size_t dots = 0;
    for (const CalibrationView &v : views_)
        dots += v.photo.size();
    say(console, "camera: " + std::to_string(views_.size()) + " photos, " + std::to_string(dots) +
                     " dots; RMS reprojection error " + fixed(calibration.rmsPx, 4) + " photo px (" +
                     std::to_string(calibration.iterations) + " iterations, " + secondsSince(start) + " s)");
    // An error equal to the limit still passes. This test and the next come before anything is
    // staged, so a calibration that is refused writes no profile.
    if (calibration.rmsPx > maxRms_)
        throw ToolError(ExitCode::Detection, "the photos do not fit one camera: RMS reprojection error " +
                                                 fixed(calibration.rmsPx, 3) + " px, above " + kMaxRms.name + "=" +
                                                 general(maxRms_) + " (a photo of another target or camera, a target "
                                                                    "that moved, or too few lens terms: see " +
                                                 kTerms.name + ")");
    // A low RMS does not rule this out, as it speaks only for the places where dots were seen.
    // Where the model folds, two directions land on one photo point and the lens cannot be undone
    // there.
    if (const std::optional<Point> fold = lensFoldInside(calibration.profile.model(), width_, height_))
        throw ToolError(ExitCode::Detection, "the lens found folds over inside the photo, at photo point " +
                                                 pointText(*fold, 0) + ": the photos do not reach that far out; take "
                                                                       "photos with the target in the corners");
    return calibration;
}

void CameraCommand::report(Console &console, const CameraCalibration &calibration, CameraRecord &record)
{
    const Intrinsics &k = calibration.profile.intrinsics;
    // Four entries for fx, fy, cx, cy, then one per lens coefficient in the profile's order. With
    // 5 coefficients the loop below reads e[4] to e[8].
    const auto &e = calibration.standardErrors;
    say(console, "camera: focal length " + withError("fx", k.fx, e[0]) + ", " + withError("fy", k.fy, e[1]) +
                     " px; principal point " + withError("cx", k.cx, e[2]) + ", " + withError("cy", k.cy, e[3]) + " px");
    std::string lens = "camera: lens";
    for (int c = 0; c < calibration.profile.lens.count; ++c)
        lens += std::string(c == 0 ? " " : ", ") + withError(coefficientName(c), calibration.profile.lens[c],
                                                             e[4 + static_cast<std::size_t>(c)], 5);
    say(console, lens);
    say(console, "camera: undistorted positions uncertain by RMS " + fixed(calibration.uncertaintyRmsPx, 3) + ", max " +
                     fixed(calibration.uncertaintyMaxPx, 3) + " photo px (one standard error, the largest at " +
                     pointText(calibration.uncertaintyWorst, 0) + ")");
    // calibration.views holds its fits in the order of views_, so v also picks the right name when
    // photos were left out.
    for (std::size_t v = 0; v < views_.size(); ++v) {
        const ViewFit &fit = calibration.views[v];
        say(console, "photo " + names_[v] + ": RMS " + fixed(fit.rmsPx, 4) + ", max " + fixed(fit.maxPx, 4) +
                         " photo px; tilted " + fixed(fit.tiltDeg, 1) + " deg");
    }
    // Comes before writeOutputs, as the warnings have to be in the record when its text is made.
    warnings_ = checkCalibration(calibration, views_, names_);
    for (const CalibrationWarning &w : warnings_) {
        record.warn(warningCode(w.kind), w.text);
        say(console, "warning: " + w.text);
    }
    warningCount_ += warnings_.size();
}

void CameraCommand::writeOutputs(Console &console, const CameraCalibration &calibration, CameraRecord &record)
{
    ProfileExtras extras;
    extras.calibrationTime = utcNow();
    extras.photos = static_cast<int>(views_.size());
    // One value per photo used, in the order of views_; photos left out have none.
    for (const ViewFit &v : calibration.views)
        extras.perPhotoErrorsPx.push_back(v.rmsPx);
    // OpenCV's stdDeviationsIntrinsics; 0 for what was not fitted or is undetermined.
    for (double e : calibration.standardErrors)
        extras.standardErrors.push_back(std::isfinite(e) ? e : 0.0);
    const std::string text = profileText(calibration.profile, extras);
    const auto bytes = [](const std::string &t) { return std::vector<unsigned char>(t.begin(), t.end()); };
    std::vector<std::string> written{profile_};
    // An error here would name just the file; naming the option as well tells the user which
    // argument to change.
    try {
        outputs_.stage(profile_, bytes(text));
    } catch (const ToolError &error) {
        throw namingOption(error, kProfile.name);
    }
    // Given the same bytes that were staged, so the record describes the profile as it will be on
    // disk.
    record.profileFile(profile_, bytes(text));
    if (report_ == "all") {
        // The picture names the photos by their file names alone, as it names the profile.
        std::vector<std::string> files;
        for (const std::string &path : paths_)
            files.push_back(std::filesystem::u8path(path).filename().u8string());
        // The warnings are worked out a second time with the bare file names, so that their text
        // matches the names in the picture; those in warnings_ carry the quoted paths as given.
        const std::string svg = cameraPicture(calibration, views_, files, shape_.cols, shape_.rows,
                                              checkCalibration(calibration, views_, files), profile_);
        outputs_.stage(svgPath(), bytes(svg));
        record.output("svg", svgPath());
        written.push_back(svgPath());
    }
    // The record comes last because its text has to hold the rest: the profile, the picture if
    // there is one, its own path and the exit code. Anything added to the record after text()
    // would be missing from the file.
    if (report_ != "none") {
        record.output("json", jsonPath());
        record.finish(ExitCode::Ok);
        outputs_.stage(jsonPath(), bytes(record.text()));
        written.push_back(jsonPath());
    }
    // Removes what an earlier run left and this one does not write. Staged with the new files, so
    // the old record stays until the new profile takes its place.
    if (report_ == "none")
        outputs_.stageRemoval(jsonPath());
    if (report_ != "all")
        outputs_.stageRemoval(svgPath());
    // The lines about written files follow the commit, so a commit that fails does not report
    // files as written.
    outputs_.commit();
    for (const std::string &path : written)
        say(console, "wrote " + morvex::quoted(path));
}

void CameraCommand::run(Console &console)
{
    const auto start = Clock::now();
    // Both checks need no image, so a wrong command line is reported before the long reading
    // starts.
    checkPhotos();
    checkOutputs();
    say(console, "camera: " + std::to_string(photos_.size()) + " photos of " + std::to_string(shape_.cols) + " x " +
                     std::to_string(shape_.rows) + " dots, spacing " + general(pitchX_) + " x " + general(pitchY_) + " " +
                     unit_ + ", " + terms_ + " lens coefficients");
    CameraRecord record(MORVEX_VERSION, values());
    record.target(shape_, pitchX_, pitchY_, unit_);
    readPhotos(console, record);
    const CameraCalibration calibration = calibrate(console, record);
    // Passes used_ along so that the fits, which count only the photos used, can be matched to the
    // full list of photos in the record.
    record.calibration(calibration, used_, shape_, views_);
    report(console, calibration, record);
    // Set before writeOutputs, which makes the record's text, so the total in the record leaves
    // out the writing of the files; the closing line on the console includes it.
    record.timing("total", std::chrono::duration<double>(Clock::now() - start).count());
    writeOutputs(console, calibration, record);
    say(console, "done in " + secondsSince(start) + " s, " +
                     (warningCount_ == 0 ? std::string("no warnings")
                                         : std::to_string(warningCount_) + (warningCount_ == 1 ? " warning" : " warnings")));
}

} // namespace
} // namespace camera_command

std::unique_ptr<Command> addCameraCommand(CLI::App &tool)
{
    return std::make_unique<camera_command::CameraCommand>(tool);
}

} // namespace morvex
