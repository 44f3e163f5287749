/*
 * Finds a JPEG's Exif orientation and applies it to decoded pixels. readExifOrientation walks the
 * marker segments through a caller's read function and hands each APP1 payload to
 * parseExifSegment, which searches the first TIFF directory for the orientation tag. The result is
 * a value from 1 to 8, a problem text, or neither when there is nothing to report.
 * orientedAsViewed leaves the picture as it is for 0, so a result that holds a problem can be
 * passed on without a separate check.
 */
#include "image/exif.h"

#include <cstring>
#include <vector>

namespace morvex {
namespace {

// JPEG markers: those without a length, those that start the image data.
constexpr unsigned char kStart = 0xd8, kEnd = 0xd9, kScan = 0xda, kApp1 = 0xe1, kTem = 0x01;
constexpr unsigned char kRestart0 = 0xd0, kRestart7 = 0xd7;
// Files put a few segments before the image data; past this many the search stops.
constexpr int kMostSegments = 64;
constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kTiffShort = 3;
constexpr std::size_t kIfdEntry = 12;

// The TIFF data of an Exif segment, read in its byte order within its own bytes.
class Tiff {
public:
    Tiff(const unsigned char *bytes, std::size_t size, bool little) : bytes_(bytes), size_(size), little_(little) {}

    // Compares by subtraction, after checking `at`, so that a huge offset or count from the file
    // cannot wrap round. u16 and u32 do no checking of their own: call this first for the bytes
    // they will read.
    bool has(std::size_t at, std::size_t count) const { return at <= size_ && count <= size_ - at; }
    std::uint16_t u16(std::size_t at) const
    {
        return little_ ? static_cast<std::uint16_t>(bytes_[at] | bytes_[at + 1] << 8)
                       : static_cast<std::uint16_t>(bytes_[at] << 8 | bytes_[at + 1]);
    }
    std::uint32_t u32(std::size_t at) const
    {
        const std::uint32_t a = u16(at), b = u16(at + 2);
        // u16 has already put the bytes within each half in order, so only the halves are left to
        // place: little-endian 08 00 00 00 gives a = 8, b = 0 and the result 8.
        return little_ ? a | b << 16 : a << 16 | b;
    }

private:
    const unsigned char *bytes_;
    std::size_t size_;
    bool little_;
};

ExifOrientation problem(const std::string &why) { return {0, why}; }

} // namespace

ExifOrientation parseExifSegment(const unsigned char *payload, std::size_t size)
{
    static const unsigned char exif[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (size < sizeof exif || std::memcmp(payload, exif, sizeof exif) != 0)
        return {};
    const unsigned char *bytes = payload + sizeof exif;
    const std::size_t n = size - sizeof exif;
    // The TIFF header takes 8 bytes: byte order, the number 42 and the directory's offset. This
    // check covers the reads at 2 and 4 below.
    if (n < 8)
        return problem("the Exif data is cut short");
    const bool little = bytes[0] == 'I' && bytes[1] == 'I';
    if (!little && !(bytes[0] == 'M' && bytes[1] == 'M'))
        return problem("the Exif data's byte order is neither II nor MM");
    const Tiff tiff(bytes, n, little);
    if (tiff.u16(2) != 42)
        return problem("the Exif data is not TIFF data");
    const std::uint32_t ifd = tiff.u32(4);
    if (!tiff.has(ifd, 2))
        return problem("the Exif data is cut short");
    const std::size_t entries = tiff.u16(ifd);
    for (std::size_t k = 0; k < entries; ++k) {
        // Offsets count from the TIFF header, not from the start of the segment. After a 2-byte
        // entry count the entries follow every 12 bytes: for a directory at 8 they start at 10,
        // 22, 34.
        const std::size_t at = ifd + 2 + k * kIfdEntry;
        // The entry count is only the file's claim, so each entry is checked as it is reached. A
        // tag found before the data runs out is still used.
        if (!tiff.has(at, kIfdEntry))
            return problem("the Exif data is cut short");
        if (tiff.u16(at) != kOrientationTag)
            continue;
        // An entry holds its tag at 0, type at 2, count at 4 and value at 8. A short fills the
        // first two of the four value bytes in either byte order, which is why u16 reads it below.
        if (tiff.u16(at + 2) != kTiffShort || tiff.u32(at + 4) < 1)
            return problem("the orientation tag is not a short number");
        const int value = tiff.u16(at + 8);
        if (value < 1 || value > 8)
            return problem("the orientation tag holds " + std::to_string(value) + ", not 1 to 8");
        return {value, ""};
    }
    return {};
}

ExifOrientation readExifOrientation(const ReadAt &read)
{
    std::uint64_t offset = 2; // after the start of image
    for (int segment = 0; segment < kMostSegments; ++segment) {
        unsigned char head[4];
        if (read(offset, head, 2) < 2 || head[0] != 0xff)
            return {}; // the decoder says what is wrong with the file
        const unsigned char marker = head[1];
        if (marker == 0xff) { // a fill byte before a marker
            // Moves one byte, not two, because the second 0xff may itself begin the marker: FF FF
            // E1 is read next as FF E1. Each fill byte uses up one of the kMostSegments rounds.
            ++offset;
            continue;
        }
        if (marker == kStart || marker == kTem || (marker >= kRestart0 && marker <= kRestart7)) {
            offset += 2;
            continue;
        }
        if (marker == kScan || marker == kEnd)
            return {}; // the image data begins: no Exif segment before it
        if (read(offset + 2, head + 2, 2) < 2)
            return {};
        // The length includes its own two bytes, so less than 2 is impossible and would make
        // `length - 2` wrap. With length 16 the payload is 14 bytes from offset + 4, and the next
        // marker is at offset + 18.
        const std::size_t length = static_cast<std::size_t>(head[2] << 8 | head[3]);
        if (length < 2)
            return {};
        if (marker == kApp1) {
            std::vector<unsigned char> payload(length - 2);
            const std::size_t got = read(offset + 4, payload.data(), payload.size());
            const ExifOrientation found = parseExifSegment(payload.data(), got);
            // The part that was read parsed without a tag or a problem, but the tag may lie in the
            // part that is lacking, so this is reported instead of passing for "no orientation".
            if (got < payload.size() && got >= 6 && std::memcmp(payload.data(), "Exif\0\0", 6) == 0 &&
                found.value == 0 && found.problem.empty())
                return problem("the Exif segment is cut short");
            // APP1 also carries other data, such as XMP, and an Exif segment may lack the tag; the
            // search then goes on to the next segment.
            if (found.value != 0 || !found.problem.empty())
                return found;
        }
        offset += 2 + length;
    }
    return {};
}

GrayImage orientedAsViewed(const GrayImage &stored, int value)
{
    if (value < 2 || value > 8)
        return stored;
    const int w = stored.width, h = stored.height;
    const bool across = value >= 5; // the viewer's picture is h x w
    GrayImage out(across ? h : w, across ? w : h);
    for (int y = 0; y < out.height; ++y) {
        std::uint8_t *row = out.row(y);
        for (int x = 0; x < out.width; ++x) {
            int sx = x, sy = y;
            // Maps each output pixel back to the stored one, so every output pixel is set exactly
            // once. For value 6, a stored 3 x 2 picture becomes 2 x 3: output (0, 0) takes stored
            // (0, 1), the bottom left, and output (1, 0) takes stored (0, 0).
            switch (value) {
            case 2: sx = w - 1 - x; break;
            case 3: sx = w - 1 - x; sy = h - 1 - y; break;
            case 4: sy = h - 1 - y; break;
            case 5: sx = y; sy = x; break;
            case 6: sx = y; sy = h - 1 - x; break;
            case 7: sx = w - 1 - y; sy = h - 1 - x; break;
            case 8: sx = w - 1 - y; sy = x; break;
            default: break;
            }
            row[x] = stored.pixel(sx, sy);
        }
    }
    return out;
}

std::string exifOrientationText(int value)
{
    switch (value) {
    case 2: return "mirrored left to right";
    case 3: return "turned 180 deg";
    case 4: return "mirrored top to bottom";
    case 5: return "mirrored along its main diagonal";
    case 6: return "turned 90 deg clockwise";
    case 7: return "mirrored along its other diagonal";
    case 8: return "turned 90 deg anticlockwise";
    default: return "";
    }
}

} // namespace morvex
