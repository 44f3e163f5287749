// detect: the ordered dots of one image as CSV, for a look at what generate works from.
#include "cli/command_steps.h"
#include "cli/commands.h"

#include "base/outfile.h"
#include "base/text.h"
#include "simulate/simulate.h"

#include <vector>

namespace morvex {
namespace {

const OptionSpec kPicture = OptionSpec::path("--pic", "image", "image to read");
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

    std::string picture_, csv_, overlay_, camera_;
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
    option(kPicture, Need::Required, picture_);
    addGridShape(*this, shape_);
    option(kCsv, Need::Optional, csv_);
    option(kOverlay, Need::Optional, overlay_);
    addOrientation(*this, stated_);
    option(kCamera, Need::Optional, camera_);
}

void DetectCommand::checkOutputs()
{
    outputs_.input(kPicture.name, picture_);
    if (given(kCamera))
        outputs_.input(kCamera.name, camera_);
    if (given(kCsv)) {
        refuseSameFile(kCsv.name, csv_, kPicture.name, picture_);
        if (given(kCamera))
            refuseSameFile(kCsv.name, csv_, kCamera.name, camera_);
        outputs_.output(kCsv.name, csv_);
    }
    if (given(kOverlay)) {
        checkPngName(kOverlay.name, overlay_);
        refuseSameFile(kOverlay.name, overlay_, kPicture.name, picture_);
        if (given(kCsv))
            refuseSameFile(kOverlay.name, overlay_, kCsv.name, csv_);
        outputs_.output(kOverlay.name, overlay_);
    }
}

void DetectCommand::run(Console &console)
{
    const auto start = Clock::now();
    const bool toFile = given(kCsv);
    settle(*this, stated_);
    checkOutputs();
    const std::optional<UsedProfile> profile = cameraProfile(kCamera, given(kCamera), camera_, false);
    // Without --csv the dots go to standard output, which then carries nothing else.
    const GrayImage image = readImage(console, "image", kPicture.name, picture_, toFile);
    if (profile)
        checkProfileFits(*profile, "image", picture_, image);
    GridFinding finding;
    PointGrid grid;
    try {
        grid = findGrid(console, "image", picture_, image, shape_, ImageRole::Photo, stated_, toFile, &finding);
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
    if (profile) {
        double rms = 0.0, largest = 0.0;
        grid = undistortGrid(*profile, grid, &rms, &largest);
        if (toFile)
            say(console, "camera: took the lens out of the dots through " + usedProfileText(*profile) +
                             "; they moved by RMS " + fixed(rms, 2) + ", max " + fixed(largest, 2) + " photo px");
    }
    const std::string text = dotsCsv(grid, 4);
    if (given(kOverlay))
        stageOverlay(outputs_, overlay_, kOverlay.name, "image", picture_, image, finding);
    if (toFile) {
        try {
            outputs_.stage(csv_, std::vector<unsigned char>(text.begin(), text.end()));
        } catch (const ToolError &error) {
            throw namingOption(error, kCsv.name);
        }
    }
    outputs_.commit();
    if (given(kOverlay) && toFile)
        say(console, "wrote " + morvex::quoted(overlay_));
    if (!toFile) {
        console.out(text);
        return;
    }
    say(console, "wrote " + morvex::quoted(csv_) + ": " + std::to_string(grid.rows * grid.cols) + " dots");
    say(console, "done in " + secondsSince(start) + " s");
}

} // namespace

std::unique_ptr<Command> addDetectCommand(CLI::App &tool) { return std::make_unique<DetectCommand>(tool); }

} // namespace morvex
