// A JPEG's Exif orientation (TIFF tag 0x0112 in its APP1 "Exif" segment): how a photo viewer
// turns and mirrors the stored pixels to show the picture upright. A camera held on its side or
// upside down stores its pixels as the sensor saw them and says so here.
//
// Only the segments before the image data are read, each within its stated length, and the
// TIFF structure within the segment's own bytes: a damaged or truncated Exif segment is reported,
// never read past.
#pragma once

#include "image/image.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace morvex {

struct ExifOrientation {
    int value = 0;       // 1 to 8 as the tag holds it; 0 when there is no tag, or none that can be used
    std::string problem; // why an Exif segment or orientation tag cannot be used; empty otherwise
};

// Bytes of the file at an offset into `out`, fewer than asked only at its end.
using ReadAt = std::function<std::size_t(std::uint64_t offset, unsigned char *out, std::size_t count)>;

// The orientation in the JPEG whose bytes `read` gives (the file starts with its SOI marker).
ExifOrientation readExifOrientation(const ReadAt &read);

// The same from an APP1 segment's payload, after its length: "Exif\0\0" and the TIFF data.
ExifOrientation parseExifSegment(const unsigned char *payload, std::size_t size);

// The stored pixels as a viewer shows them for orientation `value` (1 to 8; anything else leaves
// them as they are): 2 mirrored left to right, 3 turned 180 degrees, 4 mirrored top to bottom,
// 5 mirrored along the main diagonal, 6 turned 90 degrees clockwise, 7 mirrored along the other
// diagonal, 8 turned 90 degrees anticlockwise.
GrayImage orientedAsViewed(const GrayImage &stored, int value);

// What a viewer does for `value`, for the log: "turned 90 deg clockwise"; empty for 1.
std::string exifOrientationText(int value);

} // namespace morvex
