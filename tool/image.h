// Grey images: an image file read as 8-bit luminance, and 24-bit BMP or 8-bit grey PNG output.
//
// Luminance is stb_image's grey conversion, (77 R + 150 G + 29 B) / 256; 8 bits keep
// detection fast and are as much as a camera's BMP or JPEG carries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace morvex {

struct GrayImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels; // row-major, top row first

    GrayImage() = default;
    GrayImage(int w, int h, std::uint8_t fill = 0)
        : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, fill) {}

    // x first, unlike PointGrid::at(row, col).
    std::uint8_t pixel(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    std::uint8_t &pixel(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
    const std::uint8_t *row(int y) const { return pixels.data() + static_cast<std::size_t>(y) * width; }
    std::uint8_t *row(int y) { return pixels.data() + static_cast<std::size_t>(y) * width; }
};

// Reads BMP, PNG or JPEG (anything stb_image reads; plain BMP directly, on `threads` threads).
// Throws ToolError(Input) naming the file and the reason: missing, not a regular file, empty,
// truncated, or not a readable image.
GrayImage loadGrayImage(const std::string &path, int threads = 2);

// The image as a 24-bit BMP file (grey in all three channels).
std::vector<unsigned char> encodeBmp(const GrayImage &image);

// encodeBmp written atomically (see outfile.h); `option` names the file in error messages.
void writeBmp(const std::string &path, const std::string &option, const GrayImage &image);

// The image as an 8-bit grey PNG file, and the same written atomically.
std::vector<unsigned char> encodePng(const GrayImage &image);
void writePng(const std::string &path, const std::string &option, const GrayImage &image);

} // namespace morvex
