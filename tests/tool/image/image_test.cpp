// Image files: what is written reads back exactly, colours become the same grey through every
// BMP kind and both decoders, and every unreadable, corrupt, hostile or oversized file is
// refused with its name and the reason before anything large is allocated.
#include "base/errors.h"
#include "image/image.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace morvex {
namespace {

// Feeds the image reader and writer with files built byte by byte and compares pixels, error codes
// and messages. The fixture gives a test an empty directory and one patterned image; BmpDepth and
// UnreadableImage add a table row as parameter. Readable BMPs come from colourBmp, whose colour
// formula the test repeats through expectedGrey to know the result. Refused files come from the
// make function of a kBadFiles row, which starts from the encoded pattern image or from the JPEG,
// PNG and BMP builders. The tables hold functions rather than files, so a file is made when its
// test runs, after SetUp has created the directory.
class ImageFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // One directory a test and process: a parameterised test's name holds a '/'.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        dir = fs::temp_directory_path() / ("morvex-image-" + std::to_string(::getpid()) + "-" + name);
        // A run that was killed may have left a directory of the same name. It has to go before
        // the create, as WritingReplacesAFileButNeverADirectory counts the entries.
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Odd width: BMP rows are padded to 4 bytes.
        image = GrayImage(37, 23);
        // Neighbours differ by 7 along a row and by 13 down a column, modulo 256. No two of the 23
        // rows are equal, so a flipped, shifted or badly padded row changes the pixels.
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                image.pixel(x, y) = static_cast<std::uint8_t>((x * 7 + y * 13) % 256);
    }
    // GoogleTest calls this after a failed assertion in the test body too, so failures leave no
    // directory behind.
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const std::string &name) const { return (dir / name).string(); }
    void write(const std::string &name, const std::vector<unsigned char> &bytes) const
    {
        // The stream is a temporary: it is destroyed at the end of this statement, which flushes
        // and closes the file before the caller reads it.
        std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    }

    // Set by SetUp and removed with its contents by TearDown; files made outside it would stay.
    fs::path dir;
    GrayImage image;
};

// A grey value is stored as three equal channels. The luminance weights 77 + 150 + 29 add up to
// 256, so v comes back as 256 v / 256 = v with no rounding loss.
TEST_F(ImageFiles, BmpRoundTripIsExact)
{
    writeBmp(path("a.bmp"), "--out_pic", image);
    const GrayImage back = loadGrayImage(path("a.bmp"));
    EXPECT_EQ(back.width, image.width);
    EXPECT_EQ(back.height, image.height);
    EXPECT_EQ(back.pixels, image.pixels);
    // An explicit second argument of 1 must give the same pixels as the default.
    EXPECT_EQ(loadGrayImage(path("a.bmp"), 1).pixels, image.pixels);
}

// Turns the encoder's bottom-up file into a top-down one by reversing its stored rows and negating
// the height; the picture described stays the same.
TEST_F(ImageFiles, TopDownBmpReadsTheSame)
{
    std::vector<unsigned char> bytes = encodeBmp(image);
    // The pixel offset is a little-endian field at byte 10; its two low bytes are enough for this
    // small header. A row of 37 pixels is 111 bytes, rounded up to a stride of 112.
    const std::size_t offset = bytes[10] | (bytes[11] << 8), stride = (image.width * 3 + 3) / 4 * 4;
    std::vector<unsigned char> flipped(bytes.begin(), bytes.begin() + offset);
    // The last stored row is the top of the image, so it is copied first. Whole strides are
    // copied, padding included.
    for (int row = image.height - 1; row >= 0; --row)
        flipped.insert(flipped.end(), bytes.begin() + offset + row * stride, bytes.begin() + offset + (row + 1) * stride);
    const std::int32_t height = -image.height;
    // Byte 22 holds the signed height; a negative one marks the rows as top-down. Without it the
    // reversed rows would read upside down.
    std::memcpy(&flipped[22], &height, 4);
    write("top-down.bmp", flipped);
    EXPECT_EQ(loadGrayImage(path("top-down.bmp")).pixels, image.pixels);
}

TEST_F(ImageFiles, ColourPngReadsAsLuminance)
{
    // Four pixels in one row: red, green, blue and a grey. Blue shows that the division truncates:
    // 29 * 255 / 256 = 28.9 reads as 28.
    std::vector<unsigned char> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 200, 200, 200};
    std::vector<unsigned char> png;
    // stb_image_write hands its output to a callback that may be called more than once, so the
    // bytes are appended to the vector passed as context.
    stbi_write_png_to_func([](void *c, void *d, int n) {
        auto *out = static_cast<std::vector<unsigned char> *>(c);
        out->insert(out->end(), static_cast<unsigned char *>(d), static_cast<unsigned char *>(d) + n);
    }, &png, 4, 1, 3, rgb.data(), 12);
    write("c.png", png);
    const GrayImage grey = loadGrayImage(path("c.png"));
    EXPECT_EQ(grey.pixels, (std::vector<std::uint8_t>{76, 149, 28, 200})); // (77 R + 150 G + 29 B) / 256
}

// ---- every BMP kind: colours become the same grey --------------------------------------------

// Fully saturated colours, exact in every depth (5 and 6 bits too); red and blue differ in grey,
// so reading BGR as RGB shows.
const std::array<std::array<int, 3>, 8> kColours = {{
    {255, 0, 0}, {0, 0, 255}, {0, 255, 0}, {255, 255, 0}, {0, 255, 255}, {255, 0, 255}, {255, 255, 255}, {0, 0, 0}}};

// Has to truncate just as the reader does, since the tests compare exactly. White gives 256 * 255
// >> 8 = 255, so the cast never overflows for channels of 0 to 255.
std::uint8_t expectedGrey(const std::array<int, 3> &rgb) { return static_cast<std::uint8_t>((77 * rgb[0] + 150 * rgb[1] + 29 * rgb[2]) >> 8); }

// Describes one file for colourBmp. The flags are not free to combine: the 12-byte header has no
// place for a negative height or a compression, so os2 goes with neither topDown nor bitFields,
// and the masks are meant for 16 and 32 bits.
struct BmpKind {
    const char *name;
    int bits;
    bool topDown;
    bool os2;       // 12-byte header, 3-byte palette entries
    bool bitFields; // compression 3 with masks after a 40-byte header
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failure would print the raw bytes of the struct.
void PrintTo(const BmpKind &k, std::ostream *os) { *os << k.name; }

// Appends the low bytes of value, least significant first, as BMP fields are stored. A negative
// height arrives as its two's complement: -130 in 4 bytes becomes 7e ff ff ff.
void put(std::vector<unsigned char> &out, std::uint32_t value, int bytes)
{
    for (int k = 0; k < bytes; ++k)
        out.push_back(static_cast<unsigned char>(value >> (8 * k)));
}

// This test's own BMP writer: pixel (x, y) has colour (x + 2y) mod n, n = 2 for 1 bit, else 8.
std::vector<unsigned char> colourBmp(const BmpKind &kind, int width, int height)
{
    const int colours = kind.bits == 1 ? 2 : 8;
    std::vector<unsigned char> palette, masks, pixels;
    if (kind.bits <= 8)
        for (int i = 0; i < colours; ++i) {
            // Palette entries are stored blue, green, red; the longer header's entries have a
            // fourth byte, added below.
            palette.insert(palette.end(), {static_cast<unsigned char>(kColours[i][2]), static_cast<unsigned char>(kColours[i][1]),
                                           static_cast<unsigned char>(kColours[i][0])});
            if (!kind.os2)
                palette.push_back(0);
        }
    // The red, green and blue masks, in that order, 4 bytes each even for 16-bit pixels. They tell
    // the reader where the shifts used for the pixels below put each channel.
    if (kind.bitFields) {
        put(masks, kind.bits == 16 ? 0xf800 : 0xff0000, 4);
        put(masks, kind.bits == 16 ? 0x07e0 : 0x00ff00, 4);
        put(masks, kind.bits == 16 ? 0x001f : 0x0000ff, 4);
    }
    for (int stored = 0; stored < height; ++stored) {
        // stored counts rows in file order and y in image order. With 130 rows bottom-up, the
        // first stored row is y = 129.
        const int y = kind.topDown ? stored : height - 1 - stored;
        std::vector<unsigned char> row;
        unsigned bitsHeld = 0, held = 0;
        for (int x = 0; x < width; ++x) {
            const int index = (x + 2 * y) % colours;
            const auto &c = kColours[index];
            if (kind.bits < 8) {
                // Pixels narrower than a byte are packed with the leftmost in the high bits. At 4
                // bits, indices 1 and 2 become 0x12.
                held = held << kind.bits | index;
                if ((bitsHeld += kind.bits) == 8) {
                    row.push_back(static_cast<unsigned char>(held));
                    bitsHeld = held = 0;
                }
            } else if (kind.bits == 8) {
                row.push_back(static_cast<unsigned char>(index));
            } else if (kind.bits == 16) {
                // White becomes 0xffff as 5-6-5 and 0x7fff as 5-5-5. With bit fields green keeps 6
                // bits and red moves up one place, matching the masks above.
                put(row, kind.bitFields ? (c[0] >> 3) << 11 | (c[1] >> 2) << 5 | c[2] >> 3 : (c[0] >> 3) << 10 | (c[1] >> 3) << 5 | c[2] >> 3, 2);
            } else {
                row.insert(row.end(), {static_cast<unsigned char>(c[2]), static_cast<unsigned char>(c[1]), static_cast<unsigned char>(c[0])});
                if (kind.bits == 32)
                    row.push_back(0);
            }
        }
        // A part-filled last byte is shifted so that its pixels sit in the high bits. Seven pixels
        // of 1 bit leave 7 bits held and shift by 1; seven of 4 bits leave 4 held and shift by 4.
        if (bitsHeld > 0)
            row.push_back(static_cast<unsigned char>(held << (8 - bitsHeld)));
        // Rows are padded with zeros to a multiple of 4 bytes: 7 pixels take 21 bytes at 24 bits
        // and are stored as 24.
        row.resize((row.size() + 3) / 4 * 4, 0);
        pixels.insert(pixels.end(), row.begin(), row.end());
    }
    std::vector<unsigned char> info;
    if (kind.os2) {
        // The short header has 16-bit sizes and no colour count. The palette's length shows only
        // in the pixel offset: 8 entries of 3 bytes put the pixels at 14 + 12 + 24 = 50.
        put(info, 12, 4);
        put(info, width, 2);
        put(info, height, 2);
        put(info, 1, 2);
        put(info, kind.bits, 2);
    } else {
        put(info, 40, 4);
        put(info, width, 4);
        // The sign carries the row order, so it must agree with the way y was derived from stored
        // above.
        put(info, kind.topDown ? -height : height, 4);
        put(info, 1, 2);
        put(info, kind.bits, 2);
        put(info, kind.bitFields ? 3 : 0, 4);
        put(info, static_cast<std::uint32_t>(pixels.size()), 4);
        put(info, 2835, 4);
        put(info, 2835, 4);
        // Says 8 rather than 256 for 8-bit pixels, so a reader that assumed a full palette would
        // take pixel bytes for colours. This field lies at byte 46 of the file, where the test of
        // 300 colours changes it.
        put(info, kind.bits <= 8 ? colours : 0, 4);
        put(info, 0, 4);
    }
    // The offset counts the 14-byte file header and whatever precedes the pixels: 54 for plain
    // 24-bit, 86 for 8-bit with 8 colours, 66 for 32-bit with masks.
    const std::uint32_t offset = static_cast<std::uint32_t>(14 + info.size() + masks.size() + palette.size());
    std::vector<unsigned char> file = {'B', 'M'};
    put(file, offset + static_cast<std::uint32_t>(pixels.size()), 4);
    put(file, 0, 4);
    put(file, offset, 4);
    // The parts must follow in this order, the one that the offset was summed for and the format
    // expects.
    for (const auto *part : {&info, &masks, &palette, &pixels})
        file.insert(file.end(), part->begin(), part->end());
    return file;
}

class BmpDepth : public ImageFiles, public ::testing::WithParamInterface<BmpKind> {};

// Compares a written file and the same bytes in memory with greys computed from the colour formula
// of colourBmp. The formula and the choice of 2 or 8 colours appear in both places and must change
// together. A width of 7 leaves a part-filled byte at 1 and 4 bits and padding at 24.
TEST_P(BmpDepth, ColoursBecomeTheirLuminance)
{
    // 130 rows: two bands of rows on two threads.
    const int width = 7, height = 130;
    const BmpKind kind = GetParam();
    write("colours.bmp", colourBmp(kind, width, height));
    const int colours = kind.bits == 1 ? 2 : 8;
    std::vector<std::uint8_t> expected;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            expected.push_back(expectedGrey(kColours[(x + 2 * y) % colours]));
    const GrayImage read = loadGrayImage(path("colours.bmp"), 2);
    // The sizes stop the test when wrong, as the pixel comparison below would then only add noise.
    ASSERT_EQ(read.width, width);
    ASSERT_EQ(read.height, height);
    EXPECT_EQ(read.pixels, expected);
    // Decoding from memory uses the same pixels as the file, so the two ways in cannot drift apart
    // unnoticed.
    const std::vector<unsigned char> bytes = colourBmp(kind, width, height);
    EXPECT_EQ(decodeGrayImage(bytes.data(), bytes.size(), "colours").pixels, expected);
}

// The columns are name, bits, topDown, os2 and bitFields. Names must still differ after caseName
// has dropped spaces and punctuation, since GoogleTest refuses duplicate test names.
const BmpKind kBmpKinds[] = {
    {"8-bit palette, bottom-up", 8, false, false, false},
    {"8-bit palette, top-down", 8, true, false, false},
    {"24-bit, bottom-up", 24, false, false, false},
    {"24-bit, top-down", 24, true, false, false},
    {"32-bit, bottom-up", 32, false, false, false},
    {"32-bit, top-down", 32, true, false, false},
    {"OS/2 8-bit palette", 8, false, true, false},
    {"OS/2 24-bit", 24, false, true, false},
    // Through stb_image:
    {"1-bit palette", 1, false, false, false},
    {"4-bit palette", 4, true, false, false},
    {"16-bit 555", 16, false, false, false},
    {"16-bit 565 bit fields", 16, false, false, true},
    {"32-bit bit fields", 32, true, false, true},
};

// Keeps letters and digits, as GoogleTest allows no spaces or punctuation in parameter names:
// "OS/2 24-bit" becomes "OS224bit".
std::string caseName(const char *text)
{
    std::string name;
    // The cast matters where char is signed: std::isalnum is undefined for negative values other
    // than EOF.
    for (const char *c = text; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c)))
            name += *c;
    return name;
}

INSTANTIATE_TEST_SUITE_P(Kinds, BmpDepth, ::testing::ValuesIn(kBmpKinds),
                         [](const auto &info) { return caseName(info.param.name); });

// Demands the same bytes, header included, as stb_image_write produces from one grey channel, so
// any change to the encoder's layout shows here even if the reader would accept it.
TEST_F(ImageFiles, BmpEncoderWritesWhatStbImageWriteWrites)
{
    std::vector<unsigned char> reference;
    stbi_write_bmp_to_func([](void *c, void *d, int n) {
        auto *out = static_cast<std::vector<unsigned char> *>(c);
        out->insert(out->end(), static_cast<unsigned char *>(d), static_cast<unsigned char *>(d) + n);
    }, &reference, image.width, image.height, 1, image.pixels.data());
    EXPECT_EQ(encodeBmp(image), reference);
    // An image without pixels has to raise an error rather than give a file with a header and
    // nothing else.
    EXPECT_THROW(encodeBmp(GrayImage()), ToolError);
}

// ---- files refused -------------------------------------------------------------------------

struct BadFile {
    const char *name;
    // Puts something, or nothing, at the path. It also gets the valid BMP of the fixture's image,
    // 37 x 23 at 24 bits, to cut or change; rows that build their own bytes ignore it.
    std::function<void(const fs::path &file, const std::vector<unsigned char> &bmp)> make;
    // Searched for as a substring, so it may stop in the middle of the message or leave out the
    // text around it.
    const char *reason;
};

void PrintTo(const BadFile &c, std::ostream *os) { *os << c.name; }

class UnreadableImage : public ImageFiles, public ::testing::WithParamInterface<BadFile> {};

// The file is called bad.bmp whatever it holds, so PNG and JPEG rows show that the contents and
// not the extension decide the format.
TEST_P(UnreadableImage, IsRefusedWithNameAndReason)
{
    const fs::path file = dir / "bad.bmp";
    GetParam().make(file, encodeBmp(image));
    try {
        loadGrayImage(file.string());
        // Reached only if loading succeeded. An exception of another type is not caught below and
        // fails the test through GoogleTest.
        FAIL() << "no error";
    } catch (const ToolError &e) {
        EXPECT_EQ(e.code(), ExitCode::Input);
        const std::string message = e.what();
        EXPECT_NE(message.find("'" + file.string() + "'"), std::string::npos) << message;
        EXPECT_NE(message.find(GetParam().reason), std::string::npos) << message;
    }
}

// Writes the first count bytes, which is how the cut files are made. count must not exceed the
// size of bytes, as nothing here checks it.
void writeBytes(const fs::path &file, const std::vector<unsigned char> &bytes, std::size_t count)
{
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), count);
}

void writeAll(const fs::path &file, const std::vector<unsigned char> &bytes) { writeBytes(file, bytes, bytes.size()); }

// The image's BMP with a little-endian field changed.
auto patched(std::size_t offset, std::uint32_t value, int bytes = 4)
{
    // Captures by value because the function is stored in kBadFiles and called long after patched
    // has returned.
    return [=](const fs::path &f, const std::vector<unsigned char> &bmp) {
        std::vector<unsigned char> b = bmp;
        // offset + bytes must lie inside the file. The table uses 10 for the pixel offset, 14 for
        // the header size, 18 and 22 for width and height, 26 for planes, 28 for bits per pixel
        // and 30 for compression.
        for (int k = 0; k < bytes; ++k)
            b[offset + k] = static_cast<unsigned char>(value >> (8 * k));
        writeAll(f, b);
    };
}

auto bytesOf(const std::string &text)
{
    // The text is copied into the function. Contents with zero bytes need a std::string built with
    // an explicit length, since a plain literal would end at the first zero.
    return [=](const fs::path &f, const auto &) { writeAll(f, std::vector<unsigned char>(text.begin(), text.end())); };
}

// The start of a JPEG whose frame header claims width x height: all stb_image reads for the size.
std::vector<unsigned char> jpegClaiming(int width, int height)
{
    // JPEG sizes are big-endian with the height first: 65535 x 32511 is stored as 7e ff ff ff. Two
    // bytes a side cap the claim at 65535.
    return {0xff, 0xd8, 0xff, 0xc0, 0x00, 0x0b, 0x08, static_cast<unsigned char>(height >> 8), static_cast<unsigned char>(height),
            static_cast<unsigned char>(width >> 8), static_cast<unsigned char>(width), 0x01, 0x01, 0x11, 0x00};
}

// An 8 x 8 grey progressive JPEG of `scans` empty scans: each scan goes over the whole image.
std::vector<unsigned char> jpegOfScans(int scans)
{
    std::vector<unsigned char> b = {0xff, 0xd8, 0xff, 0xdb, 0x00, 0x43, 0x00};
    b.insert(b.end(), 64, 1);                                                                // quantisation
    b.insert(b.end(), {0xff, 0xc2, 0x00, 0x0b, 0x08, 0x00, 0x08, 0x00, 0x08, 0x01, 0x01, 0x11, 0x00}); // 8 x 8
    for (unsigned char table : {0x00, 0x10}) {                                               // one code each
        b.insert(b.end(), {0xff, 0xc4, 0x00, 0x14, table, 0x01});
        b.insert(b.end(), 15, 0);
        b.push_back(0x00);
    }
    // Each scan covers coefficients 1 to 63 and carries a single data byte of 0, whose first bit
    // is the one code of the table and ends the block.
    for (int k = 0; k < scans; ++k)
        b.insert(b.end(), {0xff, 0xda, 0x00, 0x08, 0x01, 0x01, 0x00, 0x01, 0x3f, 0x00, 0x00});
    b.insert(b.end(), {0xff, 0xd9});
    return b;
}

// A baseline grey JPEG whose frame claims width x height, with one-code tables: each 8 x 8 block
// is 2 bits (DC category 0, end of block), so `data` bytes of 0 hold 4 blocks each.
std::vector<unsigned char> jpegOfBlocks(int width, int height, std::size_t data, bool end = true)
{
    // The fixed parts match jpegOfScans but for the frame marker, c0 for baseline instead of c2
    // for progressive. The claimed size and the amount of data are independent, so the frame can
    // promise more blocks than follow.
    std::vector<unsigned char> b = {0xff, 0xd8, 0xff, 0xdb, 0x00, 0x43, 0x00};
    b.insert(b.end(), 64, 1);
    b.insert(b.end(), {0xff, 0xc0, 0x00, 0x0b, 0x08, static_cast<unsigned char>(height >> 8), static_cast<unsigned char>(height),
                       static_cast<unsigned char>(width >> 8), static_cast<unsigned char>(width), 0x01, 0x01, 0x11, 0x00});
    for (unsigned char table : {0x00, 0x10}) {
        b.insert(b.end(), {0xff, 0xc4, 0x00, 0x14, table, 0x01});
        b.insert(b.end(), 15, 0);
        b.push_back(0x00);
    }
    b.insert(b.end(), {0xff, 0xda, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3f, 0x00});
    b.insert(b.end(), data, 0x00);
    // Leaving out the end marker gives a file that stops inside its data.
    if (end)
        b.insert(b.end(), {0xff, 0xd9});
    return b;
}

// A 4-bit BMP whose palette holds 4 colours where its pixels use 8.
std::vector<unsigned char> bmpPastItsPalette(int bits);

// The CRC-32 that PNG uses, computed bit by bit without a table. pngOf and pngClaiming need it so
// that a file is refused for the fault under test and not for a wrong checksum.
std::uint32_t crc32(const unsigned char *data, std::size_t size)
{
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Overwrites 4 bytes in place, most significant first as PNG stores them, where put appends the
// least significant first. The vector must already reach at + 4.
void putBigEndian(std::vector<unsigned char> &b, std::size_t at, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b[at + k] = static_cast<unsigned char>(v >> (24 - 8 * k));
}

// A PNG of the given chunks after the signature, each with its length and checksum.
std::vector<unsigned char> pngOf(const std::vector<std::pair<std::string, std::vector<unsigned char>>> &chunks)
{
    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    for (const auto &[type, data] : chunks) {
        // Kept as an index and not a pointer, because the resizes and inserts below may move the
        // vector's storage.
        const std::size_t start = png.size();
        png.resize(start + 8);
        putBigEndian(png, start, static_cast<std::uint32_t>(data.size()));
        std::memcpy(&png[start + 4], type.data(), 4);
        png.insert(png.end(), data.begin(), data.end());
        png.resize(png.size() + 4);
        // The checksum covers type and data but not the length. The last 4 bytes were added just
        // before, so the covered range ends right where the checksum goes.
        putBigEndian(png, png.size() - 4, crc32(&png[start + 4], 4 + data.size()));
    }
    return png;
}

const std::vector<unsigned char> kGreyPixelHeader = {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0}; // 1 x 1, 8-bit grey

// A grey PNG of width x height written by stb_image_write, its header then made to claim
// another size (the checksum kept right).
std::vector<unsigned char> pngClaiming(int width, int height, std::uint32_t claimedWidth, std::uint32_t claimedHeight)
{
    std::vector<unsigned char> png;
    const std::vector<unsigned char> grey(static_cast<std::size_t>(width) * height, 0);
    stbi_write_png_to_func([](void *c, void *d, int n) {
        auto *out = static_cast<std::vector<unsigned char> *>(c);
        out->insert(out->end(), static_cast<unsigned char *>(d), static_cast<unsigned char *>(d) + n);
    }, &png, width, height, 1, grey.data(), width);
    putBigEndian(png, 16, claimedWidth); // IHDR data starts at 16, after its length and type
    putBigEndian(png, 20, claimedHeight);
    // The checksum covers 17 bytes from 12, the 4 of the type and the 13 of the header data, and
    // is stored right after them at 29.
    putBigEndian(png, 29, crc32(png.data() + 12, 17));
    return png;
}

// Each row is a name, a maker and a piece of the expected message. Numbers sit close to the rule
// they test: cutting 100 bytes removes less than one 112-byte row, 14 + 0xfffffff2 wraps to 0 in
// 32 bits, and 8000 x 6251 is 50,008,000 pixels, just over 50 million. The makers share the text
// of the limits with the reader, so a changed limit or wording must be followed here.
const BadFile kBadFiles[] = {
    {"missing", [](const fs::path &, const auto &) {}, "no such file"},
    {"directory", [](const fs::path &f, const auto &) { fs::create_directory(f); }, "is a directory"},
    {"empty", [](const fs::path &f, const auto &b) { writeBytes(f, b, 0); }, "the file is empty"},
    {"cut in the header", [](const fs::path &f, const auto &b) { writeBytes(f, b, 20); }, "truncated BMP header"},
    {"cut in the pixels", [](const fs::path &f, const auto &b) { writeBytes(f, b, b.size() - 100); }, "truncated BMP file"},
    {"not an image", [](const fs::path &f, const auto &) { std::ofstream(f) << "hello, this is text"; },
     "not a readable BMP, PNG or JPEG image (unknown file type)"},

    // Corrupt BMP headers: refused as such, never read as an image with no dots.
    {"BMP header size wrapping 14 + size", patched(14, 0xfffffff2u), "corrupt BMP header (header size 4294967282"},
    {"BMP pixel offset 0", patched(10, 0), "corrupt BMP header (pixel data at offset 0, inside the 54-byte header"},
    {"BMP pixel offset past the end", patched(10, 1u << 30), "truncated BMP file"},
    {"BMP width 0", patched(18, 0), "corrupt BMP header (width 0)"},
    {"BMP negative width", patched(18, static_cast<std::uint32_t>(-37)), "corrupt BMP header (width -37)"},
    {"BMP height 0", patched(22, 0), "corrupt BMP header (height 0)"},
    {"BMP height -2^31", patched(22, 0x80000000u), "corrupt BMP header (height -2147483648)"},
    {"BMP with two planes", patched(26, 2, 2), "corrupt BMP header (2 planes"},
    {"BMP with 7 bits per pixel", patched(28, 7, 2), "corrupt BMP header (7 bits per pixel)"},
    {"BMP bit fields with 24 bits", patched(30, 3), "corrupt BMP header (compression 3 with 24 bits per pixel)"},
    {"BMP run-length compressed", patched(30, 1), "run-length compressed BMP is not supported"},
    {"BMP palette of 300 colours",
     [](const fs::path &f, const auto &) {
         // Bytes 46 and 47 are the low half of the colour count: 300 is stored as 2c 01. An 8-bit
         // pixel can address 256 colours at most.
         std::vector<unsigned char> b = colourBmp({"", 8, false, false, false}, 5, 3);
         b[46] = 300 & 0xff;
         b[47] = 300 >> 8;
         writeAll(f, b);
     },
     "corrupt BMP header (300 palette colours for 8-bit pixels)"},

    // Other formats, told by their first bytes.
    {"GIF", bytesOf("GIF89a\x01\x00\x01\x00\x00\x00\x00;"), "not a readable BMP, PNG or JPEG image (it is a GIF image"},
    {"TIFF", bytesOf(std::string("II*\0\x08\0\0\0", 8)), "(it is a TIFF image"},
    {"PNM", bytesOf("P5\n2 2\n255\n\x01\x02\x03\x04"), "(it is a PNM image"},
    {"Radiance HDR", bytesOf("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n"), "(it is a Radiance HDR image"},
    {"Photoshop", bytesOf(std::string("8BPS\0\x01", 6)), "(it is a Photoshop image"},
    {"TGA", bytesOf(std::string("\0\0\x03\0\0\0\0\0\0\0\0\0\x01\0\x01\0\x08\0\x7f", 19)), "(unknown file type)"},

    // Sizes past the limits, refused from the header: a few bytes never decode into gigabytes.
    {"JPEG claiming 65535 x 32511",
     [](const fs::path &f, const auto &) { writeAll(f, jpegClaiming(65535, 32511)); },
     "the image is 65535 x 32511 px, larger than the tool reads (at most 20000 px a side and 50 megapixels)"},
    {"JPEG claiming 8000 x 6251",
     [](const fs::path &f, const auto &) { writeAll(f, jpegClaiming(8000, 6251)); }, "the image is 8000 x 6251 px, larger"},
    {"PNG claiming 30000 x 30000",
     [](const fs::path &f, const auto &) { writeAll(f, pngClaiming(1, 1, 30000, 30000)); }, "the image is 30000 x 30000 px, larger"},
    {"PNG claiming 100000 x 1",
     [](const fs::path &f, const auto &) { writeAll(f, pngClaiming(1, 1, 100000, 1)); }, "larger than the tool reads (at most"},
    {"BMP 30000 px wide", patched(18, 30000), "the image is 30000 x 23 px, larger"},
    {"BMP header claiming 7072 x 7072",
     [](const fs::path &f, const auto &b) {
         // Keeps the 54 header bytes and no pixels, so the file is also truncated. The expected
         // message requires the size limit to be checked first; 7072 x 7072 is 50,013,184 pixels.
         std::vector<unsigned char> h(b.begin(), b.begin() + 54);
         for (int k = 0; k < 4; ++k)
             h[18 + k] = h[22 + k] = static_cast<unsigned char>(7072 >> (8 * k));
         writeAll(f, h);
     },
     "the image is 7072 x 7072 px, larger"},

    // Files that made the decoder write out of bounds or take gigabytes.
    {"JPEG Huffman table of 4080 codes",
     [](const fs::path &f, const auto &) {
         // The segment length 0x1003 is 4099 = 2 + 1 + 16 + 4080, in agreement with 16 counts of
         // 255, so it is the sum of the counts that has to be refused.
         std::vector<unsigned char> b = {0xff, 0xd8, 0xff, 0xc4, 0x10, 0x03, 0x00};
         b.insert(b.end(), 16, 0xff); // 16 code counts of 255: past the table's 256 values
         writeAll(f, b);
     },
     "not a readable JPEG image (bad DHT header)"},
    {"JPEG of 65 scans", // 2000 empty scans over 50 megapixels took 70 s
     [](const fs::path &f, const auto &) { writeAll(f, jpegOfScans(65)); }, "not a readable JPEG image (too many scans)"},
    {"PNG whose first data chunk is empty", // UBSan: a null pointer given to memcpy
     [](const fs::path &f, const auto &) {
         writeAll(f, pngOf({{"IHDR", kGreyPixelHeader}, {"IDAT", {}}, {"IEND", {}}}));
     },
     "not a readable PNG image"},
    {"PNG data chunk claiming 1 GB", // once took a 2 GB buffer for 79 bytes
     [](const fs::path &f, const auto &) {
         std::vector<unsigned char> b = pngOf({{"IHDR", kGreyPixelHeader}, {"IDAT", {0x78, 0x01}}});
         // The signature takes 8 bytes and the header chunk 25, so the data chunk's length field
         // starts at 33. It now claims 2^30 bytes where 2 follow.
         putBigEndian(b, 33, 0x40000000u);
         writeAll(f, b);
     },
     "not a readable PNG image (too much data)"},
    // Data that does not cover what the header claims: refused, not read as grey or black.
    {"JPEG frame of 64 x 64 over 16 blocks of data", // was decoded whole, 48 blocks of 0s
     [](const fs::path &f, const auto &) { writeAll(f, jpegOfBlocks(64, 64, 4)); }, "not a readable JPEG image (data ends early)"},
    {"JPEG cut inside its data", [](const fs::path &f, const auto &) { writeAll(f, jpegOfBlocks(64, 64, 4, false)); },
     "not a readable JPEG image (data ends early)"},
    {"BMP of 8 bits past its 4-colour palette", [](const fs::path &f, const auto &) { writeAll(f, bmpPastItsPalette(8)); },
     "corrupt BMP (pixel value 7 past its palette of 4 colours)"},
    {"BMP of 4 bits past its 4-colour palette", [](const fs::path &f, const auto &) { writeAll(f, bmpPastItsPalette(4)); },
     "not a readable BMP image (pixel past the palette)"},
    {"PNG data far beyond its size",
     [](const fs::path &f, const auto &) { writeAll(f, pngClaiming(2000, 2000, 1, 1)); },
     "not a readable PNG image (output buffer limit)"},
};

// The parameter name becomes part of the test name, from which SetUp makes the directory name.
INSTANTIATE_TEST_SUITE_P(Files, UnreadableImage, ::testing::ValuesIn(kBadFiles),
                         [](const auto &info) { return caseName(info.param.name); });

// Cuts the last four palette entries out of a colourBmp file. The colour count in the header still
// says 8, so the reader has to see from the pixel offset that (70 - 54) / 4 = 4 entries are there.
// The bottom row, stored first, holds 4, 5, 6, 7, 0; the 8-bit message names the largest, 7.
std::vector<unsigned char> bmpPastItsPalette(int bits)
{
    std::vector<unsigned char> b = colourBmp({"", bits, false, false, false}, 5, 3); // 8 colours, pixels 0 to 7
    b.erase(b.begin() + 54 + 16, b.begin() + 54 + 32);                              // room for 4 of them
    // The pixels moved 16 bytes forward, from 86 to 70. Both fit in the low byte, so byte 11 stays
    // as it is.
    b[10] = static_cast<unsigned char>(b[10] - 16);
    return b;
}

// The data that exactly covers its frame is still read, so are 0 bits an encoder wrote itself.
TEST_F(ImageFiles, JpegWhoseDataCoversItsFrameIsRead)
{
    // A 64 x 64 frame has 64 blocks of 2 bits, which is exactly 16 bytes. The 8 x 8 frame needs 2
    // bits of its single byte and leaves 6 spare. The same frame with 4 bytes is refused in
    // kBadFiles.
    for (const auto &[width, bytes] : {std::pair<int, std::size_t>{64, 16}, {8, 1}}) {
        const std::vector<unsigned char> jpeg = jpegOfBlocks(width, width, bytes);
        const GrayImage read = decodeGrayImage(jpeg.data(), jpeg.size(), "blocks.jpg");
        EXPECT_EQ(read.width, width);
    }
}

TEST_F(ImageFiles, ProgressiveJpegOfAsManyScansAsEncodersWriteIsRead)
{
    // The largest count accepted: kBadFiles expects 65 to be refused, so the two numbers move
    // together with the reader's limit.
    const std::vector<unsigned char> jpeg = jpegOfScans(64);
    const GrayImage read = decodeGrayImage(jpeg.data(), jpeg.size(), "scans.jpg");
    EXPECT_EQ(read.width, 8);
    EXPECT_EQ(read.height, 8);
}

TEST_F(ImageFiles, WritingReplacesAFileButNeverADirectory)
{
    // The old contents are no valid image, so the exact read below proves that they were replaced.
    std::ofstream(dir / "old.bmp") << "old";
    writeBmp(path("old.bmp"), "--out_pic", image);
    EXPECT_EQ(loadGrayImage(path("old.bmp")).pixels, image.pixels);

    fs::create_directory(dir / "folder.bmp");
    try {
        writeBmp(path("folder.bmp"), "--out_pic", image);
        FAIL() << "no error";
    } catch (const ToolError &e) {
        // A failed write has its own exit code, unlike the Input code for files that cannot be
        // read, and the message has to name the option handed to writeBmp.
        EXPECT_EQ(e.code(), ExitCode::Output);
        EXPECT_NE(std::string(e.what()).find("--out_pic"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(fs::is_directory(dir / "folder.bmp"));
    // The two entries are old.bmp and folder.bmp; a temporary file left here by the good or the
    // refused write would make three.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2); // no temporary left
}

} // namespace
} // namespace morvex
