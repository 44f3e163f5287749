/*
 * Draws the outcome of a dot detection over a dimmed and, if small, enlarged copy of the photo.
 * drawOverlay first maps each placed dot's (row, column) to its centre in the picture; the grid
 * lines, marks and numbers all read that map, and the median distance between neighbours in it
 * sets their sizes. The layers are painted in a fixed order, each over the one before, with the
 * banner last. Dots that are not placed have no entry in the map and are converted from photo to
 * picture pixels as they are drawn.
 */
#include "report/overlay.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace morvex {
namespace {

// The enlarged picture's longer side reaches at least this, with the zoom at most kMaxOverlayZoom.
constexpr int kOverlayTarget = 1400;
constexpr int kMaxOverlayZoom = 4;
// The photo is dimmed into this range so that the marks stand out on dark and bright photos.
constexpr std::uint8_t kDimLow = 20;
constexpr std::uint8_t kDimHigh = 185;
constexpr Colour kWhite{255, 255, 255};
constexpr Colour kBlack{0, 0, 0};

// Whole coordinates are pixel centres, hence the half pixel out and back: at zoom 4, photo pixel 0
// covers picture pixels 0 to 3 and its centre lands on 1.5, not 0.
Point zoomed(Point p, int zoom) { return {(p.x + 0.5) * zoom - 0.5, (p.y + 0.5) * zoom - 0.5}; }

Colour colourOf(DotMark mark)
{
    return mark == DotMark::Recovered ? kRecoveredColour : mark == DotMark::Flagged ? kFlaggedColour : kGridColour;
}

using Places = std::map<std::pair<int, int>, Point>;

// The median distance between neighbours along rows and columns, px of the picture.
double pitchOf(const Places &places)
{
    // Looking only right and down measures each pair of neighbours once; a gap in the grid adds no
    // step, so it does not stretch the pitch.
    std::vector<double> steps;
    for (const auto &[rc, p] : places)
        for (const auto &next : {std::pair{rc.first, rc.second + 1}, std::pair{rc.first + 1, rc.second}})
            if (const auto found = places.find(next); found != places.end())
                steps.push_back(length(found->second - p));
    // With no two neighbours placed, a middling pitch still gives usable mark sizes.
    if (steps.empty())
        return 40.0;
    // A partial sort is enough for the median; for an even count it is the upper of the middle
    // two, the third smallest of four.
    std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
    return steps[steps.size() / 2];
}

void drawGridLines(RgbImage &image, const Places &places, double width)
{
    for (const auto &[rc, p] : places)
        for (const auto &next : {std::pair{rc.first, rc.second + 1}, std::pair{rc.first + 1, rc.second}})
            if (const auto found = places.find(next); found != places.end())
                drawLine(image, p, found->second, width, kLineColour, 0.75);
}

// Every dot numbered "row,column" (counting from 1) when the numbers fit between the dots; else the first row's
// dots carry their column and the first column's their row.
void drawNumbers(RgbImage &image, const std::vector<OverlayDot> &placed, const Places &places, double pitch, double mark)
{
    const int scale = pitch >= 90 ? 2 : 1;
    // Measured on two digits each for row and column, with a fifth of the pitch left free.
    const bool every = textWidth("00,00", scale) < 0.8 * pitch;
    int top = 0, left = 0;
    if (!places.empty()) {
        // The map is sorted by row and then column, so its first key holds the top row; the
        // leftmost column may start in any row and has to be searched for.
        top = places.begin()->first.first;
        left = std::min_element(places.begin(), places.end(), [](const auto &a, const auto &b) {
                   return a.first.second < b.first.second;
               })->first.second;
    }
    for (const OverlayDot &d : placed) {
        std::string label;
        if (every)
            label = std::to_string(d.row + 1) + "," + std::to_string(d.col + 1);
        else if (d.row == top)
            label = std::to_string(d.col + 1);
        else if (d.col == left)
            label = std::to_string(d.row + 1);
        if (label.empty())
            continue;
        // at() throws for an unknown key, so `places` must have been filled from these same dots.
        const Point at = places.at({d.row, d.col});
        drawText(image, at.x + mark + 2, at.y + mark + 2, label, scale, kWhite, kBlack, 0.55);
    }
}

void drawMarks(RgbImage &image, const Overlay &overlay, const Places &places, double mark, int zoom)
{
    for (const Dot &d : overlay.others)
        drawRing(image, zoomed(d.centre, zoom), d.radius * zoom + 3, std::max(1.5, 0.4 * mark), kOtherColour);
    for (const OverlayDot &d : overlay.placed) {
        const Point at = places.at({d.row, d.col});
        // A slightly larger dark disc goes under the coloured one and leaves a 1 px rim that sets
        // it off from the photo.
        fillDisc(image, at, mark + 1, kBlack, 0.6);
        fillDisc(image, at, mark, colourOf(d.mark));
        if (ringed(d))
            drawRing(image, at, 2.4 * mark, std::max(1.5, 0.5 * mark), colourOf(d.mark));
    }
    for (const OverlayDot &d : overlay.missing) {
        const Point at = zoomed(d.centre, zoom);
        drawRing(image, at, 2.4 * mark, std::max(1.5, 0.5 * mark), kMissingColour);
        drawText(image, at.x + 2.4 * mark + 2, at.y - 4, std::to_string(d.row + 1) + "," + std::to_string(d.col + 1), 1,
                 kMissingColour, kBlack, 0.55);
    }
}

// Lines cut to what fits across the picture, at the font scale given.
std::vector<std::string> fitted(const std::vector<std::string> &lines, int width, int scale)
{
    // Counts 6 px per character and scale step: 1400 px at scale 2 gives 1376 / 12 = 114 columns.
    // At least 20 are kept, so very narrow pictures may still cut text off.
    const std::size_t columns = static_cast<std::size_t>(std::max(20, (width - 24) / (6 * scale)));
    std::vector<std::string> out;
    for (const std::string &line : lines) {
        std::string rest = line;
        while (rest.size() > columns) {
            std::size_t cut = rest.rfind(' ', columns);
            // Continuation lines start with two spaces. Breaking at one of those would put the
            // same text back into `rest` and the loop would not end, so a long word is split at
            // the column limit instead.
            if (cut == std::string::npos || cut < 3)
                cut = columns;
            const std::size_t next = rest.find_first_not_of(' ', cut);
            out.push_back(rest.substr(0, cut));
            rest = next == std::string::npos ? std::string() : "  " + rest.substr(next);
        }
        if (!rest.empty())
            out.push_back(rest);
    }
    return out;
}

void drawBanner(RgbImage &image, const Overlay &overlay)
{
    const int scale = image.width >= 900 ? 2 : 1;
    std::vector<std::string> lines = fitted(overlay.lines, image.width, scale);
    const int lineHeight = 12 * scale;
    // One line more than the text, for the legend: three lines at scale 2 take 16 + 24 * 4 = 112
    // px.
    const int height = 8 * scale + lineHeight * static_cast<int>(lines.size() + 1);
    fillRect(image, 0, 0, image.width, height, kBlack, 0.7);
    int y = 4 * scale;
    for (const std::string &line : lines) {
        drawText(image, 8 * scale, y, line, scale, overlay.failed ? Colour{255, 120, 120} : kWhite);
        y += lineHeight;
    }
    // The legend: a mark of each colour and its meaning.
    std::vector<std::pair<Colour, const char *>> legend = {{kGridColour, "grid dot"},
                                                            {kRecoveredColour, "found by looking again"},
                                                            {kFlaggedColour, "flagged by the fit"},
                                                            {kOtherColour, "not part of the grid"}};
    if (!overlay.missing.empty())
        legend.push_back({kMissingColour, "missing"});
    double x = 8 * scale;
    for (const auto &[colour, words] : legend) {
        fillDisc(image, {x + 3 * scale, y + 3.0 * scale}, 3.0 * scale, colour);
        // Advances past the disc, the words, by the width drawText returns, and a gap.
        x += 9 * scale + drawText(image, x + 9 * scale, y, words, scale, kWhite) + 12 * scale;
    }
}

} // namespace

int overlayZoom(const GrayImage &photo)
{
    const int side = std::max(1, std::max(photo.width, photo.height));
    // Rounds up, then limits: a side of 500 gives 3 (1500 px), a side of 300 would need 5 and gets
    // 4, and 2000 stays at 1. The lower bound on `side` keeps an empty photo from dividing by
    // zero.
    return std::clamp((kOverlayTarget + side - 1) / side, 1, kMaxOverlayZoom);
}

RgbImage drawOverlay(const GrayImage &photo, const Overlay &overlay)
{
    const int zoom = overlayZoom(photo);
    RgbImage image = colourCopy(photo, zoom, kDimLow, kDimHigh);
    Places places;
    for (const OverlayDot &d : overlay.placed)
        places[{d.row, d.col}] = zoomed(d.centre, zoom);
    const double pitch = pitchOf(places);
    const double mark = std::clamp(0.07 * pitch, 2.0, 6.0);
    drawGridLines(image, places, std::clamp(0.04 * pitch, 1.0, 3.0));
    drawMarks(image, overlay, places, mark, zoom);
    drawNumbers(image, overlay.placed, places, pitch, mark);
    drawBanner(image, overlay);
    return image;
}

} // namespace morvex
