// MorvexCLi.exe's command line. In this process (runTool with a captured console): the option
// tables at their limits, the messages, help, and whole commands on a rendered photo. As a
// separate process, started as the window starts it: exit codes, the one error line, outputs
// that cannot be written, standard output's failures and the flushing of progress lines.
#include "base/geometry.h"
#include "base/outfile.h"
#include "base/sha256.h"
#include "base/text.h"
#include "image/image.h"
#include "mesh/mesh.h"
#include "report/overlay.h"
#include "third_party/stb/stb_image.h"
#include "scene.h"
#include "scratch.h"
#include "tool_runner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#endif

namespace fs = std::filesystem;

namespace morvex {
namespace {

using test::Outcome;
using test::Args;
using test::slurp;

// The option an argument gives: "--ncol" of "--ncol=11", "-w" of "-w640".
std::string optionOf(const std::string &argument)
{
    // Without an '=' find gives npos and substr returns the whole argument, so a flag such as
    // "--json" is its own option.
    if (argument.rfind("--", 0) == 0)
        return argument.substr(0, argument.find('='));
    // A value standing alone is cut to two characters as well: "640" gives "64" and "-2.5" gives
    // "-2". Neither is the name of an option in the tables, so with() appends such a value and
    // does not replace anything.
    return argument.substr(0, 2);
}

// `base` with each change applied: an argument replaces the one of the same option or is added;
// "!--act_hstart" removes that option.
Args with(Args base, const Args &changes)
{
    for (const std::string &change : changes) {
        const bool remove = change[0] == '!';
        const std::string option = optionOf(remove ? change.substr(1) : change);
        // Past the command's name, where there is one.
        const auto from = base.empty() ? base.begin() : base.begin() + 1;
        const auto found = std::find_if(from, base.end(), [&](const std::string &a) { return optionOf(a) == option; });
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

class Cli : public test::ScratchFolder {
protected:
    Cli() : ScratchFolder("cli") {}

    void writePhoto(const std::string &name = "photo.bmp") const
    {
        // The photo of the small scene shows 11 x 9 dots in 400 x 300 px. test::truth gives the
        // true centres for the same scene, which is what tests compare detected dots with.
        writeBmp(path(name), "photo", test::render(test::smallScene()));
    }

    // "@" in an argument stands for the test's directory.
    Args resolved(Args args) const
    {
        // Changes its own copy of the arguments, so the shared tables keep their marks. The search
        // goes on one character past the last mark, which lets one argument or message hold
        // several of them.
        for (std::string &a : args)
            for (std::size_t at = a.find('@'); at != std::string::npos; at = a.find('@', at + 1))
                a.replace(at, 1, dir.u8string());
        return args;
    }

    // Arguments go through resolved() here, so a test may mix "@/name" from the tables with full
    // paths from path() in a single command.
    Outcome run(const Args &args) const { return test::runInProcess(resolved(args)); }

    // The window's arguments for the small scene, in automatic mode.
    Args generateArgs(const std::string &photo, const std::string &out) const
    {
        // These values describe the pattern that the small scene shows. The last dot lies at x =
        // 80 + 10 * 48 = 560 and y = 48 + 8 * 48 = 432, inside the 640 x 480 display. A test that
        // changes the count, spacing or first dot must keep the last one on the display, unless it
        // wants exit code 2.
        return {"generate", "-w640", "-h480", "--ncol=11", "--nrow=9", "--srcblk_w=48", "--srcblk_h=48", "--scale=1024",
                "--theta=0", "--dis_pic=" + photo, "--out_bin=" + out, "--act_hstart=80", "--act_vstart=48"};
    }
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
    // The search goes on after the inserted line end. With "\r\n" the '\n' sits one place further
    // on than before, so going on from at + 1 would find the same line end again and never finish.
    // With "\n" the replacement changes nothing.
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
const Args kReference = with(kAutomatic, {"!--act_hstart", "!--act_vstart", "--std_pic=@/missing-std.bmp"});
const Args kDetect{"detect", "--pic=@/missing.bmp", "--ncol=11", "--nrow=9"};
const Args kSimulate{"simulate", "-w640", "-h480", "--ncol=11", "--nrow=9", "--srcblk_w=48", "--srcblk_h=48",
                     "--act_hstart=80", "--act_vstart=48", "--photo_w=800", "--photo_h=600", "--out_pic=@/no-dir/photo.bmp"};
const Args kSimulateReference = with(kSimulate, {"!-w", "!-h", "!--srcblk_w", "!--srcblk_h", "!--act_hstart", "!--act_vstart",
                                                 "--std_pic=@/missing-std.bmp"});
const Args kPattern{"pattern", "-w640", "-h480", "--ncol=11", "--nrow=9", "--srcblk_w=48", "--srcblk_h=48",
                    "--act_hstart=80", "--act_vstart=48", "--out_pic=@/no-dir/p.bmp"};
const Args kInspect{"inspect", "--bin=@/missing.bin"};
const Args kApply{"apply", "--bin=@/missing.bin", "--in_pic=@/missing.bmp", "--out_pic=@/out.png"};
const Args kDiff{"diff", "--bin=@/missing.bin", "--bin2=@/missing2.bin"};
const Args kVerify{"verify", "-w640", "-h360", "--ncol=9", "--nrow=5", "--srcblk_w=72", "--srcblk_h=72", "--act_hstart=30",
                   "--act_vstart=30", "--bin=@/missing.bin", "--pic=@/missing.bmp"};

// One command line with the outcome expected of it. The exit code also decides how the message is
// compared: whole for 2, as a part of the error for the others.
struct OptionCase {
    const char *name;
    Args args;
    int code;
    // May hold "@" for the test's directory; the test expands it before comparing.
    std::string message; // the whole message, or for an accepted row a part of it
};

// GoogleTest finds this overload by the parameter's type and prints the name. Without it a failing
// case would be shown as the raw bytes of the struct.
void PrintTo(const OptionCase &c, std::ostream *os) { *os << c.name; }

const std::string kReachedPhoto = "missing.bmp': no such file";
const std::string kReachedStandard = "missing-std.bmp': no such file";
const std::string kReachedOutput = "does not exist";
// Unlike the three texts above, this one has a path with the "@" mark, so it matches after
// resolved() and not before.
const std::string kReachedMesh = "--bin: '@/missing.bin': no such file";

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
    // The camera's orientation for a grid without the marker: quarter turns, mirrored or not.
    {"detectTurned", with(kDetect, {"--turn=270", "--mirrored"}), 3, kReachedPhoto},
    {"turnQuarter", with(kAutomatic, {"--turn=90"}), 3, kReachedPhoto},
    {"turnNotQuarter", with(kAutomatic, {"--turn=45"}), 2,
     "--turn=45: not a choice, expected how far the photo shows the display turned, clockwise: 0, 90, 180 or 270"},
    {"turnNegative", with(kDetect, {"--turn=-90"}), 2,
     "--turn=-90: not a choice, expected how far the photo shows the display turned, clockwise: 0, 90, 180 or 270"},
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
    {"thetaSubnormal", with(kAutomatic, {"--theta=1e-320"}), 3, kReachedPhoto}, // in the record too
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
    {"repeatedOption", [] { Args a = kSimulate; a.push_back("--ncol=12"); return a; }(), 2,
     "--ncol is given more than once: give it once (see MorvexCLi.exe simulate --help)"},
    {"noCommand", {}, 2,
     "missing the command: generate, detect, pattern, simulate, camera, inspect, apply, diff, verify, export, batch or help (see MorvexCLi.exe --help)"},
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
    // Whatever pattern writes, the tool reads back: at most 50 megapixels.
    {"patternPixelsMax", with(kPattern, {"-w16384", "-h3051"}), 5, kReachedOutput},
    {"patternPixelsAboveMax", with(kPattern, {"-w16384", "-h16384"}), 2,
     "-w16384 -h16384: an image of 268.4 megapixels, more than the 50 megapixels the tool reads back; give a smaller size"},
    {"simulatePixelsAboveMax", with(kSimulate, {"--photo_w=8000", "--photo_h=6251"}), 2,
     "--photo_w=8000 --photo_h=6251: an image of 50.01 megapixels, more than the 50 megapixels the tool reads back; give a smaller size"},
    // A flag stands alone or takes a yes or no.
    {"flagWithNo", with(kAutomatic, {"--reverse=no"}), 3, kReachedPhoto},
    {"flagWithOn", with(kAutomatic, {"--json=On"}), 3, kReachedPhoto},
    {"flagWithOtherWord", with(kAutomatic, {"--reverse=banana"}), 2,
     "--reverse=banana: not a yes or no, expected --reverse alone, or --reverse=yes or =no (true, false, on, off, 1, 0)"},
    {"patternSpacingMin", with(kPattern, {"--srcblk_w=4", "--no_marker"}), 5, kReachedOutput},
    {"patternSpacingBelowMin", with(kPattern, {"--srcblk_w=3"}), 2, "--srcblk_w=3: out of range, expected horizontal dot spacing in px from 4 to 32768"},
    {"patternSpacingZero", with(kPattern, {"--srcblk_h=0"}), 2, "--srcblk_h=0: zero spacing, expected the vertical dot spacing in px, at least 4"},
    {"radiusMin", with(kPattern, {"--dot_radius=1", "--no_marker"}), 5, kReachedOutput},
    {"radiusBelowMin", with(kPattern, {"--dot_radius=0.99"}), 2,
     "--dot_radius=0.99: out of range, expected dot radius in px from 1 to min(BW, BH) / 2 - 1, at most 128"},
    {"radiusMaxForSpacing", with(kPattern, {"--dot_radius=23", "--no_marker"}), 5, kReachedOutput},
    {"radiusWholeAboveMaxForSpacing", with(kPattern, {"--dot_radius=30"}), 2, "--dot_radius=30: out of range, expected dot radius in px from 1 to 23"},
    {"radiusAboveMaxForSpacing", with(kPattern, {"--dot_radius=23.01"}), 2, "--dot_radius=23.01: out of range, expected dot radius in px from 1 to 23"},
    {"radiusMax", with(kPattern, {"-w2000", "-h2000", "--ncol=3", "--nrow=3", "--srcblk_w=400", "--srcblk_h=400",
                                  "--act_hstart=200", "--act_vstart=200", "--dot_radius=128", "--no_marker"}), 5, kReachedOutput},
    {"radiusAboveMax", with(kPattern, {"--dot_radius=128.5"}), 2,
     "--dot_radius=128.5: out of range, expected dot radius in px from 1 to min(BW, BH) / 2 - 1, at most 128"},
    // With the orientation marker (by default), whose four dots are 1.3 times as large and lie
    // side by side: spacing at least 6, radius from 1.5 to (spacing - 2) / 2.6, at most 98.46.
    {"markerSpacingMin", with(kPattern, {"--srcblk_w=6"}), 5, kReachedOutput},
    {"markerSpacingBelowMin", with(kPattern, {"--srcblk_h=5"}), 2,
     "--srcblk_h=5: too small for the orientation marker, whose dots are 1.3 times as large: at least 6, or --no_marker "
     "for the plain grid"},
    {"markerRadiusMin", with(kPattern, {"--dot_radius=1.5"}), 5, kReachedOutput},
    {"markerRadiusBelowMin", with(kPattern, {"--dot_radius=1.49"}), 2,
     "--dot_radius=1.49: out of range, expected dot radius in px from 1.5 to 17.69 with the orientation marker, whose "
     "dots are 1.3 times as large (--no_marker draws the plain grid)"},
    {"markerRadiusMaxForSpacing", with(kPattern, {"--dot_radius=17.69"}), 5, kReachedOutput},
    {"markerRadiusAboveMaxForSpacing", with(kPattern, {"--dot_radius=17.7"}), 2,
     "--dot_radius=17.7: out of range, expected dot radius in px from 1.5 to 17.69 with the orientation marker, whose "
     "dots are 1.3 times as large (--no_marker draws the plain grid)"},
    {"markerRadiusMax", with(kPattern, {"-w2000", "-h2000", "--ncol=3", "--nrow=3", "--srcblk_w=400", "--srcblk_h=400",
                                        "--act_hstart=200", "--act_vstart=200", "--dot_radius=98.46"}), 5, kReachedOutput},
    {"markerRadiusAboveMax", with(kPattern, {"-w2000", "-h2000", "--ncol=3", "--nrow=3", "--srcblk_w=400", "--srcblk_h=400",
                                             "--act_hstart=200", "--act_vstart=200", "--dot_radius=98.47"}), 2,
     "--dot_radius=98.47: out of range, expected dot radius in px from 1.5 to 98.46 with the orientation marker, whose "
     "dots are 1.3 times as large (--no_marker draws the plain grid)"},
    // The marker's larger dots must fit the image too: in a 3 x 3 grid one of them is at the top left.
    {"markerDotsOffTheTop", with(kPattern, {"--ncol=3", "--nrow=3", "--act_vstart=12"}), 2,
     "the dots do not fit the image height: they span y = -3.6 to 120, and must keep clear of the image's outermost "
     "pixels, within y = 0.5 to 478.5 for -h480"},
    // A dot on the outermost pixel row would be left out as cut by the frame when read back.
    {"markerDotOnTheEdgePixel", with(kPattern, {"--ncol=3", "--nrow=3", "--act_vstart=16"}), 2,
     "the dots do not fit the image height: they span y = 0.4 to 124, and must keep clear of the image's outermost "
     "pixels, within y = 0.5 to 478.5 for -h480"},
    {"markerDotAPixelInside", with(kPattern, {"--ncol=3", "--nrow=3", "--act_vstart=17"}), 5, kReachedOutput},
    {"patternDotsOffTheLeft", with(kPattern, {"--act_hstart=5"}), 2,
     "the dots do not fit the image width: they span x = -7 to 497, and must keep clear of the image's outermost "
     "pixels, within x = 0.5 to 638.5 for -w640"},
    {"patternDotsOffTheBottom", with(kPattern, {"--act_vstart=95"}), 2,
     "the dots do not fit the image height: they span y = 83 to 491, and must keep clear of the image's outermost "
     "pixels, within y = 0.5 to 478.5 for -h480"},
    // generate's record, picture and overlay.
    {"reportNone", with(kAutomatic, {"--report=none"}), 3, kReachedPhoto},
    {"reportJson", with(kAutomatic, {"--report=json"}), 3, kReachedPhoto},
    {"reportUnknown", with(kAutomatic, {"--report=some"}), 2,
     "--report=some: not a choice, expected files written beside the mesh: all, json or none"},
    {"reportEmpty", with(kAutomatic, {"--report="}), 2, "--report: empty value, expected files written beside the mesh"},
    {"jsonFlag", with(kAutomatic, {"--json"}), 3, kReachedPhoto},
    {"overlayNotPng", with(kAutomatic, {"--overlay=@/o.jpg"}), 2,
     "--overlay=@/o.jpg: the overlay is a PNG image, expected a file name ending in .png"},
    {"overlayTargetBeforeThePhoto", with(kAutomatic, {"--overlay=@/no-dir/o.png"}), 5, kReachedOutput},
    {"detectOverlayNotPng", with(kDetect, {"--overlay=@/o.bmp"}), 2,
     "--overlay=@/o.bmp: the overlay is a PNG image, expected a file name ending in .png"},
    {"detectOverlayTarget", with(kDetect, {"--overlay=@/no-dir/o.png"}), 5, kReachedOutput},
    {"detectOverlayOverCsv", with(kDetect, {"--csv=@/o.png", "--overlay=@/o.png"}), 2,
     "--overlay names the same file as --csv ('@/o.png')"},
    // inspect.
    {"inspectAccepted", kInspect, 3, kReachedMesh},
    {"inspectMissingMesh", {"inspect"}, 2, "missing --bin <mesh file to read>"},
    {"inspectEmptySvg", with(kInspect, {"--svg="}), 2, "--svg: empty value, expected SVG file to write"},
    {"inspectSvgOverMesh", with(kInspect, {"--svg=@/missing.bin"}), 2, "--svg names the same file as --bin ('@/missing.bin')"},
    {"inspectCsvOverSvg", with(kInspect, {"--svg=@/a.svg", "--csv=@/a.svg"}), 2, "--csv names the same file as --svg ('@/a.svg')"},
    {"inspectTargetBeforeTheMesh", with(kInspect, {"--csv=@/no-dir/n.csv"}), 5, kReachedOutput},
    {"inspectUnknownOption", with(kInspect, {"--out_bin=@/x.bin"}), 2, "unknown option --out_bin (see MorvexCLi.exe inspect --help)"},
    // apply.
    {"applyAccepted", kApply, 3, kReachedMesh},
    {"applyMissingAll", {"apply"}, 2,
     "missing --in_pic <image to warp>; --out_pic <image to write>; --bin <mesh> (mesh mode) or --camera <profile> (camera mode)"},
    {"applyBothModes", with(kApply, {"--camera=@/cam.yml"}), 2,
     "give either --bin (mesh mode) or --camera (camera mode), not both"},
    {"applyCameraNone", with(kApply, {"!--bin", "--camera=none"}), 2, "--camera=none: apply needs a profile to take a lens out with"},
    {"applyOutputKind", with(kApply, {"--out_pic=@/out.jpg"}), 2, "--out_pic=@/out.jpg: expected a file name ending in .png or .bmp"},
    {"applyOutputBmp", with(kApply, {"--out_pic=@/out.BMP"}), 3, kReachedMesh},
    {"applyOverTheInput", with(kApply, {"--out_pic=@/missing.bmp"}), 2, "--out_pic names the same file as --in_pic ('@/missing.bmp')"},
    {"applyTargetBeforeTheMesh", with(kApply, {"--out_pic=@/no-dir/o.png"}), 5, kReachedOutput},
    {"applyEmptyInput", with(kApply, {"--in_pic="}), 2, "--in_pic: empty value, expected image to warp"},
    // diff.
    {"diffAccepted", kDiff, 3, kReachedMesh},
    {"diffMissingSecond", with(kDiff, {"!--bin2"}), 2, "missing --bin2 <second mesh file>"},
    {"diffLimitMin", with(kDiff, {"--max_px=0"}), 3, kReachedMesh},
    {"diffLimitNegative", with(kDiff, {"--max_px=-0.1"}), 2,
     "--max_px=-0.1: out of range, expected largest node difference allowed in px from 0 to 1000000"},
    {"diffLimitNotANumber", with(kDiff, {"--max_px=1px"}), 2, "--max_px=1px: not a number, expected largest node difference allowed in px"},
    {"diffSvgOverSecond", with(kDiff, {"--svg=@/missing2.bin"}), 2, "--svg names the same file as --bin2 ('@/missing2.bin')"},
    {"diffTargetBeforeTheMeshes", with(kDiff, {"--svg=@/no-dir/d.svg"}), 5, kReachedOutput},
    // verify: the display as generate takes it, the mesh and the photo; a limit as diff's.
    {"verifyAccepted", kVerify, 3, kReachedMesh},
    {"verifyMissingAll", {"verify"}, 2,
     "missing -w <display width in px>; -h <display height in px>; --ncol <dots per row>; --nrow <rows of dots>; "
     "--srcblk_w <horizontal dot spacing in px>; --srcblk_h <vertical dot spacing in px>; --bin <the mesh the display's "
     "warp engine has loaded>; --pic <photo of the display showing its pattern through the warp>; --std_pic <image> "
     "(reference mode) or --act_hstart <X> --act_vstart <Y> (automatic mode)"},
    {"verifyBothModes", with(kVerify, {"--std_pic=@/s.bmp"}), 2,
     "give either --std_pic (reference mode) or --act_hstart and --act_vstart (automatic mode), not both"},
    {"verifyReference", with(kVerify, {"!--act_hstart", "!--act_vstart", "--std_pic=@/missing-std.bmp"}), 3, kReachedMesh},
    {"verifyDotsBeyondTheDisplay", with(kVerify, {"--act_hstart=100"}), 2,
     "the dots do not fit the display: the last column is at x = --act_hstart + (--ncol - 1) * --srcblk_w = 676, beyond -w640"},
    {"verifyLimitMin", with(kVerify, {"--max_px=0"}), 3, kReachedMesh},
    {"verifyLimitNegative", with(kVerify, {"--max_px=-0.1"}), 2,
     "--max_px=-0.1: out of range, expected largest residual of a dot allowed in display px from 0 to 1000000"},
    {"verifyTurnChoice", with(kVerify, {"--turn=45"}), 2,
     "--turn=45: not a choice, expected how far the photo shows the display turned, clockwise: 0, 90, 180 or 270"},
    {"verifySvgOverThePhoto", with(kVerify, {"--svg=@/missing.bmp"}), 2, "--svg names the same file as --pic ('@/missing.bmp')"},
    {"verifyJsonOverTheSvg", with(kVerify, {"--svg=@/v.svg", "--json=@/v.svg"}), 2, "--json names the same file as --svg ('@/v.svg')"},
    {"verifyTargetBeforeTheMesh", with(kVerify, {"--json=@/no-dir/v.json"}), 5, kReachedOutput},
    // simulate: the display as for pattern or as an image; a camera that keeps every dot in the photo.
    {"simulateAccepted", kSimulate, 5, kReachedOutput},
    {"simulateReference", kSimulateReference, 3, kReachedStandard},
    {"simulateMissingMode", with(kSimulate, {"!-w", "!-h", "!--srcblk_w", "!--srcblk_h", "!--act_hstart", "!--act_vstart"}), 2,
     "missing --std_pic <image> (reference mode) or -w <W> -h <H> --srcblk_w <BW> --srcblk_h <BH> --act_hstart <X> "
     "--act_vstart <Y> (automatic mode)"},
    {"simulateHalfAutomatic", with(kSimulate, {"!-h"}), 2,
     "missing -h <display height in px> (automatic mode needs all of -w, -h, --srcblk_w, --srcblk_h, --act_hstart and "
     "--act_vstart)"},
    {"simulateBothModes", with(kSimulate, {"--std_pic=@/std.bmp"}), 2,
     "give either --std_pic (reference mode) or -w, -h, --srcblk_w, --srcblk_h, --act_hstart and --act_vstart (automatic "
     "mode), not both"},
    {"simulateMissingPhoto", with(kSimulate, {"!--out_pic"}), 2, "missing --out_pic <photo to write>"},
    {"simulateSpacingBelowMin", with(kSimulate, {"--srcblk_w=3"}), 2,
     "--srcblk_w=3: out of range, expected horizontal dot spacing in px from 4 to 32768"},
    {"simulateDotsOffTheDisplay", with(kSimulate, {"--act_vstart=95"}), 2,
     "the dots do not fit the image height: they span y = 83 to 491, and must keep clear of the image's outermost "
     "pixels, within y = 0.5 to 478.5 for -h480"},
    {"simulateRadiusInReferenceMode", with(kSimulateReference, {"--dot_radius=5"}), 2,
     "--dot_radius is for automatic mode: the dots of --std_pic have their own size"},
    {"photoWidthBelowMin", with(kSimulate, {"--photo_w=63"}), 2, "--photo_w=63: out of range, expected photo width in px from 64 to 8000"},
    {"photoWidthMax", with(kSimulate, {"--photo_w=8000"}), 5, kReachedOutput},
    {"photoHeightAboveMax", with(kSimulate, {"--photo_h=8001"}), 2, "--photo_h=8001: out of range, expected photo height in px from 64 to 8000"},
    {"magnificationBelowMin", with(kSimulate, {"--magnification=0.04"}), 2,
     "--magnification=0.04: out of range, expected photo px per display px from 0.05 to 20"},
    {"rotationMin", with(kSimulate, {"--rotation=-30"}), 5, kReachedOutput},
    // simulate's camera turned on its mount, any angle, and mirrored; the plain grid.
    {"simulateTurnMin", with(kSimulate, {"--turn=-360", "--photo_w=800", "--photo_h=800"}), 5, kReachedOutput},
    {"simulateTurnMax", with(kSimulate, {"--turn=360", "--mirrored", "--no_marker"}), 5, kReachedOutput},
    {"simulateTurnAboveMax", with(kSimulate, {"--turn=360.5"}), 2,
     "--turn=360.5: out of range, expected the camera turned on its mount, degrees clockwise, on top of --rotation from "
     "-360 to 360"},
    {"simulatePlainInReferenceMode", with(kSimulateReference, {"--no_marker"}), 2,
     "--no_marker is for automatic mode: --std_pic shows its own dots, with or without the marker"},
    {"rotationAboveMax", with(kSimulate, {"--rotation=30.5"}), 2, "--rotation=30.5: out of range, expected camera rotation in degrees from -30 to 30"},
    {"keystoneAboveMax", with(kSimulate, {"--keystone_x=0.31"}), 2,
     "--keystone_x=0.31: out of range, expected keystone: how much taller the display's right edge appears than its middle "
     "from -0.3 to 0.3"},
    {"lensBelowMin", with(kSimulate, {"--lens=-0.31"}), 2, "--lens=-0.31: out of range, expected lens distortion at the photo's corners from -0.3 to 0.3"},
    {"lensStrongestPincushion", with(kSimulate, {"--lens=-0.3"}), 5, kReachedOutput},
    {"blurNegative", with(kSimulate, {"--blur=-1"}), 2, "--blur=-1: out of range, expected blur, the Gaussian's sigma in photo px from 0 to 10"},
    {"vignetteAboveMax", with(kSimulate, {"--vignette=0.95"}), 2, "--vignette=0.95: out of range, expected light lost in the photo's corners from 0 to 0.9"},
    {"noiseAboveMax", with(kSimulate, {"--noise=51"}), 2, "--noise=51: out of range, expected noise, its sigma in grey levels from 0 to 50"},
    {"seedMax", with(kSimulate, {"--seed=4294967295"}), 5, kReachedOutput},
    {"seedAboveMax", with(kSimulate, {"--seed=4294967296"}), 2, "--seed=4294967296: out of range, expected seed of the noise from 0 to 4294967295"},
    {"dotsOffThePhoto", with(kSimulate, {"--magnification=2"}), 2,
     "the dots do not fit the photo: dot (row 1, column 1) lands at (-79.5, -83.5), not whole inside the 800 x 600 px photo: "
     "lower --magnification or the lens distortion, or enlarge the photo (--photo_w, --photo_h)"},
    {"photoPastTheVanishingLine", with(kSimulate, {"--magnification=0.1", "--keystone_x=0.3"}), 2,
     "the photo reaches the display plane's vanishing line: with this keystone (--keystone_x, --keystone_y) the display "
     "must fill more of the photo; raise --magnification or lower the keystone"},
    {"simulatePhotoNotAnImageName", with(kSimulate, {"--out_pic=@/photo.jpg"}), 2, "--out_pic=@/photo.jpg: expected a name ending in .bmp or .png"},
    {"simulatePhotoOverStandard", with(kSimulateReference, {"--out_pic=@/missing-std.bmp"}), 2,
     "--out_pic names the same file as --std_pic ('@/missing-std.bmp')"},
    {"simulateTruthOverPhoto", with(kSimulate, {"--csv=@/no-dir/photo.bmp"}), 2,
     "--csv names the same file as --out_pic ('@/no-dir/photo.bmp')"},
    {"simulateTruthTargetBeforeTheWork", with(kSimulate, {"--out_pic=@/photo.bmp", "--csv=@/no-dir/truth.csv"}), 5, kReachedOutput},
    // simulate --show_pic: an image in place of the pattern, which has no truth of its dots.
    {"simulateShown", with(kSimulate, {"--show_pic=@/missing-shown.png"}), 3, "missing-shown.png': no such file"},
    {"simulateShownOverThePhoto", with(kSimulate, {"--show_pic=@/no-dir/photo.bmp"}), 2,
     "--out_pic names the same file as --show_pic ('@/no-dir/photo.bmp')"},
    {"simulateShownWithTruth", with(kSimulate, {"--show_pic=@/s.png", "--csv=@/t.csv"}), 2,
     "--csv is the truth of the pattern's own dots: the image --show_pic shows has its dots wherever it puts them"},
};

class CliOptions : public Cli, public ::testing::WithParamInterface<OptionCase> {};

// Runs one table row in this process. No row reaches the end of its command: accepted ones stop at
// a missing file or directory, so the whole table needs no rendered photo and stays quick.
TEST_P(CliOptions, RefusedWithOneLineOrAcceptedUpToTheFiles)
{
    const OptionCase &c = GetParam();
    const Outcome r = run(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    // resolved() takes a list of arguments, so the message goes in as a list of one and comes out
    // as its first element.
    const std::string message = resolved({c.message}).front();
    // A usage error is compared with the complete standard error, prefix and line end included, so
    // extra text around the message also fails the test. Other codes come from files, and their
    // messages are checked in part.
    if (c.code == 2)
        EXPECT_EQ(r.err, errorLine(message));
    else
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    // Exactly one line end shows that neither a second message nor a usage text follows the error.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// The row's name becomes the test's name, so it must be unique in the table and made of letters,
// digits or underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Limits, CliOptions, ::testing::ValuesIn(kOptionCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Help.

TEST_F(Cli, HelpListsTheCommandsAndTheExitCodes)
{
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.err.empty());
    for (const char *part : {"\n  generate ", "\n  detect ", "\n  pattern ", "\n  simulate ", "\n  camera ", "\n  inspect ", "\n  apply ",
                             "\n  diff ", "\n  verify ", "\n  help ", "5  the output file cannot be written",
                             "6  diff: the meshes differ", "verify: a dot's residual"})
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    EXPECT_EQ(run({"help"}).out, help.out);
    EXPECT_EQ(run({"help", "help"}).out, help.out);
}

// A command with the options its help must mark as required. For simulate these are the ones
// needed in both of its modes, so the display's size and the standard image are not among them.
struct HelpCase {
    const char *command;
    std::vector<std::string> required; // in the order the help lists them
};

class CliHelp : public Cli, public ::testing::WithParamInterface<HelpCase> {};

TEST_P(CliHelp, MarksTheRequiredOptionsAndEndsWithAnExampleThatWorks)
{
    const std::string command = GetParam().command;
    const Outcome help = run({command, "--help"});
    ASSERT_EQ(help.code, 0) << help.err;
    EXPECT_EQ(run({"help", command}).out, help.out);

    // The usage line names the program once, then the command.
    const std::string usage = help.out.substr(0, help.out.find('\n'));
    EXPECT_EQ(usage.rfind("Usage: MorvexCLi.exe " + command + " ", 0), 0u) << usage;
    EXPECT_EQ(usage.find("MorvexCLi.exe", 8), std::string::npos) << usage;

    // Each required option has its row in the required section, and nowhere else.
    const std::size_t required = help.out.find("\nRequired options:\n");
    ASSERT_NE(required, std::string::npos) << help.out;
    const std::size_t end = help.out.find("\n\n", required + 1);
    const std::string section = help.out.substr(required, end - required);
    for (const std::string &name : GetParam().required) {
        EXPECT_NE(section.find("\n  " + name + " <"), std::string::npos) << name << " in\n" << section;
        EXPECT_EQ(help.out.find("\n  " + name + " <", end), std::string::npos) << name;
    }

    // The example, its files sent to a directory that does not exist, passes every option check.
    const std::string marker = "\nExample:\n  MorvexCLi.exe ";
    const std::size_t example = help.out.find(marker);
    ASSERT_NE(example, std::string::npos) << help.out;
    EXPECT_EQ(help.out.find('\n', example + marker.size()), help.out.size() - 1) << "the example comes last";
    std::istringstream words(help.out.substr(example + marker.size(), help.out.find('\n', example + marker.size()) -
                                                                          example - marker.size()));
    Args args;
    for (std::string word; words >> word;)
    {
        const bool output = !args.empty() && (args.back() == "--out_bin" || args.back() == "--out_pic" ||
                                              args.back() == "--csv" || args.back() == "--svg" || args.back() == "--overlay" ||
                                              args.back() == "--out_profile" || args.back() == "--json");
        args.push_back(output ? "@/no-dir/" + word : word);
    }
    EXPECT_EQ(args.front(), command);
    const Outcome r = run(args);
    EXPECT_EQ(r.code, 5) << r.err;
    EXPECT_NE(r.err.find("does not exist"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CliHelp,
    ::testing::Values(HelpCase{"generate", {"-w", "-h", "--ncol", "--nrow", "--srcblk_w", "--srcblk_h", "--dis_pic", "--out_bin"}},
                      HelpCase{"detect", {"--pic", "--ncol", "--nrow"}},
                      HelpCase{"pattern", {"-w", "-h", "--ncol", "--nrow", "--srcblk_w", "--srcblk_h", "--act_hstart",
                                           "--act_vstart", "--out_pic"}},
                      HelpCase{"simulate", {"--ncol", "--nrow", "--out_pic"}},
                      HelpCase{"camera", {"--pic", "--ncol", "--nrow", "--pitch_x", "--pitch_y", "--out_profile"}},
                      HelpCase{"inspect", {"--bin"}}, HelpCase{"apply", {"--in_pic", "--out_pic"}},
                      HelpCase{"diff", {"--bin", "--bin2"}},
                      HelpCase{"verify", {"-w", "-h", "--ncol", "--nrow", "--srcblk_w", "--srcblk_h", "--bin", "--pic"}}),
    [](const auto &info) { return std::string(info.param.command); });

// ---------------------------------------------------------------------------------------------
// Whole commands on a rendered photo.

TEST_F(Cli, UnreadablePhotoExits3NamingTheOptionAndTheReason)
{
    // The two ways an input can fail are tried in turn: a file that is not there, and one that is
    // there but holds no image. Both end with exit code 3 and tell the user which it was.
    Outcome r = run(generateArgs(path("missing.bmp"), path("out.bin")));
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err.rfind("MorvexCLi: error: --dis_pic: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("missing.bmp': no such file"), std::string::npos) << r.err;

    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the tool reads it. Other small files in these tests are made the same way.
    std::ofstream(path("text.bmp")) << "not an image";
    r = run(generateArgs(path("text.bmp"), path("out.bin")));
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("text.bmp': not a readable BMP, PNG or JPEG image"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("out.bin")));
}

TEST_F(Cli, PhotoWithoutTheGridExits4AndKeepsTheOldMesh)
{
    // An even grey of 30 over the photo's usual size: the image reads well but has no dots, so the
    // run gets past the input checks and fails in detection.
    writeBmp(path("blank.bmp"), "blank", GrayImage(400, 300, 30));
    std::ofstream(path("out.bin")) << "old";
    const Outcome r = run(generateArgs(path("blank.bmp"), path("out.bin")));
    EXPECT_EQ(r.code, 4);
    EXPECT_NE(r.err.find("found no dots, expected --ncol=11 x --nrow=9"), std::string::npos) << r.err;
    // The old content has to survive, which shows that the mesh file is not emptied or replaced
    // before detection has succeeded.
    EXPECT_EQ(slurp(dir / "out.bin"), "old");

    // The grid stage says what it found; the message also names the options to change.
    writePhoto();
    // Columns and rows are swapped against the scene's 11 x 9 dots. The total of 99 is the same,
    // so a check of the number alone would accept it; the shape has to be compared.
    const Outcome wrong = run({"detect", "--pic=" + path("photo.bmp"), "--ncol=9", "--nrow=11"});
    EXPECT_EQ(wrong.code, 4);
    for (const char *part : {"found 11 x 9 dots", "--ncol=9", "--nrow=11"})
        EXPECT_NE(wrong.err.find(part), std::string::npos) << part << " in " << wrong.err;
}

TEST_F(Cli, OutputOverTheInputIsRefusedAndTheInputKept)
{
    writePhoto();
    // The bytes are kept from before the run, as the exit code alone would not show that the photo
    // was spared.
    const std::string before = slurp(dir / "photo.bmp");
    const Outcome r = run(generateArgs(path("photo.bmp"), path("photo.bmp")));
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("--out_bin names the same file as --dis_pic"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(dir / "photo.bmp"), before);
}

TEST_F(Cli, DetectPrintsOrderedCsvOrWritesIt)
{
    writePhoto();
    // Gives the options as separate words, where the run that writes the file below uses the "="
    // form, so both forms are covered on a real photo.
    const Outcome r = run({"detect", "--pic", path("photo.bmp"), "--ncol", "11", "--nrow", "9"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "row,col,x,y");
    const PointGrid truth = test::truth(test::smallScene());
    int count = 0;
    while (std::getline(lines, line)) {
        int row, col;
        double x, y;
        // An ASSERT and not an EXPECT: after a malformed line the numbers would be unset, and they
        // are used as indexes into the true grid next.
        ASSERT_EQ(std::sscanf(line.c_str(), "%d,%d,%lf,%lf", &row, &col, &x, &y), 4) << line;
        // Row and column from the line pick the true dot, so the check covers numbering as well as
        // position. Neighbouring dots are some 24 px apart in this photo, so a dot with the wrong
        // number misses by far more than 0.1 px.
        EXPECT_NEAR(x, truth.at(row, col).x, 0.1);
        EXPECT_NEAR(y, truth.at(row, col).y, 0.1);
        ++count;
    }
    // 11 columns times 9 rows. The check on the count is needed as well, since the loop would
    // accept a list that stops early.
    EXPECT_EQ(count, 99);

    const Outcome toFile = run({"detect", "--pic=" + path("photo.bmp"), "--ncol=11", "--nrow=9", "--csv=" + path("dots.csv")});
    ASSERT_EQ(toFile.code, 0) << toFile.err;
    // Without --csv standard output carries the table alone, and with it the table moves to the
    // file and progress lines take its place. The table's bytes must be the same both times.
    EXPECT_EQ(slurp(dir / "dots.csv"), r.out);
    EXPECT_NE(toFile.out.find("found 99 dots"), std::string::npos) << toFile.out;
}

TEST_F(Cli, DetectLooksAgainWhereTheGridPredictsADotAndSaysSo)
{
    // Dots along a shadow's edge fall on the wrong side of the shared threshold: only looking
    // again, with a threshold made for that place, finds them.
    test::Scene scene = test::smallScene();
    // Changes the scene before it is rendered, so the shadow becomes part of the photo. The run
    // must end with success and also report that dots were recovered; success alone would not show
    // that the second look took place.
    test::softShadow(scene);
    writeBmp(path("shadow.bmp"), "photo", test::render(scene));
    const Outcome r = run({"detect", "--pic=" + path("shadow.bmp"), "--ncol=11", "--nrow=9", "--csv=" + path("dots.csv")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("image: recovered "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" near a change of brightness"), std::string::npos) << r.out;
}

struct ModeCase {
    const char *name;
    bool reference;
    bool reverse;
};

class CliGenerate : public Cli, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(CliGenerate, WritesTheMesh)
{
    writePhoto();
    Args mode{"--act_hstart=80", "--act_vstart=48"};
    if (GetParam().reference) {
        // The photo's display shows the plain grid.
        const Outcome pattern = run(with(kPattern, {"--dot_radius=10", "--no_marker", "--out_pic=" + path("std.bmp")}));
        ASSERT_EQ(pattern.code, 0) << pattern.err;
        mode = {"!--act_hstart", "!--act_vstart", "--std_pic=" + path("std.bmp")};
    }
    if (GetParam().reverse)
        mode.push_back("--reverse");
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
    // Zero leaves the photo as rendered. With 0.4 the left four tenths of the dot's width vanish
    // into the background.
    double coveredShare; // of the dot in row 4, column 6, painted over from its left edge
    int code;
    std::vector<std::string> expected; // parts of standard output, or of the error line
    std::string lastLine;              // standard output's last line, from ", "
};

void PrintTo(const WarningCase &c, std::ostream *os) { *os << c.name; }

class CliWarnings : public Cli, public ::testing::WithParamInterface<WarningCase> {};

// The small scene with the dot in row 4, column 6 (from 0) painted over from its left edge.
GrayImage coveredPhoto(double coveredShare)
{
    const test::Scene scene = test::smallScene();
    GrayImage photo = test::render(scene);
    test::coverDot(photo, scene, 4, 6, coveredShare);
    return photo;
}

TEST_P(CliWarnings, ReachTheUserCountedOrStopTheRun)
{
    const WarningCase &c = GetParam();
    writeBmp(path("photo.bmp"), "photo", coveredPhoto(c.coveredShare));

    const Outcome r = run(with(generateArgs(path("photo.bmp"), path("out.bin")), c.changes));
    ASSERT_EQ(r.code, c.code) << r.err;
    for (const std::string &part : c.expected)
        EXPECT_NE((c.code == 0 ? r.out : r.err).find(part), std::string::npos) << (c.code == 0 ? r.out : r.err);
    if (c.code != 0) {
        EXPECT_FALSE(fs::exists(dir / "out.bin"));
        return;
    }
    std::size_t warnings = 0;
    for (std::size_t at = r.out.find("\nwarning: "); at != std::string::npos; at = r.out.find("\nwarning: ", at + 1))
        ++warnings;
    const std::string last = r.out.substr(r.out.rfind("done in "));
    EXPECT_EQ(last.substr(last.find(", ")), c.lastLine) << r.out;
    EXPECT_EQ(c.lastLine, ", " + (warnings == 0 ? std::string("no warnings\n")
                                               : std::to_string(warnings) + (warnings == 1 ? " warning\n" : " warnings\n")));
}

// The far nodes can be worked out. The last column of nodes is at 14 * 48 = 672 and the last
// column of dots at 560, so they are 112 px apart, more than two pitches of 48. The column before
// it, at 624, is 64 px away and does not count. One column of 11 nodes remains, out of 15 x 11 =
// 165. Those nodes are also why the other completed cases count one warning beyond their own.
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
        // The names of these cases have spaces, which GoogleTest does not take in a test name, so
        // they are dropped here. The cast matters because isalnum is undefined for negative char
        // values.
        for (const char *c = info.param.name; *c; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c)))
                name += *c;
        return name;
    });

// The overlay rings each dot the log or the error names, in its colour: the refused dot of a
// failed run (it once showed it as a plain grid dot), the flagged dot and the worst dot of a run
// that went through. Each dot's ring is looked for in the PNG, around the dot's true centre.
struct RingCase {
    const char *name;
    Args changes;
    int code;
    double coveredShare; // of the dot in row 4, column 6
    std::vector<std::tuple<int, int, Colour>> ringed; // row, column from 0, and the ring's colour
    bool worstInGreen = false; // the worst dot of the log's "dots:" line, a sound one, in the grid's colour
};

void PrintTo(const RingCase &c, std::ostream *os) { *os << c.name; }

class CliOverlayRings : public Cli, public ::testing::WithParamInterface<RingCase> {};

TEST_P(CliOverlayRings, MarkTheDotsTheMessagesName)
{
    const RingCase &c = GetParam();
    const GrayImage photo = coveredPhoto(c.coveredShare);
    writeBmp(path("photo.bmp"), "photo", photo);
    const Outcome r = run(with(generateArgs(path("photo.bmp"), path("out.bin")), with(c.changes, {"--overlay=" + path("o.png")})));
    ASSERT_EQ(r.code, c.code) << r.err;
    int width = 0, height = 0, channels = 0;
    const std::string bytes = slurp(path("o.png"));
    unsigned char *png = stbi_load_from_memory(reinterpret_cast<const unsigned char *>(bytes.data()),
                                               static_cast<int>(bytes.size()), &width, &height, &channels, 3);
    ASSERT_NE(png, nullptr);
    const std::vector<unsigned char> rgb(png, png + std::size_t(width) * height * 3);
    stbi_image_free(png);
    const test::Scene scene = test::smallScene();
    const PointGrid truth = test::truth(scene);
    const int zoom = overlayZoom(photo);
    const double mark = std::clamp(0.07 * scene.pattern.pitchX * scene.camera.magnification * zoom, 2.0, 6.0);
    // Pixels of `colour` on the circle where a ring around dot (i, j) is drawn, the most for any
    // centre within `reach` photo px of the truth (a covered dot's centre moves).
    auto ringPixels = [&](int i, int j, Colour colour, int reach = 3) {
        const Point p = truth.at(i, j);
        int most = 0;
        for (int oy = -reach * zoom; oy <= reach * zoom; ++oy)
            for (int ox = -reach * zoom; ox <= reach * zoom; ++ox) {
                const double cx = (p.x + 0.5) * zoom - 0.5 + ox, cy = (p.y + 0.5) * zoom - 0.5 + oy;
                int count = 0;
                for (int k = 0; k < 72; ++k) {
                    const double a = k * 2 * kPi / 72;
                    const int x = int(std::lround(cx + 2.4 * mark * std::cos(a)));
                    const int y = int(std::lround(cy + 2.4 * mark * std::sin(a)));
                    const unsigned char *px = rgb.data() + (std::size_t(y) * width + x) * 3;
                    count += std::abs(px[0] - colour.r) < 30 && std::abs(px[1] - colour.g) < 30 &&
                             std::abs(px[2] - colour.b) < 30;
                }
                most = std::max(most, count);
            }
        return most;
    };
    std::vector<std::tuple<int, int, Colour>> ringed = c.ringed;
    if (c.worstInGreen) { // the log's "dots:" line names the worst dot, counting from 1
        const std::size_t at = r.out.find("display px (row ");
        ASSERT_NE(at, std::string::npos) << r.out;
        int row = 0, col = 0;
        ASSERT_EQ(std::sscanf(r.out.c_str() + at, "display px (row %d, column %d)", &row, &col), 2) << r.out;
        ringed.emplace_back(row - 1, col - 1, kGridColour);
    }
    for (const auto &[i, j, colour] : ringed)
        EXPECT_GT(ringPixels(i, j, colour), 50) << "row " << i << ", column " << j;
    // A dot nobody names has no ring of any colour.
    const bool named = std::any_of(ringed.begin(), ringed.end(),
                                   [](const auto &d) { return std::get<0>(d) == 1 && std::get<1>(d) == 1; });
    for (const Colour colour : {kGridColour, kFlaggedColour})
        EXPECT_TRUE(named || ringPixels(1, 1, colour, 0) < 5);
}

INSTANTIATE_TEST_SUITE_P(
    Overlay, CliOverlayRings,
    ::testing::Values(RingCase{"refused", {}, 4, 0.4, {{4, 6, kFlaggedColour}}},
                      RingCase{"flagged", {"--max_dot_error=20"}, 0, 0.4, {{4, 6, kFlaggedColour}}},
                      RingCase{"worst", {}, 0, 0.0, {}, true}),
    [](const ::testing::TestParamInfo<RingCase> &info) { return std::string(info.param.name); });

// On a grid of 3 x 3 dots no dot has the neighbours to be judged by: the log says so, and names
// no "worst" dot (it once read "worst 0.0000 display px (row 0, column 0)").
TEST_F(Cli, SmallestGridSaysItsDotsCannotBeJudged)
{
    const Args grid{"-w640", "-h480", "--ncol=3", "--nrow=3", "--srcblk_w=200", "--srcblk_h=150", "--act_hstart=120",
                    "--act_vstart=90"};
    const Outcome simulated = run(with(with(kSimulate, grid), {"--out_pic=" + path("photo.bmp")}));
    ASSERT_EQ(simulated.code, 0) << simulated.err;
    const Outcome r = run(with(with(generateArgs(path("photo.bmp"), path("out.bin")), grid), {"--report=all"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\ndots: too few to judge each against its neighbours"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("row 0"), std::string::npos) << r.out;
    // Nor an uncertainty from a noise that was not measured.
    EXPECT_NE(r.out.find("\nuncertainty: not estimated: the dots are too few"), std::string::npos) << r.out;
    EXPECT_NE(slurp(dir / "out.bin.json").find("\"uncertainty\": null"), std::string::npos);
    EXPECT_EQ(slurp(dir / "out.bin.uncertainty.csv"), "row,col,x,y,se_px,se_x_px,se_y_px,cov_xy_px2,pitches_outside\n");
}

TEST_F(Cli, ScaleAndThetaDefaultToNoZoomAndNoRotation)
{
    writePhoto();
    // Takes both options out, where the mode tests set them, so the values in the header must come
    // from the defaults. 1024 stands for no zoom because the unit is 1/1024.
    const Outcome r = run(with(generateArgs(path("photo.bmp"), path("out.bin")), {"!--scale", "!--theta"}));
    ASSERT_EQ(r.code, 0) << r.err;
    const MeshFile mesh = readMeshFile(path("out.bin"));
    EXPECT_EQ(mesh.zoom, 1024u);
    EXPECT_EQ(mesh.theta, 0.0f);
}

// The smallest dots pattern accepts are ones the tool's own detect reads back, the orientation
// marker too.
TEST_F(Cli, PatternsAtTheLimitsAreReadBack)
{
    const Args small{"pattern", "-w200", "-h160", "--ncol=11", "--nrow=9", "--act_hstart=20", "--act_vstart=20"};
    for (const Args &limits : {Args{"--srcblk_w=4", "--srcblk_h=4", "--no_marker"},                      // default radius 1
                               Args{"--srcblk_w=9", "--srcblk_h=9", "--dot_radius=3.5", "--no_marker"}, // 2 px between dots
                               Args{"--srcblk_w=5", "--srcblk_h=4", "--dot_radius=1", "--no_marker"},
                               Args{"--srcblk_w=6", "--srcblk_h=6"},                      // marker: default radius 1.5
                               Args{"--srcblk_w=9", "--srcblk_h=9", "--dot_radius=2.69"}, // marker dots 2 px apart
                               Args{"--srcblk_w=12", "--srcblk_h=9", "--dot_radius=1.5"}}) {
        const Outcome pattern = run(with(with(small, limits), {"--out_pic=" + path("p.bmp")}));
        ASSERT_EQ(pattern.code, 0) << pattern.err;
        const Outcome found = run({"detect", "--pic=" + path("p.bmp"), "--ncol=11", "--nrow=9", "--csv=" + path("p.csv")});
        EXPECT_EQ(found.code, 0) << limits[0] << " " << limits[1] << ": " << found.err;
        EXPECT_NE(slurp(path("p.csv")).find("\n8,10,"), std::string::npos);
        const bool marker = limits.back() != "--no_marker";
        EXPECT_NE(found.out.find(marker ? "image: orientation marker found; the image shows the display upright"
                                        : "image: no orientation marker; the image is taken as upright and unmirrored"),
                  std::string::npos)
            << found.out;
    }
    // The marker's dot at the top left of a 3 x 3 grid, radius 13, one pixel from the top edge.
    const Outcome edge = run({"pattern", "-w200", "-h160", "--ncol=3", "--nrow=3", "--srcblk_w=40", "--srcblk_h=40",
                              "--act_hstart=60", "--act_vstart=14", "--out_pic=" + path("edge.bmp")});
    ASSERT_EQ(edge.code, 0) << edge.err;
    const Outcome found =
        run({"detect", "--pic=" + path("edge.bmp"), "--ncol=3", "--nrow=3", "--csv=" + path("edge.csv")});
    EXPECT_EQ(found.code, 0) << found.err;
    EXPECT_NE(found.out.find("image: orientation marker found"), std::string::npos) << found.out;
}

// simulate as a new user follows it: the photo, its truth, and the generate line it prints.

std::map<std::pair<int, int>, Point> readDots(const std::string &csv)
{
    // Keyed by row and column, so two lists can be compared whatever their order. A place listed
    // twice takes one entry, so a size of 99 means 99 different dots.
    std::map<std::pair<int, int>, Point> dots;
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "row,col,x,y");
    while (std::getline(lines, line)) {
        int row, col;
        Point p;
        // An EXPECT, because GoogleTest's ASSERT macros return without a value and cannot be used
        // in a function that returns one.
        EXPECT_EQ(std::sscanf(line.c_str(), "%d,%d,%lf,%lf", &row, &col, &p.x, &p.y), 4) << line;
        dots[{row, col}] = p;
    }
    return dots;
}

struct SimulateCase {
    const char *name;
    bool reference;
    Args turn;     // simulate's options that turn or mirror the camera, and draw the plain grid
    Args expected; // what the printed generate line then says of the photo's orientation
};

class CliSimulate : public Cli, public ::testing::WithParamInterface<SimulateCase> {};

// Turned and mirrored, the truth is in the display's order, as detect's CSV is: with the marker by
// itself, without it by the --turn and --mirrored that the printed generate line adds.
TEST_P(CliSimulate, ItsGenerateLineMakesTheMeshAndDetectFindsTheTruth)
{
    const bool reference = GetParam().reference;
    const std::string photoFile = path(reference ? "photo.png" : "photo.bmp"); // either kind
    Args camera{"--rotation=3", "--keystone_x=0.05", "--keystone_y=-0.03", "--lens=0.05", "--noise=1",
                "--out_pic=" + photoFile, "--csv=" + path("truth.csv")};
    camera.insert(camera.end(), GetParam().turn.begin(), GetParam().turn.end());
    Args args = with(kSimulate, camera);
    if (reference) {
        ASSERT_EQ(run(with(kPattern, {"--out_pic=" + path("std.bmp")})).code, 0);
        args = with(with(kSimulateReference, camera), {"--std_pic=" + path("std.bmp")});
    }
    const Outcome r = run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;

    // The last line is the command, indented; this test's paths need no quotes.
    const std::string last = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
    std::istringstream words(last);
    Args generate;
    for (std::string word; words >> word;)
        generate.push_back(word);
    ASSERT_GE(generate.size(), 2u) << r.out;
    EXPECT_EQ(generate.front(), "MorvexCLi.exe");
    generate.erase(generate.begin());
    EXPECT_EQ(generate.front(), "generate");
    EXPECT_EQ(std::count(generate.begin(), generate.end(), "--std_pic=" + path("std.bmp")), reference ? 1 : 0) << last;
    // The mesh is named after its photo, beside it.
    EXPECT_EQ(std::count(generate.begin(), generate.end(), "--out_bin=" + path("photo.bin")), 1) << last;
    Args stated;
    for (const std::string &word : generate)
        if (word.rfind("--turn", 0) == 0 || word == "--mirrored")
            stated.push_back(word);
    EXPECT_EQ(stated, GetParam().expected) << last;
    const Outcome made = run(generate);
    ASSERT_EQ(made.code, 0) << last << made.err;
    const MeshFile mesh = readMeshFile(path("photo.bin"));
    EXPECT_EQ(mesh.width, 640u);
    EXPECT_EQ(mesh.blockWidth, 48u);

    const GrayImage photo = loadGrayImage(photoFile);
    EXPECT_EQ(photo.width, 800);
    EXPECT_EQ(photo.height, 600);
    const auto truth = readDots(slurp(dir / "truth.csv"));
    Args detect{"detect", "--pic=" + photoFile, "--ncol=11", "--nrow=9"};
    detect.insert(detect.end(), stated.begin(), stated.end());
    const Outcome found = run(detect);
    ASSERT_EQ(found.code, 0) << found.err;
    const auto dots = readDots(found.out);
    ASSERT_EQ(truth.size(), 99u);
    ASSERT_EQ(dots.size(), 99u);
    for (const auto &[place, t] : truth) {
        const Point d = dots.at(place) - t;
        EXPECT_LT(length(d), 0.1) << "row " << place.first << ", column " << place.second;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, CliSimulate,
                         ::testing::Values(SimulateCase{"automatic", false, {}, {}},
                                           SimulateCase{"reference", true, {}, {}},
                                           SimulateCase{"referenceTurnedMirrored", true, {"--turn=-90", "--mirrored"}, {}},
                                           SimulateCase{"plainTurnedMirrored", false, {"--turn=177", "--mirrored", "--no_marker"},
                                                        {"--turn=180", "--mirrored"}}),
                         [](const auto &info) { return std::string(info.param.name); });

// simulate's keystone makes the edge it names look larger by the share given (smaller when
// negative): with 0.1 the display's right edge looks 10 % taller than its middle, so the right
// column of dots (three quarters of the way out) some 15 % taller than the left one. Detection
// agrees with the truth either way, so only the truth shows the direction.
struct KeystoneCase {
    const char *name;
    std::string option;
    bool rows;           // compare the bottom row's width with the top one's, else the right column's height with the left one's
    // The bounds leave room around the expected ratio. For 0.1 on the right edge, the outer
    // columns lie at three quarters of the half width, so it is about (1 + 0.075) / (1 - 0.075) =
    // 1.16. With the sign reversed it is about 0.86.
    double least, most;  // bounds of that ratio
};

void PrintTo(const KeystoneCase &c, std::ostream *os) { *os << c.name; }

class CliKeystone : public Cli, public ::testing::WithParamInterface<KeystoneCase> {};

// Reads the direction from the true positions that simulate writes and does not run detect at all.
TEST_P(CliKeystone, EnlargesTheEdgeItNames)
{
    const KeystoneCase &c = GetParam();
    const Outcome r = run(with(kSimulate, {c.option, "--out_pic=" + path("photo.bmp"), "--csv=" + path("truth.csv")}));
    ASSERT_EQ(r.code, 0) << r.err;
    const auto truth = readDots(slurp(dir / "truth.csv"));
    ASSERT_EQ(truth.size(), 99u);
    // The straight distance between two dots named by row and column. As a ratio of two such
    // lengths is taken, the photo's magnification cancels out.
    auto span = [&](std::pair<int, int> from, std::pair<int, int> to) { return length(truth.at(to) - truth.at(from)); };
    // Rows 0 and 8 and columns 0 and 10 are the outermost ones, where the effect of the keystone
    // is largest.
    const double ratio = c.rows ? span({8, 0}, {8, 10}) / span({0, 0}, {0, 10}) : span({0, 10}, {8, 10}) / span({0, 0}, {8, 0});
    EXPECT_GT(ratio, c.least);
    EXPECT_LT(ratio, c.most);
}

INSTANTIATE_TEST_SUITE_P(Edges, CliKeystone,
                         ::testing::Values(KeystoneCase{"rightTaller", "--keystone_x=0.1", false, 1.1, 1.2},
                                           KeystoneCase{"rightShorter", "--keystone_x=-0.1", false, 0.8, 0.9},
                                           KeystoneCase{"bottomWider", "--keystone_y=0.1", true, 1.1, 1.2}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// generate's record and picture, the overlay, inspect, apply and diff, each run whole.

using test::Json;

// Whatever --report leaves out, no record or picture of an earlier run stays beside a new mesh:
// a record found there always describes the mesh, and says what was done (--reverse=no: not).
TEST_F(Cli, NoRecordOfAnotherMeshStaysBesideTheMesh)
{
    writePhoto();
    const Args base = generateArgs(path("photo.bmp"), path("out.bin"));
    ASSERT_EQ(run(with(base, {"--reverse"})).code, 0);
    struct Step {
        const char *report;
        const char *reverse;
        bool record, picture;
    } steps[] = {{"json", "--reverse=no", true, false}, {"none", "--reverse=yes", false, false}, {"all", "--reverse=0", true, true}};
    for (const Step &step : steps) {
        SCOPED_TRACE(step.report);
        const Outcome r = run(with(base, {std::string("--report=") + step.report, step.reverse}));
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(fs::exists(dir / "out.bin.json"), step.record);
        EXPECT_EQ(fs::exists(dir / "out.bin.svg"), step.picture);
        EXPECT_EQ(fs::exists(dir / "out.bin.uncertainty.csv"), step.picture);
        if (!step.record)
            continue;
        const Json record = Json::parse(slurp(dir / "out.bin.json"));
        Sha256 hash;
        const std::string mesh = slurp(dir / "out.bin");
        hash.update(mesh.data(), mesh.size());
        EXPECT_EQ(record["mesh"]["sha256"], hash.hexDigest());
        EXPECT_EQ(record["options"]["--reverse"], false);
        EXPECT_EQ(record["mesh"]["map"], "distortion");
    }
}

// A link to the photo made where the mesh goes while the run works (the hook stands for the other
// program, at the last moment before the files are put in place): refused, the photo kept.
TEST_F(Cli, ALinkToThePhotoSwappedInDuringTheRunIsRefused)
{
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links need a privilege on Windows";
#endif
    writePhoto();
    const std::string before = slurp(dir / "photo.bmp");
    // The file is absent when the command starts, so its first checks see an ordinary new output.
    // The hook runs inside commit, after the mesh has been prepared, and puts the link in place
    // then.
    setCommitHook([&] { fs::create_symlink("photo.bmp", dir / "race.bin"); });
    const Outcome r = run(generateArgs(path("photo.bmp"), path("race.bin")));
    // The hook is global and its lambda refers to this test's fixture. Left in place, it would run
    // in the commit of a later test, after that fixture is gone.
    setCommitHook(nullptr);
    EXPECT_EQ(r.code, 5);
    EXPECT_EQ(r.err, errorLine("--out_bin '" + path("race.bin") + "': it changed during the run: it now leads to '" +
                               path("photo.bmp") + "', not '" + path("race.bin") + "'; nothing was written"));
    EXPECT_EQ(slurp(dir / "photo.bmp"), before);
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().u8string());
    std::sort(names.begin(), names.end());
    // The link itself stays, as the tool did not make it. Beyond the two names there may be no
    // temporary file, no lock and no record of the mesh that was refused.
    EXPECT_EQ(names, (std::vector<std::string>{"photo.bmp", "race.bin"}));
}

TEST_F(Cli, GenerateWritesItsRecordAndPictureBesideTheMesh)
{
    writePhoto();
    const Outcome r = run(with(generateArgs(path("photo.bmp"), path("out.bin")), {"--overlay=" + path("overlay.png")}));
    ASSERT_EQ(r.code, 0) << r.err;
    for (const char *name : {"out.bin.json", "out.bin.svg", "out.bin.uncertainty.csv", "overlay.png"})
        EXPECT_NE(r.out.find("wrote '" + path(name) + "'"), std::string::npos) << name << " in\n" << r.out;

    const Json record = Json::parse(slurp(dir / "out.bin.json"));
    EXPECT_EQ(record["format"], "MorvexCLi generate record");
    EXPECT_EQ(record["format_version"], 1);
    EXPECT_EQ(record["tool"]["version"], MORVEX_VERSION);
    EXPECT_EQ(record["result"], Json::parse(R"({"ok": true, "exit_code": 0, "error": null})"));
    EXPECT_EQ(record["mode"], "automatic");
    EXPECT_EQ(record["options"]["--ncol"], 11);
    EXPECT_EQ(record["options"]["--theta"], 0.0);
    EXPECT_EQ(record["options"]["--reverse"], false);
    EXPECT_EQ(record["options"]["--report"], "all");
    const FileDigest photo = digestFile(path("photo.bmp"));
    EXPECT_EQ(record["inputs"][0]["sha256"], photo.sha256);
    EXPECT_EQ(record["inputs"][0]["bytes"], photo.bytes);
    EXPECT_EQ(record["inputs"][0]["width"], 400);
    EXPECT_EQ(record["inputs"][0]["exif_orientation"], nullptr);
    EXPECT_EQ(record["detection"][0]["dots_found"], 99);
    EXPECT_GT(record["detection"][0]["contrast"].get<double>(), 100.0);
    // A plain grid, taken as upright.
    EXPECT_EQ(record["detection"][0]["orientation"], Json::parse(R"({"marker": "none", "larger_dots": [], "turn_deg": 0,
                                                                     "mirrored": false, "from": "assumed"})"));
    EXPECT_EQ(record["options"]["--turn"], "0");
    EXPECT_EQ(record["options"]["--mirrored"], false);
    EXPECT_NEAR(record["fit"]["scale"].get<double>(), 0.5, 0.01);
    EXPECT_NEAR(record["fit"]["anisotropy_percent"].get<double>(), 0.0, 1.0);
    EXPECT_LT(record["distortion"]["max_px"].get<double>(), 1.0); // the small scene has no lens
    EXPECT_TRUE(record["residuals"]["flagged"].empty());
    EXPECT_EQ(record["mesh"]["sha256"], digestFile(path("out.bin")).sha256);
    EXPECT_EQ(record["mesh"]["cols"], 15);
    EXPECT_EQ(record["outputs"]["svg"], path("out.bin.svg"));
    EXPECT_GT(record["timings_s"]["total"].get<double>(), 0.0);
    // Each node's standard error: the record's summary, the log's line and the CSV agree.
    const Json &u = record["uncertainty"];
    EXPECT_EQ(record["outputs"]["uncertainty_csv"], path("out.bin.uncertainty.csv"));
    EXPECT_NEAR(u["centre_noise_photo_px"].get<double>(),
                record["residuals"]["centre_noise_px"].get<double>() * record["fit"]["scale"].get<double>(), 1e-5);
    EXPECT_GT(u["inside_rms_px"].get<double>(), 0.0);
    EXPECT_LT(u["inside_rms_px"].get<double>(), u["nodes_rms_px"].get<double>()); // extrapolated nodes are less sure
    EXPECT_LE(u["nodes_rms_px"].get<double>(), u["worst_px"].get<double>());
    const int worstRow = u["worst_at"]["row"], worstCol = u["worst_at"]["col"];
    EXPECT_NE(r.out.find("\nuncertainty: nodes RMS " + fixed(u["nodes_rms_px"].get<double>(), 4) + ", worst " +
                         fixed(u["worst_px"].get<double>(), 4) + " display px, at row " + std::to_string(worstRow + 1) +
                         ", column " + std::to_string(worstCol + 1) + " (counting from 1)"),
              std::string::npos)
        << r.out;
    std::istringstream table(slurp(dir / "out.bin.uncertainty.csv"));
    std::string line;
    std::getline(table, line);
    EXPECT_EQ(line, "row,col,x,y,se_px,se_x_px,se_y_px,cov_xy_px2,pitches_outside");
    int lines = 0;
    double worst = 0.0;
    std::string worstAt;
    while (std::getline(table, line)) {
        ++lines;
        std::vector<std::string> cells;
        std::istringstream fields(line);
        for (std::string cell; std::getline(fields, cell, ',');)
            cells.push_back(cell);
        ASSERT_EQ(cells.size(), 9u) << line;
        if (std::stod(cells[4]) > worst) {
            worst = std::stod(cells[4]);
            worstAt = cells[0] + "," + cells[1];
        }
    }
    EXPECT_EQ(lines, record["mesh"]["cols"].get<int>() * record["mesh"]["rows"].get<int>());
    EXPECT_NEAR(worst, u["worst_px"].get<double>(), 1e-5);
    EXPECT_EQ(worstAt, std::to_string(worstRow) + "," + std::to_string(worstCol));
    // The log's warning lines, in the record: the small scene's dots stop short of the right edge.
    ASSERT_EQ(record["warnings"].size(), 1u);
    EXPECT_EQ(record["warnings"][0]["code"], "far_outside_dots");
    EXPECT_NE(r.out.find("\nwarning: " + record["warnings"][0]["message"].get<std::string>() + "\n"), std::string::npos);

    const std::string svg = slurp(dir / "out.bin.svg");
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find("Calibration out.bin"), std::string::npos);
    EXPECT_NE(svg.find("Shading: node standard error, display px"), std::string::npos);
    const GrayImage overlay = loadGrayImage(path("overlay.png"));
    EXPECT_EQ(overlay.width % 400, 0);
}

TEST_F(Cli, ReportChoosesTheFilesBesideTheMesh)
{
    writePhoto();
    ASSERT_EQ(run(with(generateArgs(path("photo.bmp"), path("a.bin")), {"--report=none"})).code, 0);
    EXPECT_TRUE(fs::exists(dir / "a.bin"));
    EXPECT_FALSE(fs::exists(dir / "a.bin.json"));
    EXPECT_FALSE(fs::exists(dir / "a.bin.svg"));
    // A different mesh name from the first run, so that the absence of the picture follows from
    // the option here and not from a removal.
    ASSERT_EQ(run(with(generateArgs(path("photo.bmp"), path("b.bin")), {"--report=json"})).code, 0);
    EXPECT_TRUE(fs::exists(dir / "b.bin.json"));
    EXPECT_FALSE(fs::exists(dir / "b.bin.svg"));
    // A place for the record or the picture that cannot take it is refused before the work, the
    // mesh unwritten.
    for (const auto &[mesh, beside] : {std::pair<std::string, std::string>{"c.bin", "c.bin.json"}, {"d.bin", "d.bin.svg"}}) {
        fs::create_directory(dir / beside);
        const Outcome r = run(generateArgs(path("photo.bmp"), path(mesh)));
        EXPECT_EQ(r.code, 5) << beside;
        // The blocked path was derived from the mesh's name and not typed by the user, so the
        // message calls it a report file and does not name an option.
        EXPECT_EQ(r.err.rfind("MorvexCLi: error: report file '" + path(beside) + "': ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("directory"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / mesh)) << beside;
    }
}

TEST_F(Cli, JsonReplacesTheProgressLinesAlsoWhenTheRunFails)
{
    writePhoto();
    const Outcome r = run(with(generateArgs(path("photo.bmp"), path("out.bin")), {"--json"}));
    ASSERT_EQ(r.code, 0) << r.err;
    // The parser accepts one JSON value and throws on text before or after it, so a stray progress
    // line would make the test fail here.
    const Json printed = Json::parse(r.out); // nothing else on standard output
    EXPECT_EQ(printed, Json::parse(slurp(dir / "out.bin.json")));

    writeBmp(path("blank.bmp"), "blank", GrayImage(400, 300, 30));
    const Outcome failed = run(with(generateArgs(path("blank.bmp"), path("out2.bin")), {"--json"}));
    EXPECT_EQ(failed.code, 4);
    const Json record = Json::parse(failed.out);
    EXPECT_EQ(record["result"]["ok"], false);
    EXPECT_EQ(record["result"]["exit_code"], 4);
    // The record holds the bare message. With the prefix and line end put around it, it must equal
    // standard error exactly, so the two cannot tell different stories.
    EXPECT_EQ(errorLine(record["result"]["error"].get<std::string>()), failed.err);
    EXPECT_EQ(record["detection"][0]["dots_found"], 0);
    EXPECT_EQ(record["mesh"], nullptr);
    // The record of a failed run goes to standard output alone. A file would suggest that there is
    // a mesh beside it.
    EXPECT_FALSE(fs::exists(dir / "out2.bin.json"));
}

TEST_F(Cli, OverlayShowsWhatWasFoundAlsoWhenTheGridIsNot)
{
    writePhoto();
    // Asks for the swapped shape, so detection finds the dots but not the grid. This is when a
    // picture of what was found helps most, so it must be written although the run fails.
    const Outcome wrong = run({"detect", "--pic=" + path("photo.bmp"), "--ncol=9", "--nrow=11", "--overlay=" + path("o.png")});
    EXPECT_EQ(wrong.code, 4);
    EXPECT_EQ(std::count(wrong.err.begin(), wrong.err.end(), '\n'), 1);
    const GrayImage overlay = loadGrayImage(path("o.png"));
    // Width and height must have the photo's ratio of 400 to 300. The cross products compare it in
    // whole numbers, without rounding and whatever the enlargement.
    EXPECT_EQ(overlay.height * 400, overlay.width * 300);
    // With --csv the overlay is one more file and one more line.
    const Outcome right = run({"detect", "--pic=" + path("photo.bmp"), "--ncol=11", "--nrow=9", "--csv=" + path("d.csv"),
                               "--overlay=" + path("o.png")});
    ASSERT_EQ(right.code, 0) << right.err;
    EXPECT_NE(right.out.find("wrote '" + path("o.png") + "'"), std::string::npos) << right.out;
}

// A mesh of the small scene, as generate writes it.
class CliMesh : public Cli {
protected:
    void SetUp() override
    {
        // Must come first, as it makes the directory that path() and writePhoto() use.
        Cli::SetUp();
        writePhoto();
        // A failed ASSERT in SetUp keeps the test body from running, so the tests never start
        // without a mesh. With --report=none the directory holds just the photo and the mesh.
        ASSERT_EQ(run(with(generateArgs(path("photo.bmp"), path("mesh.bin")), {"--report=none"})).code, 0);
        mesh = readMeshFile(path("mesh.bin"));
    }
    // The mesh as read from the file. Tests that need a different one change a copy and write it
    // under another name.
    MeshFile mesh;
};

TEST_F(CliMesh, InspectDescribesTheMeshAndWritesItsNodesAndPicture)
{
    const Outcome r = run({"inspect", "--bin=" + path("mesh.bin"), "--csv=" + path("nodes.csv"), "--svg=" + path("m.svg")});
    ASSERT_EQ(r.code, 0) << r.err;
    for (const char *part : {"version 1, flags 0: distortion map", "display 640 x 480 px, 15 x 11 nodes 48 x 48 px apart",
                             "M(p) - p (no zoom or rotation: the distortion alone): mean (", "largest ",
                             "nodes mapping outside the display: "})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << " in\n" << r.out;
    std::istringstream csv(slurp(dir / "nodes.csv"));
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ(line, "row,col,x,y,mx,my");
    std::getline(csv, line);
    int row, col;
    double x, y, mx, my;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d,%d,%lf,%lf,%lf,%lf", &row, &col, &x, &y, &mx, &my), 6) << line;
    EXPECT_EQ(row, 0);
    EXPECT_EQ(col, 0);
    // The mesh file stores 32-bit floats while both sides are doubles here. Comparing them as
    // floats leaves out digits that the file never held.
    EXPECT_FLOAT_EQ(static_cast<float>(mx), static_cast<float>(mesh.nodes[0].x));
    // The heading and the first node were read above, so the count starts at 2. In the end it must
    // be one heading and 15 x 11 = 165 nodes.
    int lines = 2;
    while (std::getline(csv, line))
        ++lines;
    EXPECT_EQ(lines, 1 + 15 * 11);
    EXPECT_NE(slurp(dir / "m.svg").find("Mesh mesh.bin"), std::string::npos);
}

// Damaged mesh files: each refused with one line naming what is wrong, exit code 3.
struct Damage {
    const char *name;
    // A plain function pointer is enough because the lambdas in the table capture nothing. It
    // changes the bytes of a good mesh in place.
    void (*spoil)(std::string &bytes);
    // Compared whole, after the prefix with the option and the file that the test puts in front.
    std::string message;
};

// Writes the value with its lowest byte first, whatever the machine's own byte order, because that
// is the order in the mesh file. The four bytes must lie inside the string; nothing is appended.
void setU32(std::string &bytes, std::size_t at, std::uint32_t value)
{
    for (int k = 0; k < 4; ++k)
        bytes[at + k] = static_cast<char>((value >> (8 * k)) & 0xff);
}

void setF32(std::string &bytes, std::size_t at, float value)
{
    std::uint32_t bits;
    // Copies the bits of the float and does not convert its value, so NaN and infinity reach the
    // file unchanged. Reading it through a pointer of another type would be undefined behaviour.
    std::memcpy(&bits, &value, 4);
    setU32(bytes, at, bits);
}

void PrintTo(const Damage &c, std::ostream *os) { *os << c.name; }

class CliDamagedMesh : public CliMesh, public ::testing::WithParamInterface<Damage> {};

// Every command that reads a mesh refuses it alike, before it writes anything.
TEST_P(CliDamagedMesh, IsOneLineAndExitCode3)
{
    std::string bytes = slurp(dir / "mesh.bin");
    GetParam().spoil(bytes);
    std::ofstream(dir / "bad.bin", std::ios::binary) << bytes;
    // A valid image for apply, as the damaged mesh must be the one thing wrong with the command.
    // For the same reason diff gets the good mesh as its second file.
    writeBmp(path("pattern.bmp"), "image", GrayImage(64, 48, 128));
    const std::string bad = "--bin=" + path("bad.bin");
    for (const Args &args : {Args{"inspect", bad, "--svg=" + path("bad.svg")},
                             Args{"apply", bad, "--in_pic=" + path("pattern.bmp"), "--out_pic=" + path("out.png")},
                             Args{"diff", bad, "--bin2=" + path("mesh.bin"), "--svg=" + path("diff.svg")}}) {
        SCOPED_TRACE(args.front());
        const Outcome r = run(args);
        EXPECT_EQ(r.code, 3);
        EXPECT_EQ(r.err, errorLine("--bin: '" + path("bad.bin") + "': " + GetParam().message));
        // One check covers the outputs of all three commands. None may exist after any of the
        // runs, so the mesh must be refused before an output is put in place.
        EXPECT_FALSE(fs::exists(dir / "bad.svg") || fs::exists(dir / "out.png") || fs::exists(dir / "diff.svg"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, CliDamagedMesh,
    ::testing::Values(
        Damage{"magic", [](std::string &b) { b[0] = 'X'; }, "not a mesh file (it does not start with \"DWMP\")"},
        Damage{"version", [](std::string &b) { setU32(b, 4, 2); }, "mesh file version 2 is not supported (only version 1)"},
        Damage{"shortHeader", [](std::string &b) { b.resize(20); },
               "too short for a mesh file (20 bytes, the header alone has 44)"},
        Damage{"nodeCount", [](std::string &b) { setU32(b, 28, 16); },
               "the header's 16 x 11 nodes do not match its display size and node pitch"},
        Damage{"rowCount", [](std::string &b) { setU32(b, 32, 10); },
               "the header's 15 x 10 nodes do not match its display size and node pitch"},
        Damage{"pitch", [](std::string &b) { setU32(b, 20, 0); }, "the header's node pitch in x is 0 px, expected 1 to 32768"},
        Damage{"unknownFlags", [](std::string &b) { setU32(b, 8, 255); },
               "the header's flags are 255: only bit 0 (anti-distortion map) is defined"},
        Damage{"hugeDisplay", [](std::string &b) { setU32(b, 12, 4294967295u); },
               "the header's display width is 4294967295 px, expected 1 to 32768"},
        Damage{"hugeZoom", [](std::string &b) { setU32(b, 36, 4294967295u); },
               "the header's zoom is 4294967295/1024, expected 819 to 1229 (the warp engine's range)"},
        Damage{"hugeRotation", [](std::string &b) { setF32(b, 40, 1e30f); },
               "the header's rotation is 1e+30 degrees, expected -5 to 5 (the warp engine's range)"},
        Damage{"farNode", [](std::string &b) { setF32(b, 44 + 8 * 3, 3e38f); setF32(b, 44 + 8 * 3 + 4, 0.0f); },
               "node row 1, column 4 holds (3e+38, 0), further than 16777216 px from the display, not a position"},
        Damage{"truncated", [](std::string &b) { b.resize(b.size() - 4); },
               "the file has 1360 bytes, 1364 expected for 15 x 11 nodes"},
        Damage{"nan", [](std::string &b) { setF32(b, 44 + 8 * 20 + 4, std::nanf("")); },
               "node row 2, column 6 holds NaN, not a position"},
        Damage{"infinite", [](std::string &b) { setF32(b, 44, -INFINITY); },
               "node row 1, column 1 holds an infinite value, not a position"},
        Damage{"zeroWidth", [](std::string &b) { setU32(b, 12, 0); setU32(b, 28, 1); b.resize(44 + 8 * 11); },
               "the header's display width is 0 px, expected 1 to 32768"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CliMesh, ApplyWritesTheWarpedImageAtTheDisplaysSize)
{
    // Makes an image of exactly the display's size, 640 x 480, so that the first two runs need no
    // note about the size.
    ASSERT_EQ(run(with(kPattern, {"--dot_radius=10", "--out_pic=" + path("std.bmp")})).code, 0);
    for (const char *name : {"warped.png", "warped.bmp"}) {
        const Outcome r = run({"apply", "--bin=" + path("mesh.bin"), "--in_pic=" + path("std.bmp"), "--out_pic=" + path(name)});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find("wrote '" + path(name) + "': 640 x 480 px"), std::string::npos) << r.out;
        const GrayImage warped = loadGrayImage(path(name));
        EXPECT_EQ(warped.width, 640);
        EXPECT_EQ(warped.height, 480);
    }
    // PNG and BMP both keep pixels without loss, so the same warp read back from either must agree
    // in every pixel.
    EXPECT_EQ(loadGrayImage(path("warped.png")).pixels, loadGrayImage(path("warped.bmp")).pixels);
    // An image of another size is used as it is, and said so.
    const Outcome other = run({"apply", "--bin=" + path("mesh.bin"), "--in_pic=" + path("photo.bmp"), "--out_pic=" + path("p.png")});
    ASSERT_EQ(other.code, 0) << other.err;
    EXPECT_NE(other.out.find("note: the image is not the display's size"), std::string::npos) << other.out;
}

TEST_F(CliMesh, DiffMeasuresTheNodesAndEndsWith6BeyondTheLimit)
{
    MeshFile moved = mesh;
    moved.nodes[2 * moved.cols + 3] = moved.nodes[2 * moved.cols + 3] + Point{1.2, -1.6};
    writeMeshFile(path("moved.bin"), moved);
    const Outcome same = run({"diff", "--bin=" + path("mesh.bin"), "--bin2=" + path("mesh.bin"), "--max_px=0"});
    EXPECT_EQ(same.code, 0) << same.err;
    EXPECT_NE(same.out.find("RMS 0.0000 px"), std::string::npos) << same.out;

    const Args args{"diff", "--bin=" + path("mesh.bin"), "--bin2=" + path("moved.bin"), "--svg=" + path("d.svg")};
    const Outcome within = run(with(args, {"--max_px=2.5"}));
    EXPECT_EQ(within.code, 0) << within.err;
    EXPECT_NE(within.out.find("largest 2.0000 px at node row 3, column 4 (display 144, 96)"), std::string::npos) << within.out;
    EXPECT_NE(within.out.find("within --max_px=2.5"), std::string::npos) << within.out;
    EXPECT_NE(slurp(dir / "d.svg").find("Difference moved.bin - mesh.bin"), std::string::npos);

    const Outcome beyond = run(with(args, {"--max_px=1.5"}));
    EXPECT_EQ(beyond.code, 6);
    EXPECT_EQ(beyond.err, errorLine("the meshes differ by up to 2.0000 px at node row 3, column 4 (display 144, 96), "
                                    "more than --max_px=1.5"));

    MeshFile other = mesh;
    other.flags = 1;
    writeMeshFile(path("other.bin"), other);
    const Outcome mismatch = run({"diff", "--bin=" + path("mesh.bin"), "--bin2=" + path("other.bin")});
    EXPECT_EQ(mismatch.code, 3);
    EXPECT_NE(mismatch.err.find("not meshes of the same display"), std::string::npos) << mismatch.err;
}

// ---------------------------------------------------------------------------------------------
// The tool as its own process, started as the window starts it.

class CliProcess : public Cli {
protected:
    // The counterpart of run() for a separate process: the same "@" marks, the same result type.
    // `options` can restrict the process, for example by closing its standard output. Text that
    // comes back has the system's line ends, so expected lines go through onConsole().
    Outcome start(const Args &args, const test::ProcessOptions &options = {}) const
    {
        return test::runProcess(MORVEX_CLI, resolved(args), options);
    }
};

TEST_F(CliProcess, VersionAndHelp)
{
    const Outcome version = start({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, std::string("MorvexCLi ") + MORVEX_VERSION + kNewline);
    const Outcome help = start({"help", "generate"});
    EXPECT_EQ(help.code, 0);
    // A prefix without a line break, so it needs no conversion for the console.
    EXPECT_EQ(help.out.rfind("Usage: MorvexCLi.exe generate -w <W>", 0), 0u) << help.out;
    EXPECT_TRUE(help.err.empty()) << help.err;
}

// One command for the separate process with the way it should end. For exit code 0 the message is
// the beginning of standard output and `whole` is not looked at.
struct ExitCase {
    const char *name;
    Args args;
    int code;
    std::string message; // the whole message when the row's `whole` is set, else a part of it
    bool whole;
};

void PrintTo(const ExitCase &c, std::ostream *os) { *os << c.name; }

class CliExit : public CliProcess, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(CliExit, EndsWithTheCodeAndOneWholeErrorLine)
{
    writePhoto();
    // The blank image and the folder are made for each case, although one case uses each, so that
    // the table can consist of plain arguments.
    writeBmp(path("blank.bmp"), "blank", GrayImage(400, 300, 30));
    fs::create_directory(dir / "folder.csv");
    const ExitCase &c = GetParam();
    const Outcome r = start(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    const std::string message = resolved({c.message}).front();
    if (c.code == 0) {
        EXPECT_TRUE(r.err.empty()) << r.err;
        EXPECT_EQ(r.out.rfind(onConsole(message), 0), 0u) << r.out;
    } else if (c.whole) {
        // Compares all of standard error, so the prefix, the message and the line end must come
        // through the process boundary unchanged.
        EXPECT_EQ(r.err, onConsole(errorLine(message)));
    } else {
        EXPECT_EQ(r.err.rfind("MorvexCLi: error: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // Checks that the text ends with the system's line end. The minimum keeps the start index
        // from going below zero when the text is shorter than a line end, so an empty error fails
        // the comparison and does not throw.
        EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), kNewline.size())), kNewline);
    }
}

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

// ---------------------------------------------------------------------------------------------
// Outputs that cannot be written, as the user sees them: every writer ends with exit code 5 and
// one error line naming its option and file; an old file stays as it was, and nothing else is
// left beside it (no temporary file, no record of a mesh that was not written). A read-only
// directory and a full disk are made real with a small file system of the test's own in a private
// mount namespace, in a child process that runs the tool and looks at what it left.

enum class Setting {
    // The setting decides who prepares the directory: for this one the case's `prepare` does, in
    // the test process. For the other two inOwnMounts does it in a child.
    Plain,             // made in the test's directory
    ReadOnlyDirectory, // a read-only mount over the output directory (as root), else its mode 0555
    FullDisk,          // a small file system over the output directory, filled up
};

// What the output path meets: made in `out`, whose file the writer names `file`.
using Prepare = void (*)(const fs::path &out, const std::string &file);

// One way for an output to be refused, written without reference to a particular command. The "%"
// mark is replaced by the name that the command's writer uses, so each failure can be combined
// with each writer.
struct OutputFailure {
    const char *name;
    Setting setting;
    // Called for Setting::Plain. In the other settings inOwnMounts puts the old file there itself,
    // since it must lie inside the new mount.
    Prepare prepare;
    const char *where;             // the output path in the output directory, "%" for the writer's file
    std::string reason;            // part of the message after the option and path; "@" for the test's directory
    std::vector<std::string> left; // the output directory afterwards, "%" for the writer's file
    bool oldFile;                  // the writer's file is an old one, to be kept byte for byte
};

void PrintTo(const OutputFailure &c, std::ostream *os) { *os << c.name; }

// A command that writes a file, with the option that names it. The test adds that option to `args`
// or replaces the one there, so a target already in the arguments does no harm.
struct OutputWriter {
    const char *name;
    const char *option;
    const char *file;
    Args args; // all but the output
};

void PrintTo(const OutputWriter &w, std::ostream *os) { *os << w.name; }

// Bytes no writer writes, with a NUL and a CR LF that a text mode would change.
const std::string kOldBytes("old output\0\r\n", 13);

void writeOld(const fs::path &out, const std::string &file)
{
    // Binary mode keeps the bytes as given. In text mode Windows would turn the final LF into CR
    // LF, and the later comparison with kOldBytes would fail without any fault of the tool.
    std::ofstream(out / fs::u8path(file), std::ios::binary) << kOldBytes;
}

std::string replaced(std::string text, char mark, const std::string &by)
{
    // Goes on after the inserted text, so a mark that occurs in `by` itself is left alone and the
    // loop ends.
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + by.size()))
        text.replace(at, 1, by);
    return text;
}

// In the case of the unwritable directory the reason stops at the opening bracket, because the
// system's words depend on how the directory was closed: a read-only mount and missing write
// permission give different errors. The full disk keeps "filler" in its list, since that file
// belongs to the test. Both need the means of inOwnMounts and are skipped where it is not
// available.
const OutputFailure kOutputFailures[] = {
    {"existingReadOnlyFile", Setting::Plain,
     [](const fs::path &out, const std::string &file) {
         writeOld(out, file);
         // No write permission for anyone: refused even as root, on purpose.
         fs::permissions(out / file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
     },
     "%", "it is read-only", {"%"}, true},
    {"directory", Setting::Plain,
     [](const fs::path &out, const std::string &file) { fs::create_directory(out / file); }, "%",
     "it is a directory, not a regular file; give a file name", {"%"}, false},
    {"missingDirectory", Setting::Plain, [](const fs::path &, const std::string &) {}, "no-such-dir/%",
     "the directory '@/out/no-such-dir' does not exist", {}, false},
#ifndef _WIN32
    {"linkToDevice", Setting::Plain,
     [](const fs::path &out, const std::string &file) { fs::create_symlink("/dev/null", out / file); }, "%",
     "the file it links to, '/dev/null', is a character device, not a regular file; give a file name", {"%"}, false},
    {"unwritableDirectory", Setting::ReadOnlyDirectory, writeOld, "%", "cannot create a file in '@/out' (", {"%"}, true},
    {"fullDisk", Setting::FullDisk, writeOld, "%", "failed (No space left on device)", {"filler", "%"}, true},
#endif
};

// The three writers cover a mesh, an image and a text file. generate and detect get a real photo
// in place of the missing one, so nothing but the output can stop them.
const OutputWriter kOutputWriters[] = {
    {"generate", "--out_bin", "mesh.bin", with(kAutomatic, {"--dis_pic=@/photo.bmp"})},
    {"pattern", "--out_pic", "pattern.bmp", kPattern},
    {"detect", "--csv", "dots.csv", with(kDetect, {"--pic=@/photo.bmp"})},
};

// What a run left: the tool's outcome, the names in the output directory, the writer's file.
struct Left {
    Outcome outcome;
    std::vector<std::string> names; // sorted
    fs::file_type type = fs::file_type::not_found;
    std::string bytes; // when a regular file
};

// Must run while the setting is still in place; for a mount that means inside the child process,
// as the parent never sees the files there.
Left look(const Outcome &outcome, const fs::path &out, const std::string &file)
{
    Left left;
    left.outcome = outcome;
    for (const auto &entry : fs::directory_iterator(out))
        left.names.push_back(entry.path().filename().u8string());
    std::sort(left.names.begin(), left.names.end());
    // Does not follow a symbolic link, so a link that the tool had replaced by a file would show
    // up as a regular file. Content is read for regular files alone, which keeps directories and
    // links to devices out.
    left.type = fs::symlink_status(out / fs::u8path(file)).type();
    if (left.type == fs::file_type::regular)
        left.bytes = slurp(out / fs::u8path(file));
    return left;
}

#ifdef __linux__

// Differs from the child's other exit codes, 0 for a report and 1 for an exception, so the parent
// can tell a machine without the means from a failure.
constexpr int kCannotSetUp = 77;

// A small file system of the process's own over `where`, in a private mount namespace; false
// where the machine does not allow one (not root, no namespaces).
bool mountOwnTmpfs(const fs::path &where)
{
    // The order matters. The process first gets a mount namespace of its own, then marks all
    // mounts in it private so that nothing spreads back to the system, and then mounts over the
    // directory. The first failure ends the chain, so no mount is made in the namespace the rest
    // of the system uses.
    return ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tmpfs", where.c_str(), "tmpfs", 0, "size=64k") == 0;
}

// Fills the file system of `directory` with a file named "filler".
void fill(const fs::path &directory)
{
    // If the file cannot be opened the descriptor is negative, and the writing and the closing are
    // both skipped.
    const int fd = ::open((directory / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const std::vector<char> block(4096, 'f');
    // Writes until the system takes no more. A block that fits in part counts as progress, and the
    // next attempt then fails, so no room is left for the tool's output.
    while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
    }
    if (fd >= 0)
        ::close(fd);
}

// Sets `setting` up in a child process and runs `run` there: the mounts go with the child, so
// it also looks at what the run left. False when the machine cannot set it up.
bool inOwnMounts(Setting setting, const fs::path &out, const std::string &file, const std::function<Outcome()> &run,
                 Left &left)
{
    int ends[2];
    if (::pipe(ends) != 0)
        throw std::runtime_error("cannot make a pipe");
    // The child sets up the directory, runs the tool, looks at the result and sends it back as
    // JSON through the pipe. The parent reads, waits and unpacks. A fork is needed because a mount
    // namespace belongs to a process: made in the test process, it would stay for all later tests.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ends[0]);
        int code = 0;
        std::string text;
        try {
            // Remembers that the directory's permissions were changed. Unlike a mount, that change
            // outlives the child and has to be undone.
            bool modeMade = false;
            if (mountOwnTmpfs(out)) {
                // The old file is written first, while that is still possible: after the disk is
                // full or the mount is read-only it could not be made.
                writeOld(out, file);
                if (setting == Setting::FullDisk)
                    fill(out);
                else if (::mount(nullptr, out.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                    ::_exit(kCannotSetUp);
            } else if (setting == Setting::ReadOnlyDirectory && ::geteuid() != 0) {
                // Reached without a mount of its own, so this writes into the test's real
                // directory. Root is excluded from this way because permission bits would not stop
                // it.
                writeOld(out, file); // mode bits bind whoever is not root
                modeMade = ::chmod(out.c_str(), 0555) == 0;
                if (!modeMade)
                    ::_exit(kCannotSetUp);
            } else {
                ::_exit(kCannotSetUp);
            }
            // Runs the tool and inspects the directory before anything is undone, so the result is
            // seen under the same conditions as the tool had.
            const Left seen = look(run(), out, file);
            // Gives write permission back so that the fixture's clean-up can delete the files in
            // the directory.
            if (modeMade)
                ::chmod(out.c_str(), 0755);
            // With this error handler, bytes that are not valid UTF-8 are replaced when the JSON
            // is written; the default would throw. A tool message cut in the middle of a character
            // then still reaches the parent.
            text = nlohmann::json{{"code", seen.outcome.code},   {"signal", seen.outcome.signal},
                                  {"out", seen.outcome.out},     {"err", seen.outcome.err},
                                  {"names", seen.names},         {"type", static_cast<int>(seen.type)},
                                  {"bytes", seen.bytes}}
                       .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        } catch (const std::exception &e) {
            // No exception may leave the child: it would run on into the test framework as a
            // second copy of the test program. The text goes to the parent in place of the JSON,
            // and exit code 1 marks it as an error.
            text = e.what();
            code = 1;
        }
        // write may take just a part of the text, above all when the report is longer than the
        // pipe's buffer, so it is repeated from where it stopped.
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(ends[1], text.data() + done, text.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(code);
    }
    ::close(ends[1]);
    std::string text;
    char buffer[4096];
    // Reads to the end before waiting for the child. The other way round, a report larger than the
    // pipe's buffer would leave the child stuck in write and the parent stuck in waitpid. The end
    // is seen because the parent has closed its own writing end.
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(ends[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotSetUp)
        return false;
    // Any other ending, by a signal or with an exception, is an error of the test's own and is
    // thrown with the text that arrived. It must come before the parsing, as that text need not be
    // JSON.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the child ended with status " + std::to_string(status) + ": " + text);
    const nlohmann::json seen = nlohmann::json::parse(text);
    left.outcome.code = seen["code"].get<int>();
    left.outcome.signal = seen["signal"].get<int>();
    left.outcome.out = seen["out"].get<std::string>();
    left.outcome.err = seen["err"].get<std::string>();
    left.names = seen["names"].get<std::vector<std::string>>();
    // The file type travelled as a number, as JSON has no form for the enum.
    left.type = static_cast<fs::file_type>(seen["type"].get<int>());
    left.bytes = seen["bytes"].get<std::string>();
    return true;
}

#endif

class CliOutputFailure : public CliProcess, public ::testing::WithParamInterface<std::tuple<OutputFailure, OutputWriter>> {};

// Each failure is combined with each writer, so all of them must show the same behaviour. The
// directory is prepared and inspected here or in a child, depending on the setting; both ways fill
// the same Left, and the checks after that are shared.
TEST_P(CliOutputFailure, Exits5WithOneLineAndLeavesTheOldFileAlone)
{
    const OutputFailure &c = std::get<0>(GetParam());
    const OutputWriter &w = std::get<1>(GetParam());
    writePhoto();
    const fs::path out = dir / "out";
    fs::create_directory(out);
    // Marks are replaced in two steps: "no-such-dir/%" with mesh.bin first becomes
    // "@/out/no-such-dir/mesh.bin", and then the "@" becomes the test's directory.
    const std::string target = resolved({"@/out/" + replaced(c.where, '%', w.file)}).front();
    const Args args = with(w.args, {std::string(w.option) + "=" + target});
    // A lambda, because the run has to start after the preparation, and in the second case inside
    // the child.
    const auto attempt = [&] { return start(args); };

    Left left;
    if (c.setting == Setting::Plain) {
        c.prepare(out, w.file);
        left = look(attempt(), out, w.file);
        if (left.type == fs::file_type::regular) // for the clean-up, where read-only files cannot be removed
            fs::permissions(out / w.file, fs::perms::owner_write, fs::perm_options::add);
    } else {
#ifdef __linux__
        if (!inOwnMounts(c.setting, out, w.file, attempt, left))
            GTEST_SKIP() << c.name << ": this machine does not let the test mount a file system of its own "
                         << "(needs root and mount namespaces)";
#else
        GTEST_SKIP() << c.name << ": needs a file system of the test's own (Linux mount namespaces)";
#endif
    }

    const std::string &err = left.outcome.err;
    EXPECT_EQ(left.outcome.code, 5) << err;
    // The message must begin with the option and the exact path that was given, so the user sees
    // which of several outputs failed.
    EXPECT_EQ(err.rfind("MorvexCLi: error: " + std::string(w.option) + " '" + target + "': ", 0), 0u) << err;
    EXPECT_NE(err.find(resolved({c.reason}).front()), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.substr(err.size() - std::min(err.size(), kNewline.size())), kNewline);

    std::vector<std::string> expected;
    for (const std::string &name : c.left)
        expected.push_back(replaced(name, '%', w.file));
    // The position of the "%" name among the others depends on the writer: "dots.csv" sorts before
    // "filler" and "mesh.bin" after it. The names that were found are sorted, so these are too.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left.names, expected); // no temporary file, no record beside the mesh
    if (c.oldFile) {
        // The type is checked along with the content, since look() leaves the bytes empty for
        // anything but a regular file.
        EXPECT_EQ(left.type, fs::file_type::regular);
        EXPECT_EQ(left.bytes, kOldBytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, CliOutputFailure,
                         ::testing::Combine(::testing::ValuesIn(kOutputFailures), ::testing::ValuesIn(kOutputWriters)),
                         [](const auto &info) {
                             // Joins both names, as in fullDisk_detect, which keeps the
                             // combinations unique.
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// No shell lies between the test and the tool: any character reaches it as it is.
TEST_F(CliProcess, PathsReachTheToolAsTheyAre)
{
#ifdef _WIN32
    const std::string name = "dots 'single' %PATH% ^& \xc3\xbc \xe6\xa0\x87\xe5\xae\x9a;.bmp"; // Windows names hold no '"'
#else
    // Quotes, a dollar sign, percent signs, an ampersand and a semicolon each mean something to
    // some shell, and the letters outside ASCII test the encoding. If any were interpreted on the
    // way, the photo would not be found.
    const std::string name = "dots \"quoted\" 'single' $HOME %PATH% \xc3\xbc \xe6\xa0\x87\xe5\xae\x9a;&.bmp";
#endif
    writePhoto(name);
    const Outcome r = start({"detect", "--pic", path(name), "--ncol", "11", "--nrow", "9"});
    EXPECT_EQ(r.code, 0) << r.err;
    // The heading and 99 dots make 100 lines. Counting '\n' works on Windows too, where each line
    // end has exactly one.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 100);
}

// Exit code 6 reaches the caller as it is, with its one line.
TEST_F(CliProcess, DiffBeyondTheLimitExits6)
{
    writePhoto();
    ASSERT_EQ(start(with(generateArgs(path("photo.bmp"), path("a.bin")), {"--report=none"})).code, 0);
    // The photo is the same but the zoom is 1000/1024, some 2.3 percent smaller. Over a display of
    // 640 px that moves the outer nodes by far more than the 0.5 px allowed.
    ASSERT_EQ(start(with(generateArgs(path("photo.bmp"), path("b.bin")), {"--report=none", "--scale=1000"})).code, 0);
    const Outcome r = start({"diff", "--bin=@/a.bin", "--bin2=@/b.bin", "--max_px=0.5"});
    EXPECT_EQ(r.code, 6);
    EXPECT_EQ(r.err.rfind("MorvexCLi: error: the meshes differ by up to ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    // The note on standard output tells the user why the meshes differ, although the run ends with
    // an error on the other stream.
    EXPECT_NE(r.out.find("note: zoom or rotation differ"), std::string::npos) << r.out;
}

// The same CSV on standard output as in the --csv file, with the console's line ends there and
// LF in the file, on every platform.
TEST_F(CliProcess, StandardOutputIsTextAndFilesAreBytes)
{
    writePhoto();
    const Outcome console = start({"detect", "--pic=@/photo.bmp", "--ncol=11", "--nrow=9"});
    ASSERT_EQ(console.code, 0) << console.err;
    const Outcome file = start({"detect", "--pic=@/photo.bmp", "--ncol=11", "--nrow=9", "--csv=@/dots.csv"});
    ASSERT_EQ(file.code, 0) << file.err;
    const std::string csv = slurp(dir / "dots.csv");
    // Checked apart from the comparison below, which converts the file's text and would not say by
    // itself which side had the wrong line ends.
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
    // Takes effect before the tool starts, so its first attempt to print anything already fails.
    closed.closeStandardOutput = true;
    const Outcome r = start(generateArgs(path("photo.bmp"), path("out.bin")), closed);
    EXPECT_EQ(r.code, 5);
    EXPECT_EQ(r.err, onConsole(errorLine("cannot write to standard output (Bad file descriptor)")));
    // The photo is good and the options are valid, so the mesh would have been written if the
    // failed line had not stopped the run.
    EXPECT_FALSE(fs::exists(path("out.bin")));
}

#ifndef _WIN32
// A full disk under standard output: the CSV is cut, and the run says so.
TEST_F(CliProcess, FullStandardOutputExits5)
{
    writePhoto();
    test::ProcessOptions full;
    // The limit cuts the table well before its end, so a tool that ignored the failed write would
    // leave a partial list and report success.
    full.fileSizeLimit = 1000; // the CSV of 99 dots has about 2500 bytes
    const Outcome r = start({"detect", "--pic=@/photo.bmp", "--ncol=11", "--nrow=9"}, full);
    EXPECT_EQ(r.code, 5);
    EXPECT_EQ(r.err, onConsole(errorLine("cannot write to standard output (File too large)")));
    // What was written before the limit stays, so the output is cut, not empty by rule; it just
    // may not be longer than the limit.
    EXPECT_LE(r.out.size(), 1000u);
}
#endif

// The second of two runs on one mesh stops before any work, naming the first (here the test,
// which holds the mesh's lock as a run would); the first's files are whole.
TEST_F(CliProcess, ASecondRunOnTheSameMeshStopsNamingTheFirst)
{
    writePhoto();
    {
        OutputSet first;
        first.output("--out_bin", path("mesh.bin"));
        const Outcome second = start(generateArgs(path("photo.bmp"), path("mesh.bin")));
        EXPECT_EQ(second.code, 5);
#ifdef _WIN32
        const std::string pid = std::to_string(GetCurrentProcessId());
#else
        const std::string pid = std::to_string(::getpid());
#endif
        EXPECT_EQ(second.err, onConsole(errorLine("--out_bin '" + path("mesh.bin") + "': another run (process " + pid +
                                                  ") is writing it now; wait for that run to end, or give another file")));
        EXPECT_EQ(second.out, "");
    }
    EXPECT_EQ(start(generateArgs(path("photo.bmp"), path("mesh.bin"))).code, 0);
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().u8string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"mesh.bin", "mesh.bin.json", "mesh.bin.svg", "mesh.bin.uncertainty.csv", "photo.bmp"}));
}

#ifndef _WIN32
// A name with a line break or an escape sequence: each progress line and the error line stay one
// line, the name's characters shown escaped.
TEST_F(CliProcess, ControlCharactersInNamesStayOnOneLine)
{
    const std::string name = "ph\noto\x1b[2J.bmp";
    writePhoto(name);
    const Outcome ok = start({"detect", "--pic=" + path(name), "--ncol=11", "--nrow=9", "--csv=@/dots.csv"});
    ASSERT_EQ(ok.code, 0) << ok.err;
    EXPECT_EQ(ok.out.rfind("read image '" + path("ph\\noto\\x1b[2J.bmp") + "': ", 0), 0u) << ok.out;
    EXPECT_EQ(ok.out.find('\x1b'), std::string::npos);
    const Outcome missing = start({"detect", "--pic=" + path("gone\r\n.bmp"), "--ncol=11", "--nrow=9"});
    EXPECT_EQ(missing.err, errorLine("--pic: cannot read image '" + path("gone\\r\\n.bmp") + "': no such file"));
}
#endif

// The quoting has to be undone exactly by the usual Windows argument parser, in which backslashes
// are special just before a quote. Two of them before a quote therefore become four, with a fifth
// for the quote itself, and one at the end of a quoted argument is doubled so that it does not
// escape the closing quote. Without a space or a quote the argument stays as it is, and an empty
// one needs a pair of quotes to exist at all.
TEST(WindowsQuoting, KeepsEveryArgumentWhole)
{
    EXPECT_EQ(test::windowsQuoted("plain"), "plain");
    EXPECT_EQ(test::windowsQuoted(""), "\"\"");
    EXPECT_EQ(test::windowsQuoted("two words"), "\"two words\"");
    EXPECT_EQ(test::windowsQuoted("say \"hi\""), "\"say \\\"hi\\\"\"");
    EXPECT_EQ(test::windowsQuoted("C:\\dir with space\\"), "\"C:\\dir with space\\\\\"");
    EXPECT_EQ(test::windowsQuoted("a\\\\\"b"), "\"a\\\\\\\\\\\"b\"");
    EXPECT_EQ(test::windowsQuoted("C:\\no\\space"), "C:\\no\\space");
}

} // namespace
} // namespace morvex
