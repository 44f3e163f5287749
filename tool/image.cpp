#include "image.h"

#include "errors.h"
#include "outfile.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;

namespace morvex {
namespace {

[[noreturn]] void fail(const std::string &path, const std::string &why)
{
    throw ToolError(ExitCode::Input, "cannot read image '" + path + "': " + why);
}

std::uint32_t le32(const unsigned char *p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// stb_image reads past the end of an uncompressed BMP as black instead of failing, so a
// file cut short (an interrupted copy) is caught here from the sizes in its header.
void checkBmpLength(const std::string &path, const std::vector<unsigned char> &data)
{
    if (data.size() < 2 || data[0] != 'B' || data[1] != 'M')
        return;
    if (data.size() < 34)
        fail(path, "truncated BMP header (" + std::to_string(data.size()) + " bytes)");
    const std::uint32_t offset = le32(&data[10]);
    const std::uint32_t headerSize = le32(&data[14]);
    if (headerSize < 40)
        return; // old OS/2 header: leave it to stb
    const std::int32_t width = static_cast<std::int32_t>(le32(&data[18]));
    const std::int32_t height = static_cast<std::int32_t>(le32(&data[22]));
    const unsigned bitCount = data[28] | (data[29] << 8);
    const std::uint32_t compression = le32(&data[30]);
    if (compression != 0 && compression != 3)
        return; // run-length data has no fixed size
    if (width <= 0 || height == 0 || bitCount == 0)
        return; // stb reports these
    const std::uint64_t stride = (static_cast<std::uint64_t>(width) * bitCount + 31) / 32 * 4;
    const std::uint64_t rows = height < 0 ? -static_cast<std::int64_t>(height) : height;
    const std::uint64_t needed = offset + stride * rows;
    if (data.size() < needed)
        fail(path, "truncated BMP file (" + std::to_string(data.size()) + " bytes, its header needs " +
                       std::to_string(needed) + ")");
}

void appendBytes(void *context, void *data, int size)
{
    auto *out = static_cast<std::vector<unsigned char> *>(context);
    const auto *bytes = static_cast<const unsigned char *>(data);
    out->insert(out->end(), bytes, bytes + size);
}

} // namespace

GrayImage loadGrayImage(const std::string &path)
{
    if (path.empty())
        fail(path, "the path is empty");
    const fs::path file = fs::u8path(path);
    std::error_code ec;
    const auto status = fs::status(file, ec);
    if (status.type() == fs::file_type::not_found)
        fail(path, "no such file");
    if (status.type() == fs::file_type::directory)
        fail(path, "is a directory, expected an image file");
    if (status.type() != fs::file_type::regular)
        fail(path, ec ? ec.message() : "not a regular file");
    const auto size = fs::file_size(file, ec);
    if (ec)
        fail(path, ec.message());
    if (size == 0)
        fail(path, "the file is empty");
    if (size > static_cast<std::uintmax_t>(INT_MAX))
        fail(path, "the file is larger than 2 GB");

    std::vector<unsigned char> data(static_cast<std::size_t>(size));
    std::ifstream in(file, std::ios::binary);
    if (!in || !in.read(reinterpret_cast<char *>(data.data()), static_cast<std::streamsize>(data.size())))
        fail(path, std::string("reading failed (") + std::strerror(errno) + ")");
    checkBmpLength(path, data);

    int width = 0, height = 0, channels = 0;
    std::unique_ptr<stbi_uc, void (*)(void *)> pixels(
        stbi_load_from_memory(data.data(), static_cast<int>(data.size()), &width, &height, &channels, 1),
        stbi_image_free);
    if (!pixels) {
        const char *reason = stbi_failure_reason();
        fail(path, std::string("not a readable BMP, PNG or JPEG image (") + (reason ? reason : "unknown reason") + ")");
    }
    GrayImage image;
    image.width = width;
    image.height = height;
    image.pixels.assign(pixels.get(), pixels.get() + static_cast<std::size_t>(width) * height);
    return image;
}

std::vector<unsigned char> encodeBmp(const GrayImage &image)
{
    std::vector<unsigned char> bytes;
    bytes.reserve(static_cast<std::size_t>(image.width) * image.height * 3 + 64);
    // One channel in, 24-bit grey out: stb expands it to three equal channels.
    if (image.width <= 0 || image.height <= 0 ||
        !stbi_write_bmp_to_func(appendBytes, &bytes, image.width, image.height, 1, image.pixels.data()))
        throw ToolError(ExitCode::Internal, "cannot encode a " + std::to_string(image.width) + " x " +
                                                std::to_string(image.height) + " BMP image");
    return bytes;
}

void writeBmp(const std::string &path, const std::string &option, const GrayImage &image)
{
    checkOutputTarget(path, option);
    writeFileAtomically(path, option, encodeBmp(image));
}

} // namespace morvex
