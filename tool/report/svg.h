// A small SVG writer for the tool's pictures: shapes with their style as attributes, text
// escaped, numbers with as many decimals as a picture needs.
#pragma once

#include "base/geometry.h"

#include <string>
#include <vector>

namespace morvex {

// Text safe inside SVG elements and attribute values.
std::string svgEscape(const std::string &text);

// A number for coordinates: at most 2 decimals, no trailing zeros ("12.5", "3").
std::string svgNumber(double value);

class Svg {
public:
    Svg(double width, double height, const std::string &title);

    // `style` is attributes as written: R"(stroke="#333" stroke-width="1")".
    void rect(double x, double y, double width, double height, const std::string &style);
    void line(Point a, Point b, const std::string &style);
    void circle(Point centre, double radius, const std::string &style);
    void polygon(const std::vector<Point> &points, const std::string &style);
    void polyline(const std::vector<Point> &points, const std::string &style);
    // Text with its baseline starting at `at`.
    void text(Point at, const std::string &text, const std::string &style);
    void raw(const std::string &element);
    void beginGroup(const std::string &attributes);
    void endGroup();

    std::string str() const;

private:
    std::string head_;
    std::string body_;
};

} // namespace morvex
