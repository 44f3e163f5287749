// The picture shared by generate's report, inspect and diff: a display with a field of small
// displacements drawn as arrows magnified by a stated factor, coloured by their length on a
// labelled scale, over the grid they belong to, with the figures beside it as text.
#pragma once

#include "base/geometry.h"

#include <string>
#include <vector>

namespace morvex {

// At most this many characters of a name in a title; longer ones keep their start and end.
constexpr std::size_t kTitleNameLength = 60;

struct FieldArrow {
    Point at;             // display px
    Point vector;         // px, drawn magnified
    bool flagged = false; // ringed, with its label
    std::string label;    // "row 3, column 4": for flagged arrows and the largest one
};

// A closed outline under the arrows: a photo's target in a camera's picture.
struct FieldOutline {
    std::vector<Point> points;
    bool flagged = false; // drawn red and dashed, with its label
    std::string label;
};

// A quantity per cell under the arrows, shaded on a scale of its own: each node's standard error.
struct FieldShading {
    std::vector<Point> at;      // cell centres, display px
    std::vector<double> values; // one per cell, >= 0
    Point cell;                 // cell size, display px
    std::string meaning;        // the scale's title: "Node standard error, display px"
};

struct VectorField {
    std::string title;              // the first line, bold
    std::string subtitle;           // what the arrows show
    int width = 0;                  // the display (or photo), px
    int height = 0;
    std::string frameName = "display"; // under the frame: "display 1920 x 1080 px"
    PointGrid lattice;              // lines between neighbours: the dot grid or the mesh's nodes
    std::vector<Point> nodes;       // mesh nodes, drawn as small marks
    std::string nodeMeaning = "mesh node"; // the legend's words for them
    std::vector<FieldOutline> outlines;
    std::string outlineMeaning;     // the legend's words for an outline
    FieldShading shading;           // none when it has no cells
    std::vector<FieldArrow> arrows;
    std::string flaggedMeaning;     // the legend's words for a ring: "flagged by the fit"
    std::vector<std::string> figures; // the text panel, one item a line (long ones wrap)
    std::vector<std::string> notes;   // under the title: how the picture was drawn (a subsample)
};

// A magnification, 1, 2 or 5 times a power of ten, that draws the median arrow at most half the
// lattice's `spacing` long and the longest at most 1.2 times it, so that the typical arrows can
// be seen and the longest stay near their dots; 1 when there is nothing to show.
double chooseMagnification(double median, double largest, double spacing);

// The upper end of the colour scale: `largest` rounded up to 1, 2 or 5 times a power of ten.
double niceCeiling(double largest);

// The picture as a standalone SVG document.
std::string drawVectorField(const VectorField &field);

} // namespace morvex
