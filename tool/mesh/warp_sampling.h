// A mesh used as a sampling map, as a warp engine that gathers does it: output pixel p takes the
// input image at M(p), M bilinear between the mesh's nodes and the image bilinear between its
// pixels, black where M(p) falls outside the input.
#pragma once

#include "base/geometry.h"
#include "image/image.h"
#include "mesh/mesh.h"

#include <array>
#include <vector>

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

// What of the input such a display shows: the outline through M of its outer pixels' centres, one
// point a pixel, clockwise from the top left pixel. The display's pixels show what lies inside it.
struct ShownOutline {
    std::vector<Point> points;
    std::array<std::size_t, 4> sides{}; // where the top, right, bottom and left sides begin
};
ShownOutline shownOutline(const MeshFile &mesh);

// How the display shows a disc of the input (a dot of its pattern): whole, cut at the display's
// edge (part of it lies beyond the outline), or off it (its centre does).
enum class DiscShown { Whole, Cut, Off };

// For each disc, its centre in input px and its radius: Whole when the outline passes further than
// radius + margin from a centre inside it. The margin takes in the disc's blurred edge and the
// pixels sampling reaches across.
std::vector<DiscShown> discsShown(const ShownOutline &outline, const std::vector<Point> &centres,
                                  const std::vector<double> &radii, double margin);

} // namespace morvex
