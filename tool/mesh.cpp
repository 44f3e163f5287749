/*
 * Computes the node positions of a warp mesh from two matching dot grids, one on the display and
 * one found in a photo. Constructing a DisplayWarp checks the inputs, then fits the model from
 * display to photo and the similarity between the grids, and sets up the zoom and rotation.
 * buildMesh then walks the nodes row by row and chains these maps in one direction or the other.
 * In the reverse direction each node's search starts from results already stored, so the order of
 * the walk matters. A failure at a node is thrown again with its position added.
 */
#include "mesh.h"

#include "errors.h"
#include "text.h"

#include <cmath>
#include <string>

namespace morvex {

namespace {

// Far more nodes than any warp engine takes; beyond it the mesh would not even fit in memory.
constexpr std::uint64_t kMaxNodes = kMaxMeshNodes;

std::string shape(const PointGrid &grid)
{
    return std::to_string(grid.rows) + " rows x " + std::to_string(grid.cols) + " columns";
}

// Refuses parameters and grids that cannot give a mesh, naming the option at fault; returns
// the display grid so that it can run before the model is built.
const PointGrid &checkInputs(const PointGrid &display, const PointGrid &photo, const MeshParams &params)
{
    // Throws, so each check below can rely on those before it having passed.
    auto usage = [](const std::string &message) { throw ToolError(ExitCode::Usage, message); };
    if (params.width == 0)
        usage("the display width (-w) must be at least 1 px");
    if (params.height == 0)
        usage("the display height (-h) must be at least 1 px");
    if (params.blockWidth == 0)
        usage("the node pitch in x (--srcblk_w) must be at least 1 px");
    if (params.blockHeight == 0)
        usage("the node pitch in y (--srcblk_h) must be at least 1 px");
    // A zoom of 0 would make the factor 0, and applyInverse divides by it.
    if (params.zoom == 0)
        usage("--scale must be at least 1 (the zoom in 1/1024)");
    if (nodeCount(params.width, params.blockWidth) * nodeCount(params.height, params.blockHeight) > kMaxNodes)
        usage("a mesh of " + std::to_string(nodeCount(params.width, params.blockWidth)) + " x " +
              std::to_string(nodeCount(params.height, params.blockHeight)) +
              " nodes is too large: raise the node pitch (--srcblk_w, --srcblk_h)");
    if (display.rows < 3)
        usage("the dot grid needs at least 3 rows (--nrow), got " + std::to_string(display.rows));
    if (display.cols < 3)
        usage("the dot grid needs at least 3 columns (--ncol), got " + std::to_string(display.cols));
    // Compares shapes, not just point counts: 3 x 4 and 4 x 3 both hold 12 dots but do not pair
    // up.
    if (photo.rows != display.rows || photo.cols != display.cols)
        usage("the dots found in the photo form " + shape(photo) + " but the display grid (--nrow, --ncol) has " +
              shape(display));
    if (display.points.size() != static_cast<std::size_t>(display.rows) * display.cols ||
        photo.points.size() != display.points.size())
        throw ToolError(ExitCode::Internal, "a dot grid holds a different number of points than its shape");
    return display;
}

std::string nodeText(std::uint64_t m, std::uint64_t n, Point p)
{
    return "mesh node row " + std::to_string(m) + ", column " + std::to_string(n) + " (display " +
           fixed(p.x, 6) + ", " + fixed(p.y, 6) + ")";
}

} // namespace

std::uint64_t nodeCount(std::uint32_t size, std::uint32_t block)
{
    if (block == 0)
        return 0;
    // Widened to 64 bits before the sum, which could wrap for sizes near 2^32. Rounding up puts
    // the last node at or beyond the size: 100 px at pitch 64 gives 163 / 64 = 2, plus 1 = 3
    // nodes, at 0, 64 and 128.
    return (std::uint64_t(size) + block - 1) / block + 1;
}

// The centre is midway between the first and last pixel centres: 959.5 for a width of 1920.
ZoomRotation::ZoomRotation(const MeshParams &params)
    : centre{0.5 * (double(params.width) - 1.0), 0.5 * (double(params.height) - 1.0)}, factor(params.zoom / 1024.0),
      cosine(std::cos(params.thetaDegrees * kPi / 180.0)),
      sine(std::sin(params.thetaDegrees * kPi / 180.0))
{
}

Point ZoomRotation::apply(Point q) const
{
    const Point d = q - centre;
    // With zoom 2048 and 90 degrees, an offset of (1, 0) from the centre becomes (0, 2).
    return centre + factor * Point{cosine * d.x - sine * d.y, sine * d.x + cosine * d.y};
}

Point ZoomRotation::applyInverse(Point q) const
{
    const Point d = q - centre;
    // The transposed rotation undoes the turn, and the reciprocal factor the zoom: (0, 2) goes
    // back to (1, 0) in the example above.
    return centre + (1.0 / factor) * Point{cosine * d.x + sine * d.y, -sine * d.x + cosine * d.y};
}

// Members are initialised in their declared order, model_ first, so checkInputs runs before either
// fit and before zoom_ is set up.
DisplayWarp::DisplayWarp(const PointGrid &display, const PointGrid &photo, const MeshParams &params)
    : model_(checkInputs(display, photo, params), photo), similarity_(fitSimilarity(display, photo)), zoom_(params)
{
}

Point DisplayWarp::distortion(Point p) const
{
    // Display to photo through the model, back to display coordinates through the similarity, then
    // the zoom and rotation undone.
    return zoom_.applyInverse(similarity_.applyInverse(model_(p)));
}

Point DisplayWarp::antiDistortion(Point p, Point start) const
{
    // The steps of distortion() inverted and in opposite order; only the model's inverse needs a
    // search, hence the start.
    return model_.inverse(similarity_.apply(zoom_.apply(p)), start);
}

MeshFile buildMesh(const PointGrid &display, const PointGrid &photo, const MeshParams &params, MeshReport *report)
{
    // Comes first because its constructor refuses bad parameters before the mesh is sized from
    // them.
    const DisplayWarp warp(display, photo, params);

    MeshFile mesh;
    mesh.flags = params.reverse ? 1u : 0u;
    mesh.width = params.width;
    mesh.height = params.height;
    mesh.blockWidth = params.blockWidth;
    mesh.blockHeight = params.blockHeight;
    mesh.cols = static_cast<std::uint32_t>(nodeCount(params.width, params.blockWidth));
    mesh.rows = static_cast<std::uint32_t>(nodeCount(params.height, params.blockHeight));
    mesh.zoom = params.zoom;
    mesh.theta = static_cast<float>(params.thetaDegrees);
    mesh.nodes.resize(static_cast<std::size_t>(mesh.cols) * mesh.rows);

    const DistortionModel &model = warp.model();
    for (std::uint32_t m = 0; m < mesh.rows; ++m) {
        for (std::uint32_t n = 0; n < mesh.cols; ++n) {
            // The last column and row lie past the last pixel centre, so the maps are also
            // evaluated outside the display.
            const Point p{double(n) * params.blockWidth, double(m) * params.blockHeight};
            const std::size_t k = static_cast<std::size_t>(m) * mesh.cols + n;
            try {
                if (!params.reverse) {
                    if (!model.keepsOrientation(p))
                        throw ToolError(ExitCode::Detection, "the measured distortion folds over there, too far "
                                                             "outside the dot grid to be used");
                    mesh.nodes[k] = warp.distortion(p);
                    continue;
                }
                // Start from the neighbours' answers continued by one node: the map is smooth,
                // so Newton's method then needs two or three steps.
                Point start = warp.zoom().apply(p);
                // Two neighbours on the left give a straight-line guess: x of 100 and 164.5
                // continue to 229. With only one neighbour, to the left or above, the step comes
                // from the zoom and rotation alone. These reads need row-major filling.
                if (n >= 2)
                    start = 2.0 * mesh.nodes[k - 1] - mesh.nodes[k - 2];
                else if (n == 1)
                    start = mesh.nodes[k - 1] + (warp.zoom().apply(p) - warp.zoom().apply({0.0, p.y}));
                else if (m >= 1)
                    start = mesh.nodes[k - mesh.cols] + (warp.zoom().apply(p) - warp.zoom().apply({p.x, p.y - params.blockHeight}));
                mesh.nodes[k] = warp.antiDistortion(p, start);
            } catch (const ToolError &error) {
                // Keeps the exit code and puts the node in front of the message.
                throw ToolError(error.code(), nodeText(m, n, p) + ": " + error.what());
            }
        }
    }

    // Filled only after every node has succeeded, so a throw leaves the caller's report as it was.
    if (report) {
        const GridAffine &grid = model.displayGrid();
        report->displayGridRmsPx = grid.rmsPx;
        report->displayGridMaxPx = grid.maxPx;
        report->similarityRmsPx = warp.similarity().rmsPx;
        report->photoPxPerDisplayPx = warp.similarity().magnification();
        report->similarityAngleDeg = warp.similarity().angleDegrees();
        report->globalModelDegree = model.globalModel().degree();
        report->globalModelRmsPx = model.globalModel().rmsPx();
    }
    return mesh;
}

} // namespace morvex
