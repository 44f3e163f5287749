// JPEG fixtures made in the test: a grey image encoded by Debian's stb_image_write (an encoder
// independent of the decoder under test), and an Exif APP1 segment with an orientation tag put
// in after the start-of-image marker, as a camera writes it.
#pragma once

#include "image/image.h"

#include <stb_image_write.h>

#include <cstdint>
#include <vector>

namespace morvex::test {

inline std::vector<unsigned char> encodeJpeg(const GrayImage &image, int quality = 95)
{
    std::vector<unsigned char> jpeg;
    stbi_write_jpg_to_func(
        [](void *context, void *data, int size) {
            auto *out = static_cast<std::vector<unsigned char> *>(context);
            out->insert(out->end(), static_cast<unsigned char *>(data), static_cast<unsigned char *>(data) + size);
        },
        &jpeg, image.width, image.height, 1, image.pixels.data(), quality);
    return jpeg;
}

// "Exif\0\0" and TIFF data whose first IFD holds one entry: the orientation tag 0x0112, a SHORT
// of `value`, in big-endian (MM) or little-endian (II) byte order.
inline std::vector<unsigned char> exifPayload(int value, bool bigEndian = true)
{
    std::vector<unsigned char> p;
    for (const char c : {'E', 'x', 'i', 'f', '\0', '\0', bigEndian ? 'M' : 'I', bigEndian ? 'M' : 'I'})
        p.push_back(static_cast<unsigned char>(c));
    auto u16 = [&](unsigned v) {
        p.push_back(static_cast<unsigned char>(bigEndian ? v >> 8 : v & 0xff));
        p.push_back(static_cast<unsigned char>(bigEndian ? v & 0xff : v >> 8));
    };
    auto u32 = [&](std::uint32_t v) {
        u16(bigEndian ? v >> 16 : v & 0xffff);
        u16(bigEndian ? v & 0xffff : v >> 16);
    };
    u16(42);
    u32(8);      // the first IFD right after the header
    u16(1);      // one entry
    u16(0x0112); // orientation
    u16(3);      // SHORT
    u32(1);      // one value, held in the first two bytes of the value field
    u16(static_cast<unsigned>(value));
    u16(0);
    u32(0); // no next IFD
    return p;
}

// The JPEG with an APP1 segment of `payload` after its start-of-image marker.
inline std::vector<unsigned char> withApp1(const std::vector<unsigned char> &jpeg, const std::vector<unsigned char> &payload)
{
    const std::size_t length = payload.size() + 2;
    std::vector<unsigned char> out(jpeg.begin(), jpeg.begin() + 2);
    for (const unsigned char b : {0xff, 0xe1, static_cast<int>(length >> 8), static_cast<int>(length & 0xff)})
        out.push_back(b);
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

} // namespace morvex::test
