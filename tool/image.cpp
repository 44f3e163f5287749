/*
 * Loads image files as 8-bit grey and encodes grey images as BMP or PNG. Loading checks the path
 * and the file size first, then tries a direct, multi-threaded reader for plain BMP, and hands
 * whatever that declines to stb_image from memory. Failures while reading are thrown with the path
 * and a reason, so callers get either a whole image or an exception. The encoders collect stb's
 * output in a byte vector, which the write functions pass on to be stored atomically.
 */
#include "image.h"

#include "errors.h"
#include "outfile.h"
#include "parallel.h"
#include "text.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;

namespace morvex {
namespace {

// Does not return, so the checks below can call it without a return of their own.
[[noreturn]] void fail(const std::string &path, const std::string &why)
{
    throw ToolError(ExitCode::Input, "cannot read image " + quoted(path) + ": " + why);
}

// The file opened for binary reading; a wide-character open on Windows, where paths may hold
// characters outside the ANSI code page.
std::FILE *openForReading(const fs::path &file, const std::string &path)
{
#ifdef _WIN32
    std::FILE *f = _wfopen(file.c_str(), L"rb");
#else
    std::FILE *f = std::fopen(file.c_str(), "rb");
#endif
    if (!f)
        fail(path, std::string("cannot open (") + std::strerror(errno) + ")");
    return f;
}

// Reads four bytes, lowest first, whatever the machine's byte order. The top byte is cast to
// unsigned before the shift, as shifting it as an int could run into the sign bit.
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
    // 34 bytes reach to the end of the compression field, the last one read below.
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
    // Plain pixels (0) and bit fields (3) both have rows of fixed length, so the size can be
    // worked out.
    if (compression != 0 && compression != 3)
        return; // run-length data has no fixed size
    if (width <= 0 || height == 0 || bitCount == 0)
        return; // stb reports these
    // Rows are padded to a multiple of four bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) /
    // 32 = 4 words, so 16 bytes.
    const std::uint64_t stride = (static_cast<std::uint64_t>(width) * bitCount + 31) / 32 * 4;
    // A negative height means the top row comes first. It is widened before negation because the
    // lowest 32-bit value has no positive counterpart.
    const std::uint64_t rows = height < 0 ? -static_cast<std::int64_t>(height) : height;
    const std::uint64_t needed = offset + stride * rows;
    if (data.size() < needed)
        fail(path, "truncated BMP file (" + std::to_string(data.size()) + " bytes, its header needs " +
                       std::to_string(needed) + ")");
}

// The plain BMP a camera or this tool writes (uncompressed, 8-bit palette, 24 or 32 bit) is read
// straight into the grey image, a band of rows per thread, through a small buffer: the general
// decoder makes two full-size copies first, which costs more than the decoding on a 12 Mpx photo.
// Returns false for anything else, which goes to stb_image.
bool readPlainBmp(const fs::path &file, const std::string &path, std::uintmax_t fileSize, int threads, GrayImage *image)
{
    // Room for the 14-byte file header, a 40-byte info header and a palette of 256 four-byte
    // entries. Shorter files simply give a smaller count.
    unsigned char header[54 + 1024];
    std::FILE *f = openForReading(file, path);
    const std::size_t got = std::fread(header, 1, sizeof header, f);
    std::fclose(f);
    if (got < 54 || header[0] != 'B' || header[1] != 'M')
        return false;
    const std::uint32_t offset = le32(&header[10]);
    const std::uint32_t headerSize = le32(&header[14]);
    const std::int32_t width = static_cast<std::int32_t>(le32(&header[18]));
    const std::int32_t height = static_cast<std::int32_t>(le32(&header[22]));
    const unsigned planes = header[26] | (header[27] << 8);
    const unsigned bitCount = header[28] | (header[29] << 8);
    const std::uint32_t compression = le32(&header[30]);
    // Returning false is not an error: the caller then lets the general decoder judge the file.
    // This and the other false returns come before *image is touched.
    if (headerSize < 40 || planes != 1 || compression != 0 || (bitCount != 8 && bitCount != 24 && bitCount != 32))
        return false;
    // The lowest 32-bit height is excluded before std::abs, which is undefined for it.
    if (width <= 0 || height == 0 || height == INT32_MIN || width > (1 << 24) || std::abs(height) > (1 << 24))
        return false;
    const int rows = std::abs(height);
    // Unlike the tests above this one throws, so an oversized image does not reach the general
    // decoder either.
    if (static_cast<std::uint64_t>(width) * rows > (1ull << 31))
        fail(path, "the image is too large (" + std::to_string(width) + " x " + std::to_string(rows) + " px)");

    // Grey level of each palette entry, or of each channel value: stb_image's luminance.
    unsigned char palette[256] = {};
    if (bitCount == 8) {
        std::uint32_t colours = le32(&header[46]);
        // A count of 0 stands for the full palette.
        if (colours == 0 || colours > 256)
            colours = 256;
        const std::size_t at = 14 + headerSize;
        // A palette reaching beyond the bytes read is left to stb_image. With a 108-byte info
        // header and 256 colours it would end at 14 + 108 + 1024 = 1146, past the 1078 bytes of
        // the buffer.
        if (at + 4 * colours > got)
            return false;
        for (std::uint32_t i = 0; i < colours; ++i) {
            const unsigned char *e = &header[at + 4 * i]; // blue, green, red, reserved
            // The weights add up to 256, so white stays 255. Red 200, green 100, blue 50 give
            // 31850 >> 8 = 124. Entries beyond the colour count stay 0 and show as black.
            palette[i] = static_cast<unsigned char>((e[2] * 77 + e[1] * 150 + e[0] * 29) >> 8);
        }
    }
    const std::uint64_t stride = (static_cast<std::uint64_t>(width) * bitCount + 31) / 32 * 4;
    const std::uint64_t needed = offset + stride * rows;
    // Checked before the image is allocated and before any band starts reading.
    if (fileSize < needed)
        fail(path, "truncated BMP file (" + std::to_string(fileSize) + " bytes, its header needs " +
                       std::to_string(needed) + ")");

    *image = GrayImage(width, rows);
    const bool bottomUp = height > 0;
    const int bytesPerPixel = static_cast<int>(bitCount / 8);
    parallelBands(rows, threads, [&](int begin, int end) {
        // Each band opens the file itself, since a shared handle would have a single read position
        // for all threads.
        std::FILE *in = openForReading(file, path);
        // About 1 MiB at a time but never less than one row: a stride of 12000 bytes gives 87
        // rows.
        const int chunkRows = static_cast<int>(std::max<std::uint64_t>(1, (1u << 20) / stride));
        std::vector<unsigned char> buffer(static_cast<std::size_t>(stride) * chunkRows);
        // The offset fits a 32-bit long, as on Windows: it lies within the file, and loadGrayImage
        // refuses files above INT_MAX bytes.
        bool ok = std::fseek(in, static_cast<long>(offset + stride * begin), SEEK_SET) == 0;
        for (int k = begin; ok && k < end; k += chunkRows) {
            const int n = std::min(chunkRows, end - k);
            ok = std::fread(buffer.data(), static_cast<std::size_t>(stride), n, in) == static_cast<std::size_t>(n);
            for (int r = 0; ok && r < n; ++r) {
                const unsigned char *src = buffer.data() + static_cast<std::size_t>(stride) * r;
                // File row k + r goes to the mirrored place in a bottom-up file, so row 0 of the
                // file becomes the last image row. Pixels in memory are always top row first.
                std::uint8_t *dst = image->row(bottomUp ? rows - 1 - (k + r) : k + r);
                if (bitCount == 8) {
                    for (int x = 0; x < width; ++x)
                        dst[x] = palette[src[x]];
                } else {
                    for (int x = 0; x < width; ++x, src += bytesPerPixel)
                        dst[x] = static_cast<std::uint8_t>((src[2] * 77 + src[1] * 150 + src[0] * 29) >> 8);
                }
            }
        }
        // Closed before the failure is thrown, so the handle is not leaked.
        std::fclose(in);
        if (!ok)
            fail(path, "reading failed (the file changed while it was read?)");
    });
    return true;
}

// Write callback for stb, which may deliver a file in several pieces; each is appended to the
// vector behind context.
void appendBytes(void *context, void *data, int size)
{
    auto *out = static_cast<std::vector<unsigned char> *>(context);
    const auto *bytes = static_cast<const unsigned char *>(data);
    out->insert(out->end(), bytes, bytes + size);
}

} // namespace

// The order of the checks decides which message the user sees: the specific reasons come before
// the general one, and all of them before the file is opened.
GrayImage loadGrayImage(const std::string &path, int threads)
{
    if (path.empty())
        fail(path, "the path is empty");
    const fs::path file = fs::u8path(path);
    std::error_code ec;
    // The error_code overload does not throw, so an unreadable path ends in a message of this
    // function too.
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
    // stb_image takes the length as an int, and the cast further down depends on this limit.
    if (size > static_cast<std::uintmax_t>(INT_MAX))
        fail(path, "the file is larger than 2 GB");
    GrayImage image;
    if (readPlainBmp(file, path, size, threads, &image))
        return image;

    std::vector<unsigned char> data(static_cast<std::size_t>(size));
    std::ifstream in(file, std::ios::binary);
    if (!in || !in.read(reinterpret_cast<char *>(data.data()), static_cast<std::streamsize>(data.size())))
        fail(path, std::string("reading failed (") + std::strerror(errno) + ")");
    // Must come before decoding, which would accept the shortened file.
    checkBmpLength(path, data);

    int width = 0, height = 0, channels = 0;
    // The final 1 asks for a single grey channel; channels receives the count in the file and is
    // not used. The deleter frees stb's buffer even if a later line throws.
    std::unique_ptr<stbi_uc, void (*)(void *)> pixels(
        stbi_load_from_memory(data.data(), static_cast<int>(data.size()), &width, &height, &channels, 1),
        stbi_image_free);
    if (!pixels) {
        const char *reason = stbi_failure_reason();
        fail(path, std::string("not a readable BMP, PNG or JPEG image (") + (reason ? reason : "unknown reason") + ")");
    }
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

// The encoding is complete before the file is written, so an image that cannot be encoded leaves
// the target untouched.
void writeBmp(const std::string &path, const std::string &option, const GrayImage &image)
{
    writeFileAtomically(path, option, encodeBmp(image));
}

// The last argument given to stb is the distance between rows in bytes, equal to the width because
// rows are stored without padding.
std::vector<unsigned char> encodePng(const GrayImage &image)
{
    std::vector<unsigned char> bytes;
    if (image.width <= 0 || image.height <= 0 ||
        !stbi_write_png_to_func(appendBytes, &bytes, image.width, image.height, 1, image.pixels.data(), image.width))
        throw ToolError(ExitCode::Internal, "cannot encode a " + std::to_string(image.width) + " x " +
                                                std::to_string(image.height) + " PNG image");
    return bytes;
}

void writePng(const std::string &path, const std::string &option, const GrayImage &image)
{
    writeFileAtomically(path, option, encodePng(image));
}

} // namespace morvex
