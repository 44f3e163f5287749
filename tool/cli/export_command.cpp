// export: a mesh file in the formats warp engines and pipelines load (export/formats.h), each
// file named by its own option, all written together as one set.
#include "cli/command_steps.h"
#include "cli/commands.h"

#include "base/outfile.h"
#include "base/text.h"
#include "cli/program.h"
#include "export/formats.h"
#include "report/pictures.h"

namespace morvex {
// A namespace per command: the commands are compiled as one unit, and their options share names.
namespace export_command {
namespace {

// A dense map holds a value per display pixel: at most as many as an image the tool reads.
constexpr std::uint64_t kMaxDensePixels = kMaxImagePixels;

const OptionSpec kMeshIn = OptionSpec::path("--bin", "mesh", "mesh file to read");
const OptionSpec kPfm = OptionSpec::path("--pfm", "file", "sampling map at the nodes (PFM)")
                            .withNote("cols x rows, three float channels: u, v (normalised source position), 0");
const OptionSpec kPfmDense = OptionSpec::path("--pfm_dense", "file", "sampling map at every display pixel (PFM)")
                                 .withNote("W x H, as --pfm");
const OptionSpec kRemapYml = OptionSpec::path("--remap_yml", "file", "OpenCV remap maps map_x and map_y (YAML)")
                                 .withNote("W x H float32, source px, as cv2.FileStorage reads them");
const OptionSpec kRemapX = OptionSpec::path("--remap_x", "file", "OpenCV remap map_x, raw float32")
                               .withNote("W x H little-endian, top row first; given with --remap_y");
const OptionSpec kRemapY = OptionSpec::path("--remap_y", "file", "OpenCV remap map_y, raw float32");
const OptionSpec kTexture = OptionSpec::path("--png16", "file", "offset texture M(p) - p at the nodes (16-bit PNG)")
                                .withNote("red x, green y; <file>.json beside it gives each channel's offset and scale");
const OptionSpec kCsv = OptionSpec::path("--csv", "file", "the nodes as CSV: row,col,x,y,mx,my,dx,dy");
const OptionSpec kJson = OptionSpec::path("--json", "file", "the nodes and the mesh's header as JSON");

// Turns one mesh into whichever formats were asked for. run() checks the options and paths first,
// then reads the mesh, encodes and stages one file after another, and commits them with a single
// call. An error before that call leaves none of the files put in place.
class ExportCommand final : public Command {
public:
    explicit ExportCommand(CLI::App &tool);
    void run(Console &console) override;

private:
    // Pairs each option that was given with its path. The pointers refer to the constants above,
    // which last as long as the program. The texture's sidecar is not in the list, so run()
    // handles it separately.
    std::vector<std::pair<const OptionSpec *, std::string>> outputs() const;

    std::string mesh_, pfm_, pfmDense_, remapYml_, remapX_, remapY_, texture_, csv_, json_;
    OutputSet set_;
};

ExportCommand::ExportCommand(CLI::App &tool)
    : Command(tool, {"export", "write a mesh in the formats warp engines and pipelines load",
                     "Writes the mesh's sampling map M as PFM sampling maps of normalised coordinates, OpenCV remap "
                     "maps (cv2.remap with them gives apply's image), a 16-bit PNG offset texture for shaders, and "
                     "its nodes as CSV and JSON. Every file is named by its option and all are written together; "
                     "docs/export.md states each format's conventions.",
                     "--bin mesh.bin --pfm mesh.pfm --remap_yml maps.yml --csv nodes.csv"})
{
    // The only required option; that at least one output is named cannot be said here and is
    // checked in run().
    option(kMeshIn, Need::Required, mesh_);
    option(kPfm, Need::Optional, pfm_);
    option(kPfmDense, Need::Optional, pfmDense_);
    option(kRemapYml, Need::Optional, remapYml_);
    option(kRemapX, Need::Optional, remapX_);
    option(kRemapY, Need::Optional, remapY_);
    option(kTexture, Need::Optional, texture_);
    option(kCsv, Need::Optional, csv_);
    option(kJson, Need::Optional, json_);
}

std::vector<std::pair<const OptionSpec *, std::string>> ExportCommand::outputs() const
{
    std::vector<std::pair<const OptionSpec *, std::string>> list;
    // The table holds pointers to the members, so a path is copied only when its option was given.
    // A new format needs a row here as well as its own staging step in run(), or its path goes
    // unchecked.
    for (const auto &[option, path] : std::initializer_list<std::pair<const OptionSpec *, const std::string *>>{
             {&kPfm, &pfm_}, {&kPfmDense, &pfmDense_}, {&kRemapYml, &remapYml_}, {&kRemapX, &remapX_},
             {&kRemapY, &remapY_}, {&kTexture, &texture_}, {&kCsv, &csv_}, {&kJson, &json_}})
        if (given(*option))
            list.emplace_back(option, *path);
    return list;
}

void ExportCommand::run(Console &console)
{
    const auto start = Clock::now();
    const auto files = outputs();
    // Settled from the options alone, before the mesh is read.
    if (files.empty())
        usageError("export writes nothing without one of --pfm, --pfm_dense, --remap_yml, --remap_x, --png16, --csv "
                   "or --json (see " + std::string(kProgramName) + " export --help)");
    // Unequal means that one of the pair was given without the other. Once past this test the two
    // go together, so the code below asks only for --remap_x.
    if (given(kRemapX) != given(kRemapY))
        usageError(std::string(given(kRemapX) ? kRemapX.name + " needs --remap_y" : kRemapY.name + " needs --remap_x") +
                   ": OpenCV's remap takes both maps");
    set_.input(kMeshIn.name, mesh_);
    for (const auto &[option, path] : files) {
        // The mesh must not be replaced by something made from it, so each target is compared with
        // it before anything is read or staged.
        refuseSameFile(option->name, path, kMeshIn.name, mesh_);
        set_.output(option->name, path);
    }
    if (given(kTexture)) {
        // The sidecar's name is derived, not typed: --png16 warp.png also writes warp.png.json. It
        // needs its own check, since that name could be the mesh file even when the PNG's is not.
        refuseSameFile(kTexture.name + " sidecar", texture_ + ".json", kMeshIn.name, mesh_);
        set_.output(kTexture.name + " sidecar", texture_ + ".json");
    }
    const MeshFile mesh = readMesh(kMeshIn.name, mesh_);
    say(console, "mesh " + morvex::quoted(mesh_) + ": " + meshHeaderText(mesh));
    // The outputs with a value for every display pixel. The others hold one entry per node, so the
    // pixel limit does not apply to them.
    const bool dense = given(kPfmDense) || given(kRemapYml) || given(kRemapX);
    // Widened to 64 bits before multiplying: 65536 x 65536 is 4294967296, which a 32-bit product
    // would wrap to 0 and let through. Checked before encoding, so the large buffers are never
    // built.
    if (dense && std::uint64_t(mesh.width) * mesh.height > kMaxDensePixels)
        throw ToolError(ExitCode::Input, kMeshIn.name + " " + morvex::quoted(mesh_) + ": its display of " +
                                             std::to_string(mesh.width) + " x " + std::to_string(mesh.height) +
                                             " px is larger than a dense map this tool writes (at most " +
                                             std::to_string(kMaxDensePixels) + " pixels)");
    // The messages wait here until the commit has succeeded; printed while staging, they could
    // claim files that a later error kept from being put in place.
    std::vector<std::string> lines;
    // Stages one file and notes its message. A failure is rethrown with the option named, and then
    // no message is added.
    auto stage = [&](const OptionSpec &option, const std::string &path, const Bytes &bytes, const std::string &what) {
        try {
            set_.stage(path, bytes);
        } catch (const ToolError &error) {
            throw namingOption(error, option.name);
        }
        lines.push_back("wrote " + morvex::quoted(path) + ": " + what);
    };
    auto text = [](const std::string &s) { return Bytes(s.begin(), s.end()); };
    const std::string nodes = std::to_string(mesh.cols) + " x " + std::to_string(mesh.rows) + " nodes";
    const std::string pixels = std::to_string(mesh.width) + " x " + std::to_string(mesh.height) + " px";
    if (given(kPfm))
        stage(kPfm, pfm_, sampleMapPfm(mesh, false), "sampling map (u, v, 0) at " + nodes);
    // The same encoder as for --pfm; the flag switches it from the nodes to every display pixel.
    if (given(kPfmDense))
        stage(kPfmDense, pfmDense_, sampleMapPfm(mesh, true), "sampling map (u, v, 0) at " + pixels);
    if (given(kRemapYml))
        stage(kRemapYml, remapYml_, remapYaml(mesh), "map_x and map_y, " + pixels);
    if (given(kRemapX)) {
        // The flag picks the coordinate: false gives the x map, true the y map.
        stage(kRemapX, remapX_, remapRaw(mesh, false), "map_x, " + pixels + " float32");
        stage(kRemapY, remapY_, remapRaw(mesh, true), "map_y, " + pixels + " float32");
    }
    if (given(kTexture)) {
        // The PNG and its sidecar come from one result, because the sidecar's offset and scale are
        // what turn that PNG's 16-bit values back into offsets.
        const OffsetTexture texture = offsetTexture(mesh);
        stage(kTexture, texture_, texture.png, "offsets at " + nodes + ", 16 bits, largest rounding error " +
                                                   general(texture.largestErrorPx, 3) + " px");
        // The path must be built just as in the check above, where it was declared as an output.
        // An error here is reported under --png16, the option the user typed.
        stage(kTexture, texture_ + ".json", text(texture.sidecar), "the texture's offset and scale");
    }
    if (given(kCsv))
        stage(kCsv, csv_, text(nodesCsv(mesh)), nodes);
    if (given(kJson))
        stage(kJson, json_, text(nodesJson(mesh)), nodes);
    // The one commit for all formats; everything before it has only been staged.
    set_.commit();
    for (const std::string &line : lines)
        say(console, line);
    say(console, "done in " + secondsSince(start) + " s, the " + mapName(mesh));
}

} // namespace
} // namespace export_command

// Hands the command out as its base class, the only form in which code outside this unit can use
// it.
std::unique_ptr<Command> addExportCommand(CLI::App &tool)
{
    return std::make_unique<export_command::ExportCommand>(tool);
}

} // namespace morvex
