// What the commands share: the options that more than one command takes, progress lines, and
// the steps around the stages (reading an image, finding its grid, checking files) that add the
// command line's words (option names) to the stages' messages.
#pragma once

#include "base/errors.h"
#include "base/geometry.h"
#include "base/outfile.h"
#include "base/orientation.h"
#include "base/sha256.h"
#include "camera/profile.h"
#include "camera/station.h"
#include "cli/console.h"
#include "cli/options.h"
#include "detection/detect.h"
#include "detection/grid.h"
#include "detection/marker.h"
#include "image/image.h"
#include "mesh/mesh.h"
#include "report/overlay.h"
#include "simulate/render.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace morvex {

// Options declared once for every command that takes them.
namespace shared {
extern const OptionSpec cols;     // --ncol: generate, detect, pattern
extern const OptionSpec rows;     // --nrow
extern const OptionSpec width;    // -w: generate, pattern
extern const OptionSpec height;   // -h
extern const OptionSpec spacingX; // --srcblk_w
extern const OptionSpec spacingY; // --srcblk_h
extern const OptionSpec firstX;   // --act_hstart
extern const OptionSpec firstY;   // --act_vstart
extern const OptionSpec turn;     // --turn: generate, detect
extern const OptionSpec mirrored; // --mirrored
} // namespace shared

// --ncol and --nrow, required, into a grid shape.
void addGridShape(Command &command, GridShape &shape);

// The camera's orientation as --turn and --mirrored state it, for a photo without the marker.
struct StatedOrientation {
    std::string turn = "0";
    bool mirrored = false;
    bool turnGiven = false;
    bool mirroredGiven = false;

    bool given() const { return turnGiven || mirroredGiven; }

    Orientation orientation() const;
    std::string optionsText() const; // "--turn=90 and --mirrored", "--turn=0"
};

// --turn and --mirrored, optional; call settle() on `stated` before use.
void addOrientation(Command &command, StatedOrientation &stated);
void settle(const Command &command, StatedOrientation &stated);

// A display's dots as the pattern command draws them, for pattern and simulate: their image is
// built whole in memory, and its dots must be ones that detect reads back.
namespace drawn {
extern const OptionSpec width;    // -w, at most 16384
extern const OptionSpec height;   // -h
extern const OptionSpec spacingX; // --srcblk_w, at least 4
extern const OptionSpec spacingY; // --srcblk_h
extern const OptionSpec radius;   // --dot_radius
} // namespace drawn

// Refuses an image the tool would write but not read back (image.h's limits): `width` and
// `height` name the options that set its size.
void checkReadBack(const OptionSpec &width, const OptionSpec &height, std::uint64_t w, std::uint64_t h);

// The radius checked against the spacing when given, else a quarter of the smaller spacing.
void settleDotRadius(DotPattern &pattern, bool given);

// Refuses a first dot beyond the display and dots that do not lie whole inside it, clear of its
// outermost pixels.
void checkDotsFitTheDisplay(const DotPattern &pattern);

using Clock = std::chrono::steady_clock;

// Seconds since `start` as progress lines show them: "0.42".
std::string secondsSince(Clock::time_point start);

// One progress line on standard output.
void say(Console &console, const std::string &line);

// The same error with the option that named its file in front, unless the stage named it.
ToolError namingOption(const ToolError &error, const std::string &option);

// Reads an image; `what` names it in the progress line ("photo"), `option` in errors. The line
// says how a JPEG was turned by its EXIF orientation; one that cannot be read is a warning line.
GrayImage readImage(Console &console, const std::string &what, const std::string &option, const std::string &path,
                    bool verbose = true, ImageFacts *facts = nullptr);

// The warning about an EXIF orientation that cannot be read, without "warning: ".
std::string exifWarning(const std::string &what, const std::string &path, const ImageFacts &facts);

// Whose image findGrid reads: the display's own (the standard image, which shows the display as it
// is: any marker in it reads upright) or a photo of it (turned and mirrored as its marker, or else
// the stated orientation, says).
enum class ImageRole { Display, Photo };

// What finding an image's grid came to, kept for the record and the overlay.
struct GridFinding {
    DetectResult detection;          // every dot found, contrast and noise
    LatticeSketch sketch;            // what ordering placed, also when it failed
    std::optional<GridResult> grid;  // the grid in the display's order, when it was ordered
    std::string failure;             // the message, when it was not
    double seconds = 0.0;
    bool markerRead = false;         // the grid was ordered and its marker looked for
    MarkerReading marker;
    std::optional<Orientation> orientation; // how the image shows the display, once known
    std::string orientationFrom;     // "marker", "options" or "assumed"
};

// Finds and orders the dots of an image; errors name the image and the grid's options. The grid
// comes out in the display's order: for a photo as its orientation marker says, or else as
// `stated` says (upright by default), refused (ToolError(Detection)) where the photo contradicts
// it, where the marker is seen only in part or where it and `stated` disagree. When `finding` is
// given it holds what was found, also when this throws.
PointGrid findGrid(Console &console, const std::string &what, const std::string &path, const GrayImage &image,
                   GridShape shape, ImageRole role, const StatedOrientation &stated = {}, bool verbose = true,
                   GridFinding *finding = nullptr);

// What a run said about single dots of its grid once it was ordered, for the overlay to mark:
// (row, column) pairs counting from 0 at the top left.
struct DotsNamed {
    std::vector<std::pair<int, int>> flagged; // by the fit: the dot check's suspects, a refused dot
    std::vector<std::pair<int, int>> named;   // by a log line or the error: the worst dot, a refused dot
    std::string failure;                      // the error that ended the run after the grid was ordered
    std::vector<std::string> notes;           // more lines for the banner: which of several photos it is
};

// The overlay (overlay.h) of what `finding` holds, with the dots `dots` names ringed; dots that
// were found only by looking again are named by the log and ringed too, and the places a
// failure names as missing a dot are marked.
Overlay overlayOf(const GridFinding &finding, const DotsNamed &dots = {});

// Stages the detection overlay of `image`, a PNG, as the output `path` of the set, with the
// banner's lines on top. Throws ToolError(Output) naming `option`.
void stageOverlay(OutputSet &outputs, const std::string &path, const std::string &option, const std::string &what,
                  const std::string &imagePath, const GrayImage &image, const GridFinding &finding,
                  const DotsNamed &dots = {});

// Refuses an overlay file name that is not a PNG one, before any work.
void checkPngName(const std::string &option, const std::string &path);

// Reads a mesh file and checks its values (mesh_figures.h); errors name the option and exit 3.
MeshFile readMesh(const std::string &option, const std::string &path);

// The camera profile a run takes the lens out with, read and checked: the file, how it was found
// (--camera, or the station's own: camera/station.h) and its digest for the record.
struct UsedProfile {
    ProfileSource source;
    CameraProfile profile;
    FileDigest digest;
};

// --camera's profile when given (none for "none"), else, when `station` is true, the station's.
// Throws ToolError(Input) naming the profile and how it was found when it cannot be read or its
// lens folds over inside the photos it is for.
std::optional<UsedProfile> cameraProfile(const OptionSpec &option, bool given, const std::string &value, bool station);

// Refuses (exit 3) a photo that is not the size the profile is for.
void checkProfileFits(const UsedProfile &used, const std::string &what, const std::string &path, const GrayImage &photo);

// The dots' ideal photo positions through the profile (the photo itself is not resampled), and
// how far they moved: RMS and largest, photo px. Throws ToolError(Input) for a dot the lens
// cannot be taken out at.
PointGrid undistortGrid(const UsedProfile &used, const PointGrid &photo, double *movedRms = nullptr,
                        double *movedMax = nullptr);

// "'cam.yml' (the station's profile, from MORVEX_CAMERA_PROFILE): 4000 x 3000 px, f 3000.1 x 3000.0 px, k1 -0.12, ..."
std::string usedProfileText(const UsedProfile &used);

// Automatic mode puts the dots on display pixels, dot (i, j) at (X + j*BW, Y + i*BH): refuses a
// first or last dot beyond a W x H display, naming the options (generate, verify).
void checkDotsOnTheDisplay(GridShape shape, std::uint32_t width, std::uint32_t height, std::uint32_t spacingX,
                           std::uint32_t spacingY, int firstX, int firstY);

// Refuses an output that is also one of the inputs, which would destroy the input.
void refuseSameFile(const std::string &outOption, const std::string &out, const std::string &inOption,
                    const std::string &in);

} // namespace morvex
