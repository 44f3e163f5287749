/*
 * Fits one similarity from display dots to photo dots, then carries each measured photo dot back
 * through its inverse, so that what remains is a displacement in display px. Dots not shown whole
 * stay out of the fit and the statistics but keep their entry in the result. The text of left-out
 * dots relies on this, since it reads the dots and their shown states by the same row-major index.
 */
#include "report/residual_figures.h"

#include "base/errors.h"
#include "model/fits.h"

#include <cmath>
#include <set>
#include <string>

namespace morvex {

ResidualFigures residualFigures(const PointGrid &display, const PointGrid &photo, const std::vector<DiscShown> &shown)
{
    const std::size_t n = display.points.size();
    if (photo.points.size() != n || shown.size() != n)
        throw ToolError(ExitCode::Internal, "residual of grids of different sizes");
    ResidualFigures figures;
    figures.shown = shown;
    // The similarity over the measured dots alone, as one row of points.
    std::vector<std::size_t> used;
    // Holds grid indices, so that the one-row grids below pair each display dot with its own photo
    // dot despite the gaps.
    for (std::size_t k = 0; k < n; ++k)
        if (shown[k] == DiscShown::Whole)
            used.push_back(k);
    if (used.size() < 2)
        throw ToolError(ExitCode::Internal, "a residual needs 2 dots or more");
    PointGrid from(1, static_cast<int>(used.size())), to(1, static_cast<int>(used.size()));
    for (std::size_t u = 0; u < used.size(); ++u) {
        from.points[u] = display.points[used[u]];
        to.points[u] = photo.points[used[u]];
    }
    const Similarity g = fitSimilarity(from, to);
    figures.scale = g.magnification();
    figures.rotationDeg = g.angleDegrees();
    figures.mirrored = g.mirrored;
    figures.measured = static_cast<int>(used.size());
    double sum = 0.0, squares = 0.0;
    for (int i = 0; i < display.rows; ++i)
        for (int j = 0; j < display.cols; ++j) {
            const std::size_t k = static_cast<std::size_t>(i) * display.cols + j;
            DotFigure d;
            d.row = i;
            d.col = j;
            d.display = display.points[k];
            if (shown[k] == DiscShown::Whole) {
                d.photo = photo.points[k];
                // The fit runs from display to photo, hence the inverse: at a scale of 2, a dot 1
                // photo px off its fitted place counts as 0.5 display px.
                d.displacement = g.applyInverse(d.photo) - d.display;
                const double l = length(d.displacement);
                sum += l;
                squares += l * l;
                // The negative index lets the first measured dot in even at length 0; on a tie the
                // earlier dot stays. The index counts the whole grid, not the measured dots alone.
                if (figures.residual.worst < 0 || l > figures.residual.max) {
                    figures.residual.worst = static_cast<int>(k);
                    figures.residual.max = l;
                }
            }
            figures.dots.push_back(d);
        }
    figures.residual.mean = sum / static_cast<double>(used.size());
    // Lengths 3 and 4 give a mean of 3.5 and an rms of sqrt(12.5), about 3.54.
    figures.residual.rms = std::sqrt(squares / static_cast<double>(used.size()));
    return figures;
}

bool enoughToMeasure(const std::vector<DiscShown> &shown, GridShape shape)
{
    if (shown.size() != static_cast<std::size_t>(shape.count()))
        throw ToolError(ExitCode::Internal, "dots shown for another grid");
    std::set<int> rows, cols;
    int whole = 0;
    for (int i = 0; i < shape.rows; ++i)
        for (int j = 0; j < shape.cols; ++j)
            if (shown[static_cast<std::size_t>(i) * shape.cols + j] == DiscShown::Whole) {
                rows.insert(i);
                cols.insert(j);
                ++whole;
            }
    // Nine whole dots in a single row fail, as do nine spread over two; a 3 x 3 block just passes.
    return whole >= kMinResidualDots && rows.size() >= 3 && cols.size() >= 3;
}

std::string leftOutText(const ResidualFigures &figures, std::size_t listed)
{
    std::string text;
    for (const DiscShown kind : {DiscShown::Cut, DiscShown::Off}) {
        std::string names;
        std::size_t count = 0;
        for (std::size_t k = 0; k < figures.dots.size(); ++k)
            if (figures.shown[k] == kind) {
                if (listed == 0 || count < listed)
                    names += (count ? "; " : "") + dotName(figures.dots[k]);
                // Counts past the naming limit too, as the total and the remainder below need it.
                ++count;
            }
        if (count == 0)
            continue;
        // With 5 dots of a kind and a limit of 2, two are named and "; and 3 more" follows.
        if (listed != 0 && count > listed)
            names += "; and " + std::to_string(count - listed) + " more";
        text += (text.empty() ? "" : ", ") + std::to_string(count) +
                (kind == DiscShown::Cut ? " at the display's edge (" : " moved off it (") + names + ")";
    }
    return text;
}

} // namespace morvex
