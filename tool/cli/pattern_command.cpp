// pattern: the standard dot image a display shows, for reference mode and for trying the tool.
#include "cli/command_steps.h"
#include "cli/commands.h"

#include "base/outfile.h"
#include "base/text.h"
#include "simulate/render.h"

namespace morvex {
// A namespace per command: the commands are compiled as one unit, and their options share names.
namespace pattern_command {
namespace {

// run() names this option again when it registers the file and when a write fails, so a message
// points at what the user typed.
const OptionSpec kImage = OptionSpec::path("--out_pic", "image", "BMP file to write");
const OptionSpec kNoMarker = OptionSpec::flag(
    "--no_marker", "draw the plain grid, every dot alike, without the orientation marker that tells a photo's turn and mirroring");

class PatternCommand final : public Command {
public:
    explicit PatternCommand(CLI::App &tool);
    void run(Console &console) override;

private:
    // The constructor binds most of these fields to options. The column and row counts and the
    // marker are filled in by run(), so the pattern is not complete before then.
    DotPattern pattern_;
    GridShape shape_;
    std::string output_;
    bool plain_ = false;
};

PatternCommand::PatternCommand(CLI::App &tool)
    : Command(tool, {"pattern", "write the standard dot image the display shows (24-bit BMP)",
                     "Writes the standard dot image a display shows: W x H px, 24-bit BMP, anti-aliased dots of 255 on "
                     "0, dot (i, j) centred at (X + j*BW, Y + i*BH). Four dots in the middle, the orientation marker, "
                     "are 1.3 times as large: they tell a photo's turn and mirroring (docs/calibration.md). Every dot "
                     "must lie whole inside the image, clear of its outermost pixels, and the dots must be ones that "
                     "detect reads back: at least 2 px across, 2 px apart.",
                     "-w 1920 -h 1080 --ncol 11 --nrow 9 --srcblk_w 160 --srcblk_h 120 --act_hstart 160 "
                     "--act_vstart 60 --out_pic pattern.bmp"})
{
    option(drawn::width, Need::Required, pattern_.width);
    option(drawn::height, Need::Required, pattern_.height);
    // The counts go into shape_, not into pattern_, because addGridShape() takes a GridShape;
    // run() copies them across.
    addGridShape(*this, shape_);
    // In the help's example the last column is centred at 160 + 10 * 160 = 1760 of 1920 px, and
    // the last row at 60 + 8 * 120 = 1020 of 1080 px.
    option(drawn::spacingX, Need::Required, pattern_.pitchX);
    option(drawn::spacingY, Need::Required, pattern_.pitchY);
    option(shared::firstX, Need::Required, pattern_.startX);
    option(shared::firstY, Need::Required, pattern_.startY);
    option(drawn::radius, Need::Optional, pattern_.radius);
    option(kImage, Need::Required, output_);
    flag(kNoMarker, plain_);
}

void PatternCommand::run(Console &console)
{
    const auto start = Clock::now();
    // The counts and the marker are set before the radius and fit steps, which take the whole
    // pattern and would otherwise see its defaults.
    pattern_.cols = shape_.cols;
    pattern_.rows = shape_.rows;
    checkReadBack(drawn::width, drawn::height, pattern_.width, pattern_.height);
    pattern_.marker = !plain_;
    // given() tells a radius the user typed from one left out; the number in the field alone
    // cannot.
    settleDotRadius(pattern_, given(drawn::radius));
    checkDotsFitTheDisplay(pattern_);
    OutputSet outputs;
    outputs.output(kImage.name, output_);

    const GrayImage image = renderPattern(pattern_);
    // Only encoding and writing are inside the try, so a ToolError from drawing or from the checks
    // above passes on without being blamed on the output option.
    try {
        outputs.stage(output_, encodeBmp(image));
        outputs.commit();
    } catch (const ToolError &error) {
        throw namingOption(error, kImage.name);
    }
    // Reached only after commit() has returned, so this line is not printed for an image that
    // failed to be written.
    say(console, "wrote " + morvex::quoted(output_) + ": " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                     " px, " + std::to_string(pattern_.cols) + " x " + std::to_string(pattern_.rows) + " dots of radius " +
                     general(pattern_.radius) + " px" +
                     (pattern_.marker ? ", the orientation marker's 4 of radius " + general(pattern_.largestRadius()) + " px"
                                      : ", without the orientation marker") +
                     " (" + secondsSince(start) + " s)");
}

} // namespace
} // namespace pattern_command

std::unique_ptr<Command> addPatternCommand(CLI::App &tool)
{
    return std::make_unique<pattern_command::PatternCommand>(tool);
}

} // namespace morvex
