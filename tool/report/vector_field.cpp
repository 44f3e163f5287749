#include "report/vector_field.h"

#include "base/text.h"
#include "report/svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace morvex {
namespace {

// The plot's largest size in the picture, its margins, and the text panel beside it.
constexpr double kPlotWidth = 820.0;
// Width and height are upper bounds: the plot keeps the display's proportions and normally fills
// one of them.
constexpr double kPlotHeight = 600.0;
constexpr double kMargin = 32.0;
constexpr double kTop = 84.0; // below the title and subtitle
constexpr double kPanelWidth = 330.0;
constexpr double kLineHeight = 17.0;
// Compared with byte counts in wrapped(), so a line with characters beyond ASCII breaks earlier.
constexpr std::size_t kPanelColumns = 48; // characters a panel line holds at 13 px

// Arrow colours from short to long: blue, green, amber, red, dark red; each reads on white.
struct Stop {
    double t;
    int r, g, b;
};
// The stops must ascend from 0 to 1 without two alike: colourAt divides by the distance between
// neighbours, and the colour bar uses the same table as its gradient.
const Stop kPalette[] = {{0.0, 0x31, 0x36, 0x95}, {0.25, 0x2b, 0x83, 0xba}, {0.5, 0x1a, 0x98, 0x50},
                         {0.7, 0xe0, 0x8e, 0x0b}, {0.85, 0xd7, 0x30, 0x27}, {1.0, 0x7f, 0x00, 0x00}};

// Shading from small to large: near white to deep purple, so that the arrows stay readable on it.
const Stop kShades[] = {{0.0, 0xfc, 0xfb, 0xfd}, {0.35, 0xda, 0xda, 0xeb}, {0.7, 0x9e, 0x9a, 0xc8},
                        {1.0, 0x6a, 0x51, 0xa3}};

std::string hexColour(int r, int g, int b)
{
    // Room for "#", six digits and the closing zero, which is enough for parts from 0 to 255.
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", r, g, b);
    return text;
}

template <std::size_t N>
std::string colourOn(const Stop (&palette)[N], double t)
{
    t = std::clamp(t, 0.0, 1.0);
    std::size_t k = 1;
    while (k + 1 < N && palette[k].t < t)
        ++k;
    const Stop &a = palette[k - 1], &b = palette[k];
    const double f = (t - a.t) / (b.t - a.t);
    auto lerp = [f](int p, int q) { return static_cast<int>(std::lround(p + f * (q - p))); };
    return hexColour(lerp(a.r, b.r), lerp(a.g, b.g), lerp(a.b, b.b));
}

std::string colourAt(double t) { return colourOn(kPalette, t); }

// 1, 2 or 5 times a power of ten, at most `value` (down) or at least it (up).
double niceNumber(double value, bool up)
{
    // The value must be above zero for the logarithm. For 37 the power is 10, so rounding down
    // gives 20 and rounding up gives 50.
    const double power = std::pow(10.0, std::floor(std::log10(value)));
    const double steps[] = {1, 2, 5, 10};
    if (up) {
        // The small tolerance keeps a value that is already round, but off in its last digits,
        // from moving to the next step.
        for (double s : steps)
            if (s * power >= value * (1 - 1e-9))
                return s * power;
        // Reached only if the computed logarithm fell so far short that even the last step failed.
        return 10 * power;
    }
    double best = power;
    for (double s : steps)
        if (s * power <= value * (1 + 1e-9))
            best = s * power;
    return best;
}

// Breaks a text at spaces into lines for the panel, since SVG text does not wrap by itself. Lines
// after the first are indented by three spaces.
std::vector<std::string> wrapped(const std::string &text, std::size_t columns)
{
    std::vector<std::string> lines;
    std::string line;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        std::string word = text.substr(start, end - start);
        // A word longer than a line (a long file name) is cut, so that it stays on the canvas.
        while (word.size() > columns) {
            std::size_t cut = columns;
            // A cut moves back to the start of a character but not below 4 bytes: the rest gets
            // three spaces in front, so a shorter cut would not shrink the word and the loop would
            // not end.
            while (cut > 4 && (static_cast<unsigned char>(word[cut]) & 0xc0) == 0x80) // whole UTF-8 characters
                --cut;
            // The words collected so far go out first, to keep the order.
            if (!line.empty())
                lines.push_back(line);
            lines.push_back(word.substr(0, cut));
            // The indent counts towards the next piece. At 48 columns a word of 100 bytes gives
            // pieces of 48 and 45 bytes, and the last 7 go on as the start of a new line.
            word = "   " + word.substr(cut);
            line.clear();
        }
        if (!line.empty() && line.size() + 1 + word.size() > columns) {
            lines.push_back(line);
            line = "   " + word; // continuation lines stand in
        } else {
            line += (line.empty() ? "" : " ") + word;
        }
        // Steps over the space. After the last word this lies past the end of the text and ends
        // the loop.
        start = end + 1;
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// Display coordinates to picture coordinates.
struct Frame {
    // `scale` is picture units per display px, the same in both directions, so angles are kept.
    double left = 0, top = 0, scale = 1;
    double x0 = 0, y0 = 0; // the display point at the plot's top-left corner
    double width = 0, height = 0;

    // y is not flipped, as it grows downwards in both the display and the SVG.
    Point map(Point p) const { return {left + (p.x - x0) * scale, top + (p.y - y0) * scale}; }
};

// The display's pixel area and everything drawn at a display position, with a little room.
Frame frameFor(const VectorField &field)
{
    double x0 = -0.5, y0 = -0.5, x1 = field.width - 0.5, y1 = field.height - 0.5;
    auto include = [&](Point p) {
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
    };
    for (const Point &p : field.lattice.points)
        include(p);
    for (const Point &p : field.nodes)
        include(p);
    for (const FieldOutline &outline : field.outlines)
        for (const Point &p : outline.points)
            include(p);
    const double pad = 0.04 * std::max(x1 - x0, y1 - y0);
    Frame f;
    f.x0 = x0 - pad;
    f.y0 = y0 - pad;
    f.scale = std::min(kPlotWidth / (x1 - x0 + 2 * pad), kPlotHeight / (y1 - y0 + 2 * pad));
    f.left = kMargin;
    f.top = kTop;
    f.width = (x1 - x0 + 2 * pad) * f.scale;
    f.height = (y1 - y0 + 2 * pad) * f.scale;
    return f;
}

void drawArrow(Svg &svg, Point from, Point to, const std::string &colour, double width)
{
    const Point d = to - from;
    const double drawn = length(d);
    // Under one picture unit an arrow would not be seen, and a length of zero would break the
    // division below. The dot at its start, drawn by drawPlot, still marks the place.
    if (drawn < 1.0)
        return;
    const Point u = (1.0 / drawn) * d, n{-u.y, u.x};
    // The head is 8 units long for arrows from about 18 units on and shrinks with shorter ones, so
    // that some shaft remains.
    const double head = std::min(8.0, 0.45 * drawn), half = 0.45 * head;
    // The shaft ends inside the head, short of the tip, so that its round cap does not blunt the
    // point.
    svg.line(from, to - (0.8 * head) * u,
             "stroke=\"" + colour + "\" stroke-width=\"" + svgNumber(width) + "\" stroke-linecap=\"round\"");
    const Point back = to - head * u;
    svg.polygon({to, back + half * n, back - half * n}, "fill=\"" + colour + "\"");
}

void drawLattice(Svg &svg, const Frame &f, const PointGrid &grid)
{
    std::string path;
    for (int i = 0; i < grid.rows; ++i)
        for (int j = 0; j < grid.cols; ++j) {
            const Point p = f.map(grid.at(i, j));
            // Each point is joined to its right and lower neighbours only, so no edge is drawn
            // twice.
            if (j + 1 < grid.cols) {
                const Point q = f.map(grid.at(i, j + 1));
                path += "M" + svgNumber(p.x) + " " + svgNumber(p.y) + "L" + svgNumber(q.x) + " " + svgNumber(q.y);
            }
            if (i + 1 < grid.rows) {
                const Point q = f.map(grid.at(i + 1, j));
                path += "M" + svgNumber(p.x) + " " + svgNumber(p.y) + "L" + svgNumber(q.x) + " " + svgNumber(q.y);
            }
        }
    // All edges share one path element, which keeps the file small: a lattice of 100 x 100 has
    // 19800 of them.
    if (!path.empty())
        svg.raw("<path d=\"" + path + "\" fill=\"none\" stroke=\"#cfd5dc\" stroke-width=\"1\"/>");
}

// A label's box in picture coordinates, and whether a segment crosses it.
struct Box {
    double x0, y0, x1, y1;

    bool holds(Point p) const { return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1; }
    bool meets(const Box &b) const { return x0 < b.x1 && b.x0 < x1 && y0 < b.y1 && b.y0 < y1; }
    bool crossedBy(Point a, Point b) const
    {
        if (holds(a) || holds(b))
            return true;
        // Clipped to the box's slabs (Liang-Barsky): some part left means it crosses.
        double t0 = 0.0, t1 = 1.0;
        const double d[2] = {b.x - a.x, b.y - a.y}, lo[2] = {x0 - a.x, y0 - a.y}, hi[2] = {x1 - a.x, y1 - a.y};
        for (int k = 0; k < 2; ++k) {
            if (d[k] == 0.0) {
                if (lo[k] > 0.0 || hi[k] < 0.0)
                    return false;
                continue;
            }
            double ta = lo[k] / d[k], tb = hi[k] / d[k];
            if (ta > tb)
                std::swap(ta, tb);
            t0 = std::max(t0, ta);
            t1 = std::min(t1, tb);
            if (t0 > t1)
                return false;
        }
        return true;
    }
};

// What a label must not cover: every arrow (its dot, shaft and head), the rings of flagged dots
// but its own, the labels placed before it.
struct Obstacles {
    std::vector<std::pair<Point, Point>> segments;
    std::vector<std::pair<std::size_t, Box>> rings; // by arrow
    std::vector<Box> labels;

    int covered(const Box &box, std::size_t arrow) const
    {
        int count = 0;
        for (const auto &s : segments)
            count += box.crossedBy(s.first, s.second) ? 1 : 0;
        for (const auto &r : rings)
            count += r.first != arrow && box.meets(r.second) ? 1 : 0;
        for (const Box &b : labels)
            count += box.meets(b) ? 1 : 0;
        return count;
    }
};

constexpr double kLabelSize = 11;      // font size, px
constexpr double kLabelCharWidth = 6.5; // a generous average at that size
constexpr double kLabelClearance = 3;  // room kept around a label's text

struct LabelPlace {
    Point anchor;     // the text's baseline point
    bool end = false; // anchored at its end (text to the left)
    bool leader = false;
    Box box;
};

// Where the label of `arrow` goes, its mark at `at` (ringed: `ringed`): the first place, nearest
// first, whose box covers nothing of `obstacles` and stays in the plot; a place further out than
// beside the mark gets a leader line back to it. With none free, the one that covers least.
LabelPlace placeLabel(const Frame &f, Point at, const std::string &text, std::size_t arrow, bool ringed,
                      const Obstacles &obstacles)
{
    const double w = kLabelCharWidth * static_cast<double>(text.size()), h = kLabelSize;
    const Box plot{f.left, f.top, f.left + f.width, f.top + f.height};
    LabelPlace best;
    int bestCovered = -1;
    // Rings of candidates in eight directions: beside the mark (outside its ring), then further out.
    const double beside = ringed ? 15 : 11;
    const double rings[] = {beside, 28, 46, 68, 94};
    for (const double r : rings)
        for (int k = 0; k < 8; ++k) {
            // Right-above first (where labels always went), then clockwise round the mark.
            const double angle = kPi / 4.0 * (k - 1);
            const Point d{std::cos(angle), std::sin(angle)};
            LabelPlace place;
            place.end = d.x < -0.3;
            const bool centred = std::abs(d.x) <= 0.3;
            const double cx = at.x + r * d.x, cy = at.y + r * d.y;
            const double left = centred ? cx - 0.5 * w : (place.end ? cx - w : cx);
            // The text above the ray's end for the upper directions, below it for the lower, level beside.
            const double top = (d.y < -0.3 ? cy - h : (d.y > 0.3 ? cy : cy - 0.5 * h));
            place.box = {left - kLabelClearance, top - kLabelClearance, left + w + kLabelClearance, top + h + kLabelClearance};
            place.anchor = {centred ? left : (place.end ? left + w : left), top + h - 2};
            place.leader = r > beside;
            if (!(plot.x0 <= place.box.x0 && place.box.x1 <= plot.x1 && plot.y0 <= place.box.y0 && place.box.y1 <= plot.y1))
                continue;
            const int c = obstacles.covered(place.box, arrow);
            if (c == 0)
                return place;
            if (bestCovered < 0 || c < bestCovered) {
                best = place;
                bestCovered = c;
            }
        }
    if (bestCovered < 0) { // nowhere in the plot: beside the mark as before
        best.end = at.x + 11 + w > f.left + f.width;
        best.anchor = {best.end ? at.x - 11 : at.x + 11, at.y - 9};
        best.box = {best.end ? at.x - 11 - w : at.x + 11, at.y - 9 - h, best.end ? at.x - 11 : at.x + 11 + w, at.y - 9};
    }
    return best;
}

// Chosen once for the whole picture. The magnification affects the drawn length alone; the colour
// follows the true length.
struct Scale {
    double magnification = 1; // drawn length per px of the arrow, in display px
    double top = 1;           // px at the colour scale's upper end
};

void drawPlot(Svg &svg, const Frame &f, const VectorField &field, const Scale &scale)
{
    svg.rect(f.left, f.top, f.width, f.height, "fill=\"#f2f4f7\" stroke=\"#d5d9df\"");
    const Point corner = f.map({-0.5, -0.5});
    svg.rect(corner.x, corner.y, field.width * f.scale, field.height * f.scale, "fill=\"#ffffff\" stroke=\"#8a939e\"");
    for (const FieldOutline &outline : field.outlines) {
        std::vector<Point> points;
        for (const Point &p : outline.points)
            points.push_back(f.map(p));
        svg.polygon(points, outline.flagged ? "fill=\"none\" stroke=\"#d73027\" stroke-width=\"1.5\" stroke-dasharray=\"6 3\""
                                            : "fill=\"#e3e8ef\" fill-opacity=\"0.35\" stroke=\"#9aa5b4\" stroke-width=\"1\"");
    }
    if (!field.shading.values.empty()) {
        const FieldShading &shading = field.shading;
        double top = 0.0;
        for (const double v : shading.values)
            top = std::max(top, v);
        top = niceCeiling(top);
        const double w = shading.cell.x * f.scale, h = shading.cell.y * f.scale;
        for (std::size_t k = 0; k < shading.at.size() && k < shading.values.size(); ++k) {
            const Point c = f.map(shading.at[k]);
            svg.rect(c.x - 0.5 * w, c.y - 0.5 * h, w, h,
                     "fill=\"" + colourOn(kShades, shading.values[k] / top) + "\" fill-opacity=\"0.9\"");
        }
    }
    // The frame's name over the shading, which may reach beyond the frame.
    const Point nameAt{corner.x, corner.y + field.height * f.scale + 14};
    const std::string name = field.frameName + " " + std::to_string(field.width) + " x " + std::to_string(field.height) + " px";
    svg.text(nameAt, name, "font-size=\"11\" fill=\"#5f6873\" stroke=\"#ffffff\" stroke-width=\"3\" paint-order=\"stroke\"");
    drawLattice(svg, f, field.lattice);
    for (const Point &p : field.nodes)
        svg.circle(f.map(p), 1.6, "fill=\"#7f8ea3\"");
    for (const FieldOutline &outline : field.outlines)
        if (outline.flagged && !outline.label.empty() && !outline.points.empty()) {
            const Point at = f.map(outline.points.front());
            svg.text({at.x, at.y - 6}, outline.label,
                     "font-size=\"11\" fill=\"#b2182b\" stroke=\"#ffffff\" stroke-width=\"3\" paint-order=\"stroke\"");
        }

    std::vector<std::size_t> order(field.arrows.size());
    for (std::size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    // Long arrows last, on top of short ones.
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return length(field.arrows[a].vector) < length(field.arrows[b].vector); });
    Obstacles obstacles;
    obstacles.labels.push_back({nameAt.x, nameAt.y - kLabelSize, nameAt.x + kLabelCharWidth * name.size(), nameAt.y + 2});
    for (std::size_t k : order) {
        const FieldArrow &a = field.arrows[k];
        const Point from = f.map(a.at);
        svg.circle(from, 2.0, "fill=\"#3b4450\"");
        const Point to = from + (scale.magnification * f.scale) * a.vector;
        drawArrow(svg, from, to, colourAt(length(a.vector) / scale.top), 2.0);
        obstacles.segments.push_back({from, to});
    }
    for (std::size_t k : order) {
        const FieldArrow &a = field.arrows[k];
        if (!a.flagged && a.label.empty())
            continue;
        const Point at = f.map(a.at);
        if (a.flagged) {
            svg.circle(at, 9, "fill=\"none\" stroke=\"#111111\" stroke-width=\"2\" stroke-dasharray=\"4 2\"");
            obstacles.rings.push_back({k, {at.x - 10, at.y - 10, at.x + 10, at.y + 10}});
        }
    }
    // Labels last, the longest arrow's first, each where it covers no arrow and no label before it.
    for (auto k = order.rbegin(); k != order.rend(); ++k) {
        const FieldArrow &a = field.arrows[*k];
        if (a.label.empty())
            continue;
        const Point at = f.map(a.at);
        const LabelPlace place = placeLabel(f, at, a.label, *k, a.flagged, obstacles);
        if (place.leader) {
            const Point middle{0.5 * (place.box.x0 + place.box.x1), 0.5 * (place.box.y0 + place.box.y1)};
            const Point d = middle - at;
            const double n = length(d);
            // From the mark's ring to the box's edge.
            const double tx = d.x != 0 ? (0.5 * (place.box.x1 - place.box.x0)) / std::abs(d.x) : 1e9;
            const double ty = d.y != 0 ? (0.5 * (place.box.y1 - place.box.y0)) / std::abs(d.y) : 1e9;
            const Point end = middle - std::min({tx, ty, 1.0}) * d;
            if (n > 0)
                svg.line(at + (a.flagged ? 10.0 : 3.0) / n * d, end, "stroke=\"#111111\" stroke-width=\"0.8\"");
        }
        svg.text(place.anchor, a.label,
                 std::string(place.end ? "text-anchor=\"end\" " : "") +
                     "font-size=\"11\" fill=\"#111111\" stroke=\"#ffffff\" stroke-width=\"3\" paint-order=\"stroke\"");
        obstacles.labels.push_back(place.box);
    }
}

// A titled colour bar from 0 to `top` in the colours of `palette`, ticked at quarters; returns
// the height below it. `id` names its gradient, one per bar in a picture.
template <std::size_t N>
double drawColourBar(Svg &svg, double x, double y, const std::string &title, const Stop (&palette)[N],
                     const std::string &id, double top)
{
    svg.text({x, y}, title, "font-size=\"13\" font-weight=\"bold\" fill=\"#222222\"");
    std::string stops;
    for (const Stop &s : palette)
        stops += "<stop offset=\"" + svgNumber(s.t) + "\" stop-color=\"" + hexColour(s.r, s.g, s.b) + "\"/>";
    svg.raw("<defs><linearGradient id=\"" + id + "\" x1=\"0\" x2=\"1\" y1=\"0\" y2=\"0\">" + stops + "</linearGradient></defs>");
    const double barWidth = 260, barTop = y + 10;
    svg.rect(x, barTop, barWidth, 14, "fill=\"url(#" + id + ")\" stroke=\"#555555\" stroke-width=\"0.5\"");
    for (int t = 0; t <= 4; ++t) {
        const double tx = x + barWidth * t / 4.0;
        svg.line({tx, barTop + 14}, {tx, barTop + 19}, "stroke=\"#555555\"");
        svg.text({tx, barTop + 31}, general(top * t / 4.0, 3), "font-size=\"11\" fill=\"#333333\" text-anchor=\"middle\"");
    }
    return barTop + 52;
}

double drawColourScale(Svg &svg, double x, double y, const Scale &scale)
{
    return drawColourBar(svg, x, y, "Arrow length, px", kPalette, "lengths", scale.top);
}

double drawShadingScale(Svg &svg, double x, double y, const FieldShading &shading)
{
    double largest = 0.0;
    for (const double v : shading.values)
        largest = std::max(largest, v);
    return drawColourBar(svg, x, y, shading.meaning, kShades, "shades", niceCeiling(largest));
}

double drawArrowScale(Svg &svg, double x, double y, const Scale &scale, double pictureScale)
{
    // A sample arrow of a round length, drawn about 60 px long.
    const double perPx = scale.magnification * pictureScale;
    const double sample = niceNumber(60.0 / perPx, false);
    const std::string how = scale.magnification == 1.0 ? "Arrows drawn to scale"
                            : scale.magnification > 1.0 ? "Arrows magnified " + general(scale.magnification, 6) + " times"
                                                        : "Arrows drawn " + general(scale.magnification, 3) + " times their length";
    svg.text({x, y}, how,
             "font-size=\"13\" font-weight=\"bold\" fill=\"#222222\"");
    drawArrow(svg, {x, y + 18}, {x + sample * perPx, y + 18}, "#333333", 2.0);
    svg.text({x + sample * perPx + 8, y + 22}, "= " + general(sample, 3) + " px", "font-size=\"12\" fill=\"#333333\"");
    return y + 46;
}

double drawLegend(Svg &svg, double x, double y, const VectorField &field)
{
    const std::string text = "font-size=\"12\" fill=\"#333333\"";
    svg.circle({x + 5, y - 4}, 2.0, "fill=\"#3b4450\"");
    svg.text({x + 16, y}, "where an arrow starts", text);
    y += kLineHeight;
    if (!field.nodes.empty()) {
        svg.circle({x + 5, y - 4}, 1.6, "fill=\"#7f8ea3\"");
        svg.text({x + 16, y}, field.nodeMeaning, text);
        y += kLineHeight;
    }
    if (!field.outlineMeaning.empty()) {
        svg.rect(x, y - 9, 10, 8, "fill=\"#e3e8ef\" stroke=\"#9aa5b4\"");
        svg.text({x + 16, y}, field.outlineMeaning, text);
        y += kLineHeight;
        if (std::any_of(field.outlines.begin(), field.outlines.end(), [](const FieldOutline &o) { return o.flagged; })) {
            svg.rect(x, y - 9, 10, 8, "fill=\"none\" stroke=\"#d73027\" stroke-width=\"1.5\" stroke-dasharray=\"3 2\"");
            svg.text({x + 16, y}, "a photo that does not fit the others", text);
            y += kLineHeight;
        }
    }
    if (!field.flaggedMeaning.empty()) {
        svg.circle({x + 5, y - 4}, 6, "fill=\"none\" stroke=\"#111111\" stroke-width=\"2\" stroke-dasharray=\"4 2\"");
        svg.text({x + 16, y}, field.flaggedMeaning, text);
        y += kLineHeight;
    }
    return y + 10;
}

double drawFigures(Svg &svg, double x, double y, const std::vector<std::string> &notes,
                   const std::vector<std::string> &figures)
{
    for (const std::string &note : notes)
        for (const std::string &line : wrapped(note, kPanelColumns)) {
            // Without preserved spaces a viewer would drop the indent that wrapped() puts before
            // continuation lines.
            svg.text({x, y}, line, "font-size=\"12\" fill=\"#a04000\" xml:space=\"preserve\"");
            y += kLineHeight;
        }
    if (!notes.empty())
        y += 8;
    svg.text({x, y}, "Figures", "font-size=\"13\" font-weight=\"bold\" fill=\"#222222\"");
    y += kLineHeight + 2;
    for (const std::string &figure : figures)
        for (const std::string &line : wrapped(figure, kPanelColumns)) {
            svg.text({x, y}, line, "font-size=\"12\" fill=\"#222222\" xml:space=\"preserve\"");
            y += kLineHeight;
        }
    return y;
}

} // namespace

double chooseMagnification(double median, double largest, double spacing)
{
    // Written as negated comparisons so that NaN also ends here. Without a length or a spacing
    // there is nothing to fit, and arrows are drawn to scale.
    if (!(largest > 0) || !(spacing > 0))
        return 1.0;
    // The longest arrow may reach 1.2 spacings and the median one half a spacing, and rounding
    // down keeps both limits. With spacing 60, largest 3 and median 1 the limits are 24 and 30, so
    // the result is 20. Arrows much longer than the spacing give a factor below 1.
    const double fit = 1.2 * spacing / largest;
    return niceNumber(median > 0 ? std::min(fit, 0.5 * spacing / median) : fit, false);
}

// Never zero, because drawPlot divides by it; a largest length of 3.2 gives 5.
double niceCeiling(double largest) { return largest > 0 ? niceNumber(largest, true) : 1.0; }

std::string drawVectorField(const VectorField &field)
{
    const Frame f = frameFor(field);
    double spacing = 0;
    std::vector<double> lengths;
    for (const FieldArrow &a : field.arrows)
        lengths.push_back(length(a.vector));
    std::sort(lengths.begin(), lengths.end());
    const double largest = lengths.empty() ? 0.0 : lengths.back();
    const double median = lengths.empty() ? 0.0 : lengths[lengths.size() / 2];
    if (field.lattice.cols >= 2)
        spacing = length(field.lattice.at(0, 1) - field.lattice.at(0, 0));
    if (field.lattice.rows >= 2)
        spacing = spacing > 0 ? std::min(spacing, length(field.lattice.at(1, 0) - field.lattice.at(0, 0)))
                              : length(field.lattice.at(1, 0) - field.lattice.at(0, 0));
    const Scale scale{chooseMagnification(median, largest, spacing), niceCeiling(largest)};

    const double panelX = f.left + f.width + 28;
    const double width = panelX + kPanelWidth;
    Svg body(width, 0, field.title);
    body.text({kMargin, 34}, field.title, "font-size=\"19\" font-weight=\"bold\" fill=\"#111111\"");
    body.text({kMargin, 58}, field.subtitle, "font-size=\"13\" fill=\"#444444\"");
    drawPlot(body, f, field, scale);
    double y = kTop + 14;
    y = drawColourScale(body, panelX, y, scale);
    y = drawArrowScale(body, panelX, y, scale, f.scale);
    if (!field.shading.values.empty())
        y = drawShadingScale(body, panelX, y, field.shading);
    y = drawLegend(body, panelX, y, field);
    y = drawFigures(body, panelX, y, field.notes, field.figures);

    // The height is known only now: the document is assembled around the drawn body.
    const double height = std::max(f.top + f.height + kMargin, y + 10);
    Svg svg(width, height, field.title);
    svg.rect(0, 0, width, height, "fill=\"#ffffff\"");
    std::string text = body.str();
    const std::size_t start = text.find("</title>\n") + 9;
    svg.raw(text.substr(start, text.rfind("</svg>") - start));
    return svg.str();
}

} // namespace morvex
