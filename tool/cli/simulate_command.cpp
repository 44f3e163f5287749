// simulate: a photo of the display taken by a synthetic camera, for trying the tool without
// hardware: the photo, where each dot centre truly lands in it, and the generate command for it.
#include "cli/command_steps.h"
#include "cli/commands.h"
#include "image/image_write.h"

#include "base/outfile.h"
#include "base/parallel.h"
#include "base/text.h"
#include "cli/program.h"
#include "cli/simulate_optics.h"
#include "simulate/simulate.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace morvex {
// A namespace per command: the commands are compiled as one unit, and their options share names.
namespace simulate_command {
namespace {

// Detection takes grids turned by at most 30 degrees.
constexpr double kMaxRotation = 30.0;
// The display's edge appears at most 30 % larger or smaller than its middle: the vanishing line
// stays well off the display.
constexpr double kMaxKeystone = 0.3;
// Pincushion stronger than -0.3 folds the photo's corners over (1 + 3 k r^2 <= 0 at r = 1).
constexpr double kMaxLens = 0.3;
// The display fills this much of the photo's width or height unless told otherwise.
constexpr double kDefaultFill = 0.8;

// Giving this option is what selects reference mode; see reference().
const OptionSpec kStandard = OptionSpec::path("--std_pic", "image", "the display's own dot image")
                                 .withNote("BMP, PNG or JPEG, as pattern writes it; its size is the display's");
// Can be joined with either mode, which still supplies the display's size and the dots. In run()
// it switches the fit check, the image rendered and the command printed.
const OptionSpec kShown =
    OptionSpec::path("--show_pic", "image", "an image the display shows in place of its dot pattern")
        .withNote("BMP, PNG or JPEG of the display's size, such as the pattern warped through a mesh by apply: rendered "
                  "pixel by pixel through the display's optics and the camera; the pattern's options or --std_pic "
                  "still describe the dots, for the truths and the verify line");
const OptionSpec kPhotoWidth = OptionSpec::whole("--photo_w", "PW", "photo width in px", 64, kMaxPhotoSide).byDefault("4000");
const OptionSpec kPhotoHeight = OptionSpec::whole("--photo_h", "PH", "photo height in px", 64, kMaxPhotoSide).byDefault("3000");
// No fixed default is declared because it depends on the photo, the display and the turn;
// chooseCamera() works it out. The 80 % in the note repeats kDefaultFill, so the two must change
// together.
const OptionSpec kMagnification = OptionSpec::decimal("--magnification", "M", "photo px per display px", 0.05, 20)
                                      .withNote("default: the display fills 80 % of the photo's width or height");
// Kept within what detection accepts, unlike --turn, which may be any angle; chooseCamera() adds
// the two.
const OptionSpec kRotation = OptionSpec::decimal("--rotation", "A", "camera rotation in degrees", -kMaxRotation, kMaxRotation)
                                 .byDefault("0");
const OptionSpec kTurn = OptionSpec::decimal("--turn", "T", "the camera turned on its mount, degrees clockwise, on top of --rotation", -360, 360)
                             .withNote("90 or 270: on its side, 180: upside down; any angle")
                             .byDefault("0");
const OptionSpec kMirrored =
    OptionSpec::flag("--mirrored", "the camera sees the display mirrored, left and right swapped (as through a mirror)");
const OptionSpec kNoMarker = OptionSpec::flag(
    "--no_marker", "automatic mode: the display's dots all alike, without the orientation marker (as pattern --no_marker)");
// The range also keeps 1 + KX between 0.7 and 1.3, so the division by it in chooseCamera() never
// meets zero.
const OptionSpec kKeystoneX =
    OptionSpec::decimal("--keystone_x", "KX", "keystone: how much taller the display's right edge appears than its middle",
                        -kMaxKeystone, kMaxKeystone)
        .withNote("0.05 is 5 % taller, the camera nearer that edge; -0.05 5 % shorter")
        .byDefault("0");
const OptionSpec kKeystoneY = OptionSpec::decimal("--keystone_y", "KY",
                                                  "keystone: how much wider the display's bottom edge appears than its middle",
                                                  -kMaxKeystone, kMaxKeystone)
                                  .byDefault("0");
const OptionSpec kLens = OptionSpec::decimal("--lens", "K", "lens distortion at the photo's corners", -kMaxLens, kMaxLens)
                             .withNote("0.05 draws the corners in by about 5 % (barrel), -0.05 pushes them out (pincushion)")
                             .byDefault("0");
const OptionSpec kBlur = OptionSpec::decimal("--blur", "B", "blur, the Gaussian's sigma in photo px", 0, 10).byDefault("1");
// Given as the light lost, while the renderer takes the light left; chooseCamera() turns one into
// the other. At the upper limit a tenth still reaches the corners.
const OptionSpec kVignette =
    OptionSpec::decimal("--vignette", "V", "light lost in the photo's corners", 0, 0.9).withNote("0.2 is 20 %").byDefault("0.2");
const OptionSpec kNoise = OptionSpec::decimal("--noise", "N", "noise, its sigma in grey levels", 0, 50).byDefault("2");
// The upper limit is the largest 32-bit unsigned value.
const OptionSpec kSeed = OptionSpec::whole("--seed", "S", "seed of the noise", 0, 4294967295.0).byDefault("1");
// The ending chooses the encoder; run() checks it before anything is read or rendered.
const OptionSpec kPhoto = OptionSpec::path("--out_pic", "photo", "photo to write").withNote("BMP or PNG, by its name's ending");
// Refused together with --show_pic, whose image may have its dots anywhere.
const OptionSpec kTruth = OptionSpec::path("--csv", "file", "CSV file to write: row,col,x,y, where each dot centre truly lands in the photo");

// A word as a POSIX shell or cmd.exe takes it back unchanged.
std::string shellWord(const std::string &word)
{
#ifdef _WIN32
    const std::string safe = "_./:@%+=,-\\"; // a backslash is a plain character to cmd.exe
#else
    const std::string safe = "_./:@%+=,-";
#endif
    // An empty word is not plain: unquoted it would vanish from the command line. Bytes from 0x80
    // up belong to UTF-8 letters in file names and need no quotes. The cast to unsigned char
    // matters, as isalnum is undefined for negative values.
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [&](unsigned char c) {
        return std::isalnum(c) || safe.find(static_cast<char>(c)) != std::string::npos || c >= 0x80;
    });
    if (plain)
        return word;
#ifdef _WIN32
    return "\"" + word + "\""; // Windows names hold no '"'
#else
    // Nothing is special inside single quotes in a POSIX shell except the quote itself, which
    // cannot be escaped there. It is therefore closed, escaped and reopened: it's becomes
    // 'it'\''s'.
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
#endif
}

bool endsWith(std::string text, const std::string &ending)
{
    // Lower-cases its own copy, so PHOTO.PNG matches ".png"; `ending` itself must be given in
    // lower case. The length is tested first because the subtraction would wrap around for a
    // shorter text.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// Holds one run from options to printed command. The constructor ties options to the fields; run()
// then fills in the rest in a fixed order: displayDots() settles pattern_, chooseCamera() builds
// on it, and the checks, the rendering and commandLine() read both.
class SimulateCommand final : public Command {
public:
    explicit SimulateCommand(CLI::App &tool);
    void run(Console &console) override;

private:
    bool reference() const { return given(kStandard); }
    bool showing() const { return given(kShown); }
    PointGrid displayDots(Console &console);
    void readShownImage(Console &console);
    void chooseCamera();
    void checkTheCameraSeesTheDisplay(const SceneCamera &camera) const;
    PointGrid truth(const PointGrid &display, const SceneCamera &camera) const;
    void checkTheDisplayFitsThePhoto(const SceneCamera &camera) const;
    std::vector<std::string> commandLine(const std::string &command, const PointGrid &display) const;

    // The display as the later steps know it, in both modes. In reference mode displayDots() fills
    // the size and spacing from the image, and the dot count stays in shape_.
    DotPattern pattern_;
    GridShape shape_;
    // Starts as the options were typed; chooseCamera() then adds the display's size, the converted
    // keystone, the turn and, if none was given, the magnification.
    CameraParams camera_;
    PhotoOptions photo_;
    double keystoneX_ = 0.0, keystoneY_ = 0.0; // as given: the edge's size relative to the middle, less 1
    double vignette_ = 0.0;
    // Kept apart from the rotation because the default magnification depends on the mount's turn
    // alone.
    double turn_ = 0.0;
    bool plain_ = false;
    // Decides whether the printed command must say how the camera was turned: a marker tells it by
    // itself.
    bool marked_ = false; // the display shows the orientation marker
    std::string standard_, output_, csv_, shown_;
    GrayImage standardImage_;
    GrayImage shownImage_; // --show_pic: what the display shows
    double dotReach_ = 0.0; // display px around a dot centre that the dot covers
    SimulateOptics optics_;  // the display's own optics, the camera's lens, a tilt, their truths
};

SimulateCommand::SimulateCommand(CLI::App &tool)
    : Command(tool, {"simulate", "render a photo of the display through a synthetic camera, with its true dot positions",
                     "Renders a photo of the display showing its dots, taken by a synthetic camera: magnified, turned "
                     "(on its mount too), perhaps through a mirror, in keystone, through a lens that bends straight "
                     "lines, blurred, darker in the corners and noisy. "
                     "The display's dots are given as for pattern (automatic mode), or by the display's own dot image "
                     "(reference mode). Writes the photo and, with --csv, where each dot centre truly lands in it, then "
                     "prints the generate command that makes the mesh from the photo. With --show_pic the display shows "
                     "that image instead, such as its pattern warped through a mesh by apply, and the command printed "
                     "is verify's, which measures what is left of the distortion.",
                     "-w 1920 -h 1080 --ncol 11 --nrow 9 --srcblk_w 160 --srcblk_h 120 --act_hstart 160 "
                     "--act_vstart 60 --photo_w 2000 --photo_h 1500 --rotation 2 --keystone_x 0.04 --lens 0.05 --out_pic photo.bmp "
                     "--csv truth.csv"})
{
    option(drawn::width, Need::Optional, pattern_.width);
    option(drawn::height, Need::Optional, pattern_.height);
    addGridShape(*this, shape_);
    option(drawn::spacingX, Need::Optional, pattern_.pitchX);
    option(drawn::spacingY, Need::Optional, pattern_.pitchY);
    option(shared::firstX, Need::Optional, pattern_.startX);
    option(shared::firstY, Need::Optional, pattern_.startY);
    option(drawn::radius.withNote("automatic mode; default min(BW, BH) / 4, at most 128; with the orientation marker "
                                  "from 1.5 to (min(BW, BH) - 2) / 2.6, at most 98.46"),
           Need::Optional, pattern_.radius);
    flag(kNoMarker, plain_);
    option(kStandard, Need::Optional, standard_);
    option(kShown, Need::Optional, shown_);
    option(kPhotoWidth, Need::Optional, camera_.photoWidth);
    option(kPhotoHeight, Need::Optional, camera_.photoHeight);
    option(kMagnification, Need::Optional, camera_.magnification);
    option(kRotation, Need::Optional, camera_.rotationDegrees);
    option(kTurn, Need::Optional, turn_);
    flag(kMirrored, camera_.mirrored);
    option(kKeystoneX, Need::Optional, keystoneX_);
    option(kKeystoneY, Need::Optional, keystoneY_);
    option(kLens, Need::Optional, camera_.k1);
    option(kBlur, Need::Optional, photo_.blurSigma);
    option(kVignette, Need::Optional, vignette_);
    option(kNoise, Need::Optional, photo_.noiseSigma);
    option(kSeed, Need::Optional, photo_.seed);
    option(kPhoto, Need::Required, output_);
    option(kTruth, Need::Optional, csv_);
    // The optics add their own options to this command and keep the values themselves.
    optics_.addOptions(*this);
    // The radius and --no_marker stand in neither list, so displayDots() refuses them itself when
    // --std_pic is given.
    modes({{"reference", {kStandard.name}},
           {"automatic", {drawn::width.name, drawn::height.name, drawn::spacingX.name, drawn::spacingY.name,
                          shared::firstX.name, shared::firstY.name}}});
}

PointGrid SimulateCommand::displayDots(Console &console)
{
    // Here the dots are drawn from numbers. The order counts: the marker is decided first because
    // the permitted radius differs with it, and the radius is settled before the fit check and
    // dotReach_ use it.
    if (!reference()) {
        pattern_.cols = shape_.cols;
        pattern_.rows = shape_.rows;
        pattern_.marker = marked_ = !plain_;
        settleDotRadius(pattern_, given(drawn::radius));
        checkDotsFitTheDisplay(pattern_);
        dotReach_ = pattern_.largestRadius();
        return patternDots(pattern_);
    }
    // These options would have no effect on dots that come from an image, so they are refused
    // rather than silently ignored.
    if (given(drawn::radius))
        usageError(drawn::radius.name + " is for automatic mode: the dots of " + kStandard.name + " have their own size");
    if (given(kNoMarker))
        usageError(kNoMarker.name + " is for automatic mode: " + kStandard.name + " shows its own dots, with or without the marker");
    standardImage_ = readImage(console, "standard image", kStandard.name, standard_);
    // From here on pattern_ gives the display's size, whether it came from options or from this
    // image.
    pattern_.width = standardImage_.width;
    pattern_.height = standardImage_.height;
    GridFinding finding;
    PointGrid dots =
        findGrid(console, "standard image", standard_, standardImage_, shape_, ImageRole::Display, {}, true, &finding);
    // The marker is taken from what was found in the image, since no option describes it in this
    // mode.
    marked_ = finding.marker.state == MarkerState::Found;
    // The mean spacing, for generate's mesh pitch; no dot reaches past half of it.
    Point across, down;
    // The distance from the first to the last dot of a row, divided by the gaps between them, is
    // that row's mean step: 11 dots over 1600 px give 160. The steps are summed over the rows and
    // divided by their number below. It needs at least two dots each way.
    for (int i = 0; i < dots.rows; ++i)
        across = across + (1.0 / (dots.cols - 1)) * (dots.at(i, dots.cols - 1) - dots.at(i, 0));
    for (int j = 0; j < dots.cols; ++j)
        down = down + (1.0 / (dots.rows - 1)) * (dots.at(dots.rows - 1, j) - dots.at(0, j));
    // Rounded to whole px and never below 1, so the pitch handed on stays a usable whole number:
    // 159.98 becomes 160.
    pattern_.pitchX = std::max(1.0, std::round(length(across) / dots.rows));
    pattern_.pitchY = std::max(1.0, std::round(length(down) / dots.cols));
    dotReach_ = std::min(pattern_.pitchX, pattern_.pitchY) / 2.0;
    return dots;
}

// Call it once, after displayDots() has settled the display's size: it adds the turn to the
// rotation in place, so a second call would add it twice.
void SimulateCommand::chooseCamera()
{
    camera_.displayWidth = pattern_.width;
    camera_.displayHeight = pattern_.height;
    // The camera's keystone k makes an edge 1 / (1 + k) times the size of the middle.
    camera_.keystoneX = -keystoneX_ / (1.0 + keystoneX_);
    // For an edge 5 % larger, -0.05 / 1.05 = -0.0476, and 1 / (1 - 0.0476) = 1.05 again.
    camera_.keystoneY = -keystoneY_ / (1.0 + keystoneY_);
    // The display's extent in the photo as the camera's mount turns it (not its small rotation).
    const double c = std::abs(std::cos(turn_ * kPi / 180.0)), s = std::abs(std::sin(turn_ * kPi / 180.0));
    // At a quarter turn the sides change places: a display of 1920 x 1080 is 1080 across and 1920
    // down. At angles between, both sides contribute to the box that encloses it.
    const double across = c * camera_.displayWidth + s * camera_.displayHeight;
    const double down = s * camera_.displayWidth + c * camera_.displayHeight;
    // The tighter direction decides. For 1920 x 1080 in a photo of 4000 x 3000 that is 4000 / 1920
    // = 2.083, times 0.8 = 1.667; on its side it is 3000 / 1920 = 1.5625, giving 1.25.
    if (!given(kMagnification))
        camera_.magnification = kDefaultFill * std::min(double(camera_.photoWidth) / across, double(camera_.photoHeight) / down);
    // Done after the extent was worked out from turn_; from here the angle is the total, which the
    // camera, the log and commandLine() use.
    camera_.rotationDegrees += turn_;
    photo_.width = camera_.photoWidth;
    photo_.height = camera_.photoHeight;
    // A loss of 0.2 leaves 0.8 of the light in the corners.
    photo_.vignetteCorner = 1.0 - vignette_;
    photo_.threads = defaultThreads();
}

// Keystone puts the display's vanishing line somewhere in its plane; the photo must not reach it.
void SimulateCommand::checkTheCameraSeesTheDisplay(const SceneCamera &camera) const
{
    // Samples 65 points along each of the photo's four sides. The border is enough, as a vanishing
    // line that enters the photo has to cross it.
    const int w = camera_.photoWidth, h = camera_.photoHeight, steps = 64;
    for (int k = 0; k <= steps; ++k) {
        const double x = (w - 1) * double(k) / steps, y = (h - 1) * double(k) / steps;
        for (const Point p : {Point{x, 0}, Point{x, h - 1.0}, Point{0, y}, Point{w - 1.0, y}})
            if (!camera.seesDisplayPlane(p))
                usageError("the photo reaches the display plane's vanishing line: with this keystone (" + kKeystoneX.name +
                           ", " + kKeystoneY.name + ") the display must fill more of the photo; raise " +
                           kMagnification.name + " or lower the keystone");
    }
}

// Where each dot centre lands, and a check that every dot lies whole inside the photo, where
// generate needs it.
PointGrid SimulateCommand::truth(const PointGrid &display, const SceneCamera &camera) const
{
    // Pixel centres lie at whole numbers, so a photo 2000 px wide reaches from -0.5 to 1999.5.
    const double right = camera_.photoWidth - 0.5, bottom = camera_.photoHeight - 0.5;
    const std::string advice = ": lower " + kMagnification.name + " or the lens distortion, or enlarge the photo (" +
                               kPhotoWidth.name + ", " + kPhotoHeight.name + ")";
    PointGrid grid(display.rows, display.cols);
    for (int i = 0; i < display.rows; ++i)
        for (int j = 0; j < display.cols; ++j) {
            const Point c = display.at(i, j);
            const std::string dot = "dot (row " + std::to_string(i + 1) + ", column " + std::to_string(j + 1) + ")";
            try {
                grid.at(i, j) = camera.toPhoto(c);
                // Four points at dotReach_ stand for the dot's outline. In reference mode that
                // reach is half the spacing, an upper bound on the dot's size, so the check errs
                // on the strict side.
                for (const Point edge : {Point{-dotReach_, 0}, Point{dotReach_, 0}, Point{0, -dotReach_}, Point{0, dotReach_}}) {
                    const Point p = camera.toPhoto(c + edge);
                    if (p.x < -0.5 || p.y < -0.5 || p.x > right || p.y > bottom)
                        usageError("the dots do not fit the photo: " + dot + " lands at " + pointText(grid.at(i, j), 1) +
                                   ", not whole inside the " + std::to_string(camera_.photoWidth) + " x " +
                                   std::to_string(camera_.photoHeight) + " px photo" + advice);
                }
            } catch (const ToolError &error) {
                // The refusal just above is thrown inside this try block and must pass through
                // unchanged. An error with another code comes from toPhoto, which has no place in
                // the photo for the point.
                if (error.code() == ExitCode::Usage)
                    throw;
                usageError("the dots do not fit the photo: " + dot + " lies beyond where the lens folds over" + advice);
            }
        }
    return grid;
}

// The image shown in place of the pattern is the display's own: every pixel of it, no other size.
void SimulateCommand::readShownImage(Console &console)
{
    // Needs displayDots() to have run: in reference mode the display's size is known only from the
    // standard image.
    shownImage_ = readImage(console, "shown image", kShown.name, shown_);
    if (shownImage_.width != pattern_.width || shownImage_.height != pattern_.height)
        throw ToolError(ExitCode::Input, kShown.name + " " + morvex::quoted(shown_) + " is " +
                                             std::to_string(shownImage_.width) + " x " +
                                             std::to_string(shownImage_.height) + " px, the display " +
                                             std::to_string(pattern_.width) + " x " + std::to_string(pattern_.height) +
                                             " px (" + (reference() ? kStandard.name : drawn::width.name + ", " +
                                                                                           drawn::height.name) + ")");
}

// A shown image may reach the display's edges anywhere: the whole display must land inside the photo.
void SimulateCommand::checkTheDisplayFitsThePhoto(const SceneCamera &camera) const
{
    const double right = camera_.photoWidth - 0.5, bottom = camera_.photoHeight - 0.5;
    // The display's outer edges, half a pixel beyond the last pixel centres: 1919.5 for a width of
    // 1920.
    const double w = pattern_.width - 0.5, h = pattern_.height - 0.5;
    const int steps = 64;
    const std::string advice = ": lower " + kMagnification.name + " or the lens distortion, or enlarge the photo (" +
                               kPhotoWidth.name + ", " + kPhotoHeight.name + ")";
    for (int k = 0; k <= steps; ++k) {
        // Walks all four sides at once, from -0.5 at k = 0 to the far edge at k = 64; for a width
        // of 1920 the points are 30 px apart.
        const double x = -0.5 + (w + 0.5) * k / steps, y = -0.5 + (h + 0.5) * k / steps;
        for (const Point d : {Point{x, -0.5}, Point{x, h}, Point{-0.5, y}, Point{w, y}}) {
            const std::string where = "the display's point " + pointText(d, 1);
            Point p;
            // Only the mapping stands inside the try block, so any ToolError caught is its own;
            // truth() has to tell two kinds apart.
            try {
                p = camera.toPhoto(d);
            } catch (const ToolError &) {
                usageError("the display does not fit the photo: " + where + " lies beyond where the lens folds over" +
                           advice);
            }
            if (p.x < -0.5 || p.y < -0.5 || p.x > right || p.y > bottom)
                usageError("the display does not fit the photo: " + where + " lands at " + pointText(p, 1) +
                           ", outside the " + std::to_string(camera_.photoWidth) + " x " +
                           std::to_string(camera_.photoHeight) + " px photo" + advice);
        }
    }
}

// The command that reads the photo written: generate's for the pattern, verify's for a shown image
// (the mesh that warped it still to add).
std::vector<std::string> SimulateCommand::commandLine(const std::string &command, const PointGrid &display) const
{
    const bool verify = command == "verify";
    std::vector<std::string> words{kProgramName, command};
    if (reference()) {
        // A copy, since this method is const and pattern_ holds no dot count in reference mode;
        // the columns and rows come from the grid found.
        DotPattern size = pattern_;
        size.cols = display.cols;
        size.rows = display.rows;
        const std::vector<std::string> options = automaticModeOptions(size);
        // The cut at 6 relies on the order in which automaticModeOptions lists its words, with the
        // first dot's position after the sixth. A change of that order or number must be followed
        // here.
        words.insert(words.end(), options.begin(), options.begin() + 6); // all but the first dot
        words.push_back(kStandard.name + "=" + standard_);
    } else {
        const std::vector<std::string> options = automaticModeOptions(pattern_);
        words.insert(words.end(), options.begin(), options.end());
    }
    for (const std::string &option : optics_.generateOptions())
        words.push_back(option);
    // Option and path are joined by "=" into one word, so a path that begins with a dash is still
    // read as the value.
    words.push_back((verify ? "--pic=" : "--dis_pic=") + output_);
    // The mesh beside its photo, named after it: the line of another photo never writes over it.
    if (!verify)
        words.push_back("--out_bin=" + fs::u8path(output_).replace_extension(".bin").u8string());
    // Without the marker, generate must be told how the camera is turned: the nearest quarter turn.
    if (!marked_) {
        // The total angle is rounded to the nearest quarter and brought into 0 to 3. A total of 92
        // degrees gives 1, so --turn=90; -90 gives -1, and adding 4 before the second remainder
        // makes it 3, so --turn=270. At 0 nothing is added.
        const long quarters = ((std::lround(camera_.rotationDegrees / 90.0) % 4) + 4) % 4;
        if (quarters != 0)
            words.push_back("--turn=" + std::to_string(90 * quarters));
        if (camera_.mirrored)
            words.push_back(kMirrored.name);
    }
    return words;
}

void SimulateCommand::run(Console &console)
{
    // The checks on names and options come first, as they cost nothing; images are read next, and
    // nothing is staged until the rendering is done.
    const auto start = Clock::now();
    const bool png = endsWith(output_, ".png");
    if (!png && !endsWith(output_, ".bmp"))
        usageError(shownValue(kPhoto, output_) + ": expected a name ending in .bmp or .png");
    // Writing the photo over an image it is made from would destroy the input.
    if (reference())
        refuseSameFile(kPhoto.name, output_, kStandard.name, standard_);
    if (showing()) {
        refuseSameFile(kPhoto.name, output_, kShown.name, shown_);
        if (given(kTruth))
            usageError(kTruth.name + " is the truth of the pattern's own dots: the image " + kShown.name +
                       " shows has its dots wherever it puts them");
    }
    // The CSV must differ from the standard image and from the photo, or one would replace the
    // other.
    if (given(kTruth)) {
        if (reference())
            refuseSameFile(kTruth.name, csv_, kStandard.name, standard_);
        refuseSameFile(kTruth.name, csv_, kPhoto.name, output_);
    }
    // Sees camera_ as typed, before chooseCamera() converts the keystone and adds the turn.
    optics_.checkOptions(*this, given(kLens), given(kKeystoneX) || given(kKeystoneY), camera_);

    checkReadBack(kPhotoWidth, kPhotoHeight, camera_.photoWidth, camera_.photoHeight);
    // Comes before the next two steps because both read the display's size from pattern_.
    const PointGrid display = displayDots(console);
    if (showing())
        readShownImage(console);
    chooseCamera();
    // Built only after chooseCamera(), so that it holds the final magnification, angle and
    // keystone.
    const SceneCamera camera = optics_.camera(camera_, pattern_.width, pattern_.height);
    // A tilted target's plane is met by a ray or not; beyond its vanishing line the photo shows the
    // surroundings, and the dots are checked one by one below.
    if (!optics_.tilted())
        checkTheCameraSeesTheDisplay(camera);
    if (showing())
        checkTheDisplayFitsThePhoto(camera);
    // Left empty for a shown image: the pattern's dots need not be where it puts its own, and
    // --csv was refused above. The whole display was checked instead.
    const PointGrid photoDots = showing() ? PointGrid() : truth(display, camera);
    // Inputs are registered beside the outputs, so the set knows both sides before any file is
    // staged.
    OutputSet outputs; // the photo and its truth
    if (reference())
        outputs.input(kStandard.name, standard_);
    if (showing())
        outputs.input(kShown.name, shown_);
    outputs.output(kPhoto.name, output_);
    if (given(kTruth))
        outputs.output(kTruth.name, csv_);
    // The same options and paths as a plain list, handed with the set to the optics, which stage
    // truths of their own later.
    std::vector<std::pair<std::string, std::string>> files{{kPhoto.name, output_}};
    if (given(kTruth))
        files.emplace_back(kTruth.name, csv_);
    if (reference())
        files.emplace_back(kStandard.name, standard_);
    if (showing())
        files.emplace_back(kShown.name, shown_);
    optics_.checkOutputs(outputs, files);

    say(console, "simulate: display " + std::to_string(pattern_.width) + " x " + std::to_string(pattern_.height) + " px, " +
                     std::to_string(shape_.cols) + " x " + std::to_string(shape_.rows) + " dots; photo " +
                     std::to_string(camera_.photoWidth) + " x " + std::to_string(camera_.photoHeight) + " px, " +
                     general(camera_.magnification, 4) + " photo px per display px, turned " +
                     general(camera_.rotationDegrees) + " deg" + (camera_.mirrored ? ", mirrored" : "") + ", keystone " +
                     general(keystoneX_) + ", " +
                     general(keystoneY_) + ", lens " + general(camera_.k1) + optics_.summary() +
                     (showing() ? "; the display shows " + morvex::quoted(shown_) : ""));
    // Only a note, as the photo is still valid. A radius of 30 at 1.667 photo px per display px is
    // 100 px across and brings it up; a radius of 20 gives 67 and does not. In reference mode no
    // radius is known.
    if (!reference()) {
        const double across = 2.0 * pattern_.radius * camera_.magnification;
        if (across < 5.0 || across > 80.0)
            say(console, "note: the dots are about " + fixed(across, 1) +
                             " px across in the photo; detection expects 5 to 80 px: change " + kMagnification.name +
                             " or " + drawn::radius.name);
    }
    const auto renderStart = Clock::now();
    // The shown image is tested first because it can be given along with --std_pic, and then it is
    // what the display shows, not the dots.
    const GrayImage photo = showing()     ? renderPhoto(shownImage_, camera.toDisplayMap(), photo_)
                            : reference() ? renderPhoto(standardImage_, camera.toDisplayMap(), photo_)
                                          : renderPhoto(pattern_, camera.toDisplayMap(), photo_);
    const std::string renderSeconds = secondsSince(renderStart);
    // The error is thrown again with the option's name, so the user learns which of the paths
    // failed.
    try {
        outputs.stage(output_, png ? encodePng(photo) : encodeBmp(photo));
    } catch (const ToolError &error) {
        throw namingOption(error, kPhoto.name);
    }
    if (given(kTruth)) {
        const std::string text = dotsCsv(photoDots, 6);
        try {
            outputs.stage(csv_, std::vector<unsigned char>(text.begin(), text.end()));
        } catch (const ToolError &error) {
            throw namingOption(error, kTruth.name);
        }
    }
    const std::vector<std::string> truthLines = optics_.stageTruths(outputs, display, pattern_.pitchX, pattern_.pitchY);
    // Comes after the photo, the CSV and the optics' truths have all been staged, so a failure in
    // any of those steps leaves before this line. The "wrote" lines follow it for the same reason.
    outputs.commit();
    say(console, "wrote " + morvex::quoted(output_) + ": the photo, rendered in " + renderSeconds + " s");
    if (given(kTruth))
        say(console, "wrote " + morvex::quoted(csv_) + ": the true photo position of " +
                         std::to_string(photoDots.rows * photoDots.cols) + " dot centres");
    for (const std::string &line : truthLines)
        say(console, line);
    // For a shown image the command printed below is incomplete: this run does not know the mesh
    // that warped it, so the text asks for --bin to be added.
    say(console, "done in " + secondsSince(start) + " s; " +
                     (showing() ? "what is left of the distortion in this photo, with the mesh that warped " +
                                      morvex::quoted(shown_) + " added as --bin:"
                                : std::string("the mesh from this photo:")));
    std::string line;
    // Words are quoted one at a time, so that a space inside a path stays apart from the spaces
    // between words. The first is indented by two to set the command off from the log.
    for (const std::string &word : commandLine(showing() ? "verify" : "generate", display))
        line += (line.empty() ? "  " : " ") + shellWord(word);
    say(console, line);
}

} // namespace
} // namespace simulate_command

std::unique_ptr<Command> addSimulateCommand(CLI::App &tool)
{
    // The command is returned as its base type, so the caller needs to know nothing of the class,
    // which stays private to this file.
    return std::make_unique<simulate_command::SimulateCommand>(tool);
}

} // namespace morvex
