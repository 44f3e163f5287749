// pattern: the standard dot image a display shows, for reference mode and for trying the tool.
#include "command_steps.h"
#include "commands.h"

#include "outfile.h"
#include "render.h"
#include "text.h"

#include <algorithm>

namespace morvex {
namespace {

// The image is built whole in memory; at 16384 x 16384 its BMP is 805 MB, well under the 2 GB
// that the tool's own image reader takes.
constexpr int kMaxPatternSide = 16384;
// The smallest dots that the tool's own detect reads back are 2 px across...
constexpr double kMinDotRadius = 1.0;
// ...with at least 2 px of black between neighbours; one pixel lets them merge.
constexpr double kMinDotGap = 2.0;
// detect does not find dots much larger than this.
constexpr double kMaxDotRadius = 128.0;

const OptionSpec kRadius = OptionSpec::decimal("--dot_radius", "r", "dot radius in px", kMinDotRadius, kMaxDotRadius)
                              .withMax(kMaxDotRadius, "min(BW, BH) / 2 - 1, at most 128")
                              .withNote("default min(BW, BH) / 4, at most 128");
const OptionSpec kImage = OptionSpec::path("--out_pic", "image", "BMP file to write");

class PatternCommand final : public Command {
public:
    explicit PatternCommand(CLI::App &tool);
    void run(Console &console) override;

private:
    void chooseRadius();
    void checkDotsFitTheImage() const;

    DotPattern pattern_;
    GridShape shape_;
    std::string output_;
};

PatternCommand::PatternCommand(CLI::App &tool)
    : Command(tool, {"pattern", "write the standard dot image the display shows (24-bit BMP)",
                     "Writes the standard dot image a display shows: W x H px, 24-bit BMP, anti-aliased dots of 255 on "
                     "0, dot (i, j) centred at (X + j*BW, Y + i*BH). Every dot must lie whole inside the image, and "
                     "the dots must be ones that detect reads back: at least 2 px across, 2 px apart.",
                     "-w 1920 -h 1080 --ncol 11 --nrow 9 --srcblk_w 160 --srcblk_h 120 --act_hstart 160 "
                     "--act_vstart 60 --out_pic pattern.bmp"})
{
    const double minSpacing = 2 * kMinDotRadius + kMinDotGap;
    option(shared::width.withMax(kMaxPatternSide), Need::Required, pattern_.width);
    option(shared::height.withMax(kMaxPatternSide), Need::Required, pattern_.height);
    addGridShape(*this, shape_);
    option(shared::spacingX.withMin(minSpacing), Need::Required, pattern_.pitchX);
    option(shared::spacingY.withMin(minSpacing), Need::Required, pattern_.pitchY);
    option(shared::firstX, Need::Required, pattern_.startX);
    option(shared::firstY, Need::Required, pattern_.startY);
    option(kRadius, Need::Optional, pattern_.radius);
    option(kImage, Need::Required, output_);
}

void PatternCommand::chooseRadius()
{
    const double spacing = std::min(pattern_.pitchX, pattern_.pitchY);
    const double largest = std::min(spacing / 2.0 - kMinDotGap / 2.0, kMaxDotRadius);
    if (given(kRadius))
        checkAtMost(kRadius, pattern_.radius, largest);
    else // dots half as wide as their spacing: large enough to centre well, far enough apart to blur
        pattern_.radius = std::min(spacing / 4.0, kMaxDotRadius);
}

// Each dot must lie whole inside the image, whose pixels span [-0.5, size - 0.5].
void PatternCommand::checkDotsFitTheImage() const
{
    const DotPattern &p = pattern_;
    const double right = p.startX + (p.cols - 1) * p.pitchX + p.radius;
    const double bottom = p.startY + (p.rows - 1) * p.pitchY + p.radius;
    if (p.startX - p.radius < -0.5 || right > p.width - 0.5)
        usageError("the dots do not fit the image width: they span x = " + general(p.startX - p.radius) + " to " +
                   general(right) + ", the image -w" + std::to_string(p.width) + " spans -0.5 to " + general(p.width - 0.5));
    if (p.startY - p.radius < -0.5 || bottom > p.height - 0.5)
        usageError("the dots do not fit the image height: they span y = " + general(p.startY - p.radius) + " to " +
                   general(bottom) + ", the image -h" + std::to_string(p.height) + " spans -0.5 to " +
                   general(p.height - 0.5));
}

void PatternCommand::run(Console &console)
{
    const auto start = Clock::now();
    pattern_.cols = shape_.cols;
    pattern_.rows = shape_.rows;
    checkAtMost(shared::firstX, static_cast<long long>(pattern_.startX), pattern_.width - 1LL);
    checkAtMost(shared::firstY, static_cast<long long>(pattern_.startY), pattern_.height - 1LL);
    chooseRadius();
    checkDotsFitTheImage();
    checkOutputTarget(output_, kImage.name);

    const GrayImage image = renderPattern(pattern_);
    try {
        writeBmp(output_, kImage.name, image);
    } catch (const ToolError &error) {
        throw namingOption(error, kImage.name);
    }
    say(console, "wrote " + morvex::quoted(output_) + ": " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                     " px, " + std::to_string(pattern_.cols) + " x " + std::to_string(pattern_.rows) + " dots of radius " +
                     general(pattern_.radius) + " px (" + secondsSince(start) + " s)");
}

} // namespace

std::unique_ptr<Command> addPatternCommand(CLI::App &tool) { return std::make_unique<PatternCommand>(tool); }

} // namespace morvex
