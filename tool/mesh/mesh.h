// Warp mesh: the nodes of the display's warp engine and the .bin file that carries them.
//
// buildMesh: given the dot grid on the display P and the same dots found in the photo C,
// computes M(p) at every node p(m,n) = (n*BW, m*BH): Z^-1(R(p)) for the distortion map, or
// R^-1(Z(p)) for the anti-distortion map (reverse), with R = g^-1 o f as described in
// docs/calibration.md.
#pragma once

#include "base/geometry.h"
#include "model/dot_check.h"
#include "model/model.h"

#include <cstdint>
#include <string>
#include <vector>

namespace morvex {

// A dot further than this from where its neighbours place it (display px) is taken as damaged
// (partly covered, a speck or a dead pixel on it) and the mesh is refused.
constexpr double kDefaultMaxDotErrorPx = 0.5;
// The photo grid's column-to-row pitch ratio may differ from the display grid's by this share
// before the spacing is reported as suspect (display optics can be slightly anamorphic).
constexpr double kSpacingTolerance = 0.03;

struct MeshParams {
    std::uint32_t width = 0;       // W, display pixels
    std::uint32_t height = 0;      // H
    std::uint32_t blockWidth = 0;  // BW, node (and dot) pitch in x
    std::uint32_t blockHeight = 0; // BH
    std::uint32_t zoom = 1024;     // S, zoom in 1/1024 (1024 = none)
    double thetaDegrees = 0.0;     // T, rotation
    bool reverse = false;          // anti-distortion map
    double maxDotErrorPx = kDefaultMaxDotErrorPx; // refusal level of checkDots, display px
    // The display dots were placed at the given spacing (automatic mode), so the photo grid's
    // proportions can be checked against it.
    bool spacingGiven = false;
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

// What the command layer prints as warnings: one line each, in the domain's words, without a
// prefix; `kind` says which check raised it, so that the caller can add the option to change.
struct MeshWarning {
    enum class Kind {
        SuspectDot,        // a dot off its neighbours (row, col from 1; value: residual, display px)
        SuspectDots,       // more such dots than are listed one by one (value: their number)
        Spacing,           // photo grid proportions differ from the spacing's (value: % difference)
        FarOutsideDots,    // nodes more than two pitches beyond the dots (value: their number)
        OutsideDisplay,    // anti-distortion nodes whose value leaves the display (value: number)
    };
    Kind kind;
    std::string text;
    double value = 0.0;
    int row = 0;
    int col = 0;
};

// Figures for the log and a run report. "Display px" are pixels of the display, "photo px" of
// the photo; the similarity g takes one to the other (photoPxPerDisplayPx).
struct MeshReport {
    double displayGridRmsPx = 0.0; // affine fit of P over (col,row), display px
    double displayGridMaxPx = 0.0;
    double similarityRmsPx = 0.0;  // residual of g over all dots, photo px: lens and perspective
    double photoPxPerDisplayPx = 0.0; // magnification of g
    double similarityAngleDeg = 0.0;
    // The photo grid's column pitch over its row pitch at the grid centre, relative to the
    // display grid's, minus 1, in %: 0 for a camera facing the display squarely.
    double anisotropyPercent = 0.0;
    double distortionRmsPx = 0.0;  // |g^-1(C) - P| over the dots, display px: the distortion's size
    double distortionMaxPx = 0.0;
    int globalModelDegree = 0;     // degree of G, the global model, see docs/calibration.md
    double globalModelRmsPx = 0.0; // residual of G over all dots, photo px
    ModelSummary model;            // continuation, smoothing and hand-over chosen
    double fitRmsPx = 0.0;         // |f(P) - C| over the dots, display px: what smoothing moved
    double fitMaxPx = 0.0;
    DotCheck dots;                 // residuals against the neighbours, display px
    int nodes = 0;
    int nodesBeyondTwoPitches = 0; // where the map is evaluated: the node, or its value (reverse)
    // Anti-distortion maps only: nodes inside the display (x <= W-1, y <= H-1) whose value lies
    // outside it, by up to outsideDisplayMaxPx, and the largest zoom (1/1024) at which none would.
    int nodesInsideDisplay = 0;
    int valuesOutsideDisplay = 0;
    double outsideDisplayMaxPx = 0.0;
    std::uint32_t largestZoomInside = 0;
    std::vector<MeshWarning> warnings;
};

// Individual warnings for suspect dots, the worst first; the rest are counted in one more.
constexpr std::size_t kListedSuspectDots = 5;

// Throws ToolError(Detection) when P is not a regular grid (affine residual of 0.5 px or more),
// or when a dot that stands out of its neighbourhood lies more than params.maxDotErrorPx from
// where its neighbours place it (naming the dot); ToolError(Usage) for parameters that cannot
// give a mesh. The report (optional) gets the figures and warnings.
MeshFile buildMesh(const PointGrid &display, const PointGrid &photo, const MeshParams &params,
                   MeshReport *report = nullptr);

// The header of the mesh file for these parameters, its nodes sized (at 0) for filling in.
MeshFile meshHeader(const MeshParams &params);

// Nodes along one axis for a display size and node pitch: ceil(size / block) + 1 (0 if block is 0).
std::uint64_t nodeCount(std::uint32_t size, std::uint32_t block);

// The most nodes a mesh may have: far more than any warp engine takes, and what still fits in
// memory. Public so that the command line can refuse a larger mesh before any work.
constexpr std::uint64_t kMaxMeshNodes = std::uint64_t(1) << 24;

// What a .bin header may hold, written once for the options that make a mesh and the reader that
// refuses anything else: the warp engine's display sizes, zoom (in 1/1024) and rotation.
constexpr std::uint32_t kMaxMeshSide = 32768;
constexpr std::uint32_t kMinZoom = 819;
constexpr std::uint32_t kMaxZoom = 1229;
constexpr double kMaxRotationDeg = 5.0;
constexpr std::uint32_t kMeshFlagReverse = 1u; // the only flag: the anti-distortion map
// A node value further than this from the origin, in px: beyond it a float no longer holds whole
// pixels, and no display is near it.
constexpr double kMaxNodeValuePx = 16777216.0;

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
    // options: the model's (frozenChoices to repeat another model's choices).
    DisplayWarp(const PointGrid &display, const PointGrid &photo, const MeshParams &params,
                const ModelOptions &options = {});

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

// The bytes of the .bin file.
std::vector<unsigned char> encodeMeshFile(const MeshFile &mesh);

// Atomic (outfile.h): the target must be a regular file or not exist; throws ToolError(Output)
// otherwise or when writing fails, leaving any existing target untouched and no temporary file
// behind. `label` names the file in messages; the command line passes its option's name.
void writeMeshFile(const std::string &path, const MeshFile &mesh, const std::string &label = "mesh file");

// Reads a version-1 file back; throws ToolError(Input) on anything malformed, checking the
// header's sizes (at most 2^24 nodes) against the file's before anything is allocated.
MeshFile readMeshFile(const std::string &path);

} // namespace morvex
