// Tiled G4 files through the real library, kernel and codec on disk: what is saved loads back
// with the same pixels, and the index on disk describes the tiles as they lie.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pavocals.h"
#include "real_module.h"
#include "test_images.h"
#include "tile_grid.h"

namespace {

using realmod::readFile;
using realmod::writeFile;

uint32_t le16(const std::vector<uint8_t> &b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t be32(const std::vector<uint8_t> &b, size_t at)
{
    return (uint32_t)b[at] << 24 | (uint32_t)b[at + 1] << 16 | (uint32_t)b[at + 2] << 8 | b[at + 3];
}

struct IndexEntry {
    uint8_t number, flag;
    uint32_t length;
};

// The index of a saved file, read straight from its bytes.
std::vector<IndexEntry> readIndex(const std::vector<uint8_t> &bytes, size_t tiles)
{
    std::vector<IndexEntry> index;
    for (size_t k = 0; k < tiles; ++k) {
        size_t at = 128 + 4 * k;
        index.push_back({bytes[at], bytes[at + 1], le16(bytes, at + 2)});
    }
    return index;
}

int32_t tilesOf(int32_t width, int32_t height) { return (int32_t)tileGridCount(width, height); }

class TiledEndToEnd : public ::testing::Test {
  protected:
    std::string path = realmod::tempDir() + "/image.g4";

    int32_t save(testimg::Image &image, int32_t resolution)
    {
        RasterDesc raster = image.raster(1, resolution);
        SaveRequest request{path.c_str(), &raster, 1, FMT_TILED_G4, 0, 0, 0};
        return realmod::module().save(&request);
    }

    // Identifies the file, then loads it into a raster made from what fltInfo reported.
    int32_t load(testimg::Image *image, ImageInfo *info)
    {
        int32_t result = realmod::identify(path, info);
        if (result != FLT_SUCCESS) return result;
        *image = testimg::blank(info->width, info->height);
        RasterDesc raster = image->raster(info->viewPerspective, info->xResolution);
        LoadRequest request{path.c_str(), &raster, 0, 0, info};
        return realmod::module().load(&request);
    }
};

TEST_F(TiledEndToEnd, RoundTripsKeepPixelsResolutionAndSize)
{
    struct Case {
        const char *what;
        testimg::Image image;
        int32_t resolution;
    };
    Case cases[] = {
        {"one small tile", testimg::textPage(200, 120), 300},
        {"exactly one tile", testimg::lineDrawing(512, 512), 200},
        {"edge tiles on both sides", testimg::textPage(1000, 700), 400},
        {"a page", testimg::textPage(1728, 2200), 200},
        {"all black", testimg::allBlack(640, 520), 600},
        {"253 tiles", testimg::lineDrawing(11 * 512, 23 * 512), 300},
        {"300 tiles, the last row and column cut", testimg::textPage(15 * 512 - 40, 20 * 512 - 7),
         300},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh file each time: a save never truncates, so a longer old file keeps its tail.
        path = realmod::tempDir() + "/image.g4";
        ASSERT_EQ(save(c.image, c.resolution), FLT_SUCCESS);
        testimg::Image back;
        ImageInfo info{};
        ASSERT_EQ(load(&back, &info), FLT_SUCCESS);
        EXPECT_EQ(info.formatCode, FMT_TILED_G4);
        EXPECT_EQ(info.width, c.image.width);
        EXPECT_EQ(info.height, c.image.height);
        EXPECT_EQ(info.xResolution, c.resolution);
        EXPECT_EQ(info.viewPerspective, 1);
        EXPECT_TRUE(back.samePixels(c.image));

        // The tiles lie back to back after the index and the reserved entries, in index order.
        std::vector<uint8_t> bytes = readFile(path);
        int32_t tiles = tilesOf(c.image.width, c.image.height);
        uint32_t dataOffset = be32(bytes, 8);
        EXPECT_EQ(dataOffset, 128u + 4 * (tiles + bytes[26]));
        size_t total = 0;
        std::vector<IndexEntry> index = readIndex(bytes, tiles);
        for (int32_t k = 0; k < tiles; ++k) {
            EXPECT_EQ(index[k].number, tiles <= 252 ? k : 0) << k;
            EXPECT_EQ(index[k].flag, 0) << "a G4 tile of this image is shorter than raw " << k;
            total += index[k].length;
        }
        EXPECT_EQ(bytes.size(), dataOffset + total);
    }
}

TEST_F(TiledEndToEnd, NoiseIsStoredInRawTilesAndReadsBack)
{
    testimg::Image noise = testimg::noise(1100, 600);
    ASSERT_EQ(save(noise, 300), FLT_SUCCESS);
    std::vector<uint8_t> bytes = readFile(path);
    std::vector<IndexEntry> index = readIndex(bytes, 6);
    int raw = 0;
    for (const IndexEntry &e : index) {
        if (e.flag == 0x80) {
            ++raw;
            EXPECT_EQ(e.length, 512u * 64u);
        } else {
            EXPECT_EQ(e.flag, 0);
        }
    }
    EXPECT_GT(raw, 0);

    testimg::Image back;
    ImageInfo info{};
    ASSERT_EQ(load(&back, &info), FLT_SUCCESS);
    EXPECT_EQ(info.width, 1096) << "stored as whole bytes per row";
    testimg::Image clipped = testimg::blank(1096, 600);
    for (int32_t y = 0; y < 600; ++y)
        for (int32_t x = 0; x < 1096; ++x)
            clipped.set(x, y, noise.pixel(x, y));
    EXPECT_TRUE(back.samePixels(clipped));
}

TEST_F(TiledEndToEnd, ACutIndexOrCutTilesFailTheLoad)
{
    testimg::Image page = testimg::textPage(1000, 700);
    ASSERT_EQ(save(page, 300), FLT_SUCCESS);
    std::vector<uint8_t> whole = readFile(path);
    testimg::Image back;
    ImageInfo info{};

    writeFile(path, std::vector<uint8_t>(whole.begin(), whole.begin() + 128 + 6));
    EXPECT_EQ(load(&back, &info), FLT_ERR_READ);

    writeFile(path, std::vector<uint8_t>(whole.begin(), whole.end() - 10));
    EXPECT_NE(load(&back, &info), FLT_SUCCESS);
}

TEST_F(TiledEndToEnd, ADataOffsetOutsideTheFileFailsTheLoad)
{
    testimg::Image page = testimg::textPage(1000, 700);
    ASSERT_EQ(save(page, 300), FLT_SUCCESS);
    std::vector<uint8_t> whole = readFile(path);
    for (uint32_t offset : {(uint32_t)whole.size() + 1000, 0x7FFFFFF0u, 0xFFFFFFF0u}) {
        std::vector<uint8_t> bytes = whole;
        bytes[8] = (uint8_t)(offset >> 24);
        bytes[9] = (uint8_t)(offset >> 16);
        bytes[10] = (uint8_t)(offset >> 8);
        bytes[11] = (uint8_t)offset;
        writeFile(path, bytes);
        testimg::Image back;
        ImageInfo info{};
        // The codec reads nothing there: the image is incomplete, never whole.
        EXPECT_NE(load(&back, &info), FLT_SUCCESS) << offset;
    }
}

TEST_F(TiledEndToEnd, TooLargeARasterWritesNothing)
{
    testimg::Image wide = testimg::blank(65536, 1);
    EXPECT_EQ(save(wide, 300), FLT_ERR_PARAMETER);
    EXPECT_TRUE(readFile(path).empty());
}

} // namespace
