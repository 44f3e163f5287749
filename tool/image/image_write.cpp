/*
 * Encodes grey or RGB pixels as PNG or BMP bytes in memory, and picks the format from a file name.
 * The public encoders give encode() a writer, a channel count and the raw pixels; it gathers the
 * output through appendBytes() and turns a failure into a ToolError.
 */
#include "image/image_write.h"

#include "base/errors.h"
#include "third_party/stb_output/stb_output.h"

#include <algorithm>
#include <cctype>

namespace morvex {
namespace {

// The writer may call this several times; context is the vector owned by encode(), and the pieces
// are joined in call order.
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
    // An empty image is refused before the encoder sees it. Output gathered before a failure is
    // dropped with the throw.
    if (width <= 0 || height <= 0 || !encoder(appendBytes, &bytes, width, height, channels, pixels))
        throw ToolError(ExitCode::Internal, std::string("cannot encode a ") + std::to_string(width) + " x " +
                                                std::to_string(height) + " " + kind + " image");
    return bytes;
}

} // namespace

std::optional<PictureFormat> pictureFormatOf(const std::string &path)
{
    const std::size_t dot = path.find_last_of('.');
    // A separator after the last dot means the dot belongs to a folder: "out.d/picture" has no
    // extension.
    if (dot == std::string::npos || path.find_first_of("/\\", dot) != std::string::npos)
        return std::nullopt;
    std::string extension = path.substr(dot + 1);
    // Taken as unsigned char because std::tolower() is undefined for negative values, which plain
    // char can give for non-ASCII bytes.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == "png")
        return PictureFormat::Png;
    if (extension == "bmp")
        return PictureFormat::Bmp;
    return std::nullopt;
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
    return encode(stb::writeBmp, "BMP", image.width, image.height, 1, image.pixels.data());
}

} // namespace morvex
