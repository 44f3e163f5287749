// The three pictures of a mesh (SVG, see vector_field.h): generate's picture of a calibration,
// inspect's of a mesh file alone, and diff's of two meshes' difference.
#pragma once

#include "mesh/mesh.h"
#include "report/calibration_figures.h"
#include "report/mesh_figures.h"
#include "report/residual_figures.h"

#include <string>
#include <vector>

namespace morvex {

// The most arrows a picture draws: past it, a regular subsample of the rows and columns (every
// flagged dot and the largest arrow still drawn), said in the picture. It keeps the largest
// picture to a few MB that the tool's own and ordinary SVG viewers open at once.
constexpr std::size_t kMaxPictureArrows = 10000;

// Each dot's displacement from the best similarity, the dots the fit flagged, the mesh nodes.
std::string calibrationPicture(const CalibrationFigures &figures, const MeshFile &mesh, const std::string &meshName);

// The distortion at each node with zoom and rotation taken out (nodeDistortion).
std::string meshPicture(const MeshFile &mesh, const std::string &meshName);

// M_b(p) - M_a(p) at each node; `limit` (px, 0: none) is named with the figures.
std::string differencePicture(const MeshFile &a, const MeshFile &b, const std::string &nameA,
                              const std::string &nameB, double limit);

// What is left of the distortion at each dot the display shows whole (the arrows), the dots left
// out (ringed), and the outline of the part of the pattern the display shows through the mesh
// (warp_sampling.h); `limit` (display px, 0: none) is named with the figures.
std::string residualPicture(const ResidualFigures &figures, const MeshFile &mesh, const std::vector<Point> &outline,
                            const std::string &photoName, const std::string &meshName, double limit);

// Words shared with the progress lines.
std::string mapName(const MeshFile &mesh); // "distortion map" or "anti-distortion map"
std::string meshHeaderText(const MeshFile &mesh);

} // namespace morvex
