// Image files: what is written reads back exactly, in both BMP row orders and through the
// general decoder, and every unreadable file is refused with its name and the reason.
#include "errors.h"
#include "image.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace morvex {
namespace {

// Checks the BMP writer and the image reader on small files in a temporary directory. SetUp makes
// that directory and a patterned 37 x 23 image, which the tests write, rearrange or damage before
// reading it back. UnreadableImage runs one body over kBadFiles: the row's make function puts a
// bad file in place and the error must carry the row's reason. The rows hold functions because the
// directory does not exist until SetUp has run.
class ImageFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A parameterised test's name holds a '/', which makes a nested path here;
        // create_directories below makes the parent as well.
        dir = fs::temp_directory_path() /
              (std::string("morvex-image-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Odd width: BMP rows are padded to 4 bytes.
        image = GrayImage(37, 23);
        // Steps of 7 across and 13 down, modulo 256, make the 23 rows all different, so a swapped
        // or shifted row shows.
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                image.pixel(x, y) = static_cast<std::uint8_t>((x * 7 + y * 13) % 256);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const std::string &name) const { return (dir / name).string(); }
    void write(const std::string &name, const std::vector<unsigned char> &bytes) const
    {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // it is read.
        std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    }

    fs::path dir;
    GrayImage image;
};

TEST_F(ImageFiles, BmpRoundTripIsExact)
{
    writeBmp(path("a.bmp"), "--out_pic", image);
    const GrayImage back = loadGrayImage(path("a.bmp"));
    EXPECT_EQ(back.width, image.width);
    EXPECT_EQ(back.height, image.height);
    EXPECT_EQ(back.pixels, image.pixels);
    // The explicit argument of 1 must not change the result.
    EXPECT_EQ(loadGrayImage(path("a.bmp"), 1).pixels, image.pixels);
}

TEST_F(ImageFiles, TopDownBmpReadsTheSame)
{
    std::vector<unsigned char> bytes = encodeBmp(image);
    // 37 pixels take 111 bytes, rounded up to a stride of 112.
    const std::size_t offset = bytes[10] | (bytes[11] << 8), stride = (image.width * 3 + 3) / 4 * 4;
    std::vector<unsigned char> flipped(bytes.begin(), bytes.begin() + offset);
    // Starts with the last stored row, which is the top of the image in a bottom-up file.
    for (int row = image.height - 1; row >= 0; --row)
        flipped.insert(flipped.end(), bytes.begin() + offset + row * stride, bytes.begin() + offset + (row + 1) * stride);
    const std::int32_t height = -image.height;
    // A negative height at byte 22 marks the rows as top-down; without it the picture would read
    // upside down.
    std::memcpy(&flipped[22], &height, 4);
    write("top-down.bmp", flipped);
    EXPECT_EQ(loadGrayImage(path("top-down.bmp")).pixels, image.pixels);
}

TEST_F(ImageFiles, ColourPngReadsAsLuminance)
{
    std::vector<unsigned char> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 200, 200, 200};
    std::vector<unsigned char> png;
    stbi_write_png_to_func([](void *c, void *d, int n) {
        auto *out = static_cast<std::vector<unsigned char> *>(c);
        // Appends, as stb_image_write may deliver the file in several pieces.
        out->insert(out->end(), static_cast<unsigned char *>(d), static_cast<unsigned char *>(d) + n);
    }, &png, 4, 1, 3, rgb.data(), 12);
    write("c.png", png);
    const GrayImage grey = loadGrayImage(path("c.png"));
    EXPECT_EQ(grey.pixels, (std::vector<std::uint8_t>{76, 149, 28, 200})); // (77 R + 150 G + 29 B) / 256
}

struct BadFile {
    const char *name;
    // Gets the path and a valid BMP to cut; it may also leave the path missing.
    std::function<void(const fs::path &file, const std::vector<unsigned char> &bmp)> make;
    const char *reason;
};

void PrintTo(const BadFile &c, std::ostream *os) { *os << c.name; }

class UnreadableImage : public ImageFiles, public ::testing::WithParamInterface<BadFile> {};

TEST_P(UnreadableImage, IsRefusedWithNameAndReason)
{
    const fs::path file = dir / "bad.bmp";
    GetParam().make(file, encodeBmp(image));
    try {
        loadGrayImage(file.string());
        // Reached only when loading did not throw.
        FAIL() << "no error";
    } catch (const ToolError &e) {
        EXPECT_EQ(e.code(), ExitCode::Input);
        const std::string message = e.what();
        EXPECT_NE(message.find("'" + file.string() + "'"), std::string::npos) << message;
        EXPECT_NE(message.find(GetParam().reason), std::string::npos) << message;
    }
}

void writeBytes(const fs::path &file, const std::vector<unsigned char> &bytes, std::size_t count)
{
    // count must not exceed the size of bytes; a smaller one cuts the file.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), count);
}

// The 20-byte file ends inside the headers, while the one 100 bytes short has whole headers and
// lacks part of a row.
const BadFile kBadFiles[] = {
    {"missing", [](const fs::path &, const auto &) {}, "no such file"},
    {"directory", [](const fs::path &f, const auto &) { fs::create_directory(f); }, "is a directory"},
    {"empty", [](const fs::path &f, const auto &b) { writeBytes(f, b, 0); }, "the file is empty"},
    {"cut in the header", [](const fs::path &f, const auto &b) { writeBytes(f, b, 20); }, "truncated BMP header"},
    {"cut in the pixels", [](const fs::path &f, const auto &b) { writeBytes(f, b, b.size() - 100); }, "truncated BMP file"},
    {"not an image", [](const fs::path &f, const auto &) { std::ofstream(f) << "hello, this is text"; },
     "not a readable BMP, PNG or JPEG image"},
};

INSTANTIATE_TEST_SUITE_P(Files, UnreadableImage, ::testing::ValuesIn(kBadFiles), [](const auto &info) {
    std::string name;
    // GoogleTest accepts no spaces in parameter names, so "cut in the header" becomes
    // "cutintheheader"; names must still differ afterwards.
    for (const char *c = info.param.name; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c)))
            name += *c;
    return name;
});

TEST_F(ImageFiles, WritingReplacesAFileButNeverADirectory)
{
    std::ofstream(dir / "old.bmp") << "old";
    writeBmp(path("old.bmp"), "--out_pic", image);
    EXPECT_EQ(loadGrayImage(path("old.bmp")).pixels, image.pixels);

    fs::create_directory(dir / "folder.bmp");
    try {
        writeBmp(path("folder.bmp"), "--out_pic", image);
        FAIL() << "no error";
    } catch (const ToolError &e) {
        // Failing to write has a different exit code from failing to read.
        EXPECT_EQ(e.code(), ExitCode::Output);
        EXPECT_NE(std::string(e.what()).find("--out_pic"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(fs::is_directory(dir / "folder.bmp"));
    // Counts old.bmp and folder.bmp; a leftover from either write would make three.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2); // no temporary left
}

} // namespace
} // namespace morvex
