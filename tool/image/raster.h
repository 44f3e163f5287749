// Colour pictures drawn over images: the overlays of detected dots. Marks are drawn with
// anti-aliased edges (coverage blended over what is there); text is stb_easy_font's bitmap font,
// scaled by whole pixels and set on a dark box so that it reads on any photo.
#pragma once

#include "base/geometry.h"
#include "image/image.h"

#include <cstdint>
#include <string>
#include <vector>

namespace morvex {

struct Colour {
    std::uint8_t r = 0, g = 0, b = 0;
};

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels; // r, g, b per pixel, row-major, top row first

    RgbImage() = default;
    RgbImage(int w, int h, Colour fill = {});

    bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    Colour pixel(int x, int y) const;
    // Mixes `colour` into the pixel by `alpha` (0 keeps it, 1 replaces it); outside: nothing.
    void blend(int x, int y, Colour colour, double alpha);
};

// The grey image in colour, its levels mapped to [low, high] so that marks stand out, enlarged
// `zoom` times (bilinear).
RgbImage colourCopy(const GrayImage &image, int zoom, std::uint8_t low, std::uint8_t high);

// A line of `width` px from a to b.
void drawLine(RgbImage &image, Point a, Point b, double width, Colour colour, double alpha = 1.0);
// A filled disc, and a ring of `width` px whose centre line has the given radius.
void fillDisc(RgbImage &image, Point centre, double radius, Colour colour, double alpha = 1.0);
void drawRing(RgbImage &image, Point centre, double radius, double width, Colour colour, double alpha = 1.0);
void fillRect(RgbImage &image, double x0, double y0, double x1, double y1, Colour colour, double alpha = 1.0);

// Text in the font scaled `scale` times, its top-left corner at (x, y); a box of `box` colour at
// `boxAlpha` behind it (0: none). Returns the width drawn, px. ASCII only; lines split at '\n'.
int drawText(RgbImage &image, double x, double y, const std::string &text, int scale, Colour colour,
             Colour box = {}, double boxAlpha = 0.0);
int textWidth(const std::string &text, int scale);
int textHeight(const std::string &text, int scale);

} // namespace morvex
