/*
 * Builds the vector-field pictures of a calibration, a mesh, the difference of two meshes and a
 * verification. Each public picture function fills a VectorField with title, arrows, lattice,
 * notes and lines of figures, and hands it to drawVectorField, whose string it returns. Arrows
 * come from dotArrows for measured dots and from nodeArrows for mesh nodes; both thin large grids
 * through subsample but keep the largest vector. The statistics are taken over the full data, not
 * the arrows drawn, so thinning changes the drawing and not the numbers.
 */
#include "report/pictures.h"

#include "base/text.h"
#include "report/vector_field.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>

namespace morvex {
namespace {

// A file's name for a title: its start and end when it is long.
std::string baseName(const std::string &path)
{
    const std::string name = std::filesystem::u8path(path).filename().u8string();
    if (name.size() <= kTitleNameLength)
        return name;
    // Two halves and three dots stay below the limit, which is counted in bytes, not characters.
    const std::size_t half = kTitleNameLength / 2 - 2;
    std::size_t head = half, tail = name.size() - half;
    // Bytes of the form 10xxxxxx continue a UTF-8 character. If the first byte cut off is one, the
    // cut would split a character, so the head shrinks back to that character's start; the tail
    // moves forward likewise. Both moves only shorten the result.
    while (head > 0 && (static_cast<unsigned char>(name[head]) & 0xc0) == 0x80) // whole UTF-8 characters
        --head;
    while (tail < name.size() && (static_cast<unsigned char>(name[tail]) & 0xc0) == 0x80)
        ++tail;
    return name.substr(0, head) + "..." + name.substr(tail);
}

// Three decimals below 10 px and two from there on, so small residuals keep their detail.
std::string px(double value) { return fixed(value, value < 10 ? 3 : 2) + " px"; }

// Rows and columns, every step-th and the last, so that a grid of any size is drawn as at most
// kMaxPictureArrows arrows.
struct Subsample {
    // Both lists must stay ascending and free of duplicates: holds() searches them by bisection,
    // and their sizes give the number of arrows.
    int step = 1;
    std::vector<int> rows, cols;

    bool holds(int row, int col) const
    {
        return std::binary_search(rows.begin(), rows.end(), row) && std::binary_search(cols.begin(), cols.end(), col);
    }
};

Subsample subsample(int rows, int cols)
{
    Subsample s;
    // Computed in double, since rows * cols may exceed an int. The root is the step at which the
    // thinned grid would just meet the limit; a smaller step could not fit, so the search starts
    // at its whole part.
    const double share = double(rows) * cols / double(kMaxPictureArrows);
    s.step = std::max(1, static_cast<int>(std::sqrt(share)));
    // Rounding the root down and adding the last row and column can leave too many points, so the
    // step grows until the product fits. An empty grid gives 0 points and returns at step 1.
    for (;; ++s.step) {
        auto picks = [&](int count) {
            std::vector<int> kept;
            for (int k = 0; k < count; k += s.step)
                kept.push_back(k);
            // Keeps the far edge in the picture: 10 rows at step 4 give 0, 4, 8 and 9. The count
            // is tested first because back() on an empty list is undefined.
            if (count > 0 && kept.back() != count - 1)
                kept.push_back(count - 1);
            return kept;
        };
        s.rows = picks(rows);
        s.cols = picks(cols);
        if (s.rows.size() * s.cols.size() <= kMaxPictureArrows)
            return s;
    }
}

// The lines between the dots (row-major, every one of the grid) of a subsample of the rows and
// columns, which is returned.
// The dots of a picture: its grid's rows and columns, and the subsample drawn past the limit.
struct DotArrows {
    // The size of the full grid, not of the subsample.
    int rows = 0;
    int cols = 0;
    Subsample kept;
};

// The arrows of a field at the dots, at the display's size: every dot `marked` and the largest
// (`worst`) are drawn, the others from a subsample past the limit; `label(k, largest)` is each
// arrow's label.
DotArrows dotArrows(VectorField &field, const MeshFile &mesh, const std::vector<DotFigure> &dots, int worst,
                    const std::function<bool(std::size_t)> &marked,
                    const std::function<std::string(std::size_t, bool)> &label)
{
    field.width = static_cast<int>(mesh.width);
    field.height = static_cast<int>(mesh.height);
    DotArrows a;
    // The dots are row-major, so the last one tells the size: row 8, column 15 means 9 rows and 16
    // columns.
    a.rows = dots.empty() ? 0 : dots.back().row + 1;
    a.cols = dots.empty() ? 0 : dots.back().col + 1;
    a.kept = subsample(a.rows, a.cols);
    field.lattice = PointGrid(static_cast<int>(a.kept.rows.size()), static_cast<int>(a.kept.cols.size()));
    // Finds each dot by row * cols + column, so `dots` must hold every place of the grid; one left
    // out would shift all that follow.
    for (std::size_t i = 0; i < a.kept.rows.size(); ++i)
        for (std::size_t j = 0; j < a.kept.cols.size(); ++j)
            field.lattice.at(static_cast<int>(i), static_cast<int>(j)) =
                dots[static_cast<std::size_t>(a.kept.rows[i]) * a.cols + a.kept.cols[j]].display;
    for (std::size_t k = 0; k < dots.size(); ++k) {
        const DotFigure &d = dots[k];
        // A negative `worst` matches no dot, so then no arrow counts as the largest.
        const bool largest = static_cast<int>(k) == worst;
        // Marked dots and the largest pass even when the subsample skips them, so the arrows can
        // outnumber kMaxPictureArrows.
        if (!marked(k) && !largest && !a.kept.holds(d.row, d.col))
            continue;
        field.arrows.push_back({d.display, d.displacement, marked(k), label(k, largest)});
    }
    return a;
}

// The figures' first line: "Display 1920 x 1080 px, 16 x 9 dots".
std::string displayFigure(const MeshFile &mesh, const DotArrows &a)
{
    return "Display " + std::to_string(mesh.width) + " x " + std::to_string(mesh.height) + " px, " +
           std::to_string(a.cols) + " x " + std::to_string(a.rows) + " dots";
}

// "Drawn from every 40th row and column of the 4001 x 4001 nodes ...", or nothing.
std::string subsampleNote(const Subsample &s, int rows, int cols, const std::string &what)
{
    // At step 1 everything is drawn and there is nothing to explain; callers leave out an empty
    // note.
    if (s.step == 1)
        return "";
    // 11, 12 and 13 take "th" in every hundred, so the last two digits are looked at before the
    // last one: 21st, but 111th.
    const int tens = s.step % 100, last = s.step % 10;
    const char *suffix = tens >= 11 && tens <= 13 ? "th" : last == 1 ? "st" : last == 2 ? "nd" : last == 3 ? "rd" : "th";
    return "Drawn from every " + std::to_string(s.step) + suffix + " row and column of the " + std::to_string(cols) + " x " +
           std::to_string(rows) + " " + what + ": " + std::to_string(s.cols.size()) + " x " + std::to_string(s.rows.size()) +
           " of them (the figures are over all)";
}

// The arrows of a field over the subsample of the nodes, the largest among them.
Subsample nodeArrows(VectorField &field, const MeshFile &mesh, const std::function<Point(int, int)> &vector,
                     const NodeStatistic &s)
{
    field.width = static_cast<int>(mesh.width);
    field.height = static_cast<int>(mesh.height);
    const Subsample kept = subsample(static_cast<int>(mesh.rows), static_cast<int>(mesh.cols));
    field.lattice = PointGrid(static_cast<int>(kept.rows.size()), static_cast<int>(kept.cols.size()));
    for (std::size_t i = 0; i < kept.rows.size(); ++i)
        for (std::size_t j = 0; j < kept.cols.size(); ++j) {
            const int m = kept.rows[i], n = kept.cols[j];
            field.lattice.at(static_cast<int>(i), static_cast<int>(j)) = nodePosition(mesh, m, n);
            // An all-zero field still names node (0, 0) as its worst, so the label also asks for a
            // length above 0.
            const bool largest = s.max > 0 && m == s.worstRow && n == s.worstCol;
            field.arrows.push_back({nodePosition(mesh, m, n), vector(m, n), false, largest ? "largest: " + px(s.max) : ""});
        }
    // The worst node is added only when the subsample skipped it, so it is drawn once and at most
    // one arrow comes on top of the subsample. Its label shows the maximum over all nodes.
    if (s.max > 0 && !kept.holds(s.worstRow, s.worstCol))
        field.arrows.push_back({nodePosition(mesh, s.worstRow, s.worstCol), vector(s.worstRow, s.worstCol), false,
                                "largest: " + px(s.max)});
    return kept;
}

std::string statisticText(const NodeStatistic &s, const MeshFile &mesh)
{
    // Worst row and column go in counted from 0; nodeName adds the 1 for the reader.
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
    // Every dot the fit flagged and the largest are drawn; the others from a subsample past the limit.
    const auto &dots = figures.dots;
    // The lambdas capture `dots` and `figures` by reference, which is enough because dotArrows
    // calls them before it returns.
    const DotArrows drawn = dotArrows(
        field, mesh, dots, figures.distortion.worst, [&](std::size_t k) { return dots[k].flagged; },
        [&](std::size_t k, bool largest) {
            // Being flagged comes first: a dot that is both flagged and the largest is labelled
            // with its distance from where its neighbours place it, not with its displacement.
            return dots[k].flagged ? dotName(dots[k]) + ": " + px(dots[k].residualPx) + " off"
                   : largest       ? "largest: " + px(figures.distortion.max)
                                   : std::string();
        });
    const int rows = drawn.rows, cols = drawn.cols;
    const Subsample &kept = drawn.kept;
    // The nodes are thinned on their own, as the mesh usually has a different grid from the dots;
    // hence the two steps and up to two notes.
    const Subsample nodes = subsample(static_cast<int>(mesh.rows), static_cast<int>(mesh.cols));
    for (int m : nodes.rows)
        for (int n : nodes.cols)
            field.nodes.push_back(nodePosition(mesh, m, n));
    // The uncertainty map: each (kept) node's cell shaded by its standard error.
    const MeshUncertainty &u = figures.uncertainty;
    // Shading needs exactly one standard error per mesh node, as it is looked up by the node's
    // index; with any other count the picture is drawn without it.
    if (u.nodes.size() == mesh.nodes.size() && !u.nodes.empty()) {
        field.shading.meaning = "Shading: node standard error, display px";
        // A cell spans the nodes it stands for: at step 2 and blocks of 32 px it is 64 px wide.
        // The added last row or column can lie closer than that to the one before, and its cells
        // then overlap.
        field.shading.cell = {double(nodes.step) * mesh.blockWidth, double(nodes.step) * mesh.blockHeight};
        for (int m : nodes.rows)
            for (int n : nodes.cols) {
                field.shading.at.push_back(nodePosition(mesh, m, n));
                field.shading.values.push_back(u.nodes[static_cast<std::size_t>(m) * mesh.cols + n].px());
            }
    }
    for (const std::string &note : {subsampleNote(kept, rows, cols, "dots"), subsampleNote(nodes, static_cast<int>(mesh.rows),
                                                                                              static_cast<int>(mesh.cols), "mesh nodes")})
        if (!note.empty())
            field.notes.push_back(note);
    field.flaggedMeaning = "flagged: off where its neighbours place it";
    // A negative index means there is no worst dot; it must be tested before `dots` is indexed
    // with it.
    const bool worst = figures.residualWorst >= 0;
    field.figures = {
        displayFigure(mesh, drawn),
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
    // The uncertainty counts its worst row and column from 1, while nodeName expects them from 0,
    // hence the - 1.
    if (!u.nodes.empty())
        field.figures.push_back("Node standard error: RMS " + px(u.rmsPx) + ", largest " + px(u.worstPx) + " at " +
                                nodeName(mesh, u.worstRow - 1, u.worstCol - 1) + "; inside the dots RMS " +
                                px(u.insideRmsPx) + ", within a pitch beyond " + px(u.nearRmsPx));
    return drawVectorField(field);
}

std::string meshPicture(const MeshFile &mesh, const std::string &meshName)
{
    VectorField field;
    field.title = "Mesh " + baseName(meshName);
    field.subtitle = (mesh.flags & 1u) ? "Arrows: the anti-distortion at each node, zoom and rotation taken out: M(p) - Z(p)"
                                       : "Arrows: the distortion at each node, zoom and rotation taken out: Z(M(p)) - p";
    // One function feeds both the statistic and the arrows, so the node labelled largest is the
    // one the figures name.
    const auto distortion = [&](int m, int n) { return nodeDistortion(mesh, m, n); };
    const NodeStatistic s = nodeStatistic(mesh, distortion);
    const Subsample kept = nodeArrows(field, mesh, distortion, s);
    field.figures = {"Mesh: " + meshHeaderText(mesh), "Distortion (arrows): " + statisticText(s, mesh)};
    const std::string note = subsampleNote(kept, static_cast<int>(mesh.rows), static_cast<int>(mesh.cols), "nodes");
    if (!note.empty())
        field.notes.push_back(note);
    // Without zoom and rotation M(p) - p is the distortion itself, and the line would repeat the
    // one above.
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
    // The node indices come from `a` and are used on `b` unchanged, so both meshes must have the
    // same rows and columns; the caller has to see to that. The values are subtracted as stored,
    // so a different zoom or angle shows up as a difference too.
    const auto difference = [&](int m, int n) { return nodeValue(b, m, n) - nodeValue(a, m, n); };
    // Positions, display size and node names are all taken from the first mesh.
    const NodeStatistic s = nodeStatistic(a, difference);
    const Subsample kept = nodeArrows(field, a, difference, s);
    const std::string note = subsampleNote(kept, static_cast<int>(a.rows), static_cast<int>(a.cols), "nodes");
    if (!note.empty())
        field.notes.push_back(note);
    field.figures = {
        "First: " + baseName(nameA) + ", " + meshHeaderText(a),
        "Second: " + baseName(nameB) + ", " + meshHeaderText(b),
        "Difference: " + statisticText(s, a),
        "Mean difference vector: " + pointText(s.mean, 3) + " px",
    };
    // A limit of 0 or less means none was set and adds no line. Reaching the limit exactly still
    // counts as kept: a largest difference of 0.5 passes a limit of 0.5.
    if (limit > 0)
        field.figures.push_back("Limit --max_px " + general(limit) + ": " +
                                (s.max > limit ? "exceeded" : std::string("kept")));
    return drawVectorField(field);
}

std::string residualPicture(const ResidualFigures &figures, const MeshFile &mesh, const std::vector<Point> &outline,
                            const std::string &photoName, const std::string &meshName, double limit)
{
    VectorField field;
    field.title = "Verification " + baseName(photoName);
    field.subtitle = "Arrows: what is left of the distortion at each dot, where the photo shows it against the ideal "
                     "similarity";
    // Every dot left out and the largest are drawn; the others from a subsample past the limit.
    const DotArrows drawn = dotArrows(
        field, mesh, figures.dots, figures.residual.worst,
        [&](std::size_t k) { return figures.shown[k] != DiscShown::Whole; },
        [&](std::size_t, bool largest) { return largest ? "largest: " + px(figures.residual.max) : std::string(); });
    const int rows = drawn.rows, cols = drawn.cols;
    const Subsample &kept = drawn.kept;
    // The legend entry is set only when at least one dot was left out, as otherwise no arrow is
    // marked.
    if (std::any_of(figures.shown.begin(), figures.shown.end(), [](DiscShown s) { return s != DiscShown::Whole; }))
        field.flaggedMeaning = "left out: at the display's edge or off it";
    // Every 8th point of the outline draws it to well under a pixel of the picture.
    FieldOutline shown;
    // Taking points 0, 8, 16 and so on, it needs at least 17 outline points to keep three.
    for (std::size_t k = 0; k < outline.size(); k += 8)
        shown.points.push_back(outline[k]);
    // Fewer than three points enclose no area, so neither the outline nor its legend entry is
    // added.
    if (shown.points.size() >= 3) {
        field.outlines.push_back(shown);
        field.outlineMeaning = "the part of the pattern the display shows";
    }
    const std::string note = subsampleNote(kept, rows, cols, "dots");
    if (!note.empty())
        field.notes.push_back(note);
    // Empty when nothing was left out, which the figures then show as "none".
    const std::string leftOut = leftOutText(figures, 8);
    field.figures = {
        displayFigure(mesh, drawn),
        "Mesh " + baseName(meshName) + ": " + meshHeaderText(mesh),
        "Photo: " + fixed(figures.scale, 4) + " px per display px, turned " + fixed(figures.rotationDeg, 3) + " deg" +
            (figures.mirrored ? ", mirrored" : "") + " (the ideal similarity)",
        "Residual distortion: RMS " + px(figures.residual.rms) + ", mean " + px(figures.residual.mean) + ", largest " +
            px(figures.residual.max) +
            (figures.residual.worst >= 0 ? " at " + dotName(figures.dots[figures.residual.worst]) : "") + ", over " +
            std::to_string(figures.measured) + " dots",
        "Left out: " + (leftOut.empty() ? std::string("none") : leftOut),
    };
    // The limit is held against the largest residual, not the RMS, so a single dot beyond it is
    // enough for "exceeded".
    if (limit > 0)
        field.figures.push_back("Limit --max_px " + general(limit) + ": " +
                                (figures.residual.max > limit ? "exceeded" : std::string("kept")));
    return drawVectorField(field);
}

} // namespace morvex
