/*
 * Parses BMP headers, converts pixel rows to grey and encodes grey images as 24-bit BMP, working
 * on memory only and opening no file. Parsing and the length check report problems as text, an
 * empty string meaning success, so the caller decides how to fail. A header must be parsed first:
 * the length check and the row conversion depend on the offset, stride, bit count and grey palette
 * it fills in.
 */
#include "image/bmp.h"

#include <algorithm>
#include <cstdint>

namespace morvex {
namespace {

std::uint32_t le16(const unsigned char *p) { return p[0] | (p[1] << 8); }

// The top byte is made unsigned before the shift so that values of 128 and more do not reach the
// sign bit of an int.
std::uint32_t le32(const unsigned char *p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Appends the low bytes of value, lowest first: 54 in four bytes becomes 54, 0, 0, 0.
void putLe(std::vector<unsigned char> &out, std::uint32_t value, int bytes)
{
    for (int k = 0; k < bytes; ++k)
        out.push_back(static_cast<unsigned char>(value >> (8 * k)));
}

std::string corrupt(const std::string &what) { return "corrupt BMP header (" + what + ")"; }

// Width, height, planes, bit count and compression, in the OS/2 or the Windows layout.
std::string readInfo(const unsigned char *bytes, BmpHeader *h)
{
    // Wide enough to hold both the signed 32-bit and the unsigned 16-bit height, and to be
    // negated.
    std::int64_t height = 0;
    unsigned planes = 0;
    // The 12-byte OS/2 layout has unsigned 16-bit sizes and no compression field, so its height
    // cannot be negative and compression keeps its initial value.
    if (h->infoSize == 12) {
        h->width = static_cast<int>(le16(bytes + 18));
        height = le16(bytes + 20);
        planes = le16(bytes + 22);
        h->bitCount = le16(bytes + 24);
    } else {
        const std::int64_t width = static_cast<std::int32_t>(le32(bytes + 18));
        height = static_cast<std::int32_t>(le32(bytes + 22));
        planes = le16(bytes + 26);
        h->bitCount = le16(bytes + 28);
        h->compression = le32(bytes + 30);
        if (width <= 0)
            return corrupt("width " + std::to_string(width));
        h->width = static_cast<int>(width);
    }
    if (h->width <= 0)
        return corrupt("width 0");
    if (height == 0 || height == INT32_MIN)
        return corrupt("height " + std::to_string(height));
    // The sign carries the row order, the magnitude the count: -480 means 480 rows, top row first.
    h->bottomUp = height > 0;
    h->rows = static_cast<int>(height > 0 ? height : -height);
    if (planes != 1)
        return corrupt(std::to_string(planes) + " planes, expected 1");
    const unsigned b = h->bitCount;
    if (b != 1 && b != 4 && b != 8 && b != 16 && b != 24 && b != 32)
        return corrupt(std::to_string(b) + " bits per pixel");
    // Valid but unsupported kinds get advice the user can follow; they are sorted out before the
    // remaining values are called corrupt.
    if (h->compression == 1 || h->compression == 2)
        return "run-length compressed BMP is not supported; save it uncompressed";
    if (h->compression == 4 || h->compression == 5)
        return "a BMP holding a JPEG or PNG image is not supported; give the JPEG or PNG itself";
    // What gets through is 0 with any accepted depth, or 3 (bit fields) with 16 or 32 bits.
    if (h->compression > 5 || (h->compression == 3 && b != 16 && b != 32))
        return corrupt("compression " + std::to_string(h->compression) + " with " + std::to_string(b) + " bits per pixel");
    return "";
}

std::string readPalette(const unsigned char *bytes, std::size_t available, std::uint64_t paletteStart,
                        std::uint32_t coloursUsed, BmpHeader *h)
{
    // OS/2 palettes have no reserved byte.
    const std::uint64_t entrySize = h->infoSize == 12 ? 3 : 4;
    const std::uint64_t maxColours = std::uint64_t(1) << h->bitCount;
    if (coloursUsed > maxColours)
        return corrupt(std::to_string(coloursUsed) + " palette colours for " + std::to_string(h->bitCount) +
                       "-bit pixels");
    // Also keeps the subtraction below from wrapping round, as both operands are unsigned.
    if (h->pixelOffset < paletteStart + entrySize) // not even one colour
        return corrupt("pixel data at offset " + std::to_string(h->pixelOffset) + ", inside the " +
                       std::to_string(paletteStart) + "-byte header and its palette");
    // Writers may leave unused entries out: the palette is what fits before the pixels.
    std::uint64_t colours = std::min(maxColours, (h->pixelOffset - paletteStart) / entrySize);
    if (coloursUsed != 0)
        colours = std::min<std::uint64_t>(colours, coloursUsed);
    // Tested before the loop, which reads up to exactly this end.
    if (paletteStart + colours * entrySize > available)
        return "truncated BMP header (the palette is cut short)";
    h->colours = static_cast<unsigned>(colours);
    for (std::uint64_t i = 0; i < colours; ++i) {
        const unsigned char *e = bytes + paletteStart + entrySize * i; // blue, green, red[, reserved]
        // The palette is turned to grey once here, so 8-bit rows later need a single lookup per
        // pixel.
        h->grey[i] = luminance(e[2], e[1], e[0]);
    }
    return "";
}

} // namespace

std::string parseBmpHeader(const unsigned char *bytes, std::size_t available, std::uint64_t fileSize, BmpHeader *h)
{
    *h = BmpHeader();
    // The pixel offset and the info header size, read next, end at byte 18.
    if (available < 18)
        return "truncated BMP header (" + std::to_string(fileSize) + " bytes)";
    h->pixelOffset = le32(bytes + 10);
    h->infoSize = le32(bytes + 14);
    const std::uint32_t s = h->infoSize;
    if (s != 12 && s != 40 && s != 56 && s != 108 && s != 124)
        return corrupt("header size " + std::to_string(s) + ", expected 12, 40, 56, 108 or 124");
    // readInfo reads at fixed offsets without checks of its own, so the whole info header has to
    // be available first.
    if (14 + std::uint64_t(s) > available)
        return "truncated BMP header (" + std::to_string(fileSize) + " bytes)";
    const std::string problem = readInfo(bytes, h);
    if (!problem.empty())
        return problem;

    // A 40-byte header with bit fields keeps its three masks after it; the later headers hold them.
    const std::uint64_t paletteStart = 14 + std::uint64_t(s) + (s == 40 && h->compression == 3 ? 12 : 0);
    if (h->bitCount <= 8) {
        const std::string paletteProblem =
            readPalette(bytes, available, paletteStart, s == 12 ? 0 : le32(bytes + 46), h);
        if (!paletteProblem.empty())
            return paletteProblem;
    } else if (h->pixelOffset < paletteStart) {
        return corrupt("pixel data at offset " + std::to_string(h->pixelOffset) + ", inside the " +
                       std::to_string(paletteStart) + "-byte header");
    }
    // Padded to whole four-byte words: 3 pixels of 8 bits are 24 bits, (24 + 31) / 32 = 1 word, so
    // 4 bytes.
    h->stride = (std::uint64_t(h->width) * h->bitCount + 31) / 32 * 4;
    return "";
}

// Extra bytes after the pixels are accepted; only a shortfall is reported.
std::string checkBmpLength(const BmpHeader &header, std::uint64_t fileSize)
{
    const std::uint64_t needed = header.pixelOffset + header.stride * std::uint64_t(header.rows);
    if (fileSize < needed)
        return "truncated BMP file (" + std::to_string(fileSize) + " bytes, its header needs " + std::to_string(needed) + ")";
    return "";
}

// Returns -1 when all is well, or the row's largest palette index if it lies beyond the palette:
// index 20 with 16 colours returns 20. The grey values are written in either case. grey must have
// room for width values.
int bmpRowToGrey(const BmpHeader &header, const unsigned char *row, std::uint8_t *grey)
{
    const int width = header.width;
    if (header.bitCount == 8) {
        unsigned largest = 0;
        for (int x = 0; x < width; ++x) {
            grey[x] = header.grey[row[x]];
            largest = std::max<unsigned>(largest, row[x]);
        }
        return largest < header.colours ? -1 : static_cast<int>(largest);
    }
    const int step = static_cast<int>(header.bitCount / 8); // blue, green, red[, unused]
    for (int x = 0; x < width; ++x, row += step)
        grey[x] = luminance(row[2], row[1], row[0]);
    return -1;
}

// 0 means no such file can be made: an empty image, or a size above INT32_MAX. For 5 x 2 pixels
// each row takes 15 bytes padded to 16, so 54 + 2 * 16 = 86.
std::uint64_t bmpFileSize(int width, int height)
{
    if (width <= 0 || height <= 0)
        return 0;
    const std::uint64_t size = 54 + (std::uint64_t(width) * 3 + 3) / 4 * 4 * std::uint64_t(height);
    return size <= INT32_MAX ? size : 0;
}

// pixels holds width * height grey values, top row first and without padding.
std::vector<unsigned char> encodeGreyBmp(int width, int height, const std::uint8_t *pixels)
{
    const std::uint64_t size = bmpFileSize(width, height);
    std::vector<unsigned char> out;
    out.reserve(static_cast<std::size_t>(size));
    out.push_back('B');
    out.push_back('M');
    putLe(out, static_cast<std::uint32_t>(size), 4);
    putLe(out, 0, 4);  // reserved
    putLe(out, 54, 4); // pixel offset
    putLe(out, 40, 4); // info header size
    putLe(out, static_cast<std::uint32_t>(width), 4);
    putLe(out, static_cast<std::uint32_t>(height), 4); // positive: bottom-up
    putLe(out, 1, 2);  // planes
    putLe(out, 24, 2); // bits per pixel
    // Six zero fields of four bytes bring the info header to its declared 40 bytes.
    for (int field = 0; field < 6; ++field) // compression, image size, resolution x and y, colours
        putLe(out, 0, 4);
    // The outer % 4 turns a padding of 4 into 0: width 4 gives 12 bytes and no padding, width 5
    // gives 15 bytes and one.
    const std::size_t padding = static_cast<std::size_t>((4 - (width * 3) % 4) % 4);
    // Written from the last row up, matching the positive height in the header.
    for (int y = height - 1; y >= 0; --y) {
        const std::uint8_t *row = pixels + static_cast<std::size_t>(y) * width;
        for (int x = 0; x < width; ++x)
            out.insert(out.end(), 3, row[x]);
        out.insert(out.end(), padding, 0);
    }
    return out;
}

} // namespace morvex
