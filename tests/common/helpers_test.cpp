// The row tail mask, the tile grid, the per-tile arrays and the byte order helpers.
#include <gtest/gtest.h>

#include "fake_platform_test.h"

#include "byte_order.h"
#include "mem_kern.h"
#include "pavocals.h"
#include "raster_row.h"
#include "tile_grid.h"

namespace {

TEST(RowTailMask, KeepsThePixelsOfTheLastByte)
{
    const struct {
        int32_t width;
        uint8_t mask;
    } cases[] = {{1, 0x80},  {7, 0xFE},    {8, 0xFF},   {9, 0x80},
                 {12, 0xF0}, {1728, 0xFF}, {1727, 0xFE}};
    for (const auto &c : cases)
        EXPECT_EQ(rowTailMask(c.width), c.mask) << c.width;
}

TEST(TileGrid, CountsTilesOf512)
{
    const struct {
        int32_t width, height;
        uint64_t count;
    } cases[] = {{1, 1, 1},
                 {512, 512, 1},
                 {513, 512, 2},
                 {1728, 2200, 20},
                 {0, 100, 0},
                 {100, -1, 0},
                 {INT32_MAX, INT32_MAX, 4194304ull * 4194304ull}};
    for (const auto &c : cases)
        EXPECT_EQ(tileGridCount(c.width, c.height), c.count) << c.width << " x " << c.height;
}

class TileArraysTest : public FakePlatformTest {};

TEST_F(TileArraysTest, OneZeroedBlockAndNothingLeftOnFailure)
{
    TileArrays arrays;
    ASSERT_EQ(tileArraysAllocate(&arrays, 300), FLT_SUCCESS);
    EXPECT_EQ(memkern::counts().allocations, 1);
    for (uint32_t i = 0; i < 300; ++i) {
        ASSERT_EQ(arrays.offsets[i], 0u);
        ASSERT_EQ(arrays.sizes[i], 0u);
        ASSERT_EQ(arrays.flags[i], 0);
        arrays.offsets[i] = 0xFFFFFFFF;
        arrays.sizes[i] = 0xFFFFFFFF;
        arrays.flags[i] = 0xFF;
    }
    tileArraysFree(&arrays);
    EXPECT_EQ(arrays.offsets, nullptr);

    memkern::failAllocation(1);
    EXPECT_EQ(tileArraysAllocate(&arrays, 300), FLT_ERR_NO_MEMORY);
    tileArraysFree(&arrays);
    EXPECT_EQ(tileArraysAllocate(&arrays, UINT32_MAX), FLT_ERR_NO_MEMORY)
        << "more bytes than 32 bits count";
}

TEST(ByteOrder, WordsReadAndWriteBigEndian)
{
    uint8_t bytes[8];
    storeBE64(bytes, 0x0102030405060708ull);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[7], 8);
    EXPECT_EQ(loadBE64(bytes), 0x0102030405060708ull);
    EXPECT_EQ(loadBE32(bytes + 4), 0x05060708u);
    storeBE32(bytes, 0xA1B2C3D4u);
    EXPECT_EQ(bytes[0], 0xA1);
    EXPECT_EQ(bytes[3], 0xD4);
    EXPECT_EQ(loadLE32(bytes), 0xD4C3B2A1u);
    EXPECT_EQ(loadBE16(bytes), 0xA1B2);
    EXPECT_EQ(loadLE16(bytes), 0xB2A1);
}

} // namespace
