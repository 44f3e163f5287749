/*
 * Builds the ground truth for a synthetic photo: patternDots lays out the ideal centres,
 * photoPositions carries them through the camera, and dotsCsv turns either grid into text. Row and
 * column keep naming the same dot throughout.
 */
#include "simulate/simulate.h"

#include "base/text.h"

#include <cmath>

namespace morvex {

PointGrid patternDots(const DotPattern &pattern)
{
    PointGrid grid(pattern.rows, pattern.cols);
    for (int i = 0; i < grid.rows; ++i)
        for (int j = 0; j < grid.cols; ++j)
            grid.at(i, j) = pattern.centre(i, j);
    return grid;
}

PointGrid photoPositions(const PointGrid &display, const SyntheticCamera &camera)
{
    PointGrid grid(display.rows, display.cols);
    // The new grid has the same shape, so one flat index k addresses the same dot in both.
    for (std::size_t k = 0; k < display.points.size(); ++k)
        grid.points[k] = camera.toPhoto(display.points[k]);
    return grid;
}

std::string dotsCsv(const PointGrid &grid, int decimals)
{
    std::string text = "row,col,x,y\n";
    for (int i = 0; i < grid.rows; ++i)
        for (int j = 0; j < grid.cols; ++j)
            text += std::to_string(i) + "," + std::to_string(j) + "," + fixed(grid.at(i, j).x, decimals) + "," +
                    fixed(grid.at(i, j).y, decimals) + "\n";
    return text;
}

std::vector<std::string> automaticModeOptions(const DotPattern &pattern)
{
    // Rounds to nearest, halves away from zero: a pitch of 32.5 becomes "33", so the options match
    // the pattern exactly only for whole values.
    auto whole = [](double value) { return std::to_string(std::llround(value)); };
    // The start values are the centre of dot (0, 0), not its edge: 16 by default, where a radius
    // of 8 puts the edge at 8.
    return {"-w" + std::to_string(pattern.width),   "-h" + std::to_string(pattern.height),
            "--ncol=" + std::to_string(pattern.cols), "--nrow=" + std::to_string(pattern.rows),
            "--srcblk_w=" + whole(pattern.pitchX),  "--srcblk_h=" + whole(pattern.pitchY),
            "--act_hstart=" + whole(pattern.startX), "--act_vstart=" + whole(pattern.startY)};
}

} // namespace morvex
