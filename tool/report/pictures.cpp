#include "report/pictures.h"

#include "base/text.h"
#include "report/vector_field.h"

#include <filesystem>

namespace morvex {
namespace {

std::string baseName(const std::string &path) { return std::filesystem::u8path(path).filename().u8string(); }

std::string px(double value) { return fixed(value, value < 10 ? 3 : 2) + " px"; }

// The arrows of a field over every node.
void nodeArrows(VectorField &field, const MeshFile &mesh, const std::function<Point(int, int)> &vector)
{
    field.width = static_cast<int>(mesh.width);
    field.height = static_cast<int>(mesh.height);
    field.lattice = nodeGrid(mesh);
    for (int m = 0; m < static_cast<int>(mesh.rows); ++m)
        for (int n = 0; n < static_cast<int>(mesh.cols); ++n)
            field.arrows.push_back({nodePosition(mesh, m, n), vector(m, n), false, ""});
}

void labelLargest(VectorField &field, const MeshFile &mesh, const NodeStatistic &s)
{
    if (s.max > 0)
        field.arrows[static_cast<std::size_t>(s.worstRow) * mesh.cols + s.worstCol].label =
            "largest: " + px(s.max);
}

std::string statisticText(const NodeStatistic &s, const MeshFile &mesh)
{
    return "mean " + px(s.meanLength) + ", RMS " + px(s.rms) + ", largest " + px(s.max) + " at " +
           nodeName(mesh, s.worstRow, s.worstCol);
}

} // namespace

std::string mapName(const MeshFile &mesh) { return (mesh.flags & 1u) ? "anti-distortion map" : "distortion map"; }

std::string meshHeaderText(const MeshFile &mesh)
{
    return "display " + std::to_string(mesh.width) + " x " + std::to_string(mesh.height) + " px, " +
           std::to_string(mesh.cols) + " x " + std::to_string(mesh.rows) + " nodes " + std::to_string(mesh.blockWidth) +
           " x " + std::to_string(mesh.blockHeight) + " px apart, " + mapName(mesh) + ", zoom " +
           std::to_string(mesh.zoom) + "/1024, rotation " + general(mesh.theta) + " deg";
}

std::string calibrationPicture(const CalibrationFigures &figures, const MeshFile &mesh, const std::string &meshName)
{
    VectorField field;
    field.title = "Calibration " + baseName(meshName);
    field.subtitle = "Arrows: each dot's displacement from the ideal similarity (where the display shows it, "
                     "minus where an undistorted display would)";
    field.width = static_cast<int>(mesh.width);
    field.height = static_cast<int>(mesh.height);
    const int rows = figures.dots.empty() ? 0 : figures.dots.back().row + 1;
    const int cols = figures.dots.empty() ? 0 : figures.dots.back().col + 1;
    field.lattice = PointGrid(rows, cols);
    for (const DotFigure &d : figures.dots) {
        field.lattice.at(d.row, d.col) = d.display;
        field.arrows.push_back({d.display, d.displacement, d.flagged,
                                d.flagged ? dotName(d) + ": " + px(d.residualPx) + " off" : ""});
    }
    if (figures.distortion.worst >= 0 && !field.arrows[figures.distortion.worst].flagged)
        field.arrows[figures.distortion.worst].label = "largest: " + px(figures.distortion.max);
    field.nodes = nodeGrid(mesh).points;
    field.flaggedMeaning = "flagged: off where its neighbours place it";
    const bool worst = figures.residualWorst >= 0;
    field.figures = {
        "Display " + std::to_string(mesh.width) + " x " + std::to_string(mesh.height) + " px, " + std::to_string(cols) +
            " x " + std::to_string(rows) + " dots",
        "Photo: " + fixed(figures.scale, 4) + " px per display px, turned " + fixed(figures.rotationDeg, 3) +
            " deg, anisotropy " + fixed(figures.anisotropyPercent, 2) + " %",
        "Distortion: RMS " + px(figures.distortion.rms) + ", largest " + px(figures.distortion.max) +
            (figures.distortion.worst >= 0 ? " at " + dotName(figures.dots[figures.distortion.worst]) : ""),
        "Model: global part of degree " + std::to_string(figures.modelDegree) + ", beyond the dots " +
            figures.continuation + "; smoothing moved the dots by RMS " + px(figures.fitRmsPx),
        "Dots against their neighbours: typical " + px(figures.residualTypicalPx) + ", largest " +
            px(figures.residualMaxPx) + (worst ? " at " + dotName(figures.dots[figures.residualWorst]) : "") +
            "; centre noise " + px(figures.centreNoisePx),
        "Flagged dots: " + (figures.flagged == 0 ? std::string("none") : std::to_string(figures.flagged)),
        "Mesh: " + meshHeaderText(mesh),
        "Nodes inside the display taking their value from outside it: " + std::to_string(figures.nodesOutside),
    };
    return drawVectorField(field);
}

std::string meshPicture(const MeshFile &mesh, const std::string &meshName)
{
    VectorField field;
    field.title = "Mesh " + baseName(meshName);
    field.subtitle = (mesh.flags & 1u) ? "Arrows: the anti-distortion at each node, zoom and rotation taken out: M(p) - Z(p)"
                                       : "Arrows: the distortion at each node, zoom and rotation taken out: Z(M(p)) - p";
    const auto distortion = [&](int m, int n) { return nodeDistortion(mesh, m, n); };
    nodeArrows(field, mesh, distortion);
    const NodeStatistic s = nodeStatistic(mesh, distortion);
    labelLargest(field, mesh, s);
    field.figures = {"Mesh: " + meshHeaderText(mesh), "Distortion (arrows): " + statisticText(s, mesh)};
    if (hasZoomOrRotation(mesh))
        field.figures.push_back("M(p) - p, zoom and rotation included: " +
                                statisticText(nodeStatistic(mesh, [&](int m, int n) { return nodeDisplacement(mesh, m, n); }), mesh));
    field.figures.push_back("Nodes inside the display taking their value from outside it: " +
                            std::to_string(nodesOutsideDisplay(mesh)));
    return drawVectorField(field);
}

std::string differencePicture(const MeshFile &a, const MeshFile &b, const std::string &nameA,
                              const std::string &nameB, double limit)
{
    VectorField field;
    field.title = "Difference " + baseName(nameB) + " - " + baseName(nameA);
    field.subtitle = "Arrows: how far each node's value moved from the first mesh to the second, M_b(p) - M_a(p)";
    const auto difference = [&](int m, int n) { return nodeValue(b, m, n) - nodeValue(a, m, n); };
    nodeArrows(field, a, difference);
    const NodeStatistic s = nodeStatistic(a, difference);
    labelLargest(field, a, s);
    field.figures = {
        "First: " + baseName(nameA) + ", " + meshHeaderText(a),
        "Second: " + baseName(nameB) + ", " + meshHeaderText(b),
        "Difference: " + statisticText(s, a),
        "Mean difference vector: " + pointText(s.mean, 3) + " px",
    };
    if (limit > 0)
        field.figures.push_back("Limit --max_px " + general(limit) + ": " +
                                (s.max > limit ? "exceeded" : std::string("kept")));
    return drawVectorField(field);
}

} // namespace morvex
