/*
 * Builds an SVG document as text by appending one element per call. The constructor fixes the head
 * with size and title, the drawing calls add to the body in painting order, so later shapes cover
 * earlier ones, and str() joins the two and closes the document. Coordinates pass through
 * svgNumber and texts through svgEscape, while style strings and raw elements go in as given.
 */
#include "report/svg.h"

#include "base/text.h"

#include <cmath>

namespace morvex {

std::string svgEscape(const std::string &text)
{
    // Working character by character keeps the "&" of an entity just written from being escaped
    // again.
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return oneLine(out); // XML takes no control characters
}

std::string svgNumber(double value)
{
    // NaN and infinity are not numbers in SVG, so they become 0 and the document stays readable.
    if (!std::isfinite(value))
        return "0";
    std::string text = fixed(value, 2);
    // Zeros go only while a point is left: "12.50" becomes "12.5" and "3.00" becomes "3", but
    // "100.00" stops at "100".
    while (text.size() > 1 && text.find('.') != std::string::npos && (text.back() == '0' || text.back() == '.'))
        text.pop_back();
    // A small negative such as -0.004 is rounded to "-0.00" and trimmed to "-0"; the sign is
    // dropped.
    return text == "-0" ? "0" : text;
}

namespace {

std::string pointList(const std::vector<Point> &points)
{
    std::string text;
    for (const Point &p : points)
        text += (text.empty() ? "" : " ") + svgNumber(p.x) + "," + svgNumber(p.y);
    return text;
}

} // namespace

Svg::Svg(double width, double height, const std::string &title)
{
    // The size cannot change after this. drawVectorField looks for the closing title tag and its
    // line break to find where the body starts, so the two must change together.
    head_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
            svgNumber(width) + "\" height=\"" + svgNumber(height) + "\" viewBox=\"0 0 " + svgNumber(width) + " " +
            svgNumber(height) + "\" font-family=\"DejaVu Sans, Verdana, Arial, sans-serif\">\n<title>" +
            svgEscape(title) + "</title>\n";
}

void Svg::rect(double x, double y, double width, double height, const std::string &style)
{
    body_ += "<rect x=\"" + svgNumber(x) + "\" y=\"" + svgNumber(y) + "\" width=\"" + svgNumber(width) +
             "\" height=\"" + svgNumber(height) + "\" " + style + "/>\n";
}

void Svg::line(Point a, Point b, const std::string &style)
{
    body_ += "<line x1=\"" + svgNumber(a.x) + "\" y1=\"" + svgNumber(a.y) + "\" x2=\"" + svgNumber(b.x) + "\" y2=\"" +
             svgNumber(b.y) + "\" " + style + "/>\n";
}

void Svg::circle(Point centre, double radius, const std::string &style)
{
    body_ += "<circle cx=\"" + svgNumber(centre.x) + "\" cy=\"" + svgNumber(centre.y) + "\" r=\"" + svgNumber(radius) +
             "\" " + style + "/>\n";
}

void Svg::polygon(const std::vector<Point> &points, const std::string &style)
{
    body_ += "<polygon points=\"" + pointList(points) + "\" " + style + "/>\n";
}

void Svg::polyline(const std::vector<Point> &points, const std::string &style)
{
    // The fill is already given here, so `style` must not hold another: an attribute given twice
    // makes the XML invalid.
    body_ += "<polyline points=\"" + pointList(points) + "\" fill=\"none\" " + style + "/>\n";
}

void Svg::text(Point at, const std::string &text, const std::string &style)
{
    body_ += "<text x=\"" + svgNumber(at.x) + "\" y=\"" + svgNumber(at.y) + "\" " + style + ">" + svgEscape(text) +
             "</text>\n";
}

// The element must be well-formed and its texts already escaped.
void Svg::raw(const std::string &element) { body_ += element + "\n"; }

// Each group needs its endGroup() before str(), which does not close open groups.
void Svg::beginGroup(const std::string &attributes) { body_ += "<g " + attributes + ">\n"; }

void Svg::endGroup() { body_ += "</g>\n"; }

// Leaves the members as they are, so it can be called at any time and drawing can go on
// afterwards.
std::string Svg::str() const { return head_ + body_ + "</svg>\n"; }

} // namespace morvex
