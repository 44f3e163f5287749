// What a mesh file says on its own: its nodes, checks beyond the reader's, and statistics of
// how far the nodes move pixels, for inspect, diff and generate's record.
#pragma once

#include "base/geometry.h"
#include "mesh/mesh.h"

#include <functional>
#include <string>

namespace morvex {

// Checks what readMeshFile leaves: a display of at least 1 x 1 px and finite values (the angle
// and every node). Throws ToolError(Input) naming the file
// and the first problem found.
void checkMeshValues(const MeshFile &mesh, const std::string &path);

// Node (row, col) lies at display point (col * BW, row * BH).
Point nodePosition(const MeshFile &mesh, int row, int col);
const Point &nodeValue(const MeshFile &mesh, int row, int col);

// The nodes' display positions as a grid, for drawing their lattice.
PointGrid nodeGrid(const MeshFile &mesh);

// The zoom and rotation Z the mesh was made with.
ZoomRotation zoomOf(const MeshFile &mesh);

// Whether Z is more than the identity: a zoom other than 1024/1024 or an angle.
bool hasZoomOrRotation(const MeshFile &mesh);

// M(p) - p: where the warp engine takes (distortion map) or puts (anti-distortion map) pixel p,
// relative to p; zoom and rotation included.
Point nodeDisplacement(const MeshFile &mesh, int row, int col);

// The distortion alone, zoom and rotation taken out: Z(M(p)) - p for the distortion map (R(p) - p,
// where the display shows p against the best similarity), M(p) - Z(p) for the anti-distortion
// map (R^-1(q) - q at q = Z(p)).
Point nodeDistortion(const MeshFile &mesh, int row, int col);

struct NodeStatistic {
    Point mean;        // the mean vector
    double meanLength = 0.0;
    double rms = 0.0;  // of the lengths
    double max = 0.0;
    int worstRow = 0;
    int worstCol = 0;
};

// The statistic of |vector(row, col)| over every node.
NodeStatistic nodeStatistic(const MeshFile &mesh, const std::function<Point(int, int)> &vector);

// Nodes inside the display, [0, W - 1] x [0, H - 1], whose value lies outside it: there a
// sampling engine finds no picture (black), a drawing engine draws off the screen.
int nodesOutsideDisplay(const MeshFile &mesh);

// "node row 3, column 4 (display 96, 72)".
std::string nodeName(const MeshFile &mesh, int row, int col);

} // namespace morvex
