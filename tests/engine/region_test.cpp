// Region reads decode what a region covers and no more: one tile of a tiled page, the band of a
// Type 1 stream below its checkpoint; what they give equals the page's pixels, and the cache
// stays within its budget.
#include <gtest/gtest.h>

#include <cstring>

#include "convert.h"
#include "real_module.h"
#include "region.h"
#include "test_images.h"

namespace {

using namespace pavo;

struct Written {
    std::string path;
    testimg::Image image;
};

Written write(Kind kind, int32_t width, int32_t height)
{
    Written written;
    written.image = testimg::textPage(width, height, 12);
    Bitmap image;
    EXPECT_TRUE(allocateBitmap(image, width, height).empty());
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(image.row(y), &written.image.bits[(size_t)y * written.image.bytesPerLine],
                    (size_t)(width + 7) / 8);
    image.resolution = Resolution::square(300);
    written.path = realmod::tempDir() + "/page" + std::string(kindInfo(kind).batchExtension);
    EXPECT_EQ(convertImage(std::move(image), "page", {written.path}, kind, ConvertOptions{}).status,
              Outcome::Done);
    return written;
}

void expectPixels(const Bitmap &bits, const testimg::Image &image, const region::Rect &at)
{
    ASSERT_EQ(bits.width, at.width);
    ASSERT_EQ(bits.height, at.height);
    for (int32_t y = 0; y < at.height; ++y)
        for (int32_t x = 0; x < at.width; ++x)
            ASSERT_EQ(bits.pixel(x, y), image.pixel(at.x + x, at.y + y)) << x << ", " << y;
}

TEST(RegionRead, ATiledPageDecodesTheTilesARegionCovers)
{
    for (Kind kind : {Kind::Cals2, Kind::TiledG4}) {
        SCOPED_TRACE(std::string(kindName(kind)));
        const Written page = write(kind, 1600, 1100); // 4 x 3 tiles
        auto cache = region::makeCache(64 << 20, 1);
        std::vector<std::string> warnings;
        Bitmap bits;
        const region::Rect tile{512, 512, 512, 512};
        ASSERT_TRUE(region::readRegion(*cache, page.path, 0, tile, bits, warnings).empty());
        expectPixels(bits, page.image, tile);
        EXPECT_EQ(region::counts(*cache).tilesDecoded, 1u);
        // Again: from the cache.
        ASSERT_TRUE(region::readRegion(*cache, page.path, 0, tile, bits, warnings).empty());
        EXPECT_EQ(region::counts(*cache).tilesDecoded, 1u);
        // Across the corner of four tiles, at no byte boundary; the one held is not decoded
        // again.
        const region::Rect corner{1019, 1013, 11, 60};
        ASSERT_TRUE(region::readRegion(*cache, page.path, 0, corner, bits, warnings).empty());
        expectPixels(bits, page.image, corner);
        EXPECT_EQ(region::counts(*cache).tilesDecoded, 4u);
        const region::Rect edge{1533, 1021, 1600 - 1533, 79};
        ASSERT_TRUE(region::readRegion(*cache, page.path, 0, edge, bits, warnings).empty());
        expectPixels(bits, page.image, edge);
        EXPECT_TRUE(warnings.empty());
    }
}

TEST(RegionRead, AType1PageDecodesTheBandsBelowTheirCheckpoint)
{
    const Written page = write(Kind::Cals1, 1700, 3000);
    auto cache = region::makeCache(64 << 20, 1, 256);
    std::vector<std::string> warnings;
    Bitmap bits;
    const region::Rect bottom{1000, 2900, 512, 100};
    ASSERT_TRUE(region::readRegion(*cache, page.path, 0, bottom, bits, warnings).empty());
    expectPixels(bits, page.image, bottom);
    region::CacheCounts counts = region::counts(*cache);
    EXPECT_EQ(counts.seekIndexes, 1u);
    EXPECT_GT(counts.seekBytes, 0u);
    EXPECT_EQ(counts.rowsDecoded, 3000u - 2816u); // the last band only
    const region::Rect across{3, 200, 1697, 400}; // bands 0 to 2
    ASSERT_TRUE(region::readRegion(*cache, page.path, 0, across, bits, warnings).empty());
    expectPixels(bits, page.image, across);
    counts = region::counts(*cache);
    EXPECT_EQ(counts.seekIndexes, 1u);
    EXPECT_EQ(counts.rowsDecoded, 3000u - 2816u + 3 * 256u);
    EXPECT_TRUE(warnings.empty());
}

// A small budget keeps few pieces, and reads still give the page's pixels.
TEST(RegionRead, TheCacheStaysWithinItsBudget)
{
    const Written page = write(Kind::TiledG4, 2048, 2048);
    const uint64_t budget = 200 << 10;
    auto cache = region::makeCache(budget, 1);
    std::vector<std::string> warnings;
    for (int32_t y = 0; y < 2048; y += 512)
        for (int32_t x = 0; x < 2048; x += 512) {
            Bitmap bits;
            const region::Rect tile{x, y, 512, 512};
            ASSERT_TRUE(region::readRegion(*cache, page.path, 0, tile, bits, warnings).empty());
            expectPixels(bits, page.image, tile);
            EXPECT_LE(region::counts(*cache).bytes, budget);
        }
    EXPECT_EQ(region::counts(*cache).tilesDecoded, 16u);
}

} // namespace
