/*
 * Gathers what the model's report, the two dot grids and the mesh say about one calibration into a
 * single record. calibrationFigures copies the report's scalar values, then addDots appends one
 * entry per dot, and addDotCheck last marks the suspects among those entries. That order is
 * needed, because the marking indexes into the dots that addDots has filled. The display grid's
 * size drives the loops over both grids, so the photo grid must match it row for row and column
 * for column.
 */
#include "report/calibration_figures.h"

#include "model/fits.h"
#include "model/model.h"
#include "report/mesh_figures.h"

#include <cmath>

namespace morvex {
namespace {

// The dots' displacements from the similarity, for the picture's arrows; the report has their
// RMS and largest.
void addDots(CalibrationFigures &figures, const PointGrid &display, const PointGrid &photo)
{
    const Similarity g = fitSimilarity(display, photo);
    double sum = 0.0;
    for (int i = 0; i < display.rows; ++i)
        for (int j = 0; j < display.cols; ++j) {
            DotFigure d;
            d.row = i;
            d.col = j;
            d.display = display.at(i, j);
            d.photo = photo.at(i, j);
            // Taking the photo position back through the inverse gives a difference in display px,
            // not photo px.
            d.displacement = g.applyInverse(d.photo) - d.display;
            const double l = length(d.displacement);
            sum += l;
            // The size before the push is the index this dot is about to get. The -1 start makes
            // the first dot the initial worst, and > keeps the earlier of two equals.
            if (figures.distortion.worst < 0 || l > length(figures.dots[figures.distortion.worst].displacement))
                figures.distortion.worst = static_cast<int>(figures.dots.size());
            figures.dots.push_back(d);
        }
    figures.distortion.mean = figures.dots.empty() ? 0.0 : sum / static_cast<double>(figures.dots.size());
}

// The model counts rows and columns from 1.
DotFigure &dotOf(CalibrationFigures &figures, const DotResidual &r, int cols)
{
    // With 11 columns, the model's row 2, column 3 is entry 1 * 11 + 2 = 13.
    return figures.dots[static_cast<std::size_t>(r.row - 1) * cols + (r.col - 1)];
}

void addDotCheck(CalibrationFigures &figures, const DotCheck &check, int cols)
{
    figures.centreNoisePx = check.centreNoisePx;
    figures.residualRmsPx = check.rmsPx;
    figures.residualTypicalPx = check.typicalPx;
    figures.residualMaxPx = check.worst.displayPx;
    // A row or column below 1 names no dot, so residualWorst then keeps its -1.
    if (check.worst.row >= 1 && check.worst.col >= 1)
        figures.residualWorst = (check.worst.row - 1) * cols + (check.worst.col - 1);
    for (const DotResidual &r : check.suspects) {
        DotFigure &d = dotOf(figures, r, cols);
        d.flagged = true;
        d.residualPx = r.displayPx;
        d.levelPx = r.levelPx;
        d.isolated = r.isolated;
        d.corner = r.corner;
        ++figures.flagged;
    }
}

} // namespace

CalibrationFigures calibrationFigures(const MeshReport &report, const PointGrid &display, const PointGrid &photo,
                                      const MeshFile &mesh)
{
    CalibrationFigures figures;
    figures.scale = report.photoPxPerDisplayPx;
    figures.rotationDeg = report.similarityAngleDeg;
    figures.similarityRmsPx = report.similarityRmsPx;
    figures.anisotropyPercent = report.anisotropyPercent;
    figures.displayGridRmsPx = report.displayGridRmsPx;
    // Only rms and max come from the report; addDots works out the mean and the worst dot.
    figures.distortion.rms = report.distortionRmsPx;
    figures.distortion.max = report.distortionMaxPx;
    figures.modelDegree = report.globalModelDegree;
    figures.continuation = outsideName(report.model.outside, report.model.outsideDegree);
    figures.smoothing = report.model.smoothing;
    figures.fitRmsPx = report.fitRmsPx;
    figures.fitMaxPx = report.fitMaxPx;
    figures.nodesOutside = nodesOutsideDisplay(mesh);
    figures.warnings = report.warnings;
    addDots(figures, display, photo);
    addDotCheck(figures, report.dots, display.cols);
    return figures;
}

std::string dotName(const DotFigure &dot)
{
    return "row " + std::to_string(dot.row + 1) + ", column " + std::to_string(dot.col + 1);
}

} // namespace morvex
