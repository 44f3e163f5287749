// A mesh used as a sampling map, as a warp engine that gathers does it: output pixel p takes the
// input image at M(p), M bilinear between the mesh's nodes and the image bilinear between its
// pixels, black where M(p) falls outside the input.
#pragma once

#include "base/geometry.h"
#include "image/image.h"
#include "mesh/mesh.h"

namespace morvex {

// M at a display point: bilinear in the mesh cell that holds p; beyond the outer nodes the outer
// cell continues (only the last pixel of a display whose size is a multiple of the pitch needs it).
class MeshMap {
public:
    explicit MeshMap(const MeshFile &mesh) : mesh_(mesh) {}
    Point operator()(Point p) const;

private:
    const MeshFile &mesh_;
};

// The image at q, bilinear between the four pixel centres around it. Outside the area the
// pixels cover, [-0.5, w - 0.5] x [-0.5, h - 0.5], it is black (0); within the outer half pixel
// it is the border pixels' value.
double sampleBilinear(const GrayImage &image, Point q);

// The warped image, mesh.width x mesh.height: pixel p = sampleBilinear(input, M(p)), rounded.
GrayImage warpImage(const GrayImage &input, const MeshFile &mesh, int threads = 2);

} // namespace morvex
