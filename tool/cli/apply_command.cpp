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

#include <algorithm>
#include <cmath>

namespace morvex {
// A namespace per command: the commands are compiled as one unit, and their options share names.
namespace apply_command {
namespace {

// The output is built whole in memory, and is an image the tool reads back (8K is 33 megapixels).
constexpr std::uint64_t kMaxOutputPixels = kMaxImagePixels;

const OptionSpec kMeshIn = OptionSpec::path("--bin", "mesh", "mesh file to read");
const OptionSpec kInput = OptionSpec::path("--in_pic", "image", "image to warp")
                              .withNote("BMP, PNG or JPEG, read as grey; pixel (x, y) is display point (x, y)");
const OptionSpec kOutput = OptionSpec::path("--out_pic", "image", "image to write")
                               .withNote("W x H px (the profile's photo size with --camera), PNG or BMP by the name's "
                                         "extension");
const OptionSpec kCamera = OptionSpec::path("--camera", "profile", "camera profile whose lens to take out of a photo")
                               .withNote("the photo as a camera without that lens would have taken it: straight edges "
                                         "come out straight where the profile is right");

// Two modes share the input picture, the output and the checks on them: run() settles the format
// through checkOutput() and then hands over to warpMesh() or undistortPhoto(). Both work backward,
// from an output pixel to the place in the input it is taken from.
class ApplyCommand final : public Command {
public:
    explicit ApplyCommand(CLI::App &tool);
    void run(Console &console) override;

private:
    PictureFormat checkOutput();
    void warpMesh(Console &console, PictureFormat format, Clock::time_point start);
    void undistortPhoto(Console &console, PictureFormat format, Clock::time_point start);

    // Registered with the options in the constructor and read by the other methods, which may
    // therefore run only after the command line is read.
    std::string mesh_, input_, output_, camera_;
    // checkOutput() enters the files here; the mode that runs then stages its picture under the
    // same path and commits.
    OutputSet outputs_;
};

ApplyCommand::ApplyCommand(CLI::App &tool)
    : Command(tool, {"apply", "warp an image through a mesh used as a sampling map (a preview)",
                     "Warps the image as a warp engine that samples its source does: output pixel p, W x H of them, "
                     "takes the input at M(p), the mesh's value bilinear between its nodes, the image bilinear between "
                     "its pixels, black where M(p) falls outside it. With the distortion map this is the image the "
                     "display must show to be seen undistorted (docs/calibration.md). With --camera in place of the "
                     "mesh it takes a camera's lens out of a photo instead: output pixel p takes the photo where the "
                     "lens put p.",
                     "--bin mesh.bin --in_pic pattern.bmp --out_pic preview.png"})
{
    option(kMeshIn, Need::Optional, mesh_);
    option(kInput, Need::Required, input_);
    option(kOutput, Need::Required, output_);
    option(kCamera, Need::Optional, camera_);
    modes({{"mesh", {kMeshIn.name}}, {"camera", {kCamera.name}}});
}

// Works from the names alone, before a picture is read or a pixel computed, so a wrong name costs
// no waiting. The picture format follows from the output name's extension.
PictureFormat ApplyCommand::checkOutput()
{
    const auto format = pictureFormatOf(output_);
    if (!format)
        usageError(kOutput.name + "=" + output_ + ": expected a file name ending in .png or .bmp");
    refuseSameFile(kOutput.name, output_, kInput.name, input_);
    // Only the file of the given mode is compared and entered. run() asks about kCamera instead,
    // and the two tests agree as long as exactly one of the options is given.
    if (given(kMeshIn)) {
        refuseSameFile(kOutput.name, output_, kMeshIn.name, mesh_);
        outputs_.input(kMeshIn.name, mesh_);
    } else {
        refuseSameFile(kOutput.name, output_, kCamera.name, camera_);
        outputs_.input(kCamera.name, camera_);
    }
    outputs_.input(kInput.name, input_);
    outputs_.output(kOutput.name, output_);
    return *format;
}

void ApplyCommand::run(Console &console)
{
    const auto start = Clock::now();
    // The word for no profile leaves this mode without a lens to take out, so it is refused before
    // checkOutput() would treat it as a file name.
    if (given(kCamera) && camera_ == kNoProfile)
        usageError(kCamera.name + "=" + camera_ + ": apply needs a profile to take a lens out with");
    const PictureFormat format = checkOutput();
    if (given(kCamera))
        undistortPhoto(console, format, start);
    else
        warpMesh(console, format, start);
}

void ApplyCommand::undistortPhoto(Console &console, PictureFormat format, Clock::time_point start)
{
    const std::optional<UsedProfile> profile = cameraProfile(kCamera, true, camera_, false);
    const GrayImage input = readImage(console, "photo", kInput.name, input_);
    checkProfileFits(*profile, "photo", input_, input);
    const CameraModel model = profile->profile.model();
    GrayImage output(input.width, input.height);
    // Each band writes only its own rows, begin to end - 1, and the photo and the model are only
    // read, so the bands need no lock.
    parallelBands(output.height, defaultThreads(), [&](int begin, int end) {
        for (int y = begin; y < end; ++y)
            for (int x = 0; x < output.width; ++x) {
                // photoPoint() leads from the undistorted output pixel to its place in the photo.
                // Going forward from the photo's pixels would leave holes where the picture is
                // stretched.
                const double value = sampleBilinear(input, model.photoPoint({double(x), double(y)}));
                // Clamped before the cast, since a larger value would wrap in eight bits: 256
                // would become 0. lround() rounds halves away from zero, so 12.5 gives 13.
                output.pixel(x, y) = static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 255.0)));
            }
    });
    try {
        outputs_.stage(output_, encodePicture(output, format));
        outputs_.commit();
    } catch (const ToolError &error) {
        throw namingOption(error, kOutput.name);
    }
    // Qualified because a plain quoted() with a std::string argument would also find std::quoted
    // where <iomanip> is included.
    say(console, "wrote " + morvex::quoted(output_) + ": " + std::to_string(output.width) + " x " +
                     std::to_string(output.height) + " px, the photo without the lens of " + usedProfileText(*profile) +
                     " (" + secondsSince(start) + " s)");
}

void ApplyCommand::warpMesh(Console &console, PictureFormat format, Clock::time_point start)
{
    const MeshFile mesh = readMesh(kMeshIn.name, mesh_);
    // Checked before the image is read or the output made. The cast widens the product: 70000 x
    // 70000 is 4,900,000,000, which in 32 bits would wrap to 605,032,704.
    if (std::uint64_t(mesh.width) * mesh.height > kMaxOutputPixels)
        throw ToolError(ExitCode::Input, kMeshIn.name + " " + morvex::quoted(mesh_) + ": its display of " +
                                             std::to_string(mesh.width) + " x " + std::to_string(mesh.height) +
                                             " px is larger than apply writes (at most " +
                                             std::to_string(kMaxOutputPixels) + " pixels)");
    say(console, "mesh " + morvex::quoted(mesh_) + ": " + meshHeaderText(mesh));
    const GrayImage input = readImage(console, "image", kInput.name, input_);
    // Only a note, not an error: the image is not scaled to fit, so points that fall beyond a
    // smaller image come out black.
    if (input.width != static_cast<int>(mesh.width) || input.height != static_cast<int>(mesh.height))
        say(console, "note: the image is not the display's size; its pixel (x, y) is taken as display point (x, y)");

    const GrayImage output = warpImage(input, mesh, defaultThreads());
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
} // namespace apply_command

// Building the command registers its options with `tool`. The caller owns the result and must keep
// it until run(), as the option values are stored in it.
std::unique_ptr<Command> addApplyCommand(CLI::App &tool)
{
    return std::make_unique<apply_command::ApplyCommand>(tool);
}

} // namespace morvex
