// diff: two meshes of the same display compared node by node: re-calibration, drift, one unit
// against another. Exit code 6 when they differ by more than --max_px.
#include "cli/command_steps.h"
#include "cli/commands.h"

#include "base/outfile.h"
#include "base/text.h"
#include "report/mesh_figures.h"
#include "report/pictures.h"

namespace morvex {
// A namespace per command: the commands are compiled as one unit, and their options share names.
namespace diff_command {
namespace {

// Compares two mesh files node by node and reports how far the second departs from the first.
// run() reads both, refuses meshes whose nodes do not correspond, prints the statistics, writes
// the SVG if one was asked for, and applies the limit last. That order means a comparison that
// fails the limit has already logged its figures and left its picture.
const OptionSpec kFirst = OptionSpec::path("--bin", "a", "first mesh file");
const OptionSpec kSecond = OptionSpec::path("--bin2", "b", "second mesh file");
const OptionSpec kSvg = OptionSpec::path("--svg", "file", "SVG file to write")
                            .withNote("a picture of the difference at every node");
// Far beyond any display's size: a limit above it means none.
const OptionSpec kLimit = OptionSpec::decimal("--max_px", "t", "largest node difference allowed in px", 0, 1e6)
                              .withNote("exit code 6 when a node's values differ by more");

class DiffCommand final : public Command {
public:
    explicit DiffCommand(CLI::App &tool);
    void run(Console &console) override;

private:
    void checkOutputs();
    void checkSameDisplay(const MeshFile &a, const MeshFile &b) const;
    std::string meshText(const std::string &option, const std::string &path, const MeshFile &mesh) const;

    std::string first_, second_, svg_;
    // Zero is also a limit the user may give, so whether one applies is asked of given(kLimit) and
    // not read from this value.
    double limit_ = 0.0;
    OutputSet outputs_;
};

DiffCommand::DiffCommand(CLI::App &tool)
    : Command(tool, {"diff", "compare two meshes of the same display node by node",
                     "Compares two meshes of the same display (size, node pitch and map alike): the difference of "
                     "their values at every node, b - a, its RMS and its largest and where. With --max_px the run "
                     "ends with exit code 6 when the largest difference exceeds it.",
                     "--bin old.bin --bin2 new.bin --svg diff.svg --max_px 0.5"})
{
    option(kFirst, Need::Required, first_);
    option(kSecond, Need::Required, second_);
    option(kSvg, Need::Optional, svg_);
    option(kLimit, Need::Optional, limit_);
}

void DiffCommand::checkOutputs()
{
    // Without an SVG the command writes no file, so there is no input to protect from being
    // overwritten.
    if (!given(kSvg))
        return;
    refuseSameFile(kSvg.name, svg_, kFirst.name, first_);
    refuseSameFile(kSvg.name, svg_, kSecond.name, second_);
    outputs_.input(kFirst.name, first_);
    outputs_.input(kSecond.name, second_);
    outputs_.output(kSvg.name, svg_);
}

std::string DiffCommand::meshText(const std::string &option, const std::string &path, const MeshFile &mesh) const
{
    return option + " " + morvex::quoted(path) + " is a " + std::to_string(mesh.width) + " x " +
           std::to_string(mesh.height) + " px display with nodes " + std::to_string(mesh.blockWidth) + " x " +
           std::to_string(mesh.blockHeight) + " px apart, " + mapName(mesh);
}

// Node by node only means something for the same nodes and the same kind of map.
void DiffCommand::checkSameDisplay(const MeshFile &a, const MeshFile &b) const
{
    // Size and pitch must match exactly, but of the flags only the lowest bit counts: 1 and 3
    // agree, 1 and 2 do not. Zoom and rotation are left out on purpose of this test; run() only
    // notes when they differ.
    if (a.width != b.width || a.height != b.height || a.blockWidth != b.blockWidth || a.blockHeight != b.blockHeight ||
        (a.flags & 1u) != (b.flags & 1u))
        throw ToolError(ExitCode::Input, "not meshes of the same display: " + meshText(kFirst.name, first_, a) + "; " +
                                             meshText(kSecond.name, second_, b));
}

void DiffCommand::run(Console &console)
{
    checkOutputs();
    const MeshFile a = readMesh(kFirst.name, first_);
    const MeshFile b = readMesh(kSecond.name, second_);
    // Must precede the statistic, which reads b at the row and column numbers of a's nodes.
    checkSameDisplay(a, b);
    say(console, "meshes: " + meshHeaderText(a));
    if (a.zoom != b.zoom || a.theta != b.theta)
        say(console, "note: zoom or rotation differ (" + std::to_string(a.zoom) + "/1024, " + general(a.theta) +
                         " deg against " + std::to_string(b.zoom) + "/1024, " + general(b.theta) +
                         " deg): the differences include them");
    // The second mesh minus the first: a value of 2.5 in a and 3.0 in b counts as +0.5. Swapping
    // the files turns the sign of the mean but not the RMS or the largest.
    const NodeStatistic s = nodeStatistic(a, [&](int m, int n) { return nodeValue(b, m, n) - nodeValue(a, m, n); });
    say(console, "difference --bin2 - --bin: RMS " + fixed(s.rms, 4) + " px, mean " + pointText(s.mean, 4) +
                     " px, largest " + fixed(s.max, 4) + " px at " + nodeName(a, s.worstRow, s.worstCol));
    if (given(kSvg)) {
        // Zero stands for no limit here, so the picture is given the same value for --max_px 0 as
        // for a run without the option.
        const std::string svg = differencePicture(a, b, first_, second_, given(kLimit) ? limit_ : 0.0);
        outputs_.stage(svg_, std::vector<unsigned char>(svg.begin(), svg.end()));
        // Committed before the limit is judged, because the throw below would otherwise leave the
        // user without the picture of the failing meshes.
        outputs_.commit();
        say(console, "wrote " + morvex::quoted(svg_));
    }
    if (!given(kLimit))
        return;
    // A difference equal to the limit passes. The test uses the full value while the message
    // rounds to four places, so 0.50004 against a limit of 0.5 fails although it prints as 0.5000.
    if (s.max > limit_)
        throw ToolError(ExitCode::Difference, "the meshes differ by up to " + fixed(s.max, 4) + " px at " +
                                                  nodeName(a, s.worstRow, s.worstCol) + ", more than --max_px=" +
                                                  general(limit_));
    say(console, "within --max_px=" + general(limit_));
}

} // namespace
} // namespace diff_command

// The object is created on the heap, so the members its constructor tied to options keep their
// addresses when the pointer is handed on.
std::unique_ptr<Command> addDiffCommand(CLI::App &tool)
{
    return std::make_unique<diff_command::DiffCommand>(tool);
}

} // namespace morvex
