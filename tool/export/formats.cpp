/*
 * Turns a mesh into float maps, YAML, a 16-bit texture and text, reading it without changing it.
 * Node formats take the stored values straight from the node array, while dense ones sample a
 * MeshMap built from the mesh at each display pixel. Binary floats share one little-endian writer,
 * and both JSON outputs share one block of mesh figures. Each exporter builds its whole result in
 * memory and returns it, so the calls are independent and can come in any order.
 */
#include "export/formats.h"

#include "base/errors.h"
#include "base/text.h"
#include "image/image_write.h"
#include "mesh/warp_sampling.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace morvex {
namespace {

using Json = nlohmann::ordered_json;

// Takes row before column but returns x first: with a pitch of 32 x 16, node (2, 3) lies at (96,
// 32).
Point nodeAt(const MeshFile &mesh, int m, int n)
{
    return {double(n) * mesh.blockWidth, double(m) * mesh.blockHeight};
}

// Row-major lookup without a bounds check; the reference lasts only as long as the mesh's node
// array.
const Point &valueAt(const MeshFile &mesh, int m, int n) { return mesh.nodes[std::size_t(m) * mesh.cols + n]; }

void putFloat(Bytes &out, float value)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<unsigned char>(bits >> shift));
}

// Every value of a dense map: M at each pixel's centre, rows top first.
template <class Visit> void eachPixel(const MeshFile &mesh, Visit visit)
{
    const MeshMap map(mesh);
    for (std::uint32_t y = 0; y < mesh.height; ++y)
        for (std::uint32_t x = 0; x < mesh.width; ++x)
            visit(x, y, map({double(x), double(y)}));
}

// A float as its shortest text that reads back to the same float.
void appendFloat(std::string &text, float value)
{
    char buffer[32];
    // to_chars ignores the locale, so the decimal mark stays a point, and it writes no terminator,
    // hence the append up to its end.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    text.append(buffer, end);
}

void appendMatrix(std::string &text, const char *name, const MeshFile &mesh, bool y)
{
    text += std::string(name) + ": !!opencv-matrix\n   rows: " + std::to_string(mesh.height) +
            "\n   cols: " + std::to_string(mesh.width) + "\n   dt: f\n   data: [ ";
    std::size_t count = 0;
    eachPixel(mesh, [&](std::uint32_t, std::uint32_t, Point v) {
        // The separator goes before a value, so none trails the last; the ninth value (count 8)
        // starts a new line.
        if (count > 0)
            text += (count % 8 == 0) ? ",\n       " : ", ";
        appendFloat(text, static_cast<float>(y ? v.y : v.x));
        ++count;
    });
    text += " ]\n";
}

const char *mapWord(const MeshFile &mesh) { return (mesh.flags & 1u) ? "anti-distortion" : "distortion"; }

Json header(const MeshFile &mesh)
{
    return Json{{"map", mapWord(mesh)},
                {"display_width", mesh.width},
                {"display_height", mesh.height},
                {"node_pitch_x", mesh.blockWidth},
                {"node_pitch_y", mesh.blockHeight},
                {"cols", mesh.cols},
                {"rows", mesh.rows},
                {"zoom", mesh.zoom},
                {"theta_deg", mesh.theta}};
}

} // namespace

Bytes sampleMapPfm(const MeshFile &mesh, bool dense)
{
    const std::uint32_t w = dense ? mesh.width : mesh.cols, h = dense ? mesh.height : mesh.rows;
    // The negative scale declares little-endian floats, which must agree with putFloat.
    const std::string head = "PF\n" + std::to_string(w) + " " + std::to_string(h) + "\n-1.0\n";
    Bytes out(head.begin(), head.end());
    out.reserve(out.size() + std::size_t(w) * h * 12);
    // The divisors are the display's size even when only nodes are written: with W = 1920, M.x =
    // 959.5 gives u = 0.5 in both variants.
    const double W = mesh.width, H = mesh.height;
    auto put = [&](Point v) {
        putFloat(out, static_cast<float>((v.x + 0.5) / W));
        putFloat(out, static_cast<float>((v.y + 0.5) / H));
        putFloat(out, 0.0f);
    };
    // PFM's first row is the bottom one.
    const MeshMap map(mesh);
    // The test comes before the decrement, so the unsigned counter visits h - 1 down to 0 and
    // stops without wrapping.
    for (std::uint32_t r = h; r-- > 0;)
        for (std::uint32_t c = 0; c < w; ++c)
            put(dense ? map({double(c), double(r)}) : valueAt(mesh, int(r), int(c)));
    return out;
}

Bytes remapYaml(const MeshFile &mesh)
{
    std::string text = "%YAML:1.0\n---\n";
    appendMatrix(text, "map_x", mesh, false);
    appendMatrix(text, "map_y", mesh, true);
    return Bytes(text.begin(), text.end());
}

Bytes remapRaw(const MeshFile &mesh, bool yMap)
{
    Bytes out;
    out.reserve(std::size_t(mesh.width) * mesh.height * 4);
    eachPixel(mesh, [&](std::uint32_t, std::uint32_t, Point v) { putFloat(out, static_cast<float>(yMap ? v.y : v.x)); });
    return out;
}

// Needs at least one node, as the first offset seeds both ranges.
OffsetTexture offsetTexture(const MeshFile &mesh)
{
    const int w = static_cast<int>(mesh.cols), h = static_cast<int>(mesh.rows);
    std::vector<Point> offsets;
    offsets.reserve(mesh.nodes.size());
    for (int m = 0; m < h; ++m)
        for (int n = 0; n < w; ++n)
            offsets.push_back(valueAt(mesh, m, n) - nodeAt(mesh, m, n));
    // Each channel spans its own range: the finest step 16 bits give it.
    double low[2] = {offsets[0].x, offsets[0].y}, high[2] = {low[0], low[1]};
    for (const Point &d : offsets)
        for (int c = 0; c < 2; ++c) {
            const double v = c == 0 ? d.x : d.y;
            low[c] = std::min(low[c], v);
            high[c] = std::max(high[c], v);
        }
    // A channel whose offsets are all equal gets scale 1 instead of 0, avoiding a division by
    // zero; its samples are all 0 and decode to the offset itself.
    double scale[2];
    for (int c = 0; c < 2; ++c)
        scale[c] = high[c] > low[c] ? (high[c] - low[c]) / 65535.0 : 1.0;
    OffsetTexture texture;
    std::vector<std::uint16_t> samples;
    samples.reserve(offsets.size() * 3);
    for (const Point &d : offsets) {
        for (int c = 0; c < 2; ++c) {
            const double v = c == 0 ? d.x : d.y;
            // With low = -10 and high = 55.535 the scale is 0.001, so an offset of 0 is stored as
            // 10000. The clamp keeps floating-point error from pushing the top value past 16 bits.
            const double q = std::clamp(std::round((v - low[c]) / scale[c]), 0.0, 65535.0);
            samples.push_back(static_cast<std::uint16_t>(q));
            // Decodes with the sidecar's own formula, so the figure is the error a reader of the
            // texture gets.
            texture.largestErrorPx = std::max(texture.largestErrorPx, std::abs(low[c] + scale[c] * q - v));
        }
        samples.push_back(0);
    }
    texture.png = encodePng16(w, h, 3, samples);
    Json sidecar{{"format", "MorvexCLi offset texture"},
                 {"format_version", 1},
                 {"texture_width", w},
                 {"texture_height", h},
                 {"meaning", "texel (n, m) holds M(p) - p at node p = (n * node_pitch_x, m * node_pitch_y), display px; "
                             "offset_px = offset + scale * value for the 16-bit value of the channel"},
                 {"red", {{"holds", "M.x - x"}, {"offset", low[0]}, {"scale", scale[0]}}},
                 {"green", {{"holds", "M.y - y"}, {"offset", low[1]}, {"scale", scale[1]}}},
                 {"blue", {{"holds", "0"}, {"offset", 0}, {"scale", 0}}},
                 {"largest_rounding_error_px", texture.largestErrorPx}};
    // Kept in a named variable because items() refers to the object it iterates; a temporary could
    // be gone before the loop runs.
    const Json head = header(mesh);
    for (const auto &[key, value] : head.items())
        sidecar[key] = value;
    texture.sidecar = sidecar.dump(2) + "\n";
    return texture;
}

std::string nodesCsv(const MeshFile &mesh)
{
    std::string text = "row,col,x,y,mx,my,dx,dy\n";
    for (int m = 0; m < int(mesh.rows); ++m)
        for (int n = 0; n < int(mesh.cols); ++n) {
            const Point p = nodeAt(mesh, m, n), v = valueAt(mesh, m, n);
            // The differences are taken before formatting, so dx and dy don't inherit the rounding
            // of the printed positions.
            text += std::to_string(m) + "," + std::to_string(n) + "," + general(p.x) + "," + general(p.y) + "," +
                    general(v.x, 9) + "," + general(v.y, 9) + "," + general(v.x - p.x, 9) + "," + general(v.y - p.y, 9) +
                    "\n";
        }
    return text;
}

std::string nodesJson(const MeshFile &mesh)
{
    Json nodes = Json::array();
    for (int m = 0; m < int(mesh.rows); ++m)
        for (int n = 0; n < int(mesh.cols); ++n) {
            const Point v = valueAt(mesh, m, n);
            // Narrowed to single precision but stored by the library as a double, so 0.1 is
            // written as 0.10000000149011612.
            nodes.push_back(Json::array({static_cast<float>(v.x), static_cast<float>(v.y)}));
        }
    Json json{{"format", "MorvexCLi mesh nodes"}, {"format_version", 1}};
    const Json head = header(mesh);
    for (const auto &[key, value] : head.items())
        json[key] = value;
    json["node_position"] = "node (row m, column n) is display pixel (n * node_pitch_x, m * node_pitch_y)";
    // One flat row-major list: node (m, n) is entry m * cols + n, with cols among the header's
    // figures.
    json["nodes"] = nodes;
    return json.dump() + "\n";
}

} // namespace morvex
