// Warp mesh: the nodes of the display's warp engine and the .bin file that carries them.
//
// buildMesh: given the dot grid on the display P and the same dots found in the photo C,
// computes M(p) at every node p(m,n) = (n*BW, m*BH): Z^-1(R(p)) for the distortion map, or
// R^-1(Z(p)) for the anti-distortion map (reverse), with R = g^-1 o f as described in
// docs/calibration.md.
#pragma once

#include "geometry.h"
#include "model.h"

#include <cstdint>
#include <string>
#include <vector>

namespace morvex {

struct MeshParams {
    std::uint32_t width = 0;       // W, display pixels
    std::uint32_t height = 0;      // H
    std::uint32_t blockWidth = 0;  // BW, node (and dot) pitch in x
    std::uint32_t blockHeight = 0; // BH
    std::uint32_t zoom = 1024;     // S, zoom in 1/1024 (1024 = none)
    double thetaDegrees = 0.0;     // T, rotation
    bool reverse = false;          // anti-distortion map
};

// The content of a version-1 .bin file.
struct MeshFile {
    std::uint32_t version = 1;
    std::uint32_t flags = 0; // bit 0: anti-distortion map
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t blockWidth = 0;
    std::uint32_t blockHeight = 0;
    std::uint32_t cols = 0; // NC
    std::uint32_t rows = 0; // NR
    std::uint32_t zoom = 0; // S, in 1/1024
    float theta = 0.0f;
    std::vector<Point> nodes; // rows*cols, row-major from the top-left node
};

// Figures a person may want to see in the log.
struct MeshReport {
    double displayGridRmsPx = 0.0; // affine fit of P over (col,row), display px
    double displayGridMaxPx = 0.0;
    double similarityRmsPx = 0.0;  // residual of g over all dots, photo px
    double photoPxPerDisplayPx = 0.0; // magnification of g
    double similarityAngleDeg = 0.0;
    int globalModelDegree = 0;     // total degree of G, see docs/calibration.md
    double globalModelRmsPx = 0.0; // residual of G over all dots, photo px
};

// Throws ToolError(Detection) when P is not a regular grid (affine residual of 0.5 px or more),
// ToolError(Usage) for parameters that cannot give a mesh.
MeshFile buildMesh(const PointGrid &display, const PointGrid &photo, const MeshParams &params,
                   MeshReport *report = nullptr);

// Nodes along one axis for a display size and node pitch: ceil(size / block) + 1 (0 if block is 0).
std::uint64_t nodeCount(std::uint32_t size, std::uint32_t block);

// Z(q) = c + (S/1024) Rot(T) (q - c), c = ((W-1)/2, (H-1)/2), Rot(a) = [[cos a, -sin a], [sin a, cos a]].
struct ZoomRotation {
    Point centre;
    double factor = 1.0; // S / 1024
    double cosine = 1.0;
    double sine = 0.0;

    explicit ZoomRotation(const MeshParams &params);
    Point apply(Point q) const;
    Point applyInverse(Point q) const;
};

// The maps buildMesh samples at the nodes, with R = g^-1 o f:
// distortion(p) = Z^-1(R(p)), antiDistortion(p) = R^-1(Z(p)). Checks its inputs as buildMesh does.
class DisplayWarp {
public:
    DisplayWarp(const PointGrid &display, const PointGrid &photo, const MeshParams &params);

    Point distortion(Point p) const;
    // Newton's method from start, a guess of the result; throws ToolError(Detection) if it fails.
    Point antiDistortion(Point p, Point start) const;
    Point antiDistortion(Point p) const { return antiDistortion(p, p); }

    const DistortionModel &model() const { return model_; }
    const Similarity &similarity() const { return similarity_; }
    const ZoomRotation &zoom() const { return zoom_; }

private:
    DistortionModel model_;
    Similarity similarity_;
    ZoomRotation zoom_;
};

// Atomic (outfile.h): the target must be a regular file or not exist; throws ToolError(Output)
// otherwise or when writing fails, leaving any existing target untouched and no temporary file
// behind. `label` names the file in messages; the command line passes its option's name.
void writeMeshFile(const std::string &path, const MeshFile &mesh, const std::string &label = "mesh file");

// Reads a version-1 file back; throws ToolError(Input) on anything malformed, checking the
// header's sizes (at most 2^24 nodes) against the file's before anything is allocated.
MeshFile readMeshFile(const std::string &path);

} // namespace morvex
