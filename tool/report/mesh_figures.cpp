/*
 * Turns a loaded mesh into figures: it checks the values, derives where a node lies and what it
 * holds, and condenses a vector per node into mean, RMS and maximum. nodePosition and nodeValue
 * are the base; nodeDisplacement and nodeDistortion combine the two, and nodeStatistic takes such
 * a function as its argument. No state is kept between calls. Rows and columns count from 0 in the
 * calls and from 1 in the messages.
 */
#include "report/mesh_figures.h"

#include "base/errors.h"
#include "base/text.h"

#include <cmath>

namespace morvex {

void checkMeshValues(const MeshFile &mesh, const std::string &path)
{
    // Throws, so each check below can rely on those before it, and the first bad node in row-major
    // order ends the scan.
    auto bad = [&](const std::string &why) { throw ToolError(ExitCode::Input, quoted(path) + ": " + why); };
    if (mesh.width == 0 || mesh.height == 0)
        bad("the header's display is " + std::to_string(mesh.width) + " x " + std::to_string(mesh.height) +
            " px, at least 1 x 1 expected");
    if (mesh.zoom == 0)
        bad("the header's zoom is 0");
    if (!std::isfinite(mesh.theta))
        bad("the header's angle is not a finite number");
    for (std::uint32_t m = 0; m < mesh.rows; ++m)
        for (std::uint32_t n = 0; n < mesh.cols; ++n) {
            const Point &v = nodeValue(mesh, static_cast<int>(m), static_cast<int>(n));
            if (!std::isfinite(v.x) || !std::isfinite(v.y))
                bad("node row " + std::to_string(m + 1) + ", column " + std::to_string(n + 1) + " holds " +
                    (std::isnan(v.x) || std::isnan(v.y) ? "NaN" : "an infinite value") + ", not a position");
            // NaN compares false with any limit, so this test alone would let it pass; the
            // finiteness test has to come first.
            if (std::fabs(v.x) > kMaxNodeValuePx || std::fabs(v.y) > kMaxNodeValuePx)
                bad("node row " + std::to_string(m + 1) + ", column " + std::to_string(n + 1) + " holds (" + general(v.x) +
                    ", " + general(v.y) + "), further than " + general(kMaxNodeValuePx, 9) +
                    " px from the display, not a position");
        }
}

Point nodePosition(const MeshFile &mesh, int row, int col)
{
    return {double(col) * mesh.blockWidth, double(row) * mesh.blockHeight};
}

const Point &nodeValue(const MeshFile &mesh, int row, int col)
{
    // Row-major with no bounds check: row 2, column 3 of a mesh with 10 columns is element 23.
    return mesh.nodes[static_cast<std::size_t>(row) * mesh.cols + col];
}

PointGrid nodeGrid(const MeshFile &mesh)
{
    PointGrid grid(static_cast<int>(mesh.rows), static_cast<int>(mesh.cols));
    for (int m = 0; m < grid.rows; ++m)
        for (int n = 0; n < grid.cols; ++n)
            grid.at(m, n) = nodePosition(mesh, m, n);
    return grid;
}

ZoomRotation zoomOf(const MeshFile &mesh)
{
    MeshParams params;
    params.width = mesh.width;
    params.height = mesh.height;
    params.zoom = mesh.zoom;
    params.thetaDegrees = mesh.theta;
    return ZoomRotation(params);
}

bool hasZoomOrRotation(const MeshFile &mesh) { return mesh.zoom != 1024 || mesh.theta != 0.0f; }

Point nodeDisplacement(const MeshFile &mesh, int row, int col)
{
    return nodeValue(mesh, row, col) - nodePosition(mesh, row, col);
}

Point nodeDistortion(const MeshFile &mesh, int row, int col)
{
    const ZoomRotation z = zoomOf(mesh);
    const Point p = nodePosition(mesh, row, col), value = nodeValue(mesh, row, col);
    // Bit 0 of the flags picks the side on which Z is taken out: from the position for an
    // anti-distortion map, from the value for a distortion map.
    return (mesh.flags & 1u) ? value - z.apply(p) : z.apply(value) - p;
}

NodeStatistic nodeStatistic(const MeshFile &mesh, const std::function<Point(int, int)> &vector)
{
    NodeStatistic s;
    double count = 0;
    for (int m = 0; m < static_cast<int>(mesh.rows); ++m)
        for (int n = 0; n < static_cast<int>(mesh.cols); ++n) {
            const Point v = vector(m, n);
            const double l = length(v);
            s.mean = s.mean + v;
            s.meanLength += l;
            s.rms += l * l;
            // The first node sets the worst place even at length 0; after that a tie keeps the
            // earlier node in row-major order.
            if (count == 0 || l > s.max) {
                s.max = l;
                s.worstRow = m;
                s.worstCol = n;
            }
            ++count;
        }
    // Without nodes the zeros stay and nothing is divided by zero.
    if (count > 0) {
        s.mean = (1.0 / count) * s.mean;
        s.meanLength /= count;
        s.rms = std::sqrt(s.rms / count);
    }
    return s;
}

int nodesOutsideDisplay(const MeshFile &mesh)
{
    // Both edges count as inside: at width 1920, x = 1919 is in, while a node column at x = 1920
    // is not counted, whatever it holds.
    const double right = mesh.width - 1.0, bottom = mesh.height - 1.0;
    auto inside = [&](Point p) { return p.x >= 0.0 && p.y >= 0.0 && p.x <= right && p.y <= bottom; };
    int outside = 0;
    for (int m = 0; m < static_cast<int>(mesh.rows); ++m)
        for (int n = 0; n < static_cast<int>(mesh.cols); ++n)
            outside += inside(nodePosition(mesh, m, n)) && !inside(nodeValue(mesh, m, n));
    return outside;
}

std::string nodeName(const MeshFile &mesh, int row, int col)
{
    const Point p = nodePosition(mesh, row, col);
    return "node row " + std::to_string(row + 1) + ", column " + std::to_string(col + 1) + " (display " + general(p.x) + ", " +
           general(p.y) + ")";
}

} // namespace morvex
