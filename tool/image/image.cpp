/*
 * Turns an image file, or bytes in memory, into 8-bit grey rows, and encodes such rows as BMP.
 * loadGrayImage and decodeGrayImage each wrap their input in a Source and pass it to decode, which
 * picks the format from the first bytes and hands over to readPlainBmp or readWithStb. Dimensions
 * are checked against Limits before the pixels are decoded. A Source keeps a read position and its
 * last error, so threads must not share one; each band of a plain BMP reads through its own clone.
 * Refused input ends in fail, which throws a ToolError naming it.
 */
#include "image/image.h"

#include "base/errors.h"
#include "base/outfile.h"
#include "base/parallel.h"
#include "base/text.h"
#include "image/bmp.h"
#include "image/exif.h"

#include "third_party/stb/stb_image.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace morvex {

// In third_party/stb/stb_image.cpp: stbi_info for PNG ('P') or JPEG ('J').
int stbInfo(char format, const stbi_io_callbacks *callbacks, void *user, int *width, int *height);

namespace {

// Being noreturn, it lets the code after a check rely on the condition, and lets decode end in a
// call to it without returning an image.
[[noreturn]] void fail(const std::string &name, const std::string &why)
{
    throw ToolError(ExitCode::Input, "cannot read image " + quoted(name) + ": " + why);
}

// The bytes of an image, read at any offset; clone() gives another thread its own reader.
class Source {
public:
    virtual ~Source() = default;
    virtual std::uint64_t size() const = 0;
    // Bytes copied to `out`, fewer than `count` only at the end or on a read error.
    virtual std::size_t read(std::uint64_t offset, void *out, std::size_t count) = 0;
    virtual std::unique_ptr<Source> clone() const = 0;
    // Why the last read came short, if not the end of the data.
    virtual std::string error() const { return ""; }
};

// Borrows the bytes: the caller's buffer must outlive this source and its clones.
class MemorySource : public Source {
public:
    MemorySource(const unsigned char *bytes, std::size_t size) : bytes_(bytes), size_(size) {}
    std::uint64_t size() const override { return size_; }
    std::size_t read(std::uint64_t offset, void *out, std::size_t count) override
    {
        if (offset >= size_)
            return 0;
        // The offset is below size_ here, so the subtraction cannot wrap. With 10 bytes, a read of
        // 4 at offset 8 copies 2.
        count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
        if (count > 0) // a reader may ask for nothing, with no buffer
            std::memcpy(out, bytes_ + offset, count);
        return count;
    }
    std::unique_ptr<Source> clone() const override { return std::make_unique<MemorySource>(bytes_, size_); }

private:
    const unsigned char *bytes_;
    std::size_t size_;
};

// A file opened for binary reading; a wide-character open on Windows, where paths may hold
// characters outside the ANSI code page. Files are under 2 GB, so a long offset reaches them.
class FileSource : public Source {
public:
    FileSource(const fs::path &file, const std::string &name, std::uint64_t size) : file_(file), name_(name), size_(size)
    {
#ifdef _WIN32
        f_ = _wfopen(file.c_str(), L"rb");
#else
        f_ = std::fopen(file.c_str(), "rb");
#endif
        // Throwing from the constructor means the destructor does not run, so fclose is not given
        // a null handle.
        if (!f_)
            fail(name, std::string("cannot open (") + std::strerror(errno) + ")");
    }
    ~FileSource() override { std::fclose(f_); }
    FileSource(const FileSource &) = delete;
    FileSource &operator=(const FileSource &) = delete;

    std::uint64_t size() const override { return size_; }
    std::size_t read(std::uint64_t offset, void *out, std::size_t count) override
    {
        // position_ mirrors the stream's own position, so reads that follow on from each other
        // need no seek.
        if (offset != position_) {
            if (offset > size_ || std::fseek(f_, static_cast<long>(offset), SEEK_SET) != 0)
                return 0;
            position_ = offset;
        }
        // Cleared so that a stale value is not reported as the cause. The C standard does not
        // require fread to set errno, hence the fallback text below.
        errno = 0;
        const std::size_t got = std::fread(out, 1, count, f_);
        position_ += got;
        // Only a real stream error sets error_; the plain end of the file leaves it empty. Callers
        // use that to tell a failed read from a short file, and later reads do not clear it.
        if (got < count && std::ferror(f_))
            error_ = errno ? std::strerror(errno) : "read error";
        return got;
    }
    // Opens the file again by its path, since a second reader needs its own handle and position.
    // Like the constructor, it throws if the open fails.
    std::unique_ptr<Source> clone() const override { return std::make_unique<FileSource>(file_, name_, size_); }
    std::string error() const override { return error_; }

private:
    fs::path file_;
    std::string name_;
    std::uint64_t size_;
    std::FILE *f_ = nullptr;
    std::uint64_t position_ = 0;
    std::string error_;
};

enum class Format { Bmp, Png, Jpeg, Other };

// Looks only at signatures, and checks `n` before each so that a very short file is not compared
// against bytes that were never read. "BM" alone is enough for BMP; parseBmpHeader judges the
// rest.
Format formatOf(const unsigned char *head, std::size_t n)
{
    if (n >= 2 && head[0] == 'B' && head[1] == 'M')
        return Format::Bmp;
    static const unsigned char png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (n >= 8 && std::memcmp(head, png, 8) == 0)
        return Format::Png;
    if (n >= 3 && head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff)
        return Format::Jpeg;
    return Format::Other;
}

const char *formatName(Format format)
{
    switch (format) {
    case Format::Bmp: return "BMP";
    case Format::Png: return "PNG";
    case Format::Jpeg: return "JPEG";
    default: return "";
    }
}

// What a refused file looks like, when its first bytes tell.
std::string otherFormat(const unsigned char *head, std::size_t n)
{
    // The length is passed in because some signatures contain zero bytes, where a C string
    // function would stop.
    auto at = [&](std::size_t offset, const char *magic, std::size_t length) {
        return n >= offset + length && std::memcmp(head + offset, magic, length) == 0;
    };
    const char *kind = nullptr;
    if (at(0, "GIF8", 4))
        kind = "a GIF image";
    else if (at(0, "II*\0", 4) || at(0, "MM\0*", 4))
        kind = "a TIFF image";
    else if (at(0, "RIFF", 4) && at(8, "WEBP", 4))
        kind = "a WebP image";
    else if (at(4, "ftyp", 4))
        kind = "an HEIF or other ISO media file";
    else if (at(0, "8BPS", 4))
        kind = "a Photoshop image";
    else if (at(0, "#?RADIANCE", 10) || at(0, "#?RGBE", 6))
        kind = "a Radiance HDR image";
    else if (n >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7' && std::isspace(head[2]))
        kind = "a PNM image";
    if (kind)
        return std::string("it is ") + kind + "; convert it to PNG";
    return "unknown file type";
}

// Files get kMaxImagePixels and the caller's thread count; bytes in memory get the caller's pixel
// limit and one thread.
struct Limits {
    std::uint64_t maxPixels;
    int threads;
};

std::string limitText(const Limits &limits)
{
    return "at most " + std::to_string(kMaxImageSide) + " px a side and " + general(limits.maxPixels / 1e6, 4) +
           " megapixels";
}

void checkSize(const std::string &name, std::uint64_t width, std::uint64_t height, const Limits &limits)
{
    // The sides are tested first, so the product is formed only from values up to 20000 and cannot
    // overflow. Both tests are needed: with the 50-megapixel limit, 10000 x 6000 passes on its
    // sides but is refused at 60 megapixels.
    if (width > static_cast<std::uint64_t>(kMaxImageSide) || height > static_cast<std::uint64_t>(kMaxImageSide) ||
        width * height > limits.maxPixels)
        fail(name, "the image is " + std::to_string(width) + " x " + std::to_string(height) +
                       " px, larger than the tool reads (" + limitText(limits) + ")");
}

// A plain BMP is read straight into the grey image, a band of rows per thread, through a small
// buffer: the general decoder makes two full-size copies first, which costs more than the
// decoding on a 12 Mpx photo.
GrayImage readPlainBmp(const Source &source, const BmpHeader &header, const std::string &name, int threads)
{
    GrayImage image(header.width, header.rows);
    const int rows = header.rows;
    const std::uint64_t stride = header.stride;
    // `begin` and `end` count stored rows. Each stored row maps to a different image row, so the
    // bands write to the shared image without a lock.
    parallelBands(rows, threads, [&](int begin, int end) {
        const std::unique_ptr<Source> in = source.clone();
        // Reads about 1 MB at a time: a stride of 12000 bytes gives 87 rows. The minimum of 1
        // keeps the loop below advancing if a row is ever longer than that. The stride must not be
        // 0.
        const int chunkRows = static_cast<int>(std::max<std::uint64_t>(1, (1u << 20) / stride));
        std::vector<unsigned char> buffer(static_cast<std::size_t>(stride) * chunkRows);
        for (int k = begin; k < end; k += chunkRows) {
            const int n = std::min(chunkRows, end - k);
            const std::size_t bytes = static_cast<std::size_t>(stride) * n;
            // checkBmpLength has already found the file long enough, so a short read here means a
            // read error or a file that has changed since.
            if (in->read(header.pixelOffset + stride * k, buffer.data(), bytes) != bytes)
                fail(name, "reading failed (" + (in->error().empty() ? "the file changed while it was read?" : in->error()) + ")");
            for (int r = 0; r < n; ++r) {
                // k + r is the row's place in the file. In a bottom-up file of 100 rows, stored
                // row 0 goes to image row 99.
                const int past = bmpRowToGrey(header, buffer.data() + static_cast<std::size_t>(stride) * r,
                                              image.row(header.bottomUp ? rows - 1 - (k + r) : k + r));
                if (past >= 0)
                    fail(name, "corrupt BMP (pixel value " + std::to_string(past) + " past its palette of " +
                                   std::to_string(header.colours) + " colours)");
            }
        }
    });
    return image;
}

// stb_image reading through a Source, from its start.
struct StbReader {
    // Not owned. The position below belongs to this reader, not to the source, so a fresh
    // StbReader starts again at byte 0 whatever was read before.
    Source *source;
    std::uint64_t position = 0;

    static int read(void *user, char *data, int size)
    {
        auto *r = static_cast<StbReader *>(user);
        const std::size_t got = r->source->read(r->position, data, static_cast<std::size_t>(size));
        r->position += got;
        return static_cast<int>(got);
    }
    static void skip(void *user, int n) // back by -n when n is negative
    {
        // The position may go past the end, where read returns 0 and eof is true, but it stops at
        // 0 when going back. Widening `n` before negating it keeps the most negative int from
        // overflowing.
        auto *r = static_cast<StbReader *>(user);
        if (n >= 0)
            r->position += static_cast<std::uint64_t>(n);
        else
            r->position -= std::min(r->position, static_cast<std::uint64_t>(-static_cast<std::int64_t>(n)));
    }
    static int eof(void *user)
    {
        auto *r = static_cast<StbReader *>(user);
        return r->position >= r->source->size();
    }
};

GrayImage readWithStb(Source &source, const std::string &name, Format format, const Limits &limits)
{
    const stbi_io_callbacks callbacks = {&StbReader::read, &StbReader::skip, &StbReader::eof};
    // Every path throws. A source error is looked at first, because the decoder sees a failed read
    // only as data that stops early and would blame the image.
    auto failure = [&]() {
        const char *reason = stbi_failure_reason();
        if (!source.error().empty())
            fail(name, "reading failed (" + source.error() + ")");
        if (reason && std::strcmp(reason, "too large") == 0)
            fail(name, "the image is larger than the tool reads (" + limitText(limits) + ")");
        fail(name, std::string("not a readable ") + formatName(format) + " image (" + (reason ? reason : "unknown reason") + ")");
    };
    int width = 0, height = 0, channels = 0;
    // A BMP's size was checked from the tool's own parse of its header.
    if (format != Format::Bmp) {
        // A first pass takes only the dimensions, so that an oversized image is refused before the
        // decoder allocates for it. The load below needs its own reader to begin at the start
        // again.
        StbReader header{&source};
        // The first letter of the format's name is the code stbInfo expects, 'P' or 'J', so the
        // texts in formatName are more than message wording.
        if (!stbInfo(formatName(format)[0], &callbacks, &header, &width, &height))
            failure();
        checkSize(name, static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), limits);
    }

    StbReader reader{&source};
    // The final 1 asks for a single grey channel, so the buffer holds width x height bytes;
    // `channels` reports what the file had and does not affect the copy. The deleter frees the
    // buffer even if that copy throws.
    std::unique_ptr<stbi_uc, void (*)(void *)> pixels(
        stbi_load_from_callbacks(&callbacks, &reader, &width, &height, &channels, 1), stbi_image_free);
    if (!pixels)
        failure();
    GrayImage image;
    image.width = width;
    image.height = height;
    image.pixels.assign(pixels.get(), pixels.get() + static_cast<std::size_t>(width) * height);
    return image;
}

GrayImage decode(Source &source, const std::string &name, const Limits &limits, ImageFacts *facts)
{
    const std::uint64_t size = source.size();
    if (size == 0)
        fail(name, "the file is empty");
    // Large enough for a whole BMP header with its palette. The same bytes serve to recognise the
    // format and to describe a refused file; a smaller file fills only the first `got` of them.
    unsigned char head[kBmpHeaderBytes];
    const std::size_t got = source.read(0, head, static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof head)));
    if (!source.error().empty())
        fail(name, "reading failed (" + source.error() + ")");
    switch (formatOf(head, got)) {
    case Format::Bmp: {
        BmpHeader header;
        const std::string problem = parseBmpHeader(head, got, size, &header);
        if (!problem.empty())
            fail(name, problem);
        checkSize(name, static_cast<std::uint64_t>(header.width), static_cast<std::uint64_t>(header.rows), limits);
        const std::string shortage = checkBmpLength(header, size);
        if (!shortage.empty())
            fail(name, shortage);
        if (header.plain())
            return readPlainBmp(source, header, name, limits.threads);
        return readWithStb(source, name, Format::Bmp, limits);
    }
    case Format::Png: return readWithStb(source, name, Format::Png, limits);
    case Format::Jpeg: {
        // Decoding comes first, so a broken JPEG fails with the decoder's reason and the
        // orientation search can stay silent about damage. Source reads take absolute offsets, so
        // nothing has to be rewound in between.
        const GrayImage stored = readWithStb(source, name, Format::Jpeg, limits);
        const ExifOrientation exif = readExifOrientation(
            [&source](std::uint64_t offset, unsigned char *out, std::size_t count) { return source.read(offset, out, count); });
        // Optional, and written only for a JPEG; for other formats it keeps what the caller put
        // there. An Exif problem does not fail the load: its value is 0, which leaves the pixels
        // as stored.
        if (facts) {
            facts->exifOrientation = exif.value;
            facts->exifProblem = exif.problem;
        }
        return orientedAsViewed(stored, exif.value);
    }
    case Format::Other: break;
    }
    fail(name, "not a readable BMP, PNG or JPEG image (" + otherFormat(head, got) + ")");
}

} // namespace

GrayImage loadGrayImage(const std::string &path, int threads, ImageFacts *facts)
{
    if (path.empty())
        fail(path, "the path is empty");
    // The path is taken as UTF-8, whatever the system's own narrow encoding is.
    const fs::path file = fs::u8path(path);
    std::error_code ec;
    // This overload reports through `ec` instead of throwing, and follows symbolic links, so a
    // link to an image file is accepted. A missing file may set `ec` as well, which is why the
    // type is tested first.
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
    // Keeps every offset within a 32-bit long, the type FileSource passes to fseek and the size of
    // long on Windows.
    if (size > static_cast<std::uintmax_t>(INT_MAX))
        fail(path, "the file is larger than 2 GB");
    FileSource source(file, path, size);
    return decode(source, path, Limits{kMaxImagePixels, threads}, facts);
}

GrayImage decodeGrayImage(const unsigned char *bytes, std::size_t size, const std::string &name, std::uint64_t maxPixels,
                          ImageFacts *facts)
{
    // `bytes` is needed only during the call, as the returned image holds its own pixels.
    MemorySource source(bytes, size);
    return decode(source, name, Limits{maxPixels, 1}, facts);
}

std::vector<unsigned char> encodeBmp(const GrayImage &image)
{
    if (bmpFileSize(image.width, image.height) == 0)
        throw ToolError(ExitCode::Internal, "cannot encode a " + std::to_string(image.width) + " x " +
                                                std::to_string(image.height) + " image as BMP (empty, or over 2 GB)");
    return encodeGreyBmp(image.width, image.height, image.pixels.data());
}

void writeBmp(const std::string &path, const std::string &option, const GrayImage &image)
{
    // Encoding finishes before writeFileAtomically is entered, so an image that cannot be encoded
    // throws before the output is touched.
    writeFileAtomically(path, option, encodeBmp(image));
}

} // namespace morvex
