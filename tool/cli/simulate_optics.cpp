/*
 * Turns the camera, tilt, shift and display-distortion options of a simulated photo into a
 * SceneCamera, and produces truth files that record what was simulated. addOptions binds the
 * options to members, and checkOptions then settles conflicts, fills the defaults that depend on
 * the photo's size and sets the flags that the other methods branch on. camera builds the
 * display's optics and the lens from those members and keeps the optics and the display's size.
 * stageTruths reads both again, so it has to run after camera when a display truth is wanted.
 */
#include "cli/simulate_optics.h"

#include "base/outfile.h"
#include "base/text.h"
#include "camera/profile.h"
#include "cli/command_steps.h"

#include <algorithm>
#include <cmath>

namespace morvex {
namespace {

const OptionSpec kFocal =
    OptionSpec::decimal("--focal", "F", "the camera's focal length in photo px", 100, 100000)
        .withNote("default 0.75 times the photo's larger side; the scale of the --lens_ terms and, with a tilt, of the "
                  "perspective");
// kMaxPhotoSide is only the bound known before the photo's size is. checkOptions holds the value
// to the real limit, PW - 1, and fills in the default; the same goes for --principal_y and PH - 1.
const OptionSpec kPrincipalX = OptionSpec::decimal("--principal_x", "CX", "x of the camera's principal point in photo px",
                                                   0, kMaxPhotoSide)
                                   .withMax(kMaxPhotoSide, "PW - 1")
                                   .withNote("default the photo's centre");
const OptionSpec kPrincipalY = OptionSpec::decimal("--principal_y", "CY", "y of the camera's principal point in photo px",
                                                   0, kMaxPhotoSide)
                                   .withMax(kMaxPhotoSide, "PH - 1")
                                   .withNote("default the photo's centre");
const OptionSpec kLensK1 = OptionSpec::decimal("--lens_k1", "K1", "the camera's lens: OpenCV's k1", -1, 1)
                               .byDefault("0")
                               .withNote("-0.1 a barrel lens; with k2, k3, p1, p2, the focal length and principal "
                                         "point, OpenCV's camera model, the profile --camera_truth writes");
const OptionSpec kLensK2 = OptionSpec::decimal("--lens_k2", "K2", "the camera's lens: OpenCV's k2", -1, 1).byDefault("0");
const OptionSpec kLensK3 = OptionSpec::decimal("--lens_k3", "K3", "the camera's lens: OpenCV's k3", -1, 1).byDefault("0");
const OptionSpec kLensP1 = OptionSpec::decimal("--lens_p1", "P1", "the camera's lens: OpenCV's p1", -0.1, 0.1).byDefault("0");
const OptionSpec kLensP2 = OptionSpec::decimal("--lens_p2", "P2", "the camera's lens: OpenCV's p2", -0.1, 0.1).byDefault("0");
const OptionSpec kTiltX =
    OptionSpec::decimal("--tilt_x", "TX", "the display's tilt about its horizontal axis in degrees, its top edge away "
                                          "from the camera", -60, 60)
        .byDefault("0")
        .withNote("a flat target seen by a pinhole camera at the focal length: the photos camera calibrates from");
const OptionSpec kTiltY = OptionSpec::decimal("--tilt_y", "TY", "the display's tilt about its vertical axis in degrees, "
                                                                "its right edge away from the camera", -60, 60)
                              .byDefault("0");
const OptionSpec kShiftX = OptionSpec::decimal("--shift_x", "SX", "where the display's centre lands in the photo, px "
                                                                  "right of the photo's centre", -kMaxPhotoSide, kMaxPhotoSide)
                               .byDefault("0");
const OptionSpec kShiftY = OptionSpec::decimal("--shift_y", "SY", "where the display's centre lands in the photo, px "
                                                                  "below the photo's centre", -kMaxPhotoSide, kMaxPhotoSide)
                               .byDefault("0");
const OptionSpec kDisplayK1 =
    OptionSpec::decimal("--display_k1", "DK1", "the display's own radial distortion at its corners", -0.3, 0.3)
        .byDefault("0")
        .withNote("0.02 shows the corners 2 % further out from the display's centre (pincushion), -0.02 draws them in; "
                  "in the display's coordinates, apart from the camera's lens");
const OptionSpec kDisplayK2 =
    OptionSpec::decimal("--display_k2", "DK2", "the display's own radial distortion, its r^4 term", -0.3, 0.3).byDefault("0");
const OptionSpec kDisplayP1 =
    OptionSpec::decimal("--display_p1", "DP1", "the display's own tangential distortion, p1", -0.05, 0.05).byDefault("0");
const OptionSpec kDisplayP2 =
    OptionSpec::decimal("--display_p2", "DP2", "the display's own tangential distortion, p2", -0.05, 0.05).byDefault("0");
const OptionSpec kDisplayKeystoneX =
    OptionSpec::decimal("--display_keystone_x", "DKX", "how much taller the display shows its right edge than its middle",
                        -0.3, 0.3)
        .byDefault("0");
const OptionSpec kDisplayKeystoneY =
    OptionSpec::decimal("--display_keystone_y", "DKY", "how much wider the display shows its bottom edge than its middle",
                        -0.3, 0.3)
        .byDefault("0");
const OptionSpec kDisplayMesh = OptionSpec::path("--display_mesh", "mesh", "mesh file taken as the display's own distortion")
                                    .withNote("a measured display replayed: its map, bicubic between the nodes, is where "
                                              "the display shows its pixels; its size must be the display's");
const OptionSpec kCameraTruth =
    OptionSpec::path("--camera_truth", "profile", "camera profile to write: the camera's true focal length, principal "
                                                  "point and lens")
        .withNote("OpenCV's YAML layout, as camera writes it; generate --camera takes it");
const OptionSpec kDisplayTruth =
    OptionSpec::path("--display_truth", "mesh", "mesh file to write: the display's own distortion")
        .withNote("the distortion map generate would write from a photo by a lens-free camera facing the display "
                  "squarely; diff compares a mesh with it");

// Serves both to detect that a lens was given and to name the options in error messages, so a new
// lens term belongs here too. The focal length and principal point are left out and tested
// separately in checkOptions.
const std::vector<const OptionSpec *> kLensOptions{&kLensK1, &kLensK2, &kLensK3, &kLensP1, &kLensP2};
// --display_mesh is not in this list because it excludes these terms; it has its own flag.
const std::vector<const OptionSpec *> kDisplayOptions{&kDisplayK1, &kDisplayK2, &kDisplayP1,
                                                       &kDisplayP2, &kDisplayKeystoneX, &kDisplayKeystoneY};

// Asks whether an option was given, not what it holds: --lens_k1 0 counts as given although 0 is
// its default.
bool anyGiven(const Command &command, const std::vector<const OptionSpec *> &options)
{
    return std::any_of(options.begin(), options.end(), [&](const OptionSpec *o) { return command.given(*o); });
}

std::string names(const std::vector<const OptionSpec *> &options)
{
    std::vector<std::string> list;
    for (const OptionSpec *o : options)
        list.push_back(o->name);
    return joinWords(list, ", ", " or ");
}

} // namespace

// The focal length and principal point have no fixed default here, because theirs follow from the
// photo's size. Their members are ready to use only after checkOptions.
void SimulateOptics::addOptions(Command &command)
{
    command.option(kFocal, Need::Optional, focal_);
    command.option(kPrincipalX, Need::Optional, principalX_);
    command.option(kPrincipalY, Need::Optional, principalY_);
    command.option(kLensK1, Need::Optional, k1_);
    command.option(kLensK2, Need::Optional, k2_);
    command.option(kLensK3, Need::Optional, k3_);
    command.option(kLensP1, Need::Optional, p1_);
    command.option(kLensP2, Need::Optional, p2_);
    command.option(kTiltX, Need::Optional, tiltX_);
    command.option(kTiltY, Need::Optional, tiltY_);
    command.option(kShiftX, Need::Optional, shiftX_);
    command.option(kShiftY, Need::Optional, shiftY_);
    // The six display terms go straight into one struct, which camera hands on whole to
    // DisplayOptics.
    command.option(kDisplayK1, Need::Optional, display_.k1);
    command.option(kDisplayK2, Need::Optional, display_.k2);
    command.option(kDisplayP1, Need::Optional, display_.p1);
    command.option(kDisplayP2, Need::Optional, display_.p2);
    command.option(kDisplayKeystoneX, Need::Optional, display_.keystoneX);
    command.option(kDisplayKeystoneY, Need::Optional, display_.keystoneY);
    command.option(kDisplayMesh, Need::Optional, displayMesh_);
    command.option(kCameraTruth, Need::Optional, cameraTruth_);
    command.option(kDisplayTruth, Need::Optional, displayTruth_);
}

// Has to run after parsing and before the other methods, which rely on the flags and defaults set
// here. The caller passes in whether its own simple lens and keystone were given, since those
// options are not declared in this class.
void SimulateOptics::checkOptions(const Command &command, bool simpleLensGiven, bool keystoneGiven,
                                  const CameraParams &camera)
{
    photoWidth_ = camera.photoWidth;
    photoHeight_ = camera.photoHeight;
    // A focal length or principal point alone counts as a lens, so it also conflicts with --lens
    // and makes summary print the camera.
    lensGiven_ = anyGiven(command, kLensOptions) || command.given(kFocal) || command.given(kPrincipalX) ||
                 command.given(kPrincipalY);
    // A tilt given as 0 still counts: the photo then goes through the target pose and a keystone
    // is refused.
    tiltGiven_ = command.given(kTiltX) || command.given(kTiltY);
    displayGiven_ = anyGiven(command, kDisplayOptions);
    displayMeshGiven_ = command.given(kDisplayMesh);
    cameraTruthGiven_ = command.given(kCameraTruth);
    displayTruthGiven_ = command.given(kDisplayTruth);
    // The camera profile is filled from k1 to p2 alone, so a simple lens would be absent from the
    // truth. Likewise the tilted pose in camera takes nothing of it over from the face-on
    // settings.
    if (simpleLensGiven && (lensGiven_ || tiltGiven_ || cameraTruthGiven_))
        usageError("--lens is the face-on camera's simple lens: give the lens as " + names(kLensOptions) +
                   " instead, with " + (tiltGiven_ ? kTiltX.name + " and " + kTiltY.name : kCameraTruth.name));
    // With a tilt, camera copies only the magnification and rotation from the face-on settings, so
    // a keystone given as well would be dropped without a word.
    if (keystoneGiven && tiltGiven_)
        usageError("give either the keystone (--keystone_x, --keystone_y) or the tilt (" + kTiltX.name + ", " +
                   kTiltY.name + "), not both: the tilt makes its own keystone");
    // camera looks at the mesh first and would ignore the terms if both got through.
    if (displayMeshGiven_ && displayGiven_)
        usageError("give either " + kDisplayMesh.name + " or the display's terms (" + names(kDisplayOptions) +
                   "), not both");
    // A 4000 x 3000 photo gets 0.75 * 4000 = 3000 px; turned upright it gets the same, as the
    // larger side counts.
    if (!command.given(kFocal))
        focal_ = 0.75 * std::max(camera.photoWidth, camera.photoHeight);
    // Pixel centres lie at whole coordinates from 0 to width - 1, so a photo 4000 px wide has its
    // centre at 1999.5. Dividing by 2.0 keeps that half.
    if (command.given(kPrincipalX))
        checkAtMost(kPrincipalX, principalX_, camera.photoWidth - 1.0);
    else
        principalX_ = (camera.photoWidth - 1) / 2.0;
    if (command.given(kPrincipalY))
        checkAtMost(kPrincipalY, principalY_, camera.photoHeight - 1.0);
    else
        principalY_ = (camera.photoHeight - 1) / 2.0;
}

// Registers this class's files with the set and refuses a truth file that would collide with
// another file. The pairs in files are option names and paths of the caller's own files.
void SimulateOptics::checkOutputs(OutputSet &set, const std::vector<std::pair<std::string, std::string>> &files) const
{
    std::vector<std::pair<std::string, std::string>> outputs;
    if (cameraTruthGiven_)
        outputs.emplace_back(kCameraTruth.name, cameraTruth_);
    if (displayTruthGiven_)
        outputs.emplace_back(kDisplayTruth.name, displayTruth_);
    // The loop below compares each truth only with the caller's files and the mesh, so the two
    // truths are compared with each other here.
    if (cameraTruthGiven_ && displayTruthGiven_)
        refuseSameFile(kDisplayTruth.name, displayTruth_, kCameraTruth.name, cameraTruth_);
    // The mesh is registered as an input even when no truth file is written.
    if (displayMeshGiven_)
        set.input(kDisplayMesh.name, displayMesh_);
    for (const auto &[option, path] : outputs) {
        for (const auto &[other, otherPath] : files)
            refuseSameFile(option, path, other, otherPath);
        if (displayMeshGiven_)
            refuseSameFile(option, path, kDisplayMesh.name, displayMesh_);
        set.output(option, path);
    }
}

// Builds the scene's camera and, on the way, the members stageTruths needs. optics_ stays null
// when the display has no distortion of its own. It is shared with the SceneCamera, so the truth
// mesh comes from the same optics as the photo.
SceneCamera SimulateOptics::camera(const CameraParams &faceOn, int displayWidth, int displayHeight)
{
    displayWidth_ = displayWidth;
    displayHeight_ = displayHeight;
    if (displayMeshGiven_) {
        const MeshFile mesh = readMesh(kDisplayMesh.name, displayMesh_);
        // The mesh maps the pixels of one particular display, so it is refused for any other size
        // instead of being scaled.
        if (static_cast<int>(mesh.width) != displayWidth || static_cast<int>(mesh.height) != displayHeight)
            throw ToolError(ExitCode::Input, kDisplayMesh.name + " " + morvex::quoted(displayMesh_) + ": its display is " +
                                                 std::to_string(mesh.width) + " x " + std::to_string(mesh.height) +
                                                 " px, the display here is " + std::to_string(displayWidth) + " x " +
                                                 std::to_string(displayHeight) + " px");
        optics_ = std::make_shared<DisplayOptics>(mesh);
        // Where a map folds over, different display points land on the same spot, so it cannot be
        // undone there. A fold in a mesh is reported as bad input, one from the typed terms as a
        // usage error.
        if (const std::optional<Point> fold = optics_->foldInside())
            throw ToolError(ExitCode::Input, kDisplayMesh.name + " " + morvex::quoted(displayMesh_) +
                                                 ": its map folds over at display point " + pointText(*fold, 1));
    } else if (displayGiven_ && !display_.none()) {
        optics_ = std::make_shared<DisplayOptics>(display_, displayWidth, displayHeight);
        if (const std::optional<Point> fold = optics_->foldInside())
            usageError("the display's distortion folds over at display point " + pointText(*fold, 1) + ": lower " +
                       names(kDisplayOptions));
    }
    std::optional<CameraModel> lens;
    LensCoefficients coefficients;
    // OpenCV's order is k1, k2, p1, p2, k3: the third radial term comes last, after the tangential
    // ones. stageTruths fills the profile in the same order, and the two must stay alike for the
    // profile to describe this lens.
    coefficients.count = 5;
    coefficients[0] = k1_;
    coefficients[1] = k2_;
    coefficients[2] = p1_;
    coefficients[3] = p2_;
    coefficients[4] = k3_;
    const CameraModel model({focal_, focal_, principalX_, principalY_, 0.0}, coefficients);
    // The focal length matters because the lens works on distance divided by it. With k1 = -0.5
    // alone, r(1 - 0.5r^2) turns back at r = 0.816, where it reaches 0.544. At focal length 3000
    // that is 1633 px from the principal point, inside a 4000 x 3000 photo whose corners lie about
    // 2499 px from its centre; at 6000 it is 3266 px, outside. Hence the advice to raise the focal
    // length.
    if (model.hasDistortion()) {
        if (const std::optional<Point> fold = lensFoldInside(model, photoWidth_, photoHeight_))
            usageError("the lens folds over inside the photo, at photo point " + pointText(*fold, 0) + ": lower " +
                       names(kLensOptions) + " or raise " + kFocal.name);
        lens = model;
    }
    // A tilted display is described by a pose seen from the focal length and principal point;
    // without a tilt the face-on parameters are kept.
    if (tiltGiven_) {
        TargetPose pose;
        pose.displayWidth = displayWidth;
        pose.displayHeight = displayHeight;
        pose.photoWidth = photoWidth_;
        pose.photoHeight = photoHeight_;
        pose.focal = focal_;
        pose.principal = {principalX_, principalY_};
        // Magnification and rotation are the only face-on settings carried over to the pose.
        pose.magnification = faceOn.magnification;
        pose.tiltXDegrees = tiltX_;
        pose.tiltYDegrees = tiltY_;
        pose.rollDegrees = faceOn.rotationDegrees;
        pose.shift = {shiftX_, shiftY_};
        return SceneCamera(pose, optics_, lens);
    }
    // Works on a copy, so the caller's other face-on settings stay in force; only the offset is
    // replaced by the shift. The focal length and principal point reach this camera only through
    // the lens, so without distortion they do not affect it.
    CameraParams params = faceOn;
    params.offset = {shiftX_, shiftY_};
    return SceneCamera(params, optics_, lens);
}

// Each part starts with "; " so that the result can be appended to a line of text; it is empty
// when there is nothing to report. The defaults from checkOptions must already be in place.
std::string SimulateOptics::summary() const
{
    std::string text;
    if (tiltGiven_)
        text += "; tilted " + general(tiltX_) + ", " + general(tiltY_) + " deg";
    // Tests the values, not whether the options were given, so a shift of 0, 0 goes unmentioned.
    if (shiftX_ != 0 || shiftY_ != 0)
        text += "; the display's centre shifted by " + pointText({shiftX_, shiftY_}, 1) + " px";
    // Also printed for a tilt or a camera truth without lens options, because both use the focal
    // length and principal point, defaults included.
    if (lensGiven_ || tiltGiven_ || cameraTruthGiven_)
        text += "; camera f " + general(focal_) + " px, principal point " + pointText({principalX_, principalY_}, 1) +
                ", lens k1 " + general(k1_) + ", k2 " + general(k2_) + ", k3 " + general(k3_) + ", p1 " + general(p1_) +
                ", p2 " + general(p2_);
    if (displayMeshGiven_)
        text += "; the display's own distortion from " + morvex::quoted(displayMesh_);
    else if (displayGiven_)
        text += "; the display's own distortion k1 " + general(display_.k1) + ", k2 " + general(display_.k2) + ", p1 " +
                general(display_.p1) + ", p2 " + general(display_.p2) + ", keystone " + general(display_.keystoneX) +
                ", " + general(display_.keystoneY);
    return text;
}

// Hands the contents of the requested truth files to the output set and returns one report line
// for each. Needs checkOptions for the camera's values and camera for the optics and display size.
std::vector<std::string> SimulateOptics::stageTruths(OutputSet &set, const PointGrid &display, double pitchX, double pitchY) const
{
    std::vector<std::string> lines;
    if (cameraTruthGiven_) {
        CameraProfile profile;
        profile.imageWidth = photoWidth_;
        profile.imageHeight = photoHeight_;
        // One focal length serves both axes, as in the model that camera builds.
        profile.intrinsics = {focal_, focal_, principalX_, principalY_, 0.0};
        profile.lens.count = 5;
        profile.lens[0] = k1_;
        profile.lens[1] = k2_;
        profile.lens[2] = p1_;
        profile.lens[3] = p2_;
        profile.lens[4] = k3_;
        const std::string text = profileText(profile);
        // The set is given only a path, so the error is passed on with the option's name added.
        try {
            set.stage(cameraTruth_, std::vector<unsigned char>(text.begin(), text.end()));
        } catch (const ToolError &error) {
            throw namingOption(error, kCameraTruth.name);
        }
        lines.push_back("wrote " + morvex::quoted(cameraTruth_) + ": the camera's true profile");
    }
    if (displayTruthGiven_) {
        // Without optics of its own the display shows each pixel where it is.
        const DisplayOptics flat(DisplayDistortion{}, displayWidth_, displayHeight_);
        // Rounds a pitch to whole pixels and keeps it at 1 or more: 15.6 becomes 16, while 0.3
        // would round to 0 and becomes 1.
        const auto whole = [](double pitch) { return static_cast<std::uint32_t>(std::max(1LL, std::llround(pitch))); };
        // Only the display's optics go in; the camera's lens, tilt and shift play no part, so the
        // mesh holds the display's distortion alone.
        const MeshFile mesh = displayTruthMesh(optics_ ? *optics_ : flat, display, whole(pitchX), whole(pitchY));
        try {
            set.stage(displayTruth_, encodeMeshFile(mesh));
        } catch (const ToolError &error) {
            throw namingOption(error, kDisplayTruth.name);
        }
        lines.push_back("wrote " + morvex::quoted(displayTruth_) + ": the display's own distortion, as generate would "
                                                              "measure it with a lens-free camera facing the display squarely");
    }
    return lines;
}

// Arguments that let generate use the camera profile from stageTruths. Without --camera_truth
// there is no such file to point to, so the list is empty.
std::vector<std::string> SimulateOptics::generateOptions() const
{
    if (cameraTruthGiven_)
        return {"--camera=" + cameraTruth_};
    return {};
}

} // namespace morvex
