// BMP files: the one parser of their headers, the row conversion of the plain kinds, and the
// 24-bit grey writer. image.cpp decides what to do with a parsed header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace morvex {

// Bytes a header may need to be read whole: file header, largest info header, 256-entry palette.
constexpr std::size_t kBmpHeaderBytes = 14 + 124 + 4 * 256;

struct BmpHeader {
    std::uint32_t infoSize = 0;    // 12 (OS/2), 40, 56, 108 or 124
    std::uint32_t pixelOffset = 0; // where the rows start
    int width = 0;
    int rows = 0;
    bool bottomUp = true;          // a positive height: the last row comes first
    unsigned bitCount = 0;         // 1, 4, 8, 16, 24 or 32
    std::uint32_t compression = 0; // 0 plain, 3 bit fields
    std::uint64_t stride = 0;      // bytes per row, padded to 4
    // Grey level of each palette entry (bit counts up to 8), `colours` of them.
    std::uint8_t grey[256] = {};
    unsigned colours = 0;

    // Rows this module reads itself (uncompressed 8, 24 or 32 bit); the rest goes to stb_image.
    bool plain() const { return compression == 0 && (bitCount == 8 || bitCount == 24 || bitCount == 32); }
};

// Parses the first `available` bytes of a file of `fileSize` bytes that starts with "BM".
// Returns "" and fills `header`, or the reason the file cannot be read ("corrupt BMP header
// (width 0)", "run-length compressed BMP is not supported", ...). Size limits are the caller's.
std::string parseBmpHeader(const unsigned char *bytes, std::size_t available, std::uint64_t fileSize,
                           BmpHeader *header);

// "" if the file holds every row its header promises, else "truncated BMP file (...)". Apart
// from the parse, so that a header claiming a huge image is refused as that first.
std::string checkBmpLength(const BmpHeader &header, std::uint64_t fileSize);

// One stored row of a plain BMP as grey levels, `header.width` of them. Returns the first palette
// index past the palette (a corrupt file), or -1.
int bmpRowToGrey(const BmpHeader &header, const unsigned char *row, std::uint8_t *grey);

// stb_image's luminance: (77 R + 150 G + 29 B) / 256.
inline std::uint8_t luminance(unsigned red, unsigned green, unsigned blue)
{
    return static_cast<std::uint8_t>((red * 77 + green * 150 + blue * 29) >> 8);
}

// Bytes of a 24-bit BMP of that size, or 0 when it would pass 2 GB, which many readers refuse.
std::uint64_t bmpFileSize(int width, int height);

// A bottom-up 24-bit BMP of the grey rows (top row first in `pixels`), grey in all three channels.
std::vector<unsigned char> encodeGreyBmp(int width, int height, const std::uint8_t *pixels);

} // namespace morvex
