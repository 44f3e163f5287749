// detect: the ordered dots of one image as CSV, for a look at what generate works from.
#include "cli/command_steps.h"
#include "cli/commands.h"

#include "base/outfile.h"
#include "base/text.h"
#include "cli/several_photos.h"
#include "model/dot_check.h"
#include "simulate/simulate.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace morvex {
// A namespace per command: the commands are compiled as one unit, and their options share names.
namespace detect_command {
namespace {

// Finds the dot grid in one or more photos and writes the dots' positions as CSV, to a file or to
// standard output. run() settles where the output goes, checks the paths and loads the camera
// profile before it reads an image. It then handles a single image itself or leaves several to
// severalImages(), which combines their grids. Both ways end in writeCsv(), whose commit also puts
// in place an overlay staged before it. When no grid comes out, a requested overlay is committed
// alone and the original error goes on to the caller.
const OptionSpec kPicture = OptionSpec::path("--pic", "image", "image to read")
                               .withNote("given again for more photos of the display from the same camera position: "
                                         "the CSV gives their combined centres, and each dot's photos and scatter");
const OptionSpec kCsv = OptionSpec::path("--csv", "file", "CSV file to write")
                            .withNote("without it the CSV goes to standard output, alone");
const OptionSpec kCamera = OptionSpec::path("--camera", "profile", "camera profile of the camera that took the image")
                              .withNote("the CSV gives the dots' ideal positions, the camera's lens taken out; the "
                                        "station's profile is never used unless named here");
const OptionSpec kOverlay = OptionSpec::path("--overlay", "image", "PNG file to write")
                                .withNote("the image with the dots found, numbered, and the grid drawn on it; "
                                          "written also when the grid is not found");

class DetectCommand final : public Command {
public:
    explicit DetectCommand(CLI::App &tool);
    void run(Console &console) override;

private:
    void checkOutputs();
    FoundPhoto findImage(Console &console, std::size_t index, GrayImage &first, GridFinding &firstFinding,
                         double &movedSquares, double &movedMax) const;
    void severalImages(Console &console, Clock::time_point start);
    std::string firstImageNote() const;
    void writeCsv(Console &console, const std::string &text, int dots, Clock::time_point start);
    void lensLine(Console &console, double rms, double largest) const;

    std::vector<std::string> pictures_;
    std::string picture_; // the first: the one image, or the one the overlay shows
    std::string csv_, overlay_, camera_;
    // Set in run() before anything is printed; lensLine() and writeCsv() hold back their progress
    // lines while it is false.
    bool toFile_ = false;
    // Empty when no profile applies: the lens step is then skipped and the positions stay as the
    // photo shows them.
    std::optional<UsedProfile> profile_;
    OutputSet outputs_; // the CSV and the overlay
    GridShape shape_;
    StatedOrientation stated_;
};

DetectCommand::DetectCommand(CLI::App &tool)
    : Command(tool, {"detect", "find and order the dots of one image; print or write them as CSV",
                     "Finds and orders the C x R dots of the image and prints CSV lines row,col,x,y after a header "
                     "line, or writes them to the file. Pixel coordinates: x right, y down, the centre of pixel (0,0) "
                     "at 0,0. Rows and columns are the display's: row 0, column 0 is its top-left dot wherever the "
                     "image shows it, as the grid's orientation marker says, or --turn and --mirrored (by default "
                     "the top-left dot as seen in the image). With --camera the positions are ideal ones: where a camera "
                     "without the profile's lens would have seen the dots.",
                     "--pic photo.jpg --ncol 11 --nrow 9 --csv dots.csv"})
{
    // Being required is what lets run() take pictures_.front() without a test for an empty list.
    repeatable(kPicture, Need::Required, pictures_);
    addGridShape(*this, shape_);
    option(kCsv, Need::Optional, csv_);
    option(kOverlay, Need::Optional, overlay_);
    addOrientation(*this, stated_);
    option(kCamera, Need::Optional, camera_);
}

void DetectCommand::checkOutputs()
{
    // Inputs and outputs are both declared to the set before any image is read, so a clash of
    // paths ends the run before the slow work.
    for (const std::string &picture : pictures_)
        outputs_.input(kPicture.name, picture);
    if (given(kCamera))
        outputs_.input(kCamera.name, camera_);
    if (given(kCsv)) {
        for (const std::string &picture : pictures_)
            refuseSameFile(kCsv.name, csv_, kPicture.name, picture);
        if (given(kCamera))
            refuseSameFile(kCsv.name, csv_, kCamera.name, camera_);
        outputs_.output(kCsv.name, csv_);
    }
    if (given(kOverlay)) {
        checkPngName(kOverlay.name, overlay_);
        for (const std::string &picture : pictures_)
            refuseSameFile(kOverlay.name, overlay_, kPicture.name, picture);
        if (given(kCsv))
            refuseSameFile(kOverlay.name, overlay_, kCsv.name, csv_);
        outputs_.output(kOverlay.name, overlay_);
    }
}

// A regular lattice at the photo grid's mean pitch, as the display's dots for the dot check: its
// centre noise then comes out in about photo px, as generate's does.
PointGrid latticeLike(const PointGrid &photo)
{
    // Only steps along the rows are measured; the spacing down the columns does not enter the
    // mean.
    double sum = 0.0;
    for (int i = 0; i < photo.rows; ++i)
        for (int j = 1; j < photo.cols; ++j)
            sum += length(photo.at(i, j) - photo.at(i, j - 1));
    // Each row gives cols - 1 steps: 9 rows of 11 dots give 9 * 10 = 90. The grid needs at least
    // two columns, or the divisor is zero.
    const double pitch = sum / double(photo.rows * (photo.cols - 1));
    PointGrid lattice(photo.rows, photo.cols);
    // One pitch serves both axes, so the cells are square even where the photo's are oblong. With
    // a pitch of 50, the dot at row 2, column 3 lies at (150, 100).
    for (int i = 0; i < photo.rows; ++i)
        for (int j = 0; j < photo.cols; ++j)
            lattice.at(i, j) = {j * pitch, i * pitch};
    return lattice;
}

// One of several images: read, its grid found (a grid not found is kept as the reason), the lens
// out and its own centre noise measured. The first image and its finding stay for the overlay.
FoundPhoto DetectCommand::findImage(Console &console, std::size_t index, GrayImage &first, GridFinding &firstFinding,
                                    double &movedSquares, double &movedMax) const
{
    FoundPhoto found;
    found.path = pictures_[index];
    found.name = photoName("image", index, pictures_.size());
    // Reading, the profile check and the size check stand outside the try: a failure there ends
    // the whole run instead of being kept as this one image's reason.
    GrayImage image = readImage(console, found.name, kPicture.name, found.path, toFile_);
    if (profile_)
        checkProfileFits(*profile_, found.name, found.path, image);
    // Compares with the image stored by the call for index 0, so the images must be handled in
    // order, starting with the first.
    if (index > 0)
        checkSameSize(found, image, "image 1 " + morvex::quoted(picture_), first);
    // After this move the local image no longer holds the pixels, which is why the search below
    // takes them from first when the index is 0.
    if (index == 0)
        first = std::move(image);
    // Takes the findings of the later images and is dropped on return; only the first image's
    // finding outlives the call.
    GridFinding other;
    try {
        PointGrid grid = findGrid(console, found.name, found.path, index == 0 ? first : image, shape_, ImageRole::Photo,
                                  stated_, toFile_, index == 0 ? &firstFinding : &other);
        if (profile_) {
            double rms = 0.0, largest = 0.0;
            grid = undistortGrid(*profile_, grid, &rms, &largest);
            // Squares are summed because RMS values cannot be averaged directly. Two images with 3
            // and 4 px give sqrt((9 + 16) / 2), about 3.54 px, in severalImages().
            movedSquares += rms * rms;
            movedMax = std::max(movedMax, largest);
        }
        // Measured after the lens is out, so that the lens's bending of the grid is not in the
        // positions judged. The grid is moved away only on the next line.
        found.centreNoisePx = photoCentreNoisePx(latticeLike(grid), grid);
        found.grid = std::move(grid);
    } catch (const ToolError &error) {
        // Only a detection failure is tolerated, since the other images may still be enough. The
        // grid then stays empty and the failure text says why.
        if (error.code() != ExitCode::Detection)
            throw;
        found.failure = failureOf(found, error.what());
    }
    return found;
}

// The combined centres of several images as CSV, with each dot's photos and scatter; the overlay
// of the first image.
void DetectCommand::severalImages(Console &console, Clock::time_point start)
{
    GrayImage first;
    GridFinding finding;
    std::vector<FoundPhoto> found;
    double movedSquares = 0.0, movedMax = 0.0;
    for (std::size_t p = 0; p < pictures_.size(); ++p)
        found.push_back(findImage(console, p, first, finding, movedSquares, movedMax));
    // A grid is stored only at the end of findImage(), after the lens step, so this counts the
    // images that went through it. The test for more than zero below also keeps the division from
    // dividing by zero.
    const auto undistorted = std::count_if(found.begin(), found.end(), [](const FoundPhoto &f) { return f.grid.has_value(); });
    if (profile_ && undistorted > 0)
        lensLine(console, std::sqrt(movedSquares / double(undistorted)), movedMax);
    std::vector<RecordWarning> warnings;
    PhotoSet set;
    try {
        set = combineFoundPhotos(console, found, kPicture.name, toFile_, warnings);
    } catch (const ToolError &error) {
        // No CSV has been staged at this point, so the commit below writes the overlay alone.
        // Errors of another kind leave no overlay.
        if (error.code() == ExitCode::Detection && given(kOverlay))
            try {
                DotsNamed dots;
                dots.failure = error.what();
                dots.notes = {firstImageNote()};
                stageOverlay(outputs_, overlay_, kOverlay.name, "image", picture_, first, finding, dots);
                outputs_.commit();
            } catch (const ToolError &) {
                // The combination's failure is the one to report.
            }
        // The inner handler has ended by now, so this rethrows the combination's error and not one
        // from the overlay.
        throw;
    }
    std::string text = "row,col,x,y,photos,scatter_px\n";
    const PointGrid &grid = set.centres;
    for (int i = 0; i < grid.rows; ++i)
        for (int j = 0; j < grid.cols; ++j) {
            // The per-dot lists run row by row: with 11 columns, row 2, column 3 is entry 2 * 11 +
            // 3 = 25. The cast comes first so that the product is formed in std::size_t.
            const std::size_t k = static_cast<std::size_t>(i) * grid.cols + j;
            text += std::to_string(i) + "," + std::to_string(j) + "," + fixed(grid.at(i, j).x, 4) + "," +
                    fixed(grid.at(i, j).y, 4) + "," + std::to_string(set.photosPerDot[k]) + "," +
                    fixed(set.scatterPx[k], 5) + "\n";
        }
    // Staged only; the commit in writeCsv() puts it in place, so it must come before that call.
    if (given(kOverlay)) {
        DotsNamed dots;
        dots.notes = {firstImageNote()};
        stageOverlay(outputs_, overlay_, kOverlay.name, "image", picture_, first, finding, dots);
    }
    writeCsv(console, text, shape_.count(), start);
}

std::string DetectCommand::firstImageNote() const
{
    return "image 1 of the " + std::to_string(pictures_.size()) + " given";
}

void DetectCommand::run(Console &console)
{
    const auto start = Clock::now();
    // Without --csv the dots go to standard output, which then carries nothing else.
    toFile_ = given(kCsv);
    settle(*this, stated_);
    picture_ = pictures_.front();
    refuseRepeatedPhotos(kPicture.name, pictures_);
    checkOutputs();
    // Loaded before the images, so a profile that cannot be used ends the run without any
    // detection work.
    profile_ = cameraProfile(kCamera, given(kCamera), camera_, false);
    if (pictures_.size() > 1) {
        severalImages(console, start);
        return;
    }
    const GrayImage image = readImage(console, "image", kPicture.name, picture_, toFile_);
    if (profile_)
        checkProfileFits(*profile_, "image", picture_, image);
    // Declared outside the try so that what the search filled in is still there for the overlay
    // after it has thrown.
    GridFinding finding;
    PointGrid grid;
    try {
        grid = findGrid(console, "image", picture_, image, shape_, ImageRole::Photo, stated_, toFile_, &finding);
    } catch (const ToolError &) {
        // What was found, for a look at why the grid was not.
        if (given(kOverlay))
            try {
                stageOverlay(outputs_, overlay_, kOverlay.name, "image", picture_, image, finding);
                outputs_.commit();
            } catch (const ToolError &) {
                // The detection's failure is the one to report.
            }
        throw;
    }
    if (profile_) {
        double rms = 0.0, largest = 0.0;
        // Replaces the positions in grid but leaves finding alone. The CSV therefore gives ideal
        // positions, while the overlay below is drawn from the finding made on the photo itself.
        grid = undistortGrid(*profile_, grid, &rms, &largest);
        lensLine(console, rms, largest);
    }
    const std::string text = dotsCsv(grid, 4);
    if (given(kOverlay))
        stageOverlay(outputs_, overlay_, kOverlay.name, "image", picture_, image, finding);
    writeCsv(console, text, grid.rows * grid.cols, start);
}

// Reads profile_ without a test, so callers must have checked that there is one.
void DetectCommand::lensLine(Console &console, double rms, double largest) const
{
    if (toFile_)
        say(console, "camera: took the lens out of the dots through " + usedProfileText(*profile_) +
                         "; they moved by RMS " + fixed(rms, 2) + ", max " + fixed(largest, 2) + " photo px");
}

// The CSV to its file or standard output, with the overlay staged before.
void DetectCommand::writeCsv(Console &console, const std::string &text, int dots, Clock::time_point start)
{
    if (toFile_) {
        try {
            // Staging does not yet replace the target; an error here is rethrown with --csv named,
            // so the user sees which path failed.
            outputs_.stage(csv_, std::vector<unsigned char>(text.begin(), text.end()));
        } catch (const ToolError &error) {
            throw namingOption(error, kCsv.name);
        }
    }
    // Comes before every "wrote" line and before the CSV is printed, so nothing is reported as
    // written when the commit fails. Without --csv it concerns the overlay at most.
    outputs_.commit();
    if (given(kOverlay) && toFile_)
        say(console, "wrote " + morvex::quoted(overlay_));
    if (!toFile_) {
        console.out(text);
        return;
    }
    say(console, "wrote " + morvex::quoted(csv_) + ": " + std::to_string(dots) + " dots");
    say(console, "done in " + secondsSince(start) + " s");
}

} // namespace
} // namespace detect_command

// The class sits in an unnamed namespace, so other translation units can get one only through this
// function. The caller owns the result.
std::unique_ptr<Command> addDetectCommand(CLI::App &tool)
{
    return std::make_unique<detect_command::DetectCommand>(tool);
}

} // namespace morvex
