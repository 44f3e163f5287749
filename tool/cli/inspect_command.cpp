// inspect: a mesh file checked and described, with its nodes as CSV and a picture if asked.
#include "cli/command_steps.h"
#include "cli/commands.h"

#include "base/outfile.h"
#include "base/text.h"
#include "report/mesh_figures.h"
#include "report/pictures.h"

namespace morvex {
// A namespace per command: the commands are compiled as one unit, and their options share names.
namespace inspect_command {
namespace {

// These specs serve both registration and use: the constructor adds them as rows, given() finds
// the row again by the spec's name, and that name also labels the file in the path checks. Asking
// given() about a spec that was never added throws an Internal error.
const OptionSpec kMeshIn = OptionSpec::path("--bin", "mesh", "mesh file to read");
const OptionSpec kSvg = OptionSpec::path("--svg", "file", "SVG file to write")
                            .withNote("a picture of the distortion at every node");
const OptionSpec kCsv = OptionSpec::path("--csv", "file", "CSV file to write")
                            .withNote("one line per node: row,col,x,y (its display position),mx,my (its value)");

class InspectCommand final : public Command {
public:
    explicit InspectCommand(CLI::App &tool);
    void run(Console &console) override;

private:
    void checkOutputs();
    void describe(Console &console, const MeshFile &mesh) const;

    // CLI11 writes into these strings while it parses, so the object must outlive the parse and
    // run() must come after it. An output path stays empty when its option is left out.
    std::string mesh_, svg_, csv_;
    OutputSet outputs_;
};

InspectCommand::InspectCommand(CLI::App &tool)
    : Command(tool, {"inspect", "check a mesh file and describe it; write its nodes as CSV, a picture as SVG",
                     "Checks the mesh file (its magic, version, sizes, node counts against the display size and "
                     "pitch, file size, and that every value is a finite number) and prints its header and how far "
                     "its nodes move pixels: M(p) - p, and the distortion alone with zoom and rotation taken out. A "
                     "damaged file is one line naming what is wrong, exit code 3.",
                     "--bin mesh.bin --svg mesh.svg --csv nodes.csv"})
{
    option(kMeshIn, Need::Required, mesh_);
    option(kSvg, Need::Optional, svg_);
    option(kCsv, Need::Optional, csv_);
}

// Records the mesh as an input and each requested file as an output, and compares every pair of
// given paths once: picture with mesh, table with mesh, table with picture. The last pair is
// compared only when both outputs are asked for.
void InspectCommand::checkOutputs()
{
    outputs_.input(kMeshIn.name, mesh_);
    if (given(kSvg)) {
        refuseSameFile(kSvg.name, svg_, kMeshIn.name, mesh_);
        outputs_.output(kSvg.name, svg_);
    }
    if (given(kCsv)) {
        refuseSameFile(kCsv.name, csv_, kMeshIn.name, mesh_);
        if (given(kSvg))
            refuseSameFile(kCsv.name, csv_, kSvg.name, svg_);
        outputs_.output(kCsv.name, csv_);
    }
}

void InspectCommand::describe(Console &console, const MeshFile &mesh) const
{
    say(console, "mesh " + morvex::quoted(mesh_) + ": version " + std::to_string(mesh.version) + ", flags " +
                     std::to_string(mesh.flags) + ": " + mapName(mesh));
    say(console, meshHeaderText(mesh));
    const NodeStatistic raw = nodeStatistic(mesh, [&](int m, int n) { return nodeDisplacement(mesh, m, n); });
    const NodeStatistic distortion = nodeStatistic(mesh, [&](int m, int n) { return nodeDistortion(mesh, m, n); });
    auto line = [&](const std::string &what, const NodeStatistic &s) {
        say(console, what + ": mean " + pointText(s.mean, 3) + " px, length mean " + fixed(s.meanLength, 3) +
                         " px, RMS " + fixed(s.rms, 3) + " px, largest " + fixed(s.max, 3) + " px at " +
                         nodeName(mesh, s.worstRow, s.worstCol));
    };
    // With no zoom or rotation in the map the two statistics would say the same thing, so a single
    // line is printed and its label says why.
    if (hasZoomOrRotation(mesh)) {
        line("M(p) - p", raw);
        line("distortion, zoom and rotation taken out", distortion);
    } else {
        line("M(p) - p (no zoom or rotation: the distortion alone)", raw);
    }
    say(console, "nodes mapping outside the display: " + std::to_string(nodesOutsideDisplay(mesh)) + " of " +
                     std::to_string(mesh.nodes.size()));
}

// Paths are checked before the mesh is read, so a clash costs no work. Both outputs are built and
// staged before the single commit, so an exception while the picture is made ends the run before
// commit() is reached.
void InspectCommand::run(Console &console)
{
    checkOutputs();
    const MeshFile mesh = readMesh(kMeshIn.name, mesh_);
    describe(console, mesh);
    if (given(kCsv)) {
        std::string text = "row,col,x,y,mx,my\n";
        // Rows are the outer loop: a mesh of 2 rows and 3 columns gives nodes 0,0 then 0,1 then
        // 0,2 then 1,0 and so on. Mesh values are written with nine digits, positions with
        // general()'s default.
        for (int m = 0; m < static_cast<int>(mesh.rows); ++m)
            for (int n = 0; n < static_cast<int>(mesh.cols); ++n) {
                const Point p = nodePosition(mesh, m, n), v = nodeValue(mesh, m, n);
                text += std::to_string(m) + "," + std::to_string(n) + "," + general(p.x) + "," + general(p.y) + "," +
                        general(v.x, 9) + "," + general(v.y, 9) + "\n";
            }
        outputs_.stage(csv_, std::vector<unsigned char>(text.begin(), text.end()));
    }
    if (given(kSvg)) {
        const std::string svg = meshPicture(mesh, mesh_);
        outputs_.stage(svg_, std::vector<unsigned char>(svg.begin(), svg.end()));
    }
    // Called even when neither output was asked for and nothing is staged. The lines below follow
    // it so that a file is reported as written only once commit() has returned.
    outputs_.commit();
    if (given(kCsv))
        say(console, "wrote " + morvex::quoted(csv_) + ": " + std::to_string(mesh.nodes.size()) + " nodes");
    if (given(kSvg))
        say(console, "wrote " + morvex::quoted(svg_));
}

} // namespace
} // namespace inspect_command

std::unique_ptr<Command> addInspectCommand(CLI::App &tool)
{
    return std::make_unique<inspect_command::InspectCommand>(tool);
}

} // namespace morvex
