// The seek index against the whole decode, bit for bit: every band from a checkpoint, and rows
// starting between checkpoints, equal the rows of one decode of the stream, for whole streams,
// streams cut short and streams damaged in the middle; bad arguments are refused and garbage
// never crashes.
#include <gtest/gtest.h>

#include <random>

#include "codec_files.h"
#include "fax_seek.h"

using namespace codectest;

namespace {

class Seek : public CodecTest {};

struct IndexHolder {
    FaxSeekIndex *index = nullptr;
    ~IndexHolder() { FaxSeekFree(index); }
};

// Rows first .. first + count - 1 through the index, against the same rows of `whole`.
void expectRowsOf(const FaxSeekIndex *index, const std::vector<uint8_t> &stream,
                  const testimg::Image &whole, int32_t first, int32_t count, int32_t expected)
{
    testimg::Image band = testimg::blank(whole.width, count, 3);
    // Stale pixels where the decode must write: every byte of the band is set first.
    std::fill(band.bits.begin(), band.bits.end(), 0xA5);
    RasterDesc raster = band.raster();
    ASSERT_EQ(FaxSeekDecode(index, stream.data(), (uint32_t)stream.size(), first, &raster),
              expected)
        << "rows from " << first;
    for (int32_t y = 0; y < count; ++y)
        for (int32_t x = 0; x < whole.width; ++x)
            ASSERT_EQ(band.pixel(x, y), whole.pixel(x, first + y))
                << "row " << first + y << ", pixel " << x;
}

TEST_F(Seek, EveryBandEqualsTheRowsOfAWholeDecode)
{
    const struct {
        const char *name;
        testimg::Image image;
        int32_t spacing;
    } cases[] = {
        {"text page", testimg::textPage(1728, 2200, 4), FAX_SEEK_SPACING},
        {"drawing", testimg::lineDrawing(3000, 1500, 5), 100},
        {"noise", testimg::noise(517, 300, 6), 7},
        {"one row", testimg::lineDrawing(900, 1, 7), 256},
        {"spacing 1", testimg::lineDrawing(300, 40, 8), 1},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> stream = encodeBytes(c.image);
        IndexHolder held;
        ASSERT_EQ(FaxSeekBuild(stream.data(), (uint32_t)stream.size(), c.image.width,
                               c.image.height, c.spacing, &held.index),
                  FAX_OK);
        EXPECT_EQ(FaxSeekRows(held.index), c.image.height);
        EXPECT_EQ(FaxSeekSpacing(held.index), c.spacing);
        EXPECT_GT(FaxSeekBytes(held.index), 0u);
        testimg::Image whole;
        ASSERT_EQ(decodeStream(stream, c.image.width, c.image.height, whole), FAX_OK);
        ASSERT_TRUE(whole.samePixels(c.image));
        for (int32_t first = 0; first < c.image.height; first += c.spacing)
            expectRowsOf(held.index, stream, whole, first,
                         std::min(c.spacing, c.image.height - first), FAX_OK);
        // Rows that start between checkpoints and run across several.
        const int32_t middle = std::min(c.image.height - 1, c.image.height / 2 + 1);
        expectRowsOf(held.index, stream, whole, middle,
                     std::min(c.image.height - middle, 2 * c.spacing + 3), FAX_OK);
        expectRowsOf(held.index, stream, whole, c.image.height - 1, 1, FAX_OK);
    }
}

// A damaged stream gives the rows before the damage and white after, as the whole decode of
// the same bytes does, and says so.
TEST_F(Seek, ADamagedStreamGivesTheRowsOfTheWholeDecode)
{
    testimg::Image image = testimg::lineDrawing(1728, 1200, 9);
    const std::vector<uint8_t> stream = encodeBytes(image);
    std::vector<uint8_t> cut(stream.begin(), stream.begin() + (long)stream.size() / 3);
    std::vector<uint8_t> broken = stream;
    for (size_t i = broken.size() / 2; i < broken.size() / 2 + 40; ++i)
        broken[i] = 0x00; // zeros decode to no code
    for (const auto &damaged : {cut, broken}) {
        IndexHolder held;
        ASSERT_EQ(FaxSeekBuild(damaged.data(), (uint32_t)damaged.size(), image.width,
                               image.height, 128, &held.index),
                  FAX_INCOMPLETE);
        const int32_t rows = FaxSeekRows(held.index);
        EXPECT_GT(rows, 0);
        EXPECT_LT(rows, image.height);
        testimg::Image whole;
        ASSERT_EQ(decodeStream(damaged, image.width, image.height, whole), FAX_INCOMPLETE);
        for (int32_t first = 0; first < image.height; first += 128) {
            const int32_t count = std::min(128, image.height - first);
            expectRowsOf(held.index, damaged, whole, first, count,
                         first + count <= rows ? FAX_OK : FAX_INCOMPLETE);
        }
    }
}

TEST_F(Seek, RefusesWhatIsNoImageOrNoRowsOfIt)
{
    testimg::Image image = testimg::lineDrawing(200, 100, 10);
    const std::vector<uint8_t> stream = encodeBytes(image);
    FaxSeekIndex *none = reinterpret_cast<FaxSeekIndex *>(1);
    EXPECT_EQ(FaxSeekBuild(stream.data(), (uint32_t)stream.size(), 0, 100, 10, &none),
              FAX_ERR_RASTER);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(FaxSeekBuild(stream.data(), (uint32_t)stream.size(), 200, 100, 0, &none),
              FAX_ERR_RASTER);
    EXPECT_EQ(FaxSeekBuild(stream.data(), 10, 200, 100, 10, nullptr), FAX_ERR_RASTER);
    EXPECT_EQ(FaxSeekBuild(nullptr, 10, 200, 100, 10, &none), FAX_ERR_READ);
    IndexHolder held;
    ASSERT_EQ(FaxSeekBuild(stream.data(), (uint32_t)stream.size(), 200, 100, 10, &held.index),
              FAX_OK);
    testimg::Image band = testimg::blank(200, 20);
    RasterDesc raster = band.raster();
    for (int32_t first : {-1, 81, 100})
        EXPECT_EQ(FaxSeekDecode(held.index, stream.data(), (uint32_t)stream.size(), first, &raster),
                  FAX_ERR_RASTER)
            << first;
    testimg::Image narrow = testimg::blank(199, 20);
    RasterDesc narrowRaster = narrow.raster();
    EXPECT_EQ(FaxSeekDecode(held.index, stream.data(), (uint32_t)stream.size(), 0, &narrowRaster),
              FAX_ERR_RASTER);
    EXPECT_EQ(FaxSeekDecode(nullptr, stream.data(), (uint32_t)stream.size(), 0, &raster),
              FAX_ERR_RASTER);
    EXPECT_EQ(FaxSeekRows(nullptr), 0);
    FaxSeekFree(nullptr);
}

// Garbage of every length: an index of whatever rows it holds, and bands from it that never
// read past the bytes (the sanitizers watch) and equal the whole decode.
TEST_F(Seek, GarbageIsIndexedAsFarAsItDecodes)
{
    std::mt19937 random(11);
    for (int round = 0; round < 40; ++round) {
        std::vector<uint8_t> bytes((size_t)(random() % 600));
        for (uint8_t &b : bytes)
            b = (uint8_t)random();
        const int32_t width = 1 + (int32_t)(random() % 700), height = 1 + (int32_t)(random() % 90);
        IndexHolder held;
        const int32_t built = FaxSeekBuild(bytes.data(), (uint32_t)bytes.size(), width, height,
                                           1 + (int32_t)(random() % 20), &held.index);
        ASSERT_TRUE(built == FAX_OK || built == FAX_INCOMPLETE);
        testimg::Image whole;
        decodeStream(bytes, width, height, whole, 0, 1);
        const int32_t first = (int32_t)(random() % (uint32_t)height);
        expectRowsOf(held.index, bytes, whole, first, height - first,
                     first + (height - first) <= FaxSeekRows(held.index) ? FAX_OK
                                                                         : FAX_INCOMPLETE);
    }
}

} // namespace
