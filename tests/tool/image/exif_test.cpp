// A JPEG's Exif orientation: the stored pixels turned and mirrored as a photo viewer shows them,
// for each of the eight values; a tag or an Exif segment that cannot be read leaves the pixels
// as stored and says why.
#include "image/exif.h"
#include "image/image.h"
#include "jpeg_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace morvex {
namespace {

// The viewer's two moves, from their plain meaning.
GrayImage mirrored(const GrayImage &a) // left to right
{
    GrayImage out(a.width, a.height);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            out.pixel(x, y) = a.pixel(a.width - 1 - x, y);
    return out;
}

GrayImage turnedClockwise(const GrayImage &a) // by 90 degrees: the top row becomes the right column
{
    GrayImage out(a.height, a.width);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            out.pixel(a.height - 1 - y, x) = a.pixel(x, y);
    return out;
}

GrayImage turned(GrayImage a, int quarters)
{
    for (int k = 0; k < quarters; ++k)
        a = turnedClockwise(a);
    return a;
}

// What the Exif standard's table says a viewer does for each value: mirror first, then turn.
GrayImage viewed(const GrayImage &stored, int value)
{
    const bool mirror[9] = {false, false, true, false, true, true, false, true, false};
    const int quarters[9] = {0, 0, 0, 2, 2, 3, 1, 1, 3};
    return turned(mirror[value] ? mirrored(stored) : stored, quarters[value]);
}

TEST(ExifOrientation, EachValueTurnsAndMirrorsAsAViewerDoes)
{
    GrayImage stored(5, 3);
    for (int k = 0; k < 15; ++k)
        stored.pixels[k] = static_cast<std::uint8_t>(10 * k);
    for (int value = 1; value <= 8; ++value) {
        const GrayImage expected = viewed(stored, value);
        const GrayImage got = orientedAsViewed(stored, value);
        EXPECT_EQ(got.width, expected.width) << value;
        EXPECT_EQ(got.pixels, expected.pixels) << value;
    }
    EXPECT_EQ(orientedAsViewed(stored, 9).pixels, stored.pixels);
}

// A picture in 8 x 8 blocks of black and white (JPEG keeps them nearly exact) that no turn or
// mirroring maps onto itself: its blocks tell where each corner went.
GrayImage blocks()
{
    const char *rows[] = {"#...#", "##...", "#..#.", "....."};
    GrayImage image(40, 32);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            image.pixel(x, y) = rows[y / 8][x / 8] == '#' ? 240 : 15;
    return image;
}

TEST(ExifOrientation, JpegIsReadUprightForEachValue)
{
    const GrayImage upright = blocks();
    for (const bool bigEndian : {true, false})
        for (int value = 1; value <= 8; ++value) {
            // The stored pixels are what the viewer turns back to the upright picture.
            GrayImage stored;
            for (int k = 0; k < 8; ++k) {
                const GrayImage candidate = k < 4 ? turned(upright, k) : mirrored(turned(upright, k - 4));
                const GrayImage seen = viewed(candidate, value);
                if (seen.width == upright.width && seen.pixels == upright.pixels)
                    stored = candidate;
            }
            ASSERT_EQ(stored.width, value >= 5 ? upright.height : upright.width);
            const std::vector<unsigned char> jpeg = test::withApp1(test::encodeJpeg(stored), test::exifPayload(value, bigEndian));
            ImageFacts facts;
            const GrayImage read = decodeGrayImage(jpeg.data(), jpeg.size(), "photo.jpg", kMaxImagePixels, &facts);
            EXPECT_EQ(facts.exifOrientation, value);
            EXPECT_TRUE(facts.exifProblem.empty()) << facts.exifProblem;
            ASSERT_EQ(read.width, upright.width) << value;
            ASSERT_EQ(read.height, upright.height) << value;
            int off = 0;
            for (std::size_t k = 0; k < read.pixels.size(); ++k)
                off += std::abs(read.pixels[k] - upright.pixels[k]) > 40;
            EXPECT_EQ(off, 0) << "orientation " << value << (bigEndian ? " MM" : " II");
        }
}

struct DamagedExif {
    const char *name;
    std::vector<unsigned char> payload;
    int value;           // what the reader takes
    std::string problem; // what it says; empty: nothing
};

void PrintTo(const DamagedExif &c, std::ostream *os) { *os << c.name; }

std::vector<unsigned char> changed(std::vector<unsigned char> bytes, std::size_t at, unsigned char to)
{
    bytes[at] = to;
    return bytes;
}

std::vector<unsigned char> cut(std::vector<unsigned char> bytes, std::size_t size)
{
    bytes.resize(size);
    return bytes;
}

// Offsets in exifPayload(): "Exif\0\0" 0-5, byte order 6-7, 42 at 8-9, IFD offset 10-13, the
// entry count 14-15, the entry from 16: tag 16-17, type 18-19, count 20-23, value 24-25.
const DamagedExif kDamaged[] = {
    {"value0", test::exifPayload(0), 0, "the orientation tag holds 0, not 1 to 8"},
    {"value9", test::exifPayload(9), 0, "the orientation tag holds 9, not 1 to 8"},
    {"notAShort", changed(test::exifPayload(6), 19, 4), 0, "the orientation tag is not a short number"},
    {"byteOrder", changed(test::exifPayload(6), 6, 'X'), 0, "the Exif data's byte order is neither II nor MM"},
    {"notTiff", changed(test::exifPayload(6), 9, 43), 0, "the Exif data is not TIFF data"},
    {"ifdBeyondTheEnd", changed(test::exifPayload(6), 13, 200), 0, "the Exif data is cut short"},
    {"entryCutShort", cut(test::exifPayload(6), 22), 0, "the Exif data is cut short"},
    {"headerCutShort", cut(test::exifPayload(6), 10), 0, "the Exif data is cut short"},
    {"otherTag", changed(test::exifPayload(6), 17, 0x10), 0, ""}, // 0x0110, the camera model: no orientation
    {"notExif", changed(test::exifPayload(6), 0, 'e'), 0, ""},   // another APP1 (XMP, say)
};

class DamagedExifTag : public ::testing::TestWithParam<DamagedExif> {};

TEST_P(DamagedExifTag, LeavesThePixelsAsStoredAndSaysWhy)
{
    const GrayImage stored = blocks();
    const std::vector<unsigned char> jpeg = test::withApp1(test::encodeJpeg(stored), GetParam().payload);
    ImageFacts facts;
    const GrayImage read = decodeGrayImage(jpeg.data(), jpeg.size(), "photo.jpg", kMaxImagePixels, &facts);
    EXPECT_EQ(facts.exifOrientation, GetParam().value);
    EXPECT_EQ(facts.exifProblem, GetParam().problem);
    EXPECT_EQ(read.width, stored.width);
    EXPECT_EQ(read.height, stored.height);
}

INSTANTIATE_TEST_SUITE_P(Tags, DamagedExifTag, ::testing::ValuesIn(kDamaged),
                         [](const auto &info) { return std::string(info.param.name); });

// The segment's stated length reaches past the end of the file: the decoder refuses the file, and
// the reader does not read past it.
TEST(ExifOrientation, SegmentCutShortIsSaidSo)
{
    const std::vector<unsigned char> payload = test::exifPayload(6);
    // 4094 bytes of payload claimed, 12 there.
    std::vector<unsigned char> segment(payload.begin(), payload.begin() + 12);
    const unsigned char head[] = {0xff, 0xd8, 0xff, 0xe1, 0x10, 0x00};
    segment.insert(segment.begin(), head, head + sizeof head);
    const ExifOrientation found = readExifOrientation([&](std::uint64_t offset, unsigned char *out, std::size_t count) {
        std::size_t n = 0;
        for (; n < count && offset + n < segment.size(); ++n)
            out[n] = segment[offset + n];
        return n;
    });
    EXPECT_EQ(found.value, 0);
    EXPECT_EQ(found.problem, "the Exif data is cut short");
}

// Exif after the image data is no longer the picture's: it is not looked at.
TEST(ExifOrientation, OnlyBeforeTheImageData)
{
    const std::vector<unsigned char> jpeg = test::encodeJpeg(blocks());
    std::vector<unsigned char> late(jpeg.begin(), jpeg.end() - 2); // before the end-of-image marker
    const std::vector<unsigned char> payload = test::exifPayload(6);
    late.insert(late.end(), {0xff, 0xe1, 0x00, static_cast<unsigned char>(payload.size() + 2)});
    late.insert(late.end(), payload.begin(), payload.end());
    late.insert(late.end(), {0xff, 0xd9});
    ImageFacts facts;
    const GrayImage read = decodeGrayImage(late.data(), late.size(), "photo.jpg", kMaxImagePixels, &facts);
    EXPECT_EQ(facts.exifOrientation, 0);
    EXPECT_EQ(read.width, 40);
}

} // namespace
} // namespace morvex
