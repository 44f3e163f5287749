// The mesh in the formats warp engines and pipelines load, as bytes for a file. docs/export.md
// states each one's conventions; in short, for every format:
// - M is the mesh's value: the position in the source image that display pixel p samples
//   (distortion or anti-distortion map, as the mesh's flags say), in pixels whose centres are at
//   whole coordinates: pixel (0, 0) covers [-0.5, 0.5] x [-0.5, 0.5].
// - Node (row m, column n) is display pixel (n*BW, m*BH), at that pixel's centre.
// - Dense maps hold M at every display pixel's centre, W x H of them, M bilinear between the
//   nodes exactly as apply samples it (warp_sampling.h).
// - Normalised coordinates put 0 at the source image's left (top) edge and 1 at its right
//   (bottom) edge: u = (M.x + 0.5) / W, v = (M.y + 0.5) / H, with the source the display's size.
#pragma once

#include "mesh/mesh.h"

#include <string>
#include <vector>

namespace morvex {

using Bytes = std::vector<unsigned char>;

// Portable float map, three channels (u, v, 0), little-endian (scale -1), rows bottom first as
// the format has them. At the nodes (cols x rows) or dense (W x H).
Bytes sampleMapPfm(const MeshFile &mesh, bool dense);

// OpenCV's remap maps, dense: map_x(y, x) = M.x, map_y(y, x) = M.y in source pixels (OpenCV's
// pixel centres are at whole coordinates too). As OpenCV's FileStorage YAML with the matrices
// map_x and map_y, or each as raw float32, little-endian, W x H row-major, top row first.
Bytes remapYaml(const MeshFile &mesh);
Bytes remapRaw(const MeshFile &mesh, bool yMap);

// The offsets M(p) - p at the nodes in a 16-bit RGB PNG (cols x rows; red: x, green: y, blue: 0)
// and its sidecar JSON with each channel's offset and scale: offset_px = offset + scale * value.
struct OffsetTexture {
    Bytes png;
    std::string sidecar;
    double largestErrorPx = 0.0; // of the 16-bit rounding, over every node
};
OffsetTexture offsetTexture(const MeshFile &mesh);

// The nodes: CSV with a header (row,col,x,y,mx,my,dx,dy) and JSON with the header's figures.
std::string nodesCsv(const MeshFile &mesh);
std::string nodesJson(const MeshFile &mesh);

} // namespace morvex
