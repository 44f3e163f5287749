// The figures of one calibration that its record and picture show: how the photo relates to the
// display as a whole (scale, rotation, anisotropy), how far each dot is seen from where the best
// similarity puts it (the distortion's size), how well the smooth part of the model follows the
// dots (residuals), and which dots it misses where their neighbours fit (flagged). Computed from the two dot grids and the
// model behind the mesh, all behind measureCalibration.
#pragma once

#include "geometry.h"
#include "mesh.h"

#include <string>
#include <vector>

namespace morvex {

struct DotFigure {
    int row = 0;
    int col = 0;
    Point display;           // P, display px
    Point photo;             // C, photo px
    Point displacement;      // g^-1(C) - P, display px: where the dot is seen against the similarity
    double residualPx = 0.0; // |G(u) - C|, photo px: how far the model's smooth part misses the dot
    // photo px: how far its miss C - G(u) lies from the median miss of the (up to 8) dots around
    // it. A smooth model error is shared by neighbouring dots; a bad centre stands apart.
    double apartPx = 0.0;
    bool flagged = false; // residual and apartness both beyond flagLimitPx
};

// Mean, root mean square and largest of a quantity over the dots, and the dot of the largest.
struct DotStatistic {
    double mean = 0.0;
    double rms = 0.0;
    double max = 0.0;
    int worst = -1; // index into CalibrationFigures::dots
};

struct CalibrationFigures {
    double scale = 0.0;         // photo px per display px, of the similarity g
    double rotationDeg = 0.0;   // of g, positive clockwise on the screen
    double similarityRmsPx = 0.0; // residual of g over the dots, photo px
    double anisotropy = 1.0;    // larger over smaller scale of the least-squares affine map P -> C
    double displayGridRmsPx = 0.0; // display dots off a regular lattice (reference mode)
    DotStatistic distortion;    // |displacement|, display px
    DotStatistic residual;      // residualPx, photo px
    int modelDegree = 0;        // degree of the model's smooth part G
    double flagLimitPx = 0.0;   // photo px: no dot with a smaller residual is flagged
    int flagged = 0;
    std::vector<DotFigure> dots; // row-major
};

// Throws what buildMesh throws for grids that cannot give a mesh.
CalibrationFigures measureCalibration(const PointGrid &display, const PointGrid &photo, const MeshParams &params);

// "row 3, column 4" of a dot, counted from 0 at the top left as in detect's CSV.
std::string dotName(const DotFigure &dot);

} // namespace morvex
