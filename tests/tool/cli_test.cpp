// MorvexCLi.exe's command line. In this process (runTool with a captured console): the option
// tables at their limits, the messages, help, and whole commands on a rendered photo. As a
// separate process, started as the window starts it: exit codes, the one error line, standard
// output's failures and the flushing of progress lines.
#include "image.h"
#include "mesh.h"
#include "scene.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace morvex {
namespace {

using test::Outcome;
using Args = std::vector<std::string>;

// Reads in binary so that a stray CR in a file stays visible to the tests. A file that cannot be
// opened gives empty text, which then fails the comparison it is used in instead of throwing.
std::string slurp(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The option an argument gives: "--ncol" of "--ncol=11", "-w" of "-w640".
std::string optionOf(const std::string &argument)
{
    // Without a "=" find returns npos and the whole argument is the option, which covers both
    // "--theta" on its own and the names given for removal.
    if (argument.rfind("--", 0) == 0)
        return argument.substr(0, argument.find('='));
    // A value given as its own argument also lands here: "640" yields "64" and "-2.5" yields "-2".
    // No base list holds an option of that name, so with() appends such a value right after the
    // option added before it.
    return argument.substr(0, 2);
}

// `base` with each change applied: an argument replaces the one of the same option or is added;
// "!--act_hstart" removes that option.
Args with(Args base, const Args &changes)
{
    for (const std::string &change : changes) {
        // An empty change is allowed, as the row pictureEmptySeparated uses it: index 0 of an
        // empty std::string is the null character, so it counts as an addition.
        const bool remove = change[0] == '!';
        const std::string option = optionOf(remove ? change.substr(1) : change);
        // The search skips the first element, which is the command's name, so base must never be
        // empty. Changes are applied in order and see the effect of earlier ones: {"!-w", "-w",
        // "640"} first removes "-w640", then appends "-w" and "640" as two arguments.
        const auto found = std::find_if(base.begin() + 1, base.end(), [&](const std::string &a) { return optionOf(a) == option; });
        if (remove && found != base.end())
            base.erase(found);
        else if (remove)
            ADD_FAILURE() << "no " << option << " to remove";
        else if (found != base.end())
            *found = change;
        else
            base.push_back(change);
    }
    return base;
}

// Gives each test a directory of its own and the helpers to run the tool on files in it. Arguments
// may be written with "@" in tables built before the directory is known; run() puts the real path
// in just before the call.
class Cli : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Suite and test name together keep tests from sharing a directory, even when they run at
        // the same time. Parameterised tests have a "/" in both names, such as Limits/CliOptions,
        // which would otherwise make nested directories.
        std::string name = std::string("morvex-cli-") + info->test_suite_name() + "-" + info->name();
        std::replace(name.begin(), name.end(), '/', '-');
        dir = fs::temp_directory_path() / name;
        // Clears what an earlier run left if it ended before TearDown, since several tests check
        // that a file does not exist.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // UTF-8, as the tool takes paths on every platform.
    std::string path(const std::string &name) const { return (dir / fs::u8path(name)).u8string(); }

    void writePhoto(const std::string &name = "photo.bmp") const
    {
        writeBmp(path(name), "photo", test::render(test::smallScene()));
    }

    // "@" in an argument stands for the test's directory.
    Args resolved(Args args) const
    {
        // Works on its own copy, so constants such as kAutomatic keep their "@" and can serve many
        // tests, each with a different directory.
        for (std::string &a : args)
            for (std::size_t at = a.find('@'); at != std::string::npos; at = a.find('@', at + 1))
                a.replace(at, 1, dir.u8string());
        return args;
    }

    Outcome run(const Args &args) const { return test::runInProcess(resolved(args)); }

    // The window's arguments for the small scene, in automatic mode.
    Args generateArgs(const std::string &photo, const std::string &out) const
    {
        // The dots fit this display: the last column is at 80 + 10 * 48 = 560 of 640 and the last
        // row at 48 + 8 * 48 = 432 of 480. kAutomatic repeats this geometry with files that are
        // missing.
        return {"generate", "-w640", "-h480", "--ncol=11", "--nrow=9", "--srcblk_w=48", "--srcblk_h=48", "--scale=1024",
                "--theta=0", "--dis_pic=" + photo, "--out_bin=" + out, "--act_hstart=80", "--act_vstart=48"};
    }

    fs::path dir;
};

// The one error line's message, checked whole: "MorvexCLi: error: " + message + "\n".
std::string errorLine(const std::string &message) { return "MorvexCLi: error: " + message + "\n"; }

// Standard output and error are text streams, whose lines end as the system's do: CR LF on
// Windows, where the C runtime adds the CR. Files the tool writes end lines in LF everywhere.
#ifdef _WIN32
const std::string kNewline = "\r\n";
#else
const std::string kNewline = "\n";
#endif

// Text as a separate process's standard output or error carries it.
std::string onConsole(std::string text)
{
    // The search goes on behind the inserted line end. With CR LF, resuming at at + 1 would find
    // the LF just written and replace it again without end.
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + kNewline.size()))
        text.replace(at, 1, kNewline);
    return text;
}

// ---------------------------------------------------------------------------------------------
// The option tables at their limits. A refused row names the option and the value as typed; an
// accepted row gets past every option check to the first file: a missing photo (exit 3) for
// generate and detect, an output in a missing directory (exit 5) for pattern.

const Args kAutomatic{"generate", "-w640", "-h480", "--ncol=11", "--nrow=9", "--srcblk_w=48", "--srcblk_h=48",
                      "--scale=1024", "--theta=0", "--dis_pic=@/missing.bmp", "--out_bin=@/out.bin",
                      "--act_hstart=80", "--act_vstart=48"};
// Derived from kAutomatic, which must stay above it: objects in one source file are initialised in
// the order they are defined. Both of its images are missing, and the rows expect the complaint to
// be about the standard picture, so that one is looked for first.
const Args kReference = with(kAutomatic, {"!--act_hstart", "!--act_vstart", "--std_pic=@/missing-std.bmp"});
const Args kDetect{"detect", "--pic=@/missing.bmp", "--ncol=11", "--nrow=9"};
// Leaves out --dot_radius, so the default applies. With a spacing of 48 that is 12: the row
// patternDotsOffTheLeft starts at x = 5 and expects the dots to span 5 - 12 = -7 to 485 + 12 =
// 497.
const Args kPattern{"pattern", "-w640", "-h480", "--ncol=11", "--nrow=9", "--srcblk_w=48", "--srcblk_h=48",
                    "--act_hstart=80", "--act_vstart=48", "--out_pic=@/no-dir/p.bmp"};

// One run of the tool and what it must answer. Both args and message may hold "@", because some
// messages quote a path in the test's directory.
struct OptionCase {
    const char *name;
    Args args;
    int code;
    std::string message; // the whole message, or for an accepted row a part of it
};

// GoogleTest finds this by the argument's type and shows the row's name in its reports; without it
// a row would be printed as raw bytes.
void PrintTo(const OptionCase &c, std::ostream *os) { *os << c.name; }

// The text begins at the file's name because the directory before it differs from test to test.
// With the closing quote included, "missing.bmp'" does not match inside "missing-std.bmp'", so a
// row can tell which of the two files was reached.
const std::string kReachedPhoto = "missing.bmp': no such file";
const std::string kReachedStandard = "missing-std.bmp': no such file";
const std::string kReachedOutput = "does not exist";

// Rows come mostly in pairs around a limit, the last accepted value and the first refused one. For
// the last column that is 159 + 10 * 48 = 639, the last pixel of 640, against 160, which gives
// 640. For the mesh, size / pitch + 1 nodes make 4096 x 4096 = 16777216 just allowed, while one
// more pixel of width makes 4097 x 4096. When a limit changes, both rows of its pair and the
// numbers quoted in the messages change with it.
const OptionCase kOptionCases[] = {
    // -w and -h: 1 to 32768 for generate (reference mode: no dots to fit).
    {"widthMin", with(kReference, {"-w1"}), 3, kReachedStandard},
    {"widthBelowMin", with(kReference, {"-w0"}), 2, "-w0: out of range, expected display width in px from 1 to 32768"},
    {"widthMax", with(kReference, {"-w32768"}), 3, kReachedStandard},
    {"widthAboveMax", with(kReference, {"-w32769"}), 2, "-w32769: out of range, expected display width in px from 1 to 32768"},
    {"heightMin", with(kReference, {"-h1"}), 3, kReachedStandard},
    {"heightBelowMin", with(kReference, {"-h0"}), 2, "-h0: out of range, expected display height in px from 1 to 32768"},
    {"heightMax", with(kReference, {"-h32768"}), 3, kReachedStandard},
    {"heightAboveMax", with(kReference, {"-h32769"}), 2, "-h32769: out of range, expected display height in px from 1 to 32768"},
    {"widthNotANumber", with(kAutomatic, {"-wabc"}), 2, "-wabc: not a whole number, expected display width in px"},
    {"widthWithEquals", with(kAutomatic, {"-w=640"}), 2, "-w=640: not a whole number, expected display width in px"},
    {"widthSeparated", with(kAutomatic, {"!-w", "-w", "640"}), 3, kReachedPhoto},
    // --ncol and --nrow: 3 to 1000, in every command.
    {"colsMin", with(kReference, {"--ncol=3"}), 3, kReachedStandard},
    {"colsBelowMin", with(kReference, {"--ncol=2"}), 2, "--ncol=2: out of range, expected dots per row from 3 to 1000"},
    {"colsMax", with(kReference, {"--ncol=1000"}), 3, kReachedStandard},
    {"colsAboveMax", with(kReference, {"--ncol=1001"}), 2, "--ncol=1001: out of range, expected dots per row from 3 to 1000"},
    {"rowsMin", with(kReference, {"--nrow=3"}), 3, kReachedStandard},
    {"rowsBelowMin", with(kReference, {"--nrow=2"}), 2, "--nrow=2: out of range, expected rows of dots from 3 to 1000"},
    {"rowsMax", with(kReference, {"--nrow=1000"}), 3, kReachedStandard},
    {"rowsAboveMax", with(kReference, {"--nrow=1001"}), 2, "--nrow=1001: out of range, expected rows of dots from 3 to 1000"},
    {"colsHuge", with(kReference, {"--ncol=99999999999999999999"}), 2,
     "--ncol=99999999999999999999: out of range, expected dots per row from 3 to 1000"},
    {"colsNotANumber", with(kReference, {"--ncol=abc"}), 2, "--ncol=abc: not a whole number, expected dots per row"},
    {"colsEmpty", with(kReference, {"--ncol="}), 2, "--ncol: empty value, expected dots per row"},
    // Leading zeros are decimal: 013 is 13 columns (not octal 11), whose last one is off the display.
    {"colsLeadingZero", with(kAutomatic, {"--ncol=013"}), 2,
     "the dots do not fit the display: the last column is at x = --act_hstart + (--ncol - 1) * --srcblk_w = 656, beyond -w640"},
    {"detectColsBelowMin", with(kDetect, {"--ncol=2"}), 2, "--ncol=2: out of range, expected dots per row from 3 to 1000"},
    {"detectRowsMax", with(kDetect, {"--nrow=1000"}), 3, kReachedPhoto},
    {"patternRowsAboveMax", with(kPattern, {"--nrow=1001"}), 2, "--nrow=1001: out of range, expected rows of dots from 3 to 1000"},
    // --srcblk_w and --srcblk_h: 1 to 32768 for generate.
    {"spacingXMin", with(kReference, {"--srcblk_w=1"}), 3, kReachedStandard},
    {"spacingXZero", with(kReference, {"--srcblk_w=0"}), 2, "--srcblk_w=0: zero spacing, expected the horizontal dot spacing in px, at least 1"},
    {"spacingXMax", with(kReference, {"--srcblk_w=32768"}), 3, kReachedStandard},
    {"spacingXAboveMax", with(kReference, {"--srcblk_w=32769"}), 2, "--srcblk_w=32769: out of range, expected horizontal dot spacing in px from 1 to 32768"},
    {"spacingYMin", with(kReference, {"--srcblk_h=1"}), 3, kReachedStandard},
    {"spacingYZero", with(kReference, {"--srcblk_h=00"}), 2, "--srcblk_h=00: zero spacing, expected the vertical dot spacing in px, at least 1"},
    {"spacingYMax", with(kReference, {"--srcblk_h=32768"}), 3, kReachedStandard},
    {"spacingYAboveMax", with(kReference, {"--srcblk_h=32769"}), 2, "--srcblk_h=32769: out of range, expected vertical dot spacing in px from 1 to 32768"},
    {"spacingNegative", with(kReference, {"--srcblk_h=-48"}), 2, "--srcblk_h=-48: out of range, expected vertical dot spacing in px from 1 to 32768"},
    // --scale: 819 to 1229, default 1024.
    {"scaleMin", with(kAutomatic, {"--scale=819"}), 3, kReachedPhoto},
    {"scaleBelowMin", with(kAutomatic, {"--scale=818"}), 2, "--scale=818: out of range, expected zoom in 1/1024 from 819 to 1229"},
    {"scaleMax", with(kAutomatic, {"--scale=1229"}), 3, kReachedPhoto},
    {"scaleAboveMax", with(kAutomatic, {"--scale=1230"}), 2, "--scale=1230: out of range, expected zoom in 1/1024 from 819 to 1229"},
    {"scaleLeftOut", with(kAutomatic, {"!--scale"}), 3, kReachedPhoto},
    // --theta: -5 to 5 in any decimal form, default 0; never hex, inf or nan.
    {"thetaMin", with(kAutomatic, {"--theta=-5"}), 3, kReachedPhoto},
    {"thetaBelowMin", with(kAutomatic, {"--theta=-5.0001"}), 2, "--theta=-5.0001: out of range, expected rotation in degrees from -5 to 5"},
    {"thetaMax", with(kAutomatic, {"--theta=5"}), 3, kReachedPhoto},
    {"thetaAboveMax", with(kAutomatic, {"--theta=5.0001"}), 2, "--theta=5.0001: out of range, expected rotation in degrees from -5 to 5"},
    {"thetaExponent", with(kAutomatic, {"--theta=1e-05"}), 3, kReachedPhoto},
    {"thetaSeparatedNegative", with(kAutomatic, {"!--theta", "--theta", "-2.5"}), 3, kReachedPhoto},
    {"thetaLeftOut", with(kAutomatic, {"!--theta"}), 3, kReachedPhoto},
    {"thetaNan", with(kAutomatic, {"--theta=nan"}), 2, "--theta=nan: not a number, expected rotation in degrees"},
    {"thetaInfinite", with(kAutomatic, {"--theta=-inf"}), 2, "--theta=-inf: not a number, expected rotation in degrees"},
    {"thetaHex", with(kAutomatic, {"--theta=0x1p-2"}), 2, "--theta=0x1p-2: not a number, expected rotation in degrees"},
    {"thetaComma", with(kAutomatic, {"--theta=1,5"}), 2, "--theta=1,5: not a number, expected rotation in degrees"},
    {"thetaSpace", with(kAutomatic, {"--theta= 1"}), 2, "--theta= 1: not a number, expected rotation in degrees"},
    {"thetaOverflow", with(kAutomatic, {"--theta=1e999"}), 2, "--theta=1e999: not a number, expected rotation in degrees"},
    // Automatic mode: the first dot on the display, and the last one too (at most W - 1, H - 1).
    {"firstXMin", with(kAutomatic, {"--act_hstart=0"}), 3, kReachedPhoto},
    {"firstXBelowMin", with(kAutomatic, {"--act_hstart=-1"}), 2, "--act_hstart=-1: out of range, expected x of the first dot in display px from 0 to W - 1"},
    {"firstXAtWidth", with(kAutomatic, {"--act_hstart=640"}), 2, "--act_hstart=640: out of range, expected x of the first dot in display px from 0 to 639"},
    {"lastColumnAtLastPixel", with(kAutomatic, {"--act_hstart=159"}), 3, kReachedPhoto},
    {"lastColumnAtWidth", with(kAutomatic, {"--act_hstart=160"}), 2,
     "the dots do not fit the display: the last column is at x = --act_hstart + (--ncol - 1) * --srcblk_w = 640, beyond -w640"},
    {"firstYMin", with(kAutomatic, {"--act_vstart=0"}), 3, kReachedPhoto},
    {"firstYBelowMin", with(kAutomatic, {"--act_vstart=-1"}), 2, "--act_vstart=-1: out of range, expected y of the first dot in display px from 0 to H - 1"},
    {"firstYAtHeight", with(kAutomatic, {"--act_vstart=480"}), 2, "--act_vstart=480: out of range, expected y of the first dot in display px from 0 to 479"},
    {"lastRowAtLastPixel", with(kAutomatic, {"--act_vstart=95"}), 3, kReachedPhoto},
    {"lastRowAtHeight", with(kAutomatic, {"--act_vstart=96"}), 2,
     "the dots do not fit the display: the last row is at y = --act_vstart + (--nrow - 1) * --srcblk_h = 480, beyond -h480"},
    // The mesh: at most 2^24 nodes, known before the photo is read.
    {"meshAtNodeLimit", with(kReference, {"-w4095", "-h4095", "--srcblk_w=1", "--srcblk_h=1"}), 3, kReachedStandard},
    {"meshAboveNodeLimit", with(kReference, {"-w4096", "-h4095", "--srcblk_w=1", "--srcblk_h=1"}), 2,
     "a mesh of 4097 x 4096 nodes is too large (more than 16777216): raise the node pitch (--srcblk_w, --srcblk_h)"},
    {"meshLargest", with(kReference, {"-w32768", "-h32768", "--srcblk_w=1", "--srcblk_h=1"}), 2,
     "a mesh of 32769 x 32769 nodes is too large (more than 16777216): raise the node pitch (--srcblk_w, --srcblk_h)"},
    // Required options, all named at once, in the syntax the tool takes.
    {"missingSeveral", with(kAutomatic, {"!-w", "!--ncol", "!--out_bin"}), 2,
     "missing -w <display width in px>, --ncol <dots per row>, --out_bin <mesh file to write>"},
    {"missingMode", with(kAutomatic, {"!--act_hstart", "!--act_vstart"}), 2,
     "missing --std_pic <image> (reference mode) or --act_hstart <X> --act_vstart <Y> (automatic mode)"},
    {"missingOptionAndMode", with(kAutomatic, {"!--dis_pic", "!--act_hstart", "!--act_vstart"}), 2,
     "missing --dis_pic <photo of the display>; --std_pic <image> (reference mode) or --act_hstart <X> --act_vstart <Y> "
     "(automatic mode)"},
    {"halfAutomaticMode", with(kAutomatic, {"!--act_vstart"}), 2,
     "missing --act_vstart <y of the first dot in display px> (automatic mode needs both --act_hstart and --act_vstart)"},
    {"bothModes", with(kAutomatic, {"--std_pic=@/std.bmp"}), 2,
     "give either --std_pic (reference mode) or --act_hstart and --act_vstart (automatic mode), not both"},
    {"emptyPhoto", with(kAutomatic, {"--dis_pic="}), 2, "--dis_pic: empty value, expected photo of the display"},
    {"missingDetectShape", with(kDetect, {"!--nrow"}), 2, "missing --nrow <rows of dots>"},
    {"missingPatternOutput", with(kPattern, {"!--out_pic", "!--act_vstart"}), 2,
     "missing --act_vstart <y of the first dot in display px>, --out_pic <BMP file to write>"},
    // What the parser does not know.
    {"unknownOption", with(kAutomatic, {"--bogus"}), 2, "unknown option --bogus (see MorvexCLi.exe generate --help)"},
    {"unknownOptionWithValue", with(kDetect, {"--ncols=11"}), 2, "unknown option --ncols (see MorvexCLi.exe detect --help)"},
    {"strayArgument", with(kDetect, {"extra"}), 2, "unexpected argument extra (see MorvexCLi.exe detect --help)"},
    {"noCommand", {}, 2, "missing the command: generate, detect, pattern or help (see MorvexCLi.exe --help)"},
    {"unknownCommand", {"generat", "-w640"}, 2, "unknown command generat (see MorvexCLi.exe --help)"},
    {"unknownHelpTopic", {"help", "generat"}, 2, "unknown command generat (see MorvexCLi.exe --help)"},
    // Files: an output that is an input, an empty name, and a target checked before the work.
    {"meshOverPhoto", with(kAutomatic, {"--out_bin=@/missing.bmp"}), 2, "--out_bin names the same file as --dis_pic ('@/missing.bmp')"},
    {"meshOverStandard", with(kReference, {"--out_bin=@/missing-std.bmp"}), 2,
     "--out_bin names the same file as --std_pic ('@/missing-std.bmp')"},
    {"meshTargetBeforeThePhoto", with(kAutomatic, {"--out_bin=@/no-dir/out.bin"}), 5, kReachedOutput},
    {"csvEmpty", with(kDetect, {"--csv="}), 2, "--csv: empty value, expected CSV file to write"},
    {"pictureEmptySeparated", with(kDetect, {"!--pic", "--pic", ""}), 2, "--pic: empty value, expected image to read"},
    {"csvOverPicture", with(kDetect, {"--csv=@/missing.bmp"}), 2, "--csv names the same file as --pic ('@/missing.bmp')"},
    {"csvTargetBeforeThePicture", with(kDetect, {"--csv=@/no-dir/dots.csv"}), 5, kReachedOutput},
    // pattern: at most 16384 x 16384 px; dots that detect reads back: spacing at least 4, radius
    // from 1 to half the spacing less 1 and at most 128.
    {"patternAccepted", kPattern, 5, kReachedOutput},
    {"patternWidthBelowMin", with(kPattern, {"-w0"}), 2, "-w0: out of range, expected display width in px from 1 to 16384"},
    {"patternWidthMin", with(kPattern, {"-w1"}), 2, "--act_hstart=80: out of range, expected x of the first dot in display px from 0 to 0"},
    {"patternWidthMax", with(kPattern, {"-w16384"}), 5, kReachedOutput},
    {"patternWidthAboveMax", with(kPattern, {"-w16385"}), 2, "-w16385: out of range, expected display width in px from 1 to 16384"},
    {"patternHeightMax", with(kPattern, {"-h16384"}), 5, kReachedOutput},
    {"patternHeightAboveMax", with(kPattern, {"-h16385"}), 2, "-h16385: out of range, expected display height in px from 1 to 16384"},
    {"patternSpacingMin", with(kPattern, {"--srcblk_w=4"}), 5, kReachedOutput},
    {"patternSpacingBelowMin", with(kPattern, {"--srcblk_w=3"}), 2, "--srcblk_w=3: out of range, expected horizontal dot spacing in px from 4 to 32768"},
    {"patternSpacingZero", with(kPattern, {"--srcblk_h=0"}), 2, "--srcblk_h=0: zero spacing, expected the vertical dot spacing in px, at least 4"},
    {"radiusMin", with(kPattern, {"--dot_radius=1"}), 5, kReachedOutput},
    {"radiusBelowMin", with(kPattern, {"--dot_radius=0.99"}), 2,
     "--dot_radius=0.99: out of range, expected dot radius in px from 1 to min(BW, BH) / 2 - 1, at most 128"},
    {"radiusMaxForSpacing", with(kPattern, {"--dot_radius=23"}), 5, kReachedOutput},
    {"radiusWholeAboveMaxForSpacing", with(kPattern, {"--dot_radius=30"}), 2, "--dot_radius=30: out of range, expected dot radius in px from 1 to 23"},
    {"radiusAboveMaxForSpacing", with(kPattern, {"--dot_radius=23.01"}), 2, "--dot_radius=23.01: out of range, expected dot radius in px from 1 to 23"},
    {"radiusMax", with(kPattern, {"-w2000", "-h2000", "--ncol=3", "--nrow=3", "--srcblk_w=400", "--srcblk_h=400",
                                  "--act_hstart=200", "--act_vstart=200", "--dot_radius=128"}), 5, kReachedOutput},
    {"radiusAboveMax", with(kPattern, {"--dot_radius=128.5"}), 2,
     "--dot_radius=128.5: out of range, expected dot radius in px from 1 to min(BW, BH) / 2 - 1, at most 128"},
    {"patternDotsOffTheLeft", with(kPattern, {"--act_hstart=5"}), 2,
     "the dots do not fit the image width: they span x = -7 to 497, the image -w640 spans -0.5 to 639.5"},
    {"patternDotsOffTheBottom", with(kPattern, {"--act_vstart=95"}), 2,
     "the dots do not fit the image height: they span y = 83 to 491, the image -h480 spans -0.5 to 479.5"},
};

class CliOptions : public Cli, public ::testing::WithParamInterface<OptionCase> {};

// Runs one row in this process. Code 2 marks a refused command line, whose message is fully known;
// for codes 3 and 5 the surrounding text holds paths, so a part of it is looked for.
TEST_P(CliOptions, RefusedWithOneLineOrAcceptedUpToTheFiles)
{
    const OptionCase &c = GetParam();
    const Outcome r = run(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    // The message goes through the same replacement as the arguments, so that "@/missing.bmp" in a
    // row compares equal to the full path the tool prints.
    const std::string message = resolved({c.message}).front();
    if (c.code == 2)
        EXPECT_EQ(r.err, errorLine(message));
    else
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    // Holds for accepted rows too, as they also end in an error at the first file. A second
    // problem reported on a line of its own would fail here.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// Row names become part of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Limits, CliOptions, ::testing::ValuesIn(kOptionCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Help.

TEST_F(Cli, HelpListsTheCommandsAndTheExitCodes)
{
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.err.empty());
    // The line break and two spaces before a name tie the match to the start of a row in the
    // command list; a mention of the command elsewhere in the text would not count.
    for (const char *part : {"\n  generate ", "\n  detect ", "\n  pattern ", "\n  help ", "5  the output file cannot be written"})
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    // "help" and "help help" must give the very text of "--help", so the checks above hold for all
    // three spellings.
    EXPECT_EQ(run({"help"}).out, help.out);
    EXPECT_EQ(run({"help", "help"}).out, help.out);
}

struct HelpCase {
    const char *command;
    std::vector<std::string> required; // in the order the help lists them
};

// Uses the directory only for the path that "@" stands for; the help texts themselves need no
// files.
class CliHelp : public Cli, public ::testing::WithParamInterface<HelpCase> {};

// Checks the help of one command against the tool's own behaviour: the text is taken apart into
// usage line, required section and example, and the example is then run. Help that names an option
// the parser refuses therefore fails this test.
TEST_P(CliHelp, MarksTheRequiredOptionsAndEndsWithAnExampleThatWorks)
{
    const std::string command = GetParam().command;
    const Outcome help = run({command, "--help"});
    ASSERT_EQ(help.code, 0) << help.err;
    EXPECT_EQ(run({"help", command}).out, help.out);

    // The usage line names the program once, then the command.
    const std::string usage = help.out.substr(0, help.out.find('\n'));
    // rfind with position 0 can match only at the very start, so this reads as "begins with". The
    // same form is used for the other prefix checks.
    EXPECT_EQ(usage.rfind("Usage: MorvexCLi.exe " + command + " ", 0), 0u) << usage;
    // "Usage: " takes 7 characters, so the program's name starts at 7 and a search from 8 can find
    // only a second mention.
    EXPECT_EQ(usage.find("MorvexCLi.exe", 8), std::string::npos) << usage;

    // Each required option has its row in the required section, and nowhere else.
    const std::size_t required = help.out.find("\nRequired options:\n");
    ASSERT_NE(required, std::string::npos) << help.out;
    // The section runs up to the first blank line after its heading, so there must be none between
    // its rows.
    const std::size_t end = help.out.find("\n\n", required + 1);
    const std::string section = help.out.substr(required, end - required);
    for (const std::string &name : GetParam().required) {
        // Line start, indent and the " <" of the value frame the option's own row, so other
        // options' descriptions that mention it do not match. The second search begins where the
        // section ends and catches a repeat among the later options.
        EXPECT_NE(section.find("\n  " + name + " <"), std::string::npos) << name << " in\n" << section;
        EXPECT_EQ(help.out.find("\n  " + name + " <", end), std::string::npos) << name;
    }

    // The example, its files sent to a directory that does not exist, passes every option check.
    const std::string marker = "\nExample:\n  MorvexCLi.exe ";
    const std::size_t example = help.out.find(marker);
    ASSERT_NE(example, std::string::npos) << help.out;
    // The first line break after the marker must also be the text's last character, which makes
    // the example one line with nothing behind it.
    EXPECT_EQ(help.out.find('\n', example + marker.size()), help.out.size() - 1) << "the example comes last";
    std::istringstream words(help.out.substr(example + marker.size(), help.out.find('\n', example + marker.size()) -
                                                                          example - marker.size()));
    Args args;
    // The example is split at blanks, so none of its values may contain one. A word that follows
    // an output option is a file to write and gets the missing directory in front; empty() is
    // tested first because back() needs an element.
    for (std::string word; words >> word;)
        args.push_back(args.empty() || (args.back() != "--out_bin" && args.back() != "--out_pic" && args.back() != "--csv")
                           ? word
                           : "@/no-dir/" + word);
    EXPECT_EQ(args.front(), command);
    const Outcome r = run(args);
    // Exit code 5 proves more than it seems: the output's directory is checked after the options
    // and before any input is read, so the example's photo need not exist here.
    EXPECT_EQ(r.code, 5) << r.err;
    EXPECT_NE(r.err.find("does not exist"), std::string::npos) << r.err;
}

// For generate the list leaves out --act_hstart and --act_vstart, because --std_pic can take their
// place; pattern has no such choice and requires them.
INSTANTIATE_TEST_SUITE_P(
    Commands, CliHelp,
    ::testing::Values(HelpCase{"generate", {"-w", "-h", "--ncol", "--nrow", "--srcblk_w", "--srcblk_h", "--dis_pic", "--out_bin"}},
                      HelpCase{"detect", {"--pic", "--ncol", "--nrow"}},
                      HelpCase{"pattern", {"-w", "-h", "--ncol", "--nrow", "--srcblk_w", "--srcblk_h", "--act_hstart",
                                           "--act_vstart", "--out_pic"}}),
    [](const auto &info) { return std::string(info.param.command); });

// ---------------------------------------------------------------------------------------------
// Whole commands on a rendered photo.

TEST_F(Cli, UnreadablePhotoExits3NamingTheOptionAndTheReason)
{
    // Two ways for a photo to be unreadable share exit code 3 and differ in the reason given:
    // first no file at all, then a file whose content is not an image.
    Outcome r = run(generateArgs(path("missing.bmp"), path("out.bin")));
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err.rfind("MorvexCLi: error: --dis_pic: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("missing.bmp': no such file"), std::string::npos) << r.err;

    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the tool opens the file.
    std::ofstream(path("text.bmp")) << "not an image";
    r = run(generateArgs(path("text.bmp"), path("out.bin")));
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("text.bmp': not a readable BMP, PNG or JPEG image"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("out.bin")));
}

TEST_F(Cli, PhotoWithoutTheGridExits4AndKeepsTheOldMesh)
{
    writeBmp(path("blank.bmp"), "blank", GrayImage(400, 300, 30));
    // Gives the output file a content that can be recognised. If the tool emptied or replaced its
    // target before the grid was found, the comparison below would see it.
    std::ofstream(path("out.bin")) << "old";
    const Outcome r = run(generateArgs(path("blank.bmp"), path("out.bin")));
    EXPECT_EQ(r.code, 4);
    EXPECT_NE(r.err.find("found no dots, expected --ncol=11 x --nrow=9"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(dir / "out.bin"), "old");

    // The grid stage says what it found; the message also names the options to change.
    writePhoto();
    // Columns and rows are swapped on purpose: 9 x 11 and 11 x 9 are both 99 dots, so a check of
    // the total alone would accept this photo.
    const Outcome wrong = run({"detect", "--pic=" + path("photo.bmp"), "--ncol=9", "--nrow=11"});
    EXPECT_EQ(wrong.code, 4);
    for (const char *part : {"found 11 x 9 dots", "--ncol=9", "--nrow=11"})
        EXPECT_NE(wrong.err.find(part), std::string::npos) << part << " in " << wrong.err;
}

TEST_F(Cli, UnwritableOutputExits5AndLeavesNothingBehind)
{
    writePhoto();
    // A directory under the output's name cannot be written as a file, whatever rights the user
    // running the test has.
    fs::create_directory(dir / "target.bin");
    Outcome r = run(generateArgs(path("photo.bmp"), path("target.bin")));
    EXPECT_EQ(r.code, 5);
    EXPECT_NE(r.err.find("--out_bin"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("is a directory"), std::string::npos) << r.err;

    // Replaces the --out_pic of kPattern with a path in a directory that was never made; the rest
    // of the command is valid.
    r = run(with(kPattern, {"--out_pic=" + path("no-such-dir/std.bmp")}));
    EXPECT_EQ(r.code, 5);
    EXPECT_NE(r.err.find("does not exist"), std::string::npos) << r.err;
    // Only what the test made is left: no temporary files.
    std::vector<std::string> names;
    // Compares the full list of names, so a leftover is noticed whatever it is called. Sorting is
    // needed because directory_iterator gives entries in no fixed order.
    for (const auto &entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"photo.bmp", "target.bin"}));
}

TEST_F(Cli, OutputOverTheInputIsRefusedAndTheInputKept)
{
    writePhoto();
    // The bytes are compared, not just the file's existence, since a photo overwritten by a mesh
    // would still exist.
    const std::string before = slurp(dir / "photo.bmp");
    const Outcome r = run(generateArgs(path("photo.bmp"), path("photo.bmp")));
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("--out_bin names the same file as --dis_pic"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(dir / "photo.bmp"), before);
}

TEST_F(Cli, DetectPrintsOrderedCsvOrWritesIt)
{
    writePhoto();
    // Options and values are separate arguments here and joined by "=" in the second run below, so
    // both forms are tried on a command that succeeds.
    const Outcome r = run({"detect", "--pic", path("photo.bmp"), "--ncol", "11", "--nrow", "9"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "row,col,x,y");
    const PointGrid truth = test::truth(test::smallScene());
    int count = 0;
    // The header line is already taken, so what is left is one line for each of the 11 * 9 = 99
    // dots.
    while (std::getline(lines, line)) {
        int row, col;
        double x, y;
        // Stops the test on a malformed line, before row and col are used as indices into truth
        // while still unset.
        ASSERT_EQ(std::sscanf(line.c_str(), "%d,%d,%lf,%lf", &row, &col, &x, &y), 4) << line;
        EXPECT_NEAR(x, truth.at(row, col).x, 0.1);
        EXPECT_NEAR(y, truth.at(row, col).y, 0.1);
        ++count;
    }
    EXPECT_EQ(count, 99);

    const Outcome toFile = run({"detect", "--pic=" + path("photo.bmp"), "--ncol=11", "--nrow=9", "--csv=" + path("dots.csv")});
    ASSERT_EQ(toFile.code, 0) << toFile.err;
    // Equal without any conversion, because the captured console stores the text as it gets it,
    // with plain LF.
    EXPECT_EQ(slurp(dir / "dots.csv"), r.out);
    // With --csv the coordinates go to the file and standard output carries progress instead.
    // Without it the first line was the CSV header, so progress lines were kept out of the data.
    EXPECT_NE(toFile.out.find("found 99 dots"), std::string::npos) << toFile.out;
}

TEST_F(Cli, DetectLooksAgainWhereTheGridPredictsADotAndSaysSo)
{
    // Dots along a shadow's edge fall on the wrong side of the shared threshold: only looking
    // again, with a threshold made for that place, finds them.
    test::Scene scene = test::smallScene();
    test::softShadow(scene);
    writeBmp(path("shadow.bmp"), "photo", test::render(scene));
    // --csv is needed for the checks below: it makes standard output carry the progress lines that
    // report recovered dots.
    const Outcome r = run({"detect", "--pic=" + path("shadow.bmp"), "--ncol=11", "--nrow=9", "--csv=" + path("dots.csv")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("image: recovered "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" near a change of brightness"), std::string::npos) << r.out;
}

// One way to call generate: with a reference picture or with the first dot's position, and with or
// without --reverse.
struct ModeCase {
    const char *name;
    bool reference;
    bool reverse;
};

class CliGenerate : public Cli, public ::testing::WithParamInterface<ModeCase> {};

// Runs generate to its end in one mode and reads the mesh file back, comparing the header fields
// with the options given.
TEST_P(CliGenerate, WritesTheMesh)
{
    writePhoto();
    // The automatic values equal those already in generateArgs, so with() replaces them by
    // themselves. In reference mode the list removes both and adds --std_pic instead, as giving
    // both modes at once is refused.
    Args mode{"--act_hstart=80", "--act_vstart=48"};
    if (GetParam().reference) {
        // The reference picture comes from the tool's own pattern command. kPattern has the same
        // display size, dot counts, spacing and first dot as generateArgs, so the picture matches
        // the photo's layout.
        const Outcome pattern = run(with(kPattern, {"--dot_radius=10", "--out_pic=" + path("std.bmp")}));
        ASSERT_EQ(pattern.code, 0) << pattern.err;
        mode = {"!--act_hstart", "!--act_vstart", "--std_pic=" + path("std.bmp")};
    }
    if (GetParam().reverse)
        mode.push_back("--reverse");
    // Both differ from the defaults of 1024 and 0, so a mesh that ignored the options could not
    // pass.
    Args changes{"--scale=1000", "--theta=-0.25"};
    changes.insert(changes.end(), mode.begin(), mode.end());
    const Outcome r = run(with(generateArgs(path("photo.bmp"), path("out.bin")), changes));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_NE(r.out.find("found 99 dots"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("wrote"), std::string::npos) << r.out;
    const MeshFile mesh = readMeshFile(path("out.bin"));
    EXPECT_EQ(mesh.width, 640u);
    EXPECT_EQ(mesh.height, 480u);
    EXPECT_EQ(mesh.blockWidth, 48u);
    EXPECT_EQ(mesh.blockHeight, 48u);
    EXPECT_EQ(mesh.cols, nodeCount(640, 48));
    EXPECT_EQ(mesh.rows, nodeCount(480, 48));
    EXPECT_EQ(mesh.zoom, 1000u);
    EXPECT_FLOAT_EQ(mesh.theta, -0.25f);
    // Compares the lowest bit alone; the other flag bits are left unchecked here.
    EXPECT_EQ(mesh.flags & 1u, GetParam().reverse ? 1u : 0u);
    EXPECT_EQ(mesh.nodes.size(), std::size_t(mesh.cols) * mesh.rows);
}

INSTANTIATE_TEST_SUITE_P(Modes, CliGenerate,
                         ::testing::Values(ModeCase{"automatic", false, false}, ModeCase{"reference", true, false},
                                           ModeCase{"automaticReverse", false, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// What the model finds wrong with the input reaches the user: warnings as "warning:" lines on
// standard output, counted in the last line; a damaged dot stops the run, naming the option that
// sets the limit.
struct WarningCase {
    const char *name;
    Args changes;
    double coveredShare; // of the dot in row 4, column 6, painted over from its left edge
    int code;
    std::vector<std::string> expected; // parts of standard output, or of the error line
    std::string lastLine;              // standard output's last line, from ", "
};

void PrintTo(const WarningCase &c, std::ostream *os) { *os << c.name; }

// Rows with coveredShare 0 use the photo as rendered; the others first hide part of one dot.
class CliWarnings : public Cli, public ::testing::WithParamInterface<WarningCase> {};

TEST_P(CliWarnings, ReachTheUserCountedOrStopTheRun)
{
    const WarningCase &c = GetParam();
    const test::Scene scene = test::smallScene();
    GrayImage photo = test::render(scene);
    // Indices start at 0 here while the tool's messages count from 1, so this dot is the one
    // reported as "row 5, column 7".
    const Point centre = test::truth(scene).at(4, 6);
    // The pattern's radius is in display pixels; the camera's magnification turns it into photo
    // pixels.
    const double radius = scene.pattern.radius * scene.camera.magnification;
    // The share is tested in the loop's condition, so 0 skips the painting altogether. At 0.4 the
    // cover reaches from 3 px outside the left edge to centre - radius + 0.8 * radius, which hides
    // 40 percent of the dot's width.
    for (int y = int(centre.y - radius - 3); c.coveredShare > 0 && y <= int(centre.y + radius + 3); ++y)
        for (int x = int(centre.x - radius - 3); x < centre.x - radius + 2 * radius * c.coveredShare; ++x)
            photo.pixel(x, y) = photo.pixel(int(centre.x - 2 * radius), y); // the background beside the dot
    writeBmp(path("photo.bmp"), "photo", photo);

    const Outcome r = run(with(generateArgs(path("photo.bmp"), path("out.bin")), c.changes));
    ASSERT_EQ(r.code, c.code) << r.err;
    // Warnings are part of a successful run and appear on standard output; the reason for stopping
    // is on standard error.
    for (const std::string &part : c.expected)
        EXPECT_NE((c.code == 0 ? r.out : r.err).find(part), std::string::npos) << (c.code == 0 ? r.out : r.err);
    if (c.code != 0) {
        // A run stopped by a damaged dot must not leave a mesh behind. The checks below need a
        // "done in" line, so the test ends here.
        EXPECT_FALSE(fs::exists(dir / "out.bin"));
        return;
    }
    std::size_t warnings = 0;
    // Counts lines that begin with "warning: ". Stepping on by one character is enough to find
    // warnings on neighbouring lines, since the line break that ends one begins the next match.
    for (std::size_t at = r.out.find("\nwarning: "); at != std::string::npos; at = r.out.find("\nwarning: ", at + 1))
        ++warnings;
    // The text between "done in " and the comma is the part that may vary, so the comparison
    // starts at the comma.
    const std::string last = r.out.substr(r.out.rfind("done in "));
    EXPECT_EQ(last.substr(last.find(", ")), c.lastLine) << r.out;
    // Ties the row's expected ending to the warnings counted above. Together with the check before
    // it, the number the tool prints must equal the number of warning lines it wrote.
    EXPECT_EQ(c.lastLine, ", " + (warnings == 0 ? std::string("no warnings\n")
                                               : std::to_string(warnings) + (warnings == 1 ? " warning\n" : " warnings\n")));
}

// In the first row 165 nodes are 15 columns of 11, so the 11 far ones are as many as one column
// holds. A spacing of 46 still passes the option checks, as the last column is at 80 + 10 * 46 =
// 540, and is noticed only against the photo. The last two rows share one damaged photo: raising
// --max_dot_error turns the error into a warning. The empty lastLine of the failing row is never
// read.
INSTANTIATE_TEST_SUITE_P(
    Input, CliWarnings,
    ::testing::Values(
        // The small scene's dots stop more than two pitches short of the display's right edge.
        WarningCase{"far nodes", {}, 0.0, 0, {"\nwarning: 11 of 165 nodes of the distortion map lie more than two"}, ", 1 warning\n"},
        WarningCase{"mistyped spacing",
                    {"--srcblk_w=46"},
                    0.0,
                    0,
                    {"\nwarning: the photo's dot grid is ", "(check --srcblk_w and --srcblk_h)"},
                    ", 2 warnings\n"},
        WarningCase{"covered dot",
                    {},
                    0.4,
                    4,
                    {"MorvexCLi: error: photo '", "the dot in row 5, column 7", "partly covered", "(--max_dot_error sets the limit)"},
                    ""},
        WarningCase{"covered dot below a raised limit",
                    {"--max_dot_error=20"},
                    0.4,
                    0,
                    {"\nwarning: the dot in row 5, column 7", "(see --max_dot_error)"},
                    ", 2 warnings\n"}),
    [](const ::testing::TestParamInfo<WarningCase> &info) {
        std::string name;
        // Test names cannot hold blanks, so letters and digits are kept: "far nodes" becomes
        // farnodes. The cast is needed because isalnum is undefined for negative values.
        for (const char *c = info.param.name; *c; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c)))
                name += *c;
        return name;
    });

TEST_F(Cli, ScaleAndThetaDefaultToNoZoomAndNoRotation)
{
    writePhoto();
    // Takes both options out of an otherwise complete command. Zoom is in units of 1/1024, so the
    // 1024 expected below is a factor of one.
    const Outcome r = run(with(generateArgs(path("photo.bmp"), path("out.bin")), {"!--scale", "!--theta"}));
    ASSERT_EQ(r.code, 0) << r.err;
    const MeshFile mesh = readMeshFile(path("out.bin"));
    EXPECT_EQ(mesh.zoom, 1024u);
    EXPECT_EQ(mesh.theta, 0.0f);
}

// The smallest dots pattern accepts are ones the tool's own detect reads back.
TEST_F(Cli, PatternsAtTheLimitsAreReadBack)
{
    // Has no spacing of its own, which each round adds. Even the widest, 9 px, fits: the last
    // column is at 20 + 10 * 9 = 110 of 200 and the last row at 20 + 8 * 9 = 92 of 160.
    const Args small{"pattern", "-w200", "-h160", "--ncol=11", "--nrow=9", "--act_hstart=20", "--act_vstart=20"};
    // The radii are the largest allowed, half the smaller spacing less 1: 4 / 2 - 1 = 1 and 9 / 2
    // - 1 = 3.5. That leaves 2 px between neighbours, 4 - 2 in the tightest case and 9 - 7 in the
    // middle one.
    for (const Args &limits : {Args{"--srcblk_w=4", "--srcblk_h=4"},                      // default radius 1
                               Args{"--srcblk_w=9", "--srcblk_h=9", "--dot_radius=3.5"}, // 2 px between dots
                               Args{"--srcblk_w=5", "--srcblk_h=4", "--dot_radius=1"}}) {
        const Outcome pattern = run(with(with(small, limits), {"--out_pic=" + path("p.bmp")}));
        ASSERT_EQ(pattern.code, 0) << pattern.err;
        const Outcome found = run({"detect", "--pic=" + path("p.bmp"), "--ncol=11", "--nrow=9"});
        EXPECT_EQ(found.code, 0) << limits[0] << " " << limits[1] << ": " << found.err;
        // Row 8, column 10 is the last dot of the 9 x 11 grid counted from 0, so its line shows
        // that the output reaches the far corner.
        EXPECT_NE(found.out.find("\n8,10,"), std::string::npos) << found.out;
    }
}

// ---------------------------------------------------------------------------------------------
// The tool as its own process, started as the window starts it.

class CliProcess : public Cli {
protected:
    Outcome start(const Args &args, const test::ProcessOptions &options = {}) const
    {
        // MORVEX_CLI is set by the build and names the program to start. The "@" is replaced here
        // as in run(), so both ways of running take the same argument lists.
        return test::runProcess(MORVEX_CLI, resolved(args), options);
    }
};

TEST_F(CliProcess, VersionAndHelp)
{
    const Outcome version = start({"--version"});
    EXPECT_EQ(version.code, 0);
    // Compares the whole output, so nothing may stand before or after the version line. The line
    // end is the system's, because the text went through a real standard stream.
    EXPECT_EQ(version.out, std::string("MorvexCLi ") + MORVEX_VERSION + kNewline);
    const Outcome help = start({"help", "generate"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out.rfind("Usage: MorvexCLi.exe generate -w <W>", 0), 0u) << help.out;
    EXPECT_TRUE(help.err.empty()) << help.err;
}

struct ExitCase {
    const char *name;
    Args args;
    int code;
    std::string message; // the whole message when the row's `whole` is set, else a part of it
    bool whole;
};

void PrintTo(const ExitCase &c, std::ostream *os) { *os << c.name; }

// Each row starts a real process, which is why there is one row per exit code instead of the long
// table used above.
class CliExit : public CliProcess, public ::testing::WithParamInterface<ExitCase> {};

// Checks what a caller sees from outside: the exit code, and on failure a single error line that
// ends in a full line break.
TEST_P(CliExit, EndsWithTheCodeAndOneWholeErrorLine)
{
    // The photo, the blank picture and the directory are made for each row, whether it uses them
    // or not, so a row needs nothing but its arguments.
    writePhoto();
    writeBmp(path("blank.bmp"), "blank", GrayImage(400, 300, 30));
    fs::create_directory(dir / "folder.csv");
    const ExitCase &c = GetParam();
    const Outcome r = start(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    const std::string message = resolved({c.message}).front();
    if (c.code == 0) {
        EXPECT_TRUE(r.err.empty()) << r.err;
        // The expected start spans a line break, between the CSV header and the first dot, so it
        // needs the system's line end as well.
        EXPECT_EQ(r.out.rfind(onConsole(message), 0), 0u) << r.out;
    } else if (c.whole) {
        EXPECT_EQ(r.err, onConsole(errorLine(message)));
    } else {
        EXPECT_EQ(r.err.rfind("MorvexCLi: error: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // Checks that the line is finished, with CR LF on Windows. std::min guards against error
        // text shorter than a line end: the subtraction would wrap around and substr would throw.
        EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), kNewline.size())), kNewline);
    }
}

// The rows cover the exit codes 0, 2, 3, 4 and 5 once each. The row for 5 uses a good photo and
// fails on folder.csv, which the test made as a directory.
INSTANTIATE_TEST_SUITE_P(
    Codes, CliExit,
    ::testing::Values(
        ExitCase{"success", {"detect", "--pic=@/photo.bmp", "--ncol=11", "--nrow=9"}, 0, "row,col,x,y\n0,0,", false},
        ExitCase{"usage", {"detect", "--pic=@/photo.bmp", "--ncol=2", "--nrow=9"}, 2,
                 "--ncol=2: out of range, expected dots per row from 3 to 1000", true},
        ExitCase{"input", {"detect", "--pic=@/missing.bmp", "--ncol=11", "--nrow=9"}, 3, "missing.bmp': no such file", false},
        ExitCase{"detection", {"detect", "--pic=@/blank.bmp", "--ncol=11", "--nrow=9"}, 4, "found no dots", false},
        ExitCase{"output", {"detect", "--pic=@/photo.bmp", "--ncol=11", "--nrow=9", "--csv=@/folder.csv"}, 5,
                 "is a directory", false}),
    [](const auto &info) { return std::string(info.param.name); });

// No shell lies between the test and the tool: any character reaches it as it is.
TEST_F(CliProcess, PathsReachTheToolAsTheyAre)
{
#ifdef _WIN32
    // cmd.exe would expand %PATH% and act on ^ and &, so the file would not be found if it stood
    // in between. The escapes are UTF-8 bytes of letters outside ASCII, which must survive the way
    // to UTF-16 and back.
    const std::string name = "dots 'single' %PATH% ^& \xc3\xbc \xe6\xa0\x87\xe5\xae\x9a;.bmp"; // Windows names hold no '"'
#else
    // On POSIX the name can also hold double quotes, and $HOME would be expanded by a shell, as ;
    // and & would end the command.
    const std::string name = "dots \"quoted\" 'single' $HOME %PATH% \xc3\xbc \xe6\xa0\x87\xe5\xae\x9a;&.bmp";
#endif
    writePhoto(name);
    const Outcome r = start({"detect", "--pic", path(name), "--ncol", "11", "--nrow", "9"});
    EXPECT_EQ(r.code, 0) << r.err;
    // One header line and 99 dots. Counting LF gives the same number whether or not a CR stands
    // before it.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 100);
}

// The same CSV on standard output as in the --csv file, with the console's line ends there and
// LF in the file, on every platform.
TEST_F(CliProcess, StandardOutputIsTextAndFilesAreBytes)
{
    writePhoto();
    const Outcome console = start({"detect", "--pic=@/photo.bmp", "--ncol=11", "--nrow=9"});
    ASSERT_EQ(console.code, 0) << console.err;
    // Runs the same detection a second time, so the comparison below also relies on it giving the
    // same digits for the same photo.
    const Outcome file = start({"detect", "--pic=@/photo.bmp", "--ncol=11", "--nrow=9", "--csv=@/dots.csv"});
    ASSERT_EQ(file.code, 0) << file.err;
    const std::string csv = slurp(dir / "dots.csv");
    // Checked on its own, because onConsole would add a second CR to a file that already had one,
    // and the comparison after it would be harder to read.
    EXPECT_EQ(csv.find('\r'), std::string::npos);
    EXPECT_EQ(console.out, onConsole(csv));
}

// Progress lines leave at once, each checked: with standard output closed the first one fails
// and the run stops there, before any work or output. A tool that held its lines back would
// learn of the failure only at the end, after writing the mesh.
TEST_F(CliProcess, ProgressLinesAreWrittenAtOnceAndTheirFailureStopsTheRun)
{
    writePhoto();
    test::ProcessOptions closed;
    closed.closeStandardOutput = true;
    const Outcome r = start(generateArgs(path("photo.bmp"), path("out.bin")), closed);
    EXPECT_EQ(r.code, 5);
    // The text in brackets is the C library's for writing to a descriptor that is not open.
    // Standard error stays connected when standard output is closed, so the message still arrives.
    EXPECT_EQ(r.err, onConsole(errorLine("cannot write to standard output (Bad file descriptor)")));
    EXPECT_FALSE(fs::exists(path("out.bin")));
}

#ifndef _WIN32
// A full disk under standard output: the CSV is cut, and the run says so.
TEST_F(CliProcess, FullStandardOutputExits5)
{
    writePhoto();
    test::ProcessOptions full;
    // The limit applies to each file the child writes, so the one short line on standard error has
    // room in its own file while the CSV does not.
    full.fileSizeLimit = 1000; // the CSV of 99 dots has about 2500 bytes
    const Outcome r = start({"detect", "--pic=@/photo.bmp", "--ncol=11", "--nrow=9"}, full);
    EXPECT_EQ(r.code, 5);
    // "File too large" is the system's text for a write beyond the limit. It can be reported
    // because the signal that would end the process is ignored.
    EXPECT_EQ(r.err, onConsole(errorLine("cannot write to standard output (File too large)")));
    // What was written before the failure is still captured, up to the limit.
    EXPECT_LE(r.out.size(), 1000u);
}
#endif

// Runs on every platform, as windowsQuoted only builds text. The expected strings are C++
// literals, so each backslash and quote in them is escaped once more than on a command line.
TEST(WindowsQuoting, KeepsEveryArgumentWhole)
{
    EXPECT_EQ(test::windowsQuoted("plain"), "plain");
    EXPECT_EQ(test::windowsQuoted(""), "\"\"");
    EXPECT_EQ(test::windowsQuoted("two words"), "\"two words\"");
    EXPECT_EQ(test::windowsQuoted("say \"hi\""), "\"say \\\"hi\\\"\"");
    // The backslash inside the path stays single, while the last one is doubled, as it stands
    // before the closing quote and would otherwise escape it.
    EXPECT_EQ(test::windowsQuoted("C:\\dir with space\\"), "\"C:\\dir with space\\\\\"");
    // Two backslashes and a quote become five backslashes and a quote: four for the pair and one
    // for the quote.
    EXPECT_EQ(test::windowsQuoted("a\\\\\"b"), "\"a\\\\\\\\\\\"b\"");
    // Backslashes alone are no reason for quotes, so this path comes back unchanged.
    EXPECT_EQ(test::windowsQuoted("C:\\no\\space"), "C:\\no\\space");
}

} // namespace
} // namespace morvex
