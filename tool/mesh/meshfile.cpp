// The .bin file: little-endian bytes assembled one by one, so the file is the same on every host.
#include "base/errors.h"
#include "mesh/mesh.h"

#include "base/outfile.h"
#include "base/text.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace morvex {

namespace fs = std::filesystem;

namespace {

constexpr char kMagic[4] = {'D', 'W', 'M', 'P'};
// 44 is 4 magic bytes, nine 32-bit integers (36 bytes) and one float (4). A field added to the
// header changes this number, the offsets in readMeshFile and the order in encodeMeshFile
// together.
constexpr std::size_t kHeaderBytes = 44;
// The most nodes a file may hold when read (128 MB of them), as many as the tool writes.
constexpr std::uint64_t kMaxMeshFileNodes = std::uint64_t(1) << 24;

// Appends the lowest byte first, by shifts on the value, so the host's byte order plays no part:
// 1024 (0x400) becomes 00 04 00 00.
void putU32(std::vector<unsigned char> &out, std::uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<unsigned char>((v >> shift) & 0xffu));
}

void putF32(std::vector<unsigned char> &out, float f)
{
    static_assert(sizeof(float) == 4, "IEEE 754 single precision expected");
    std::uint32_t bits;
    // Copies the bit pattern instead of converting the value, so 1.0f goes out as 0x3F800000,
    // bytes 00 00 80 3F.
    std::memcpy(&bits, &f, 4);
    putU32(out, bits);
}

std::uint32_t getU32(const unsigned char *in)
{
    // Each byte is widened before its shift; left alone it would promote to a signed int, where a
    // shift by 24 can reach the sign bit.
    return std::uint32_t(in[0]) | std::uint32_t(in[1]) << 8 | std::uint32_t(in[2]) << 16 | std::uint32_t(in[3]) << 24;
}

// The reverse of putF32. Every bit pattern is accepted, NaN and infinity included, so range checks
// are up to the caller.
float getF32(const unsigned char *in)
{
    const std::uint32_t bits = getU32(in);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

} // namespace

std::vector<unsigned char> encodeMeshFile(const MeshFile &mesh)
{
    // Header counts and node list must agree, or the file's length would contradict its header and
    // readMeshFile would refuse it.
    if (mesh.nodes.size() != static_cast<std::size_t>(mesh.cols) * mesh.rows)
        throw ToolError(ExitCode::Internal, "the mesh holds " + std::to_string(mesh.nodes.size()) + " nodes, not " +
                                                std::to_string(mesh.cols) + " x " + std::to_string(mesh.rows));
    std::vector<unsigned char> bytes;
    // Eight bytes a node: 61 x 35 nodes give 44 + 8 * 2135 = 17124 bytes.
    bytes.reserve(kHeaderBytes + 8 * mesh.nodes.size());
    // The order of these calls is the file layout; readMeshFile picks the same fields from fixed
    // offsets.
    bytes.insert(bytes.end(), kMagic, kMagic + 4);
    putU32(bytes, mesh.version);
    putU32(bytes, mesh.flags);
    putU32(bytes, mesh.width);
    putU32(bytes, mesh.height);
    putU32(bytes, mesh.blockWidth);
    putU32(bytes, mesh.blockHeight);
    putU32(bytes, mesh.cols);
    putU32(bytes, mesh.rows);
    putU32(bytes, mesh.zoom);
    putF32(bytes, mesh.theta);
    for (const Point &p : mesh.nodes) {
        // Nodes are narrowed from double to float here; near 1920 px neighbouring floats are about
        // 0.0001 px apart.
        putF32(bytes, static_cast<float>(p.x));
        putF32(bytes, static_cast<float>(p.y));
    }
    return bytes;
}

void writeMeshFile(const std::string &path, const MeshFile &mesh, const std::string &label)
{
    // The bytes are complete before the writer is called, so a mesh refused by encodeMeshFile
    // leaves the target untouched.
    writeFileAtomically(path, label, encodeMeshFile(mesh));
}

MeshFile readMeshFile(const std::string &path)
{
    const fs::path source = fs::u8path(path);
    // Always throws, so the code after each check can rely on the condition having held.
    auto bad = [&](const std::string &message) { throw ToolError(ExitCode::Input, quoted(path) + ": " + message); };
    std::error_code error;
    const fs::file_status status = fs::status(source, error);
    if (!fs::exists(status))
        bad("no such file");
    if (!fs::is_regular_file(status))
        bad("it is " + fileKind(status) + ", not a mesh file");
    std::ifstream in(source, std::ios::binary);
    if (!in)
        bad(std::string("cannot open: ") + std::strerror(errno));

    unsigned char header[kHeaderBytes];
    // After a short read gcount() still tells how many bytes arrived, which the message reports.
    if (!in.read(reinterpret_cast<char *>(header), kHeaderBytes))
        bad("too short for a mesh file (" + std::to_string(in.gcount()) + " bytes, the header alone has 44)");
    if (std::memcmp(header, kMagic, 4) != 0)
        bad("not a mesh file (it does not start with \"DWMP\")");
    MeshFile mesh;
    mesh.version = getU32(header + 4);
    if (mesh.version != 1)
        bad("mesh file version " + std::to_string(mesh.version) + " is not supported (only version 1)");
    mesh.flags = getU32(header + 8);
    mesh.width = getU32(header + 12);
    mesh.height = getU32(header + 16);
    mesh.blockWidth = getU32(header + 20);
    mesh.blockHeight = getU32(header + 24);
    mesh.cols = getU32(header + 28);
    mesh.rows = getU32(header + 32);
    mesh.zoom = getU32(header + 36);
    mesh.theta = getF32(header + 40);
    // What no writer of the format makes: refused before the sizes are trusted.
    if (mesh.flags & ~kMeshFlagReverse)
        bad("the header's flags are " + std::to_string(mesh.flags) + ": only bit 0 (anti-distortion map) is defined");
    // Zero has to be refused before the node counts are derived, since they divide by the pitch.
    for (const auto &[value, what] : {std::pair<std::uint32_t, const char *>{mesh.width, "display width"},
                                      {mesh.height, "display height"},
                                      {mesh.blockWidth, "node pitch in x"},
                                      {mesh.blockHeight, "node pitch in y"}})
        if (value == 0 || value > kMaxMeshSide)
            bad("the header's " + std::string(what) + " is " + std::to_string(value) + " px, expected 1 to " +
                std::to_string(kMaxMeshSide));
    if (mesh.zoom < kMinZoom || mesh.zoom > kMaxZoom)
        bad("the header's zoom is " + std::to_string(mesh.zoom) + "/1024, expected " + std::to_string(kMinZoom) + " to " +
            std::to_string(kMaxZoom) + " (the warp engine's range)");
    // Written as a negated <= so that a NaN rotation, for which each comparison is false, is
    // refused too.
    if (!(std::fabs(mesh.theta) <= kMaxRotationDeg))
        bad("the header's rotation is " + general(mesh.theta) + " degrees, expected -5 to 5 (the warp engine's range)");
    // The counts are redundant in the header and must match the derived ones: 1920 x 1080 at pitch
    // 32 needs 60 + 1 = 61 columns and 34 + 1 = 35 rows.
    if (mesh.blockWidth == 0 || mesh.blockHeight == 0 || mesh.cols != nodeCount(mesh.width, mesh.blockWidth) || mesh.rows != nodeCount(mesh.height, mesh.blockHeight))
        bad("the header's " + std::to_string(mesh.cols) + " x " + std::to_string(mesh.rows) +
            " nodes do not match its display size and node pitch");

    // Two 32-bit counts: their product fits 64 bits, eight times it may not.
    const std::uint64_t nodes = std::uint64_t(mesh.cols) * mesh.rows;
    // The side limits alone don't bound this: 32768 px a side at pitch 1 would mean over a
    // thousand million nodes. It must precede the multiplication by 8 and the allocations.
    if (nodes > kMaxMeshFileNodes)
        bad("the header's " + std::to_string(mesh.cols) + " x " + std::to_string(mesh.rows) + " nodes are more than a mesh file may hold (" +
            std::to_string(kMaxMeshFileNodes) + ")");
    const std::uint64_t expected = kHeaderBytes + 8 * nodes;
    const std::uint64_t size = fs::file_size(source, error);
    // An exact match is required, so trailing bytes are refused as well as a truncated file.
    if (error || size != expected)
        bad("the file has " + std::to_string(size) + " bytes, " + std::to_string(expected) + " expected for " +
            std::to_string(mesh.cols) + " x " + std::to_string(mesh.rows) + " nodes");
    // Allocated only once the file is known to have this many bytes. The stream already stands at
    // byte 44, behind the header.
    std::vector<unsigned char> body(static_cast<std::size_t>(expected - kHeaderBytes));
    if (!in.read(reinterpret_cast<char *>(body.data()), static_cast<std::streamsize>(body.size())))
        bad("reading the nodes failed");
    mesh.nodes.resize(static_cast<std::size_t>(nodes));
    // Node k has x at byte 8k and y at 8k + 4, row by row: with 61 columns, node 61 opens the
    // second row at body byte 488.
    for (std::size_t k = 0; k < mesh.nodes.size(); ++k)
        mesh.nodes[k] = {getF32(body.data() + 8 * k), getF32(body.data() + 8 * k + 4)};
    return mesh;
}

} // namespace morvex
