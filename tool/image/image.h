// Grey images: an image file read as 8-bit luminance, and 24-bit BMP output.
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

// The largest image read, checked from its header before any pixel is decoded: a few bytes can
// claim a picture that would take gigabytes and minutes to decode. At the pixel limit the
// dearest kind, a 16-bit RGBA PNG, takes about 770 MB at its peak, the decoder's two full-size
// buffers (bench/image_memory.py measures every kind); a 64-megapixel one came to 981 MB.
constexpr int kMaxImageSide = 20000;
constexpr std::uint64_t kMaxImagePixels = 50000000;

// What reading an image found besides its pixels.
struct ImageFacts {
    int exifOrientation = 0; // a JPEG's Exif orientation (exif.h), 1 to 8, applied; 0: none
    std::string exifProblem; // why an Exif orientation there could not be used (the pixels are as stored)
};

// Reads a BMP, PNG or JPEG file, told apart by its first bytes; anything else is refused. Plain
// BMP (uncompressed, 8, 24 or 32 bit) is read here, on `threads` threads; the rest through the
// copy of stb_image in third_party/. A JPEG is turned and mirrored as its Exif orientation says,
// as photo viewers show it (exif.h). Throws ToolError(Input) naming the file and the reason:
// missing, not a regular file, empty, truncated, corrupt, another format, or too large.
GrayImage loadGrayImage(const std::string &path, int threads = 2, ImageFacts *facts = nullptr);

// The same from bytes in memory, on one thread; `name` stands for the path in messages. The
// fuzzer lowers the pixel limit to keep each run short.
GrayImage decodeGrayImage(const unsigned char *bytes, std::size_t size, const std::string &name,
                          std::uint64_t maxPixels = kMaxImagePixels, ImageFacts *facts = nullptr);

// The image as a 24-bit BMP file (grey in all three channels). Throws ToolError(Internal) for an
// empty image or one whose file would pass 2 GB.
std::vector<unsigned char> encodeBmp(const GrayImage &image);

// encodeBmp written atomically (see outfile.h); `option` names the file in error messages.
void writeBmp(const std::string &path, const std::string &option, const GrayImage &image);

} // namespace morvex
