/*
 * Draws smooth-edged marks and bitmap text on an RGB image, and makes the RGB copy of a grey image
 * to draw on. For lines, discs and rings, spanOf() clips a bounding box to the image, coverage()
 * turns each pixel's distance from the edge into a share, and RgbImage::blend() mixes in that much
 * colour. Whole coordinates are pixel centres. Text is built from fillRect(), which fills whole
 * pixels without a ramp.
 */
#include "image/raster.h"

#include "third_party/stb_output/stb_output.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace morvex {
namespace {

// Pixels a mark of this reach around [lo, hi] may touch, clipped to the image.
struct Span {
    // Both ends are included. A box wholly outside the image gives an end below its start, so the
    // drawing loops do not run.
    int x0, y0, x1, y1;
};

Span spanOf(const RgbImage &image, double xLo, double yLo, double xHi, double yHi)
{
    return {std::max(0, static_cast<int>(std::floor(xLo))), std::max(0, static_cast<int>(std::floor(yLo))),
            std::min(image.width - 1, static_cast<int>(std::ceil(xHi))),
            std::min(image.height - 1, static_cast<int>(std::ceil(yHi)))};
}

// Coverage of a pixel whose centre lies `inside` px within an edge: a one-pixel ramp.
double coverage(double inside) { return std::clamp(inside + 0.5, 0.0, 1.0); }

double distanceToSegment(Point p, Point a, Point b)
{
    const Point ab = b - a, ap = p - a;
    const double lengthSquared = ab.x * ab.x + ab.y * ab.y;
    // The nearest point's place along the segment, 0 at a and 1 at b. The clamp gives lines round
    // ends; when a equals b, t is 0 and the line becomes a dot.
    const double t = lengthSquared > 0 ? std::clamp((ap.x * ab.x + ap.y * ab.y) / lengthSquared, 0.0, 1.0) : 0.0;
    return length(p - (a + t * ab));
}

std::uint8_t mix(std::uint8_t from, std::uint8_t to, double alpha)
{
    // The difference is an int and may be negative: from 200 to 100 at alpha 0.25 gives 175. An
    // alpha within 0 to 1 keeps the result in a byte.
    return static_cast<std::uint8_t>(std::lround(from + (to - from) * alpha));
}

} // namespace

RgbImage::RgbImage(int w, int h, Colour fill)
    : width(w), height(h), pixels(static_cast<std::size_t>(w) * h * 3)
{
    for (std::size_t k = 0; k < pixels.size(); k += 3) {
        pixels[k] = fill.r;
        pixels[k + 1] = fill.g;
        pixels[k + 2] = fill.b;
    }
}

Colour RgbImage::pixel(int x, int y) const
{
    // Not checked against the image's bounds, unlike blend(): the caller keeps x and y inside.
    const std::uint8_t *p = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
}

void RgbImage::blend(int x, int y, Colour colour, double alpha)
{
    // Pixels in a mark's bounding box but outside its shape arrive with alpha 0 and leave here.
    if (!contains(x, y) || alpha <= 0.0)
        return;
    alpha = std::min(alpha, 1.0);
    std::uint8_t *p = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
    p[0] = mix(p[0], colour.r, alpha);
    p[1] = mix(p[1], colour.g, alpha);
    p[2] = mix(p[2], colour.b, alpha);
}

RgbImage colourCopy(const GrayImage &image, int zoom, std::uint8_t low, std::uint8_t high)
{
    zoom = std::max(1, zoom);
    RgbImage out(image.width * zoom, image.height * zoom);
    // Maps 0 to low and 255 to high: with 100 and 200, level 51 becomes 120. A low above high
    // inverts the image.
    const double gain = (high - low) / 255.0;
    for (int y = 0; y < out.height; ++y) {
        // The centre of output pixel (x, y) lies at ((x + 0.5) / zoom - 0.5) in the image.
        const double sy = std::clamp((y + 0.5) / zoom - 0.5, 0.0, image.height - 1.0);
        // On the last row y1 equals y0, so interpolation never reads past the image. At zoom 2,
        // output rows 0 to 3 sample at 0 (clamped from -0.25), 0.25, 0.75 and 1.25; at zoom 1 they
        // fall exactly on the source rows.
        const int y0 = std::min(static_cast<int>(sy), image.height - 1), y1 = std::min(y0 + 1, image.height - 1);
        const double fy = sy - y0;
        for (int x = 0; x < out.width; ++x) {
            const double sx = std::clamp((x + 0.5) / zoom - 0.5, 0.0, image.width - 1.0);
            const int x0 = std::min(static_cast<int>(sx), image.width - 1), x1 = std::min(x0 + 1, image.width - 1);
            const double fx = sx - x0;
            const double top = image.pixel(x0, y0) + fx * (image.pixel(x1, y0) - image.pixel(x0, y0));
            const double bottom = image.pixel(x0, y1) + fx * (image.pixel(x1, y1) - image.pixel(x0, y1));
            const auto level = static_cast<std::uint8_t>(std::lround(low + gain * (top + fy * (bottom - top))));
            std::uint8_t *p = &out.pixels[(static_cast<std::size_t>(y) * out.width + x) * 3];
            p[0] = p[1] = p[2] = level;
        }
    }
    return out;
}

void drawLine(RgbImage &image, Point a, Point b, double width, Colour colour, double alpha)
{
    // The extra pixel leaves room for the ramp, which ends half a pixel outside the edge. With
    // width 2, a pixel 1 px off the axis gets half the colour and one 2 px off gets none.
    const double reach = width / 2 + 1;
    const Span s = spanOf(image, std::min(a.x, b.x) - reach, std::min(a.y, b.y) - reach, std::max(a.x, b.x) + reach,
                          std::max(a.y, b.y) + reach);
    for (int y = s.y0; y <= s.y1; ++y)
        for (int x = s.x0; x <= s.x1; ++x)
            image.blend(x, y, colour, alpha * coverage(width / 2 - distanceToSegment({double(x), double(y)}, a, b)));
}

void fillDisc(RgbImage &image, Point centre, double radius, Colour colour, double alpha)
{
    const Span s = spanOf(image, centre.x - radius - 1, centre.y - radius - 1, centre.x + radius + 1, centre.y + radius + 1);
    for (int y = s.y0; y <= s.y1; ++y)
        for (int x = s.x0; x <= s.x1; ++x)
            image.blend(x, y, colour, alpha * coverage(radius - length(Point{double(x), double(y)} - centre)));
}

void drawRing(RgbImage &image, Point centre, double radius, double width, Colour colour, double alpha)
{
    const double reach = radius + width / 2 + 1;
    const Span s = spanOf(image, centre.x - reach, centre.y - reach, centre.x + reach, centre.y + reach);
    for (int y = s.y0; y <= s.y1; ++y)
        for (int x = s.x0; x <= s.x1; ++x) {
            // Distance from the ring's middle line, inwards or outwards: with radius 10 and width
            // 2, pixels at 9 and 11 px from the centre are half covered.
            const double off = std::abs(length(Point{double(x), double(y)} - centre) - radius);
            image.blend(x, y, colour, alpha * coverage(width / 2 - off));
        }
}

void fillRect(RgbImage &image, double x0, double y0, double x1, double y1, Colour colour, double alpha)
{
    // The right and lower edges are exclusive, while a Span includes its ends: x from 2 to 5 fills
    // columns 2, 3 and 4.
    const Span s = spanOf(image, x0, y0, x1 - 1, y1 - 1);
    for (int y = s.y0; y <= s.y1; ++y)
        for (int x = s.x0; x <= s.x1; ++x)
            image.blend(x, y, colour, alpha);
}

int textWidth(const std::string &text, int scale) { return stb::fontWidth(text.c_str()) * scale; }

// The font's line is 12 units apart but its letters stand 7 high; a single line is drawn 7 high.
int textHeight(const std::string &text, int scale)
{
    // Empty text still counts as one line.
    const int lines = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    return (12 * (lines - 1) + 7) * scale;
}

int drawText(RgbImage &image, double x, double y, const std::string &text, int scale, Colour colour, Colour box,
             double boxAlpha)
{
    scale = std::max(1, scale);
    const int width = textWidth(text, scale);
    // The box goes down first so that the letters lie on top of it.
    if (boxAlpha > 0) {
        const double pad = 2.0 * scale;
        fillRect(image, x - pad, y - pad, x + width + pad, y + textHeight(text, scale) + pad, box, boxAlpha);
    }
    std::vector<unsigned char> buffer(text.size() * 300 + 1000);
    // Laid out at the origin, so that the scale below enlarges only the offsets and not x and y.
    const int quads = stb::fontQuads(0.0f, 0.0f, text.c_str(), buffer.data(), static_cast<int>(buffer.size()));
    for (int q = 0; q < quads; ++q) {
        float corner[2][2]; // the quad's first and third vertices: opposite corners
        // A quad takes 64 bytes, four vertices of 16 that each begin with x and y as floats; the
        // third vertex therefore starts at byte 32.
        std::memcpy(corner[0], &buffer[static_cast<std::size_t>(q) * 64], 8);
        std::memcpy(corner[1], &buffer[static_cast<std::size_t>(q) * 64 + 32], 8);
        const double qx0 = x + scale * std::min(corner[0][0], corner[1][0]), qx1 = x + scale * std::max(corner[0][0], corner[1][0]);
        const double qy0 = y + scale * std::min(corner[0][1], corner[1][1]), qy1 = y + scale * std::max(corner[0][1], corner[1][1]);
        // Quads that share an edge round it to the same pixel, and with the exclusive ends of
        // fillRect() they neither overlap nor leave a gap.
        fillRect(image, std::round(qx0), std::round(qy0), std::round(qx1), std::round(qy1), colour);
    }
    return width;
}

} // namespace morvex
