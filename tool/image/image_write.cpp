/*
 * Encodes pictures as PNG or BMP bytes in memory and picks the format from a path's extension. The
 * 8-bit pictures go through encode, which runs one of the stb writers with appendBytes collecting
 * its output. 16-bit PNGs are assembled here chunk by chunk, with stb used only for the zlib
 * compression. A picture that cannot be encoded throws ToolError(Internal).
 */
#include "image/image_write.h"

#include "base/errors.h"
#include "third_party/stb_output/stb_output.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <memory>

namespace morvex {
namespace {

// The callback the writers send their output to. `context` is the vector that encode passed along,
// and each piece is added after the ones before it.
void appendBytes(void *context, void *data, int size)
{
    auto *out = static_cast<std::vector<unsigned char> *>(context);
    const auto *bytes = static_cast<const unsigned char *>(data);
    out->insert(out->end(), bytes, bytes + size);
}

using Encoder = int(stb::WriteFunction *, void *, int, int, int, const void *);

std::vector<unsigned char> encode(Encoder *encoder, const char *kind, int width, int height, int channels,
                                  const std::uint8_t *pixels)
{
    std::vector<unsigned char> bytes;
    // Only the dimensions are checked here: `pixels` must hold width x height x channels bytes.
    // Sizes of zero or below are refused before the encoder is called.
    if (width <= 0 || height <= 0 || !encoder(appendBytes, &bytes, width, height, channels, pixels))
        throw ToolError(ExitCode::Internal, std::string("cannot encode a ") + std::to_string(width) + " x " +
                                                std::to_string(height) + " " + kind + " image");
    return bytes;
}

} // namespace

std::optional<PictureFormat> pictureFormatOf(const std::string &path)
{
    const std::size_t dot = path.find_last_of('.');
    // A slash or backslash after the last dot means the dot belongs to a directory: "out.d/photo"
    // has no extension.
    if (dot == std::string::npos || path.find_first_of("/\\", dot) != std::string::npos)
        return std::nullopt;
    std::string extension = path.substr(dot + 1);
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char can have in a non-ASCII path.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == "png")
        return PictureFormat::Png;
    if (extension == "bmp")
        return PictureFormat::Bmp;
    return std::nullopt;
}

namespace {

// PNG's CRC-32 (ISO 3309), over a chunk's type and data.
std::uint32_t crc32(const unsigned char *data, std::size_t size, std::uint32_t crc = 0xFFFFFFFFu)
{
    // Entry n is the effect of byte value n after its eight shifts, so the loop below handles a
    // byte per step. The table is built on the first call, and the language makes that
    // initialization safe between threads.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    for (std::size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
    // Returned without the final inversion, so that it can be passed back in as `crc` to continue
    // over more data. putChunk does the inversion.
    return crc;
}

void putBig32(std::vector<unsigned char> &out, std::uint32_t v)
{
    // Highest byte first, as PNG stores its numbers: 640 becomes 00 00 02 80.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(v >> shift));
}

void putChunk(std::vector<unsigned char> &out, const char *type, const std::vector<unsigned char> &data)
{
    putBig32(out, static_cast<std::uint32_t>(data.size()));
    // Taken after the length is written, because the CRC covers the type and data but not the
    // length. It is an index, not a pointer, since the inserts may move the buffer. `type` must
    // have four characters.
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    putBig32(out, crc32(out.data() + start, out.size() - start) ^ 0xFFFFFFFFu);
}

} // namespace

std::vector<unsigned char> encodePng16(int width, int height, int channels, const std::vector<std::uint16_t> &samples)
{
    // The sample count must match exactly; the copy loop below relies on it to stay within
    // `samples`.
    if (width <= 0 || height <= 0 || (channels != 1 && channels != 3) ||
        samples.size() != static_cast<std::size_t>(width) * height * channels)
        throw ToolError(ExitCode::Internal, "a 16-bit PNG of " + std::to_string(width) + " x " + std::to_string(height) +
                                                " px cannot hold " + std::to_string(samples.size()) + " samples");
    // Each row: filter type 0 (none), then the samples big-endian.
    const std::size_t rowBytes = 1 + static_cast<std::size_t>(width) * channels * 2;
    // An RGB picture 100 px wide has rows of 1 + 100 x 3 x 2 = 601 bytes.
    std::vector<unsigned char> raw(rowBytes * height);
    for (int y = 0; y < height; ++y) {
        unsigned char *row = raw.data() + rowBytes * y;
        row[0] = 0;
        for (int i = 0; i < width * channels; ++i) {
            const std::uint16_t v = samples[static_cast<std::size_t>(y) * width * channels + i];
            row[1 + 2 * i] = static_cast<unsigned char>(v >> 8);
            row[2 + 2 * i] = static_cast<unsigned char>(v & 0xFFu);
        }
    }
    // zlibCompress takes its length as an int, so this must come before the cast below.
    if (raw.size() > 0x7FFFFFFFu)
        throw ToolError(ExitCode::Internal, "a 16-bit PNG of " + std::to_string(width) + " x " +
                                                std::to_string(height) + " px is too large to encode");
    int zsize = 0;
    // The compressed buffer comes from malloc and is owned here, so std::free releases it on every
    // way out, including a throw.
    std::unique_ptr<unsigned char, void (*)(void *)> z(stb::zlibCompress(raw.data(), static_cast<int>(raw.size()), &zsize),
                                                       std::free);
    if (!z)
        throw ToolError(ExitCode::Internal, "the PNG encoder failed");
    std::vector<unsigned char> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<unsigned char> header;
    putBig32(header, static_cast<std::uint32_t>(width));
    putBig32(header, static_cast<std::uint32_t>(height));
    // Bit depth 16, colour type 2 for RGB or 0 for grey, then the standard compression and filter
    // methods and no interlacing.
    header.insert(header.end(), {16, static_cast<unsigned char>(channels == 3 ? 2 : 0), 0, 0, 0});
    putChunk(out, "IHDR", header);
    // The whole compressed stream goes into one IDAT chunk. PNG requires IHDR first and IEND last,
    // so the order of these calls matters.
    putChunk(out, "IDAT", std::vector<unsigned char>(z.get(), z.get() + zsize));
    putChunk(out, "IEND", {});
    return out;
}

std::vector<unsigned char> encodePng(const GrayImage &image)
{
    return encode(stb::writePng, "PNG", image.width, image.height, 1, image.pixels.data());
}

std::vector<unsigned char> encodePng(const RgbImage &image)
{
    return encode(stb::writePng, "PNG", image.width, image.height, 3, image.pixels.data());
}

std::vector<unsigned char> encodePicture(const GrayImage &image, PictureFormat format)
{
    if (format == PictureFormat::Png)
        return encodePng(image);
    // This BMP comes from stb's writer, not from encodeBmp in image.cpp, so a change to one does
    // not reach the other.
    return encode(stb::writeBmp, "BMP", image.width, image.height, 1, image.pixels.data());
}

} // namespace morvex
