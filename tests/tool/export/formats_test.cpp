// The export formats' bytes: PFM's header and bottom-first rows with normalised coordinates, the
// dense maps against the sampling apply uses, the 16-bit texture decoded by stb_image with its
// sidecar's offset and scale, and the tables.
#include "export/formats.h"
#include "mesh/warp_sampling.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb_image.h>

#include <cmath>
#include <cstring>
#include <string>

namespace morvex {
namespace {

// 4 x 3 nodes on a 9 x 4 display, pitch 4 x 3: every node moved by a different amount.
MeshFile smallMesh()
{
    // The last node column stands at x = 12 and the last row at y = 6, both past the display's
    // last pixel (8, 3), so every pixel lies inside a full cell. Nodes are stored row by row, node
    // (m, n) at m * 4 + n, which the tests below rely on.
    MeshFile mesh;
    mesh.width = 9;
    mesh.height = 4;
    mesh.blockWidth = 4;
    mesh.blockHeight = 3;
    mesh.cols = 4;
    mesh.rows = 3;
    mesh.zoom = 1024;
    // The x offset is 0.25 n - 0.5, from -0.5 to 0.25; the y offset is m - 0.125 (n + 1), from
    // -0.5 at node (0, 3) to 1.875 at node (2, 0). These steps are exact in binary, so the tables
    // can be compared as exact text.
    for (std::uint32_t m = 0; m < mesh.rows; ++m)
        for (std::uint32_t n = 0; n < mesh.cols; ++n)
            mesh.nodes.push_back({n * 4.0 + 0.25 * n - 0.5, m * 3.0 - 0.125 * (n + 1) + m});
    return mesh;
}

// Puts the value together from its lowest byte up, so the result does not depend on the byte order
// of the machine running the test. The caller makes sure that four bytes are there.
float floatAt(const Bytes &bytes, std::size_t offset)
{
    std::uint32_t bits = 0;
    for (int b = 0; b < 4; ++b)
        bits |= std::uint32_t(bytes[offset + b]) << (8 * b);
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

TEST(Formats, PfmHoldsNormalisedPositionsBottomRowFirst)
{
    const MeshFile mesh = smallMesh();
    const Bytes nodes = sampleMapPfm(mesh, false);
    const std::string head = "PF\n4 3\n-1.0\n";
    ASSERT_EQ(std::string(nodes.begin(), nodes.begin() + head.size()), head);
    // Each pixel is three 4-byte floats, 12 bytes; the -1.0 in the header marks them as
    // little-endian, which is how floatAt reads them.
    ASSERT_EQ(nodes.size(), head.size() + 4 * 3 * 12);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) {
            const std::size_t at = head.size() + (std::size_t(r) * 4 + c) * 12;
            const Point v = mesh.nodes[std::size_t(2 - r) * 4 + c]; // the file's first row is the bottom one
            // Pixel centres are at whole numbers, so the half pixel makes the picture's left edge,
            // -0.5, come out as 0. Values are not clamped: for r = 0, c = 1 the node is (3.75,
            // 7.75), and its y becomes 8.25 / 4 = 2.0625.
            EXPECT_FLOAT_EQ(floatAt(nodes, at), float((v.x + 0.5) / 9)) << r << "," << c;
            EXPECT_FLOAT_EQ(floatAt(nodes, at + 4), float((v.y + 0.5) / 4));
            EXPECT_EQ(floatAt(nodes, at + 8), 0.0f);
        }
    // Dense: every display pixel, as apply samples the mesh.
    const Bytes dense = sampleMapPfm(mesh, true);
    const std::string denseHead = "PF\n9 4\n-1.0\n";
    ASSERT_EQ(dense.size(), denseHead.size() + 9 * 4 * 12);
    const MeshMap map(mesh);
    // The flag picks the coordinate, false for x and true for y. Unlike the PFM, these hold one
    // float per pixel, in pixels, with the top row first.
    const Bytes rawX = remapRaw(mesh, false), rawY = remapRaw(mesh, true);
    ASSERT_EQ(rawX.size(), 9u * 4 * 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 9; ++x) {
            const Point v = map({double(x), double(y)});
            const std::size_t at = denseHead.size() + (std::size_t(3 - y) * 9 + x) * 12;
            EXPECT_FLOAT_EQ(floatAt(dense, at), float((v.x + 0.5) / 9));
            EXPECT_FLOAT_EQ(floatAt(dense, at + 4), float((v.y + 0.5) / 4));
            EXPECT_EQ(floatAt(rawX, (std::size_t(y) * 9 + x) * 4), float(v.x));
            EXPECT_EQ(floatAt(rawY, (std::size_t(y) * 9 + x) * 4), float(v.y));
        }
    const Bytes yamlBytes = remapYaml(mesh);
    const std::string yaml(yamlBytes.begin(), yamlBytes.end());
    // Searching backwards from position 0 can only match at the start, so a result of 0 means the
    // text begins this way.
    EXPECT_EQ(yaml.rfind("%YAML:1.0\n---\nmap_x: !!opencv-matrix\n   rows: 4\n   cols: 9\n   dt: f\n   data: [ ", 0), 0u);
    EXPECT_NE(yaml.find("\nmap_y: !!opencv-matrix\n"), std::string::npos);
}

TEST(Formats, OffsetTextureDecodesToTheOffsetsWithinItsRoundingError)
{
    const MeshFile mesh = smallMesh();
    const OffsetTexture texture = offsetTexture(mesh);
    int w = 0, h = 0, channels = 0;
    // The final 0 asks for the channels as stored, so the check for 3 below tests the file and not
    // a conversion.
    stbi_us *pixels = stbi_load_16_from_memory(texture.png.data(), static_cast<int>(texture.png.size()), &w, &h,
                                               &channels, 0);
    ASSERT_NE(pixels, nullptr) << stbi_failure_reason();
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(channels, 3);
    const nlohmann::json side = nlohmann::json::parse(texture.sidecar);
    EXPECT_EQ(side["map"], "distortion");
    double largest = 0;
    for (int m = 0; m < 3; ++m)
        for (int n = 0; n < 4; ++n) {
            const stbi_us *t = pixels + (std::size_t(m) * 4 + n) * 3;
            const Point d = mesh.nodes[std::size_t(m) * 4 + n] - Point{n * 4.0, m * 3.0};
            // The scale is per step of the raw 16-bit value, with no division by 65535 first.
            const double dx = side["red"]["offset"].get<double>() + side["red"]["scale"].get<double>() * t[0];
            const double dy = side["green"]["offset"].get<double>() + side["green"]["scale"].get<double>() * t[1];
            largest = std::max({largest, std::abs(dx - d.x), std::abs(dy - d.y)});
            EXPECT_EQ(t[2], 0);
        }
    stbi_image_free(pixels);
    EXPECT_LE(largest, texture.largestErrorPx + 1e-12);
    // The y offsets run from -0.5 to 1.875 over 65535 steps, so half a step is about 0.000018 px;
    // the x offsets span only 0.75 px and round more finely.
    EXPECT_LE(texture.largestErrorPx, 2.375 / 131070 + 1e-12); // half a step of the y offsets' range, 2.375 px
    EXPECT_EQ(side["largest_rounding_error_px"].get<double>(), texture.largestErrorPx);
}

TEST(Formats, TablesListEveryNodeRowByRow)
{
    const MeshFile mesh = smallMesh();
    const std::string csv = nodesCsv(mesh);
    EXPECT_EQ(csv.rfind("row,col,x,y,mx,my,dx,dy\n0,0,0,0,-0.5,-0.125,-0.5,-0.125\n0,1,4,0,3.75,-0.25,-0.25,-0.25\n", 0), 0u)
        << csv;
    const nlohmann::json json = nlohmann::json::parse(nodesJson(mesh));
    EXPECT_EQ(json["format"], "MorvexCLi mesh nodes");
    ASSERT_EQ(json["nodes"].size(), 12u);
    // Entry 5 is row 1, column 1: x = 4 + 0.25 - 0.5 and y = 3 - 0.25 + 1, both 3.75.
    EXPECT_EQ(json["nodes"][5], nlohmann::json::parse("[3.75, 3.75]"));
}

} // namespace
} // namespace morvex
