// The figures of one calibration that its record and picture show, taken from the model's report
// (mesh.h, model.h): how the photo relates to the display as a whole (scale, rotation,
// anisotropy), how far each dot is seen from where the best similarity puts it (the distortion's
// size, and per dot for the picture's arrows), how the model was fitted, and the dots it found
// off where their neighbours place them (flagged).
#pragma once

#include "base/geometry.h"
#include "mesh/mesh.h"
#include "mesh/uncertainty.h"

#include <string>
#include <vector>

namespace morvex {

struct DotFigure {
    int row = 0;             // counting from 0 at the top left, as detect's CSV
    int col = 0;
    Point display;           // P, display px
    Point photo;             // C, photo px
    Point displacement;      // g^-1(C) - P, display px: where the dot is seen against the similarity
    bool flagged = false;    // the model's check found it off its neighbours
    double residualPx = 0.0; // flagged: how far off, display px
    double levelPx = 0.0;    // flagged: the level it passed, display px
    bool isolated = false;   // flagged: no neighbour off by half as much (damage rather than lens)
    bool corner = false;     // flagged: a grid corner, which its neighbours can only extrapolate
};

// Mean, root mean square and largest of a quantity over the dots, and the dot of the largest.
struct DotStatistic {
    double mean = 0.0;
    double rms = 0.0;
    double max = 0.0;
    int worst = -1; // index into CalibrationFigures::dots
};

struct CalibrationFigures {
    double scale = 0.0;             // photo px per display px, of the similarity g
    double rotationDeg = 0.0;       // of g, positive clockwise on the screen
    double similarityRmsPx = 0.0;   // residual of g over the dots, photo px
    double anisotropyPercent = 0.0; // the photo grid's column over row pitch against the display's, minus 1
    double displayGridRmsPx = 0.0;  // display dots off a regular lattice (reference mode)
    DotStatistic distortion;        // |displacement|, display px
    int modelDegree = 0;            // degree of the model's global part G
    std::string continuation;       // how the map goes on beyond the dots
    double smoothing = 0.0;         // the smoothing chosen; 0 interpolates
    double fitRmsPx = 0.0;          // |f(P) - C| over the dots, display px: what smoothing moved
    double fitMaxPx = 0.0;
    // Each dot against a smooth fit of its neighbours (the model's dot check), display px.
    double centreNoisePx = 0.0;
    double residualRmsPx = 0.0;
    double residualTypicalPx = 0.0;
    double residualMaxPx = 0.0;
    int residualWorst = -1;         // index into dots
    int flagged = 0;
    int nodesOutside = 0;           // nodes inside the display whose value lies outside it
    std::vector<DotFigure> dots;    // row-major
    std::vector<MeshWarning> warnings; // the model's
    MeshUncertainty uncertainty;    // each node's standard error; no nodes: not computed
};

// The figures of the mesh buildMesh made from these grids, with its report.
CalibrationFigures calibrationFigures(const MeshReport &report, const PointGrid &display, const PointGrid &photo,
                                      const MeshFile &mesh);

// "row 3, column 4" of a dot for people, counted from 1 at the top left as the log's lines and
// warnings count (the record and detect's CSV count from 0).
std::string dotName(const DotFigure &dot);

} // namespace morvex
