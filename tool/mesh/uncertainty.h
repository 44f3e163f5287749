// How far each mesh node may be from the truth: its standard error in display px, from the
// dots' centre noise propagated through the whole chain that makes the node (the display grid,
// the model f with the smoothing and continuation it chose, the similarity g, zoom and rotation).
//
// With its choices held (frozenChoices), f is linear in the dots' photo positions wherever the
// spline, its smoothing and the global models' coefficients are (inside the hull and the fade
// zone around it); the similarity's coefficients are too, and the rest (g^-1, the homography's
// variables, the level-off beyond the hand-over, the inverse of an anti-distortion map) is smooth
// in them. So each node's change per unit move of one dot, measured by moving that dot both ways
// and rebuilding the map, is its exact (or, in the smooth parts, first-order) sensitivity, and
//   Cov(node) = sum over dots k, axes a of  noise_k^2  J_ka J_ka^T,   J_ka = d node / d C_k,a,
// the centres' noise independent between dots and axes. That costs two fits per dot; on large
// grids, random moves of all dots at once, each by its own noise, estimate the same sum at a
// fixed cost (a bootstrap with the choices held; the standard errors to about 3.5 %). The node's standard error is
// sqrt(trace Cov): the RMS distance from the truth over repeated photos. The map's systematic
// error (a lens bending faster than the grid samples it) is not in it.
#pragma once

#include "base/geometry.h"
#include "mesh/mesh.h"
#include "model/model.h"

#include <cstdint>
#include <string>
#include <vector>

namespace morvex {

struct NodeError {
    double x = 0.0;  // standard error along x, display px
    double y = 0.0;  // along y
    double xy = 0.0; // covariance of x and y, display px^2
    // Pitches beyond the dots' hull of the point where the map is evaluated (the node, or its
    // value for an anti-distortion map): 0 inside.
    double pitchesOutside = 0.0;
    double px() const; // sqrt(x^2 + y^2)
};

struct MeshUncertainty {
    std::uint32_t rows = 0;
    std::uint32_t cols = 0;
    std::vector<NodeError> nodes; // row-major from the top-left node, as the mesh's
    double noisePhotoPx = 0.0;    // the dots' centre noise used, per axis, photo px (median over dots)
    double rmsPx = 0.0;           // of the nodes' standard errors, display px
    double worstPx = 0.0;
    int worstRow = 0; // counting from 1 at the top left
    int worstCol = 0;
    // The same over the nodes inside the dots' hull and within one pitch beyond it.
    double insideRmsPx = 0.0;
    double nearRmsPx = 0.0;
    bool exact = true; // each dot moved on its own, else the random moves
};

// display, photo, params: what buildMesh was given; chosen: the model's choices (MeshReport::model);
// noisePhotoPx: the centre noise per axis of each dot, photo px, in the grids' order (one value:
// the same for all); mesh: what buildMesh made; exactUpTo: the most dots moved one by one, on
// more the random moves. Throws what DisplayWarp throws.
constexpr std::size_t kExactUncertaintyDots = 200;
MeshUncertainty meshUncertainty(const PointGrid &display, const PointGrid &photo, const MeshParams &params,
                                const ModelSummary &chosen, const std::vector<double> &noisePhotoPx,
                                const MeshFile &mesh, std::size_t exactUpTo = kExactUncertaintyDots);

// The per-node table, CSV: a header line, then one line per node from the top left, row by row:
// row,col (from 0),x,y (the node's display position),se_px,se_x_px,se_y_px,cov_xy_px2,pitches_outside.
std::string uncertaintyCsv(const MeshUncertainty &uncertainty, const MeshFile &mesh);

} // namespace morvex
