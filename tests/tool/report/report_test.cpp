// What the report, inspect and diff are made of: SHA-256, the SVG writer, the figures of a
// calibration (flagged dots among them), a mesh file's own checks and figures, and the overlay.
#include "base/errors.h"
#include "base/sha256.h"
#include "report/calibration_figures.h"
#include "report/mesh_figures.h"
#include "report/overlay.h"
#include "report/pictures.h"
#include "report/residual_figures.h"
#include "report/svg.h"
#include "report/vector_field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

namespace fs = std::filesystem;

namespace morvex {
namespace {

std::string sha256Of(const std::string &text)
{
    Sha256 hash;
    hash.update(text.data(), text.size());
    return hash.hexDigest();
}

TEST(Sha256, KnownDigests)
{
    EXPECT_EQ(sha256Of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256Of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, OfAFileReadInPieces)
{
    const fs::path path = fs::temp_directory_path() / "morvex-sha256-test.bin";
    const std::string million(1000000, 'a'); // more than one piece of the reader's buffer
    std::ofstream(path, std::ios::binary) << million;
    const FileDigest digest = digestFile(path.u8string());
    EXPECT_EQ(digest.bytes, 1000000u);
    EXPECT_EQ(digest.sha256, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    fs::remove(path);
    try {
        digestFile(path.u8string());
        FAIL() << "a missing file was hashed";
    } catch (const ToolError &error) {
        EXPECT_EQ(error.code(), ExitCode::Input);
    }
}

TEST(Svg, EscapesTextAndWritesShortNumbers)
{
    EXPECT_EQ(svgEscape("a<b & \"c\" 'd'>"), "a&lt;b &amp; &quot;c&quot; &apos;d&apos;&gt;");
    EXPECT_EQ(svgNumber(12.5), "12.5");
    EXPECT_EQ(svgNumber(3.0), "3");
    EXPECT_EQ(svgNumber(-0.001), "0");
    EXPECT_EQ(svgNumber(2.456), "2.46");
    EXPECT_EQ(svgNumber(std::numeric_limits<double>::quiet_NaN()), "0");
    Svg svg(10, 20, "<title>");
    svg.text({1, 2}, "x < y", "");
    const std::string text = svg.str();
    EXPECT_NE(text.find("<title>&lt;title&gt;</title>"), std::string::npos) << text;
    EXPECT_NE(text.find(">x &lt; y</text>"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 7), "</svg>\n");
}

TEST(VectorField, MagnificationShowsTheTypicalArrowAndKeepsTheLongestNear)
{
    EXPECT_EQ(chooseMagnification(1.0, 2.0, 48.0), 20.0);   // median drawn 20 px of 48
    EXPECT_EQ(chooseMagnification(1.0, 40.0, 48.0), 1.0);   // the longest at most 1.2 pitches
    EXPECT_EQ(chooseMagnification(0.0, 0.0, 48.0), 1.0);    // nothing to show
    EXPECT_EQ(chooseMagnification(0.01, 0.02, 48.0), 2000.0);
    EXPECT_EQ(niceCeiling(41.6), 50.0);
    EXPECT_EQ(niceCeiling(0.31), 0.5);
    EXPECT_EQ(niceCeiling(2.0), 2.0);
}

// ---------------------------------------------------------------------------------------------
// The figures of a calibration.

PointGrid displayGrid()
{
    PointGrid grid(9, 11);
    for (int i = 0; i < grid.rows; ++i)
        for (int j = 0; j < grid.cols; ++j)
            grid.at(i, j) = {80.0 + 48 * j, 48.0 + 48 * i};
    return grid;
}

MeshParams displayParams()
{
    MeshParams params;
    params.width = 640;
    params.height = 480;
    params.blockWidth = params.blockHeight = 48;
    return params;
}

// A photo of the display at half size, turned by 2 degrees, a smooth bend added, then `change`.
template <class Change> PointGrid photoOf(const PointGrid &display, Change change)
{
    PointGrid photo = display;
    const double c = std::cos(2 * kPi / 180), s = std::sin(2 * kPi / 180);
    for (int i = 0; i < photo.rows; ++i)
        for (int j = 0; j < photo.cols; ++j) {
            const Point p = display.at(i, j) - Point{320, 240};
            const double bend = 1.0 + 2e-7 * (p.x * p.x + p.y * p.y);
            photo.at(i, j) = Point{200, 150} + 0.5 * bend * Point{c * p.x - s * p.y, s * p.x + c * p.y};
            change(photo.at(i, j), i, j);
        }
    return photo;
}

CalibrationFigures figuresOf(const PointGrid &display, const PointGrid &photo)
{
    MeshReport report;
    const MeshFile mesh = buildMesh(display, photo, displayParams(), &report);
    return calibrationFigures(report, display, photo, mesh);
}

TEST(CalibrationFigures, ScaleRotationAndTheDistortionsSize)
{
    const PointGrid display = displayGrid();
    const CalibrationFigures f = figuresOf(display, photoOf(display, [](Point &, int, int) {}));
    EXPECT_NEAR(f.scale, 0.5 * 1.0125, 0.01);
    EXPECT_NEAR(f.rotationDeg, 2.0, 1e-6);
    EXPECT_NEAR(f.anisotropyPercent, 0.0, 1.0);
    // The bend moves the corners outwards by 2e-7 * 300^2 of their distance from the centre,
    // less the similarity's share: a few display px, the largest at a corner.
    EXPECT_GT(f.distortion.max, 1.0);
    EXPECT_LT(f.distortion.max, 10.0);
    const DotFigure &worst = f.dots[f.distortion.worst];
    EXPECT_TRUE((worst.row == 0 || worst.row == 8) && (worst.col == 0 || worst.col == 10)) << dotName(worst);
    // The arrows agree with the report's largest.
    EXPECT_NEAR(length(worst.displacement), f.distortion.max, 1e-9);
    EXPECT_EQ(f.flagged, 0);
}

// The residual of dots seen through a similarity (scaled, turned, mirrored) is none; one dot moved
// is found with its move, less the similarity's share; dots left out count for nothing.
TEST(ResidualFigures, WhatTheSimilarityLeavesOfTheDotsShownWhole)
{
    const PointGrid display = displayGrid();
    PointGrid photo(display.rows, display.cols);
    const double c = 0.8 * std::cos(0.3), s = 0.8 * std::sin(0.3);
    for (std::size_t k = 0; k < display.points.size(); ++k) {
        const Point p = display.points[k];
        photo.points[k] = {c * -p.x - s * p.y + 700, s * -p.x + c * p.y + 40};
    }
    std::vector<DiscShown> shown(display.points.size(), DiscShown::Whole);
    shown[0] = DiscShown::Cut;
    shown[1] = DiscShown::Off;
    photo.points[0] = photo.points[1] = {1e6, -1e6}; // not read
    const ResidualFigures exact = residualFigures(display, photo, shown);
    EXPECT_TRUE(exact.mirrored);
    EXPECT_NEAR(exact.scale, 0.8, 1e-9);
    EXPECT_LT(exact.residual.max, 1e-9);
    EXPECT_EQ(exact.measured, static_cast<int>(display.points.size()) - 2);
    EXPECT_EQ(leftOutText(exact), "1 at the display's edge (row 1, column 1), 1 moved off it (row 1, column 2)");

    const std::size_t moved = 5 * display.cols + 4;
    photo.points[moved] = photo.points[moved] + Point{0.8 * 0.5, 0.0};
    const ResidualFigures bumped = residualFigures(display, photo, shown);
    EXPECT_EQ(bumped.residual.worst, static_cast<int>(moved));
    EXPECT_NEAR(bumped.residual.max, 0.5, 0.02);
    EXPECT_TRUE(enoughToMeasure(shown, display.shape()));
    std::vector<DiscShown> twoColumns(display.points.size(), DiscShown::Off);
    for (int i = 0; i < display.rows; ++i)
        twoColumns[static_cast<std::size_t>(i) * display.cols] = twoColumns[static_cast<std::size_t>(i) * display.cols + 1] =
            DiscShown::Whole;
    EXPECT_FALSE(enoughToMeasure(twoColumns, display.shape()));
}

TEST(CalibrationFigures, ADotOffItsNeighboursIsFlaggedAndNoOther)
{
    const PointGrid display = displayGrid();
    const PointGrid photo = photoOf(display, [](Point &p, int i, int j) {
        if (i == 4 && j == 6)
            p = p + Point{0.12, -0.08}; // a speck on one dot: 0.29 display px
    });
    const CalibrationFigures f = figuresOf(display, photo);
    ASSERT_EQ(f.flagged, 1);
    for (const DotFigure &d : f.dots)
        EXPECT_EQ(d.flagged, d.row == 4 && d.col == 6) << dotName(d);
    const DotFigure &dot = f.dots[4 * 11 + 6];
    EXPECT_NEAR(dot.residualPx, 0.29, 0.05);
    EXPECT_TRUE(dot.isolated);
    EXPECT_EQ(f.residualWorst, 4 * 11 + 6);
}

// ---------------------------------------------------------------------------------------------
// A mesh file's own checks and figures.

MeshFile meshOf(const MeshParams &params)
{
    MeshFile mesh = meshHeader(params);
    for (std::uint32_t m = 0; m < mesh.rows; ++m)
        for (std::uint32_t n = 0; n < mesh.cols; ++n)
            mesh.nodes[static_cast<std::size_t>(m) * mesh.cols + n] = {double(n) * params.blockWidth,
                                                                         double(m) * params.blockHeight};
    return mesh;
}

struct BadValue {
    const char *name;
    void (*spoil)(MeshFile &);
    const char *message;
};

void PrintTo(const BadValue &c, std::ostream *os) { *os << c.name; }

class MeshValues : public ::testing::TestWithParam<BadValue> {};

TEST_P(MeshValues, AreRefusedNamingTheFileAndTheProblem)
{
    MeshFile mesh = meshOf(displayParams());
    GetParam().spoil(mesh);
    try {
        checkMeshValues(mesh, "m.bin");
        FAIL() << "accepted";
    } catch (const ToolError &error) {
        EXPECT_EQ(error.code(), ExitCode::Input);
        EXPECT_EQ(std::string(error.what()), std::string("'m.bin': ") + GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bad, MeshValues,
    ::testing::Values(
        BadValue{"nan", [](MeshFile &m) { m.nodes[15].y = std::nan(""); }, "node row 2, column 1 holds NaN, not a position"},
        BadValue{"infinite", [](MeshFile &m) { m.nodes.back().x = INFINITY; },
                 "node row 11, column 15 holds an infinite value, not a position"},
        BadValue{"angle", [](MeshFile &m) { m.theta = NAN; }, "the header's angle is not a finite number"},
        BadValue{"zoom", [](MeshFile &m) { m.zoom = 0; }, "the header's zoom is 0"},
        BadValue{"width", [](MeshFile &m) { m.width = 0; }, "the header's display is 0 x 480 px, at least 1 x 1 expected"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(MeshFigures, DistortionTakesTheZoomOut)
{
    MeshParams params = displayParams();
    params.zoom = 1229;
    params.thetaDegrees = 2.0;
    MeshFile mesh = meshOf(params);
    const ZoomRotation z(params);
    // A distortion map of no distortion: M(p) = Z^-1(p). Its displacement is the zoom's; its
    // distortion is none.
    for (std::uint32_t m = 0; m < mesh.rows; ++m)
        for (std::uint32_t n = 0; n < mesh.cols; ++n)
            mesh.nodes[m * mesh.cols + n] = z.applyInverse(nodePosition(mesh, m, n));
    EXPECT_LT(nodeStatistic(mesh, [&](int m, int n) { return nodeDistortion(mesh, m, n); }).max, 1e-9);
    EXPECT_GT(nodeStatistic(mesh, [&](int m, int n) { return nodeDisplacement(mesh, m, n); }).max, 50.0);
    // The anti-distortion map of no distortion is M(p) = Z(p).
    mesh.flags = 1;
    for (std::uint32_t m = 0; m < mesh.rows; ++m)
        for (std::uint32_t n = 0; n < mesh.cols; ++n)
            mesh.nodes[m * mesh.cols + n] = z.apply(nodePosition(mesh, m, n));
    EXPECT_LT(nodeStatistic(mesh, [&](int m, int n) { return nodeDistortion(mesh, m, n); }).max, 1e-9);
}

TEST(MeshFigures, NodesOutsideTheDisplayAndTheLargestAndWhere)
{
    MeshFile mesh = meshOf(displayParams()); // 15 x 11 nodes; the last column at x = 672
    // Nodes beyond the display's edge do not count, whatever they hold; one inside it does.
    EXPECT_EQ(nodesOutsideDisplay(mesh), 0);
    mesh.nodes[0] = {-0.01, 0.0};
    EXPECT_EQ(nodesOutsideDisplay(mesh), 1);
    mesh.nodes[0] = {0.0, 0.0};
    mesh.nodes[3 * mesh.cols + 4] = mesh.nodes[3 * mesh.cols + 4] + Point{3, 4};
    const NodeStatistic s = nodeStatistic(mesh, [&](int m, int n) { return nodeDisplacement(mesh, m, n); });
    EXPECT_DOUBLE_EQ(s.max, 5.0);
    EXPECT_EQ(s.worstRow, 3);
    EXPECT_EQ(s.worstCol, 4);
    EXPECT_NEAR(s.rms, 5.0 / std::sqrt(165.0), 1e-12);
    EXPECT_EQ(nodeName(mesh, 3, 4), "node row 4, column 5 (display 192, 144)");
}

TEST(Pictures, AreStandaloneSvgWithTheFiguresInText)
{
    const PointGrid display = displayGrid();
    const PointGrid photo = photoOf(display, [](Point &p, int i, int j) {
        if (i == 4 && j == 6)
            p = p + Point{0.12, -0.08};
    });
    MeshReport report;
    const MeshFile mesh = buildMesh(display, photo, displayParams(), &report);
    const std::string svg = calibrationPicture(calibrationFigures(report, display, photo, mesh), mesh, "dir/mesh.bin");
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    // The picture counts rows and columns from 1, as the log does.
    for (const char *part : {"Calibration mesh.bin", "Arrow length, px", "Arrows ", "row 5, column 7",
                             "Flagged dots: 1", "Nodes inside the display"})
        EXPECT_NE(svg.find(part), std::string::npos) << part;
    // One arrow head per dot that moved far enough to draw one.
    std::size_t heads = 0;
    for (std::size_t at = svg.find("<polygon"); at != std::string::npos; at = svg.find("<polygon", at + 1))
        ++heads;
    EXPECT_GT(heads, 50u);
    EXPECT_LE(heads, 99u + 1); // and the scale's sample arrow
}

// A mesh of 2.25 million nodes once gave a 246 MB picture that SVG viewers could not open: past
// the limit the picture is drawn from a subsample, says so, and stays a few MB whatever the mesh.
TEST(Pictures, PastTheLimitAreDrawnFromASubsampleAndSaySo)
{
    MeshParams params;
    params.width = params.height = 1500;
    params.blockWidth = params.blockHeight = 1; // 1501 x 1501 nodes
    MeshFile mesh = meshOf(params);
    mesh.nodes[1234 * 1501 + 777] = mesh.nodes[1234 * 1501 + 777] + Point{3, 4}; // off the subsample's rows
    for (const std::string &svg : {meshPicture(mesh, "big.bin"), differencePicture(meshOf(params), mesh, "a.bin", "b.bin", 0)}) {
        EXPECT_LT(svg.size(), 4u << 20);
        std::size_t marks = 0, longest = 0;
        for (std::size_t at = svg.find("<circle"); at != std::string::npos; at = svg.find("<circle", at + 1))
            ++marks;
        for (std::size_t at = svg.find("=\""); at != std::string::npos; at = svg.find("=\"", at + 1))
            longest = std::max(longest, svg.find('"', at + 2) - at);
        EXPECT_LE(marks, kMaxPictureArrows + 10); // arrows' starts, and the legend's
        EXPECT_LT(longest, 2u << 20);             // libxml2 takes attributes up to 10 MB
        for (const char *part : {"Drawn from every 16th row and column", "1501", "95 x 95 of them"})
            EXPECT_NE(svg.find(part), std::string::npos) << part; // the note, wrapped in the panel
        EXPECT_NE(svg.find("largest: 5.000 px"), std::string::npos); // drawn though not in the subsample
    }
    EXPECT_EQ(meshPicture(meshOf(displayParams()), "small.bin").find("Drawn from"), std::string::npos);
}

// A name of any length and any characters stays on the canvas and in valid XML.
TEST(Pictures, LongAndStrangeNamesStayOnTheCanvas)
{
    const std::string name = std::string(200, 'x') + "\n\x01" + std::string(100, 'y') + ".bin";
    const std::string svg = meshPicture(meshOf(displayParams()), "dir/" + name);
    EXPECT_EQ(svg.find('\x01'), std::string::npos);
    EXPECT_NE(svg.find("Mesh " + std::string(28, 'x') + "..." + std::string(24, 'y') + ".bin"), std::string::npos);
    for (std::size_t at = svg.find("<text"); at != std::string::npos; at = svg.find("<text", at + 1)) {
        const std::size_t open = svg.find('>', at), close = svg.find("</text>", at);
        EXPECT_LE(close - open - 1, 90u) << svg.substr(open, close - open); // the panel's 48 columns, the title's name
    }
}

// ---------------------------------------------------------------------------------------------
// The overlay.

TEST(Overlay, MarksEachDotInItsColourAndTellsWhatHappened)
{
    const GrayImage photo(600, 400, 30); // large enough to be drawn at its own size... or twice
    Overlay overlay;
    overlay.placed = {{0, 0, {100, 100}, DotMark::Grid},
                      {0, 1, {160, 100}, DotMark::Recovered},
                      {1, 0, {100, 160}, DotMark::Flagged},
                      {1, 1, {160, 160}, DotMark::Grid},
                      {1, 2, {220, 160}, DotMark::Grid, true}}; // named by the log
    overlay.missing = {{0, 2, {220, 100}}};
    Dot stray;
    stray.centre = {400, 300};
    stray.radius = 6;
    overlay.others = {stray};
    overlay.lines = {"photo: 2 x 2 dots ordered"};
    const RgbImage image = drawOverlay(photo, overlay);
    const int zoom = overlayZoom(photo);
    ASSERT_EQ(image.width, 600 * zoom);
    auto at = [&](Point p) {
        const int x = static_cast<int>(std::lround((p.x + 0.5) * zoom - 0.5));
        const int y = static_cast<int>(std::lround((p.y + 0.5) * zoom - 0.5));
        const Colour c = image.pixel(x, y);
        return std::tuple(c.r, c.g, c.b);
    };
    auto colour = [](Colour c) { return std::tuple(c.r, c.g, c.b); };
    EXPECT_EQ(at({100, 100}), colour(kGridColour));
    EXPECT_EQ(at({160, 100}), colour(kRecoveredColour));
    EXPECT_EQ(at({100, 160}), colour(kFlaggedColour));
    // Rings 2.4 marks out (the mark a fourteenth of the 60 px pitch): a named grid dot in green,
    // a missing dot's place in white; an unnamed grid dot has none.
    const double ring = 2.4 * std::clamp(0.07 * 60 * zoom, 2.0, 6.0) / zoom;
    EXPECT_EQ(at({220 + ring, 160}), colour(kGridColour));
    EXPECT_EQ(at({220 - ring, 100}), colour(kMissingColour));
    EXPECT_NE(at({160 + ring, 160}), colour(kGridColour));
    // The stray dot is ringed, not filled: its centre keeps the dimmed photo.
    EXPECT_NE(at({400, 300}), colour(kOtherColour));
    EXPECT_EQ(at({400 + 6 + 3.0 / zoom, 300}), colour(kOtherColour));
    // The banner: white text on a dark band across the top.
    int white = 0;
    for (int x = 0; x < image.width; ++x)
        for (int y = 0; y < 12 * zoom; ++y)
            white += image.pixel(x, y).r == 255 && image.pixel(x, y).g == 255;
    EXPECT_GT(white, 50);
}

} // namespace
} // namespace morvex
