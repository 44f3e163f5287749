// apply: an image warped through a mesh used as a sampling map, to see what a warp engine that
// samples its source at M(p) would show.
#include "cli/command_steps.h"
#include "cli/commands.h"

#include "base/outfile.h"
#include "base/parallel.h"
#include "base/text.h"
#include "image/image_write.h"
#include "mesh/warp_sampling.h"
#include "report/pictures.h"

namespace morvex {
namespace {

// The output is built whole in memory, and is an image the tool reads back (8K is 33 megapixels).
constexpr std::uint64_t kMaxOutputPixels = kMaxImagePixels;

// Registration, file reading and error messages all take the option's name from these specs, so a
// renamed option stays consistent throughout.
const OptionSpec kMeshIn = OptionSpec::path("--bin", "mesh", "mesh file to read");
const OptionSpec kInput = OptionSpec::path("--in_pic", "image", "image to warp")
                              .withNote("BMP, PNG or JPEG, read as grey; pixel (x, y) is display point (x, y)");
const OptionSpec kOutput = OptionSpec::path("--out_pic", "image", "image to write")
                               .withNote("W x H px, PNG or BMP by the name's extension");

// A run checks the output name, reads the mesh, reads the image, warps, and then stages and
// commits. The cheap refusals come first and the output is committed last.
class ApplyCommand final : public Command {
public:
    explicit ApplyCommand(CLI::App &tool);
    void run(Console &console) override;

private:
    PictureFormat checkOutput();

    std::string mesh_, input_, output_;
    OutputSet outputs_;
};

ApplyCommand::ApplyCommand(CLI::App &tool)
    : Command(tool, {"apply", "warp an image through a mesh used as a sampling map (a preview)",
                     "Warps the image as a warp engine that samples its source does: output pixel p, W x H of them, "
                     "takes the input at M(p), the mesh's value bilinear between its nodes, the image bilinear between "
                     "its pixels, black where M(p) falls outside it. With the distortion map this is the image the "
                     "display must show to be seen undistorted (docs/calibration.md).",
                     "--bin mesh.bin --in_pic pattern.bmp --out_pic preview.png"})
{
    option(kMeshIn, Need::Required, mesh_);
    option(kInput, Need::Required, input_);
    option(kOutput, Need::Required, output_);
}

// Settles what the names alone can tell, before any file is read, and returns the format to encode
// in. The dereference at the end relies on usageError not returning when the extension gave no
// format.
PictureFormat ApplyCommand::checkOutput()
{
    const auto format = pictureFormatOf(output_);
    if (!format)
        usageError(kOutput.name + "=" + output_ + ": expected a file name ending in .png or .bmp");
    // Writing over the image or the mesh would destroy what the preview was made from, so both are
    // compared with the output.
    refuseSameFile(kOutput.name, output_, kInput.name, input_);
    refuseSameFile(kOutput.name, output_, kMeshIn.name, mesh_);
    outputs_.input(kInput.name, input_);
    outputs_.input(kMeshIn.name, mesh_);
    outputs_.output(kOutput.name, output_);
    return *format;
}

void ApplyCommand::run(Console &console)
{
    const auto start = Clock::now();
    const PictureFormat format = checkOutput();
    const MeshFile mesh = readMesh(kMeshIn.name, mesh_);
    // The product is taken in 64 bits: in 32 bits, 65536 x 65536 would wrap to 0 and pass. The
    // test comes before the image is read and the output is built.
    if (std::uint64_t(mesh.width) * mesh.height > kMaxOutputPixels)
        throw ToolError(ExitCode::Input, kMeshIn.name + " " + morvex::quoted(mesh_) + ": its display of " +
                                             std::to_string(mesh.width) + " x " + std::to_string(mesh.height) +
                                             " px is larger than apply writes (at most " +
                                             std::to_string(kMaxOutputPixels) + " pixels)");
    say(console, "mesh " + morvex::quoted(mesh_) + ": " + meshHeaderText(mesh));
    const GrayImage input = readImage(console, "image", kInput.name, input_);
    // A different size is allowed because M(p) is looked up in the image's own pixel coordinates.
    // With an 800 x 600 image and a 1920 x 1080 mesh the output is still 1920 x 1080, black where
    // M(p) falls outside the image.
    if (input.width != static_cast<int>(mesh.width) || input.height != static_cast<int>(mesh.height))
        say(console, "note: the image is not the display's size; its pixel (x, y) is taken as display point (x, y)");

    const GrayImage output = warpImage(input, mesh, defaultThreads());
    // Encoding, staging and committing share one try block, so a ToolError from any of them
    // reaches the user with --out_pic named and its exit code kept.
    try {
        outputs_.stage(output_, encodePicture(output, format));
        outputs_.commit();
    } catch (const ToolError &error) {
        throw namingOption(error, kOutput.name);
    }
    say(console, "wrote " + morvex::quoted(output_) + ": " + std::to_string(output.width) + " x " +
                     std::to_string(output.height) + " px, the image sampled at M(p) of the " + mapName(mesh) + " (" +
                     secondsSince(start) + " s)");
}

} // namespace

// The class is local to this source, so callers create it through this function and handle it as a
// Command.
std::unique_ptr<Command> addApplyCommand(CLI::App &tool) { return std::make_unique<ApplyCommand>(tool); }

} // namespace morvex
