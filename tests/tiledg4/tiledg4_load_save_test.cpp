// The tiled G4 load and save through fltLoad and fltSave, with the in-memory kernel and the
// recording codec: where each index entry lands, what the codec is handed, the index a save
// writes from the codec's lengths and marks, and what every failure frees and leaves behind.
#include <gtest/gtest.h>

#include "fake_platform_test.h"

#include <array>
#include <cstring>
#include <vector>

#include "byte_order.h"
#include "mem_kern.h"
#include "pavocals.h"
#include "pavofax.h"
#include "pavokern.h"
#include "recording_fax.h"
#include "tiledg4.h"

namespace {

struct Entry {
    uint8_t number;
    uint8_t flag;
    uint16_t length;
};

struct TileList {
    std::vector<uint32_t> offsets, sizes;
    std::vector<uint8_t> flags;
};

class TiledLoadSave : public FakePlatformTest {
  protected:
    // A header as the writer puts it for a width x height raster, followed by the entries.
    static std::vector<uint8_t> tiledFile(int32_t width, int32_t height,
                                          const std::vector<Entry> &entries,
                                          int32_t resolution = 300)
    {
        RasterDesc raster{width, height, 0, 1, resolution, nullptr, 0, 0};
        int32_t file = KernOpen("header", KERN_OPEN_READ_WRITE | KERN_OPEN_CREATE, KERN_PERM_WRITE);
        TiledG4Header header;
        tiledG4HeaderFor(&raster, &header);
        EXPECT_EQ(tiledG4WriteHeader(file, &header), FLT_SUCCESS);
        KernClose(file);
        std::vector<uint8_t> bytes = memkern::file("header");
        memkern::removeFile("header");
        for (const Entry &e : entries) {
            bytes.push_back(e.number);
            bytes.push_back(e.flag);
            bytes.push_back((uint8_t)e.length);
            bytes.push_back((uint8_t)(e.length >> 8));
        }
        return bytes;
    }

    // Entries numbered by the given list, tile i of length 10 + i.
    static std::vector<Entry> numbered(const std::vector<int> &numbers)
    {
        std::vector<Entry> entries;
        for (size_t i = 0; i < numbers.size(); ++i)
            entries.push_back({(uint8_t)numbers[i], 0, (uint16_t)(10 + i)});
        return entries;
    }

    int32_t load(const std::vector<uint8_t> &bytes)
    {
        memkern::setFile("in.g4", bytes);
        LoadRequest request{"in.g4", &raster, 7, 9, &info};
        lastLoad = request;
        return fltLoad(&request);
    }

    int32_t save(int32_t width, int32_t height, int32_t resolution = 300)
    {
        raster.width = width;
        raster.height = height;
        raster.resolution = resolution;
        SaveRequest request{"out.g4", &raster, 1, FMT_TILED_G4, 11, 12, 13};
        return fltSave(&request);
    }

    const recfax::Call &onlyCall()
    {
        EXPECT_EQ(recfax::calls().size(), 1u);
        return recfax::calls().back();
    }

    TileList decodedTiles()
    {
        const recfax::Call &call = onlyCall();
        return {call.tileOffsets, call.tileSizes, call.tileFlags};
    }

    uint8_t bits[64] = {};
    RasterDesc raster{16, 16, 0x5150, 3, 200, bits, 2, 0};
    ImageInfo info{};
    LoadRequest lastLoad{};
};

// 1536 x 512: three tiles in one row.
constexpr int32_t W3 = 1536, H3 = 512;
// 7680 x 10240: 15 x 20 = 300 tiles.
constexpr int32_t W300 = 7680, H300 = 10240;

TEST_F(TiledLoadSave, PlacesSmallIndexes)
{
    struct Case {
        const char *what;
        std::vector<Entry> entries;
        TileList expected;
    };
    const Case cases[] = {
        {"numbered in order", numbered({0, 1, 2}), {{0, 10, 21}, {10, 11, 12}, {0, 0, 0}}},
        {"unnumbered", numbered({0, 0, 0}), {{0, 10, 21}, {10, 11, 12}, {0, 0, 0}}},
        {"numbered out of order: entry 0 describes tile 2",
         numbered({2, 0, 1}),
         {{10, 21, 0}, {11, 12, 10}, {0, 0, 0}}},
        // No slot 256 further on: the third entry replaces the first and tile 2 is unlisted.
        {"repeated number", numbered({0, 1, 0}), {{21, 10, 0}, {12, 11, 0}, {0, 0, 0}}},
        {"only 0x80 marks a tile",
         {{0, 0x80, 5}, {1, 0x81, 6}, {2, 0x01, 7}},
         {{0, 5, 11}, {5, 6, 7}, {1, 0, 0}}},
    };
    for (const Case &c : cases) {
        recfax::reset();
        ASSERT_EQ(load(tiledFile(W3, H3, c.entries)), FLT_SUCCESS) << c.what;
        TileList got = decodedTiles();
        EXPECT_EQ(got.offsets, c.expected.offsets) << c.what;
        EXPECT_EQ(got.sizes, c.expected.sizes) << c.what;
        EXPECT_EQ(got.flags, c.expected.flags) << c.what;
    }
}

TEST_F(TiledLoadSave, RepeatedNumbersBeyond256TakeTheirOwnSlots)
{
    std::vector<int> numbers;
    for (int i = 0; i < 300; ++i)
        numbers.push_back(i % 256);
    ASSERT_EQ(load(tiledFile(W300, H300, numbered(numbers))), FLT_SUCCESS);
    TileList got = decodedTiles();
    uint32_t offset = 0;
    for (uint32_t i = 0; i < 300; ++i) {
        ASSERT_EQ(got.sizes[i], 10 + i) << i;
        ASSERT_EQ(got.offsets[i], offset) << i;
        offset += 10 + i;
    }
}

TEST_F(TiledLoadSave, ACollisionBeyond256ReplacesTheEntryAtItsSlot)
{
    // Entry 256 (number 0) goes to slot 256; entry 257 (number 0 again) finds both taken and
    // replaces tile 0, so slot 257 stays unlisted.
    std::vector<int> numbers;
    for (int i = 0; i < 300; ++i)
        numbers.push_back(i % 256);
    numbers[257] = 0;
    std::vector<Entry> entries = numbered(numbers);
    entries[257].flag = 0x80;
    ASSERT_EQ(load(tiledFile(W300, H300, entries)), FLT_SUCCESS);
    TileList got = decodedTiles();
    EXPECT_EQ(got.sizes[0], 10u + 257);
    EXPECT_EQ(got.flags[0], 1);
    EXPECT_EQ(got.sizes[256], 10u + 256);
    EXPECT_EQ(got.offsets[257], 0u);
    EXPECT_EQ(got.sizes[257], 0u);
    EXPECT_EQ(got.flags[257], 0);
    EXPECT_EQ(got.sizes[258], 10u + 258);
}

TEST_F(TiledLoadSave, UnnumberedIndexesOfManyTilesKeepTheirOrder)
{
    ASSERT_EQ(load(tiledFile(W300, H300, numbered(std::vector<int>(300, 0)))), FLT_SUCCESS);
    TileList got = decodedTiles();
    for (uint32_t i = 0; i < 300; ++i)
        ASSERT_EQ(got.sizes[i], 10 + i) << i;
}

TEST_F(TiledLoadSave, HandsTheCodecTheImageAndTheRequest)
{
    std::vector<uint8_t> bytes = tiledFile(1728, 2200, numbered(std::vector<int>(20, 0)), 300);
    ASSERT_EQ(load(bytes), FLT_SUCCESS);
    const recfax::Call &call = onlyCall();
    EXPECT_EQ(call.kind, recfax::Kind::DecodeTiles);
    ASSERT_TRUE(call.hasDesc);
    EXPECT_EQ(call.desc.reserved0, 0u);
    EXPECT_EQ(call.desc.formatCode, FMT_FAX_G4);
    EXPECT_EQ(call.desc.width, 1728);
    EXPECT_EQ(call.desc.height, 2200);
    EXPECT_EQ(call.desc.bitsPerPixel, 1);
    EXPECT_EQ(call.desc.xResolution, 300);
    EXPECT_EQ(call.desc.yResolution, 300);
    EXPECT_EQ(call.desc.dataOffset, 232);
    EXPECT_EQ(call.desc.orientationFlags, FAX_ORIENT_0_270);
    for (uint32_t word : call.desc.reserved)
        ASSERT_EQ(word, 0u);
    ASSERT_TRUE(call.hasLayout);
    EXPECT_EQ(call.tileWidth, 512);
    EXPECT_EQ(call.tileHeight, 512);
    EXPECT_EQ(call.tileCount, 20);
    EXPECT_TRUE(call.hasOffsets && call.hasSizes && call.hasFlags);
    EXPECT_EQ(call.info, &info);
    EXPECT_EQ(call.raster, &raster);
    EXPECT_EQ(call.param1, 7u);
    EXPECT_EQ(call.rasterParam, 0x5150u);
    EXPECT_EQ(call.param2, 9u);
    EXPECT_EQ(info.formatCode, 0) << "the ImageInfo is only handed on";
}

TEST_F(TiledLoadSave, DescriptionFollowsTheHeader)
{
    std::vector<Entry> two = numbered({0, 1});
    {
        std::vector<uint8_t> bytes = tiledFile(600, 400, two, 200);
        bytes[TILEDG4_ORIENTATION] = 0; // no longer upright
        ASSERT_EQ(load(bytes), FLT_SUCCESS);
        EXPECT_EQ(onlyCall().desc.orientationFlags, FAX_ORIENT_90_270);
        EXPECT_EQ(onlyCall().desc.xResolution, 200) << "stored as 0";
        EXPECT_EQ(onlyCall().desc.yResolution, 200);
    }
    {
        recfax::reset();
        std::vector<uint8_t> bytes = tiledFile(600, 400, two);
        bytes[TILEDG4_LAYOUT_CODE] = 0;
        storeBE32(&bytes[TILEDG4_DATA_OFFSET], 99999);
        ASSERT_EQ(load(bytes), FLT_SUCCESS);
        EXPECT_EQ(onlyCall().desc.dataOffset, 128 + 4 * 2) << "no reserved entries";
    }
    {
        recfax::reset();
        std::vector<uint8_t> bytes = tiledFile(600, 400, two);
        storeBE32(&bytes[TILEDG4_DATA_OFFSET], 4000);
        ASSERT_EQ(load(bytes), FLT_SUCCESS);
        EXPECT_EQ(onlyCall().desc.dataOffset, 4000);
    }
}

TEST_F(TiledLoadSave, LoadPassesOnEveryCodecResultButOne)
{
    for (int32_t result : {2, 0, FAX_ERR_READ, FAX_ERR_UNAVAILABLE}) {
        recfax::reset();
        recfax::setResult(result);
        EXPECT_EQ(load(tiledFile(W3, H3, numbered({0, 1, 2}))), result);
    }
}

TEST_F(TiledLoadSave, LoadFailuresFreeTheArraysAndCloseTheFile)
{
    std::vector<uint8_t> good = tiledFile(W3, H3, numbered({0, 1, 2}));
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        int allocation, read;
        int32_t result;
        int allocations;
    };
    std::vector<uint8_t> cut(good.begin(), good.end() - 1);
    std::vector<uint8_t> beyond = tiledFile(W3, H3, numbered({0, 3, 1}));
    const Case cases[] = {
        {"the tile arrays", good, 1, 0, FLT_ERR_NO_MEMORY, 1},
        {"index ends early", cut, 0, 0, FLT_ERR_READ, 1},
        {"short read of an entry", good, 0, 3, FLT_ERR_READ, 1},
        // A whole file whose index is damaged: not a truncated one.
        {"number beyond the tiles", beyond, 0, 0, FLT_ERR_FORMAT, 1},
    };
    for (const Case &c : cases) {
        memkern::reset();
        recfax::reset();
        memkern::setFile("in.g4", c.bytes);
        memkern::failAllocation(c.allocation);
        memkern::shortRead(c.read);
        LoadRequest request{"in.g4", &raster, 0, 0, &info};
        EXPECT_EQ(fltLoad(&request), c.result) << c.what;
        EXPECT_TRUE(recfax::calls().empty()) << c.what;
        EXPECT_EQ(memkern::counts().allocations, c.allocations) << c.what;
        EXPECT_EQ(memkern::liveAllocations(), 0) << c.what;
        EXPECT_EQ(memkern::openHandles(), 0) << c.what;
        EXPECT_EQ(memkern::counts().closes, 1) << c.what;
    }
}

TEST_F(TiledLoadSave, ATiledFileIsNeverTriedAsCals)
{
    // A CALS reader would see no keyword and answer FLT_ERR_FORMAT; the tiled load's own
    // verdict comes back instead.
    std::vector<uint8_t> bytes = tiledFile(W3, H3, numbered({0, 1}));
    EXPECT_EQ(load(bytes), FLT_ERR_READ);
    recfax::setResult(FAX_INCOMPLETE);
    EXPECT_EQ(load(tiledFile(W3, H3, numbered({0, 1, 2}))), FAX_INCOMPLETE);
    ASSERT_EQ(recfax::calls().size(), 1u);
    EXPECT_EQ(recfax::calls()[0].kind, recfax::Kind::DecodeTiles);
}

// --- save

std::array<uint8_t, 4> entryAt(const std::vector<uint8_t> &bytes, size_t k)
{
    size_t at = TILEDG4_INDEX_START + TILEDG4_ENTRY_SIZE * k;
    return {bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]};
}

TEST_F(TiledLoadSave, SaveWritesTheIndexFromTheCodecsLengthsAndMarks)
{
    recfax::setTileBytes({{1, 2, 3}, {4, 5, 6, 7, 8}});
    recfax::setTileMarks({0, 9});
    ASSERT_EQ(save(600, 400), FLT_SUCCESS);

    const recfax::Call &call = onlyCall();
    EXPECT_EQ(call.kind, recfax::Kind::EncodeTiles);
    EXPECT_EQ(call.filePosition, 144) << "the codec starts at the data offset";
    EXPECT_EQ(call.raster, &raster);
    EXPECT_EQ(call.rasterViewPerspective, 3) << "the tiled save leaves the perspective alone";
    EXPECT_EQ(call.tileWidth, 512);
    EXPECT_EQ(call.tileHeight, 512);
    EXPECT_EQ(call.tileCount, 2);
    EXPECT_FALSE(call.hasOffsets);
    EXPECT_TRUE(call.hasSizes && call.hasFlags);
    EXPECT_EQ(call.tileGap, 0);
    EXPECT_EQ(call.bitsPerPixel, 1);
    EXPECT_EQ(call.formatCode, FMT_TILED_G4);
    EXPECT_EQ(call.param1, 11u);
    EXPECT_EQ(call.param2, 12u);
    EXPECT_EQ(call.param3, 13u);
    EXPECT_EQ(call.zeros[0], 0);
    EXPECT_EQ(call.zeros[1], 0);

    std::vector<uint8_t> expected = tiledFile(600, 400, {{0, 0, 3}, {1, 0x80, 5}});
    expected.resize(expected.size() + 8, 0); // two reserved entries for layout code 2
    for (uint8_t b = 1; b <= 8; ++b)
        expected.push_back(b);
    EXPECT_EQ(memkern::file("out.g4"), expected);
    EXPECT_EQ(raster.viewPerspective, 3);
}

TEST_F(TiledLoadSave, SavedIndexLoadsBack)
{
    recfax::setTileBytes({{1}, {2, 2}, {3, 3, 3}, {4, 4, 4, 4}});
    recfax::setTileMarks({1, 0, 0, 1});
    ASSERT_EQ(save(1100, 600, 200), FLT_SUCCESS); // 3 x 2 tiles, the last column's repeats
    std::vector<uint8_t> bytes = memkern::file("out.g4");
    recfax::reset();
    ASSERT_EQ(load(bytes), FLT_SUCCESS);
    const recfax::Call &call = onlyCall();
    EXPECT_EQ(call.desc.width, 1096);
    EXPECT_EQ(call.desc.height, 600);
    EXPECT_EQ(call.desc.xResolution, 200);
    EXPECT_EQ(call.desc.dataOffset, 128 + 4 * (6 + 4));
    EXPECT_EQ(call.tileSizes, (std::vector<uint32_t>{1, 2, 3, 4, 4, 4}));
    EXPECT_EQ(call.tileOffsets, (std::vector<uint32_t>{0, 1, 3, 6, 10, 14}));
    EXPECT_EQ(call.tileFlags, (std::vector<uint8_t>{1, 0, 0, 1, 0, 0}));
    EXPECT_EQ(bytes.size(), (size_t)call.desc.dataOffset + 18);
}

TEST_F(TiledLoadSave, SaveNumbersIndexesOfUpTo252Tiles)
{
    struct Case {
        int32_t width, height;
        size_t tiles;
        bool numbered;
    };
    const Case cases[] = {
        {7168, 9216, 252, true}, {5632, 11776, 253, false}, {W300, H300, 300, false}};
    for (const Case &c : cases) {
        memkern::reset();
        recfax::reset();
        recfax::setTileBytes({{0xAA}});
        ASSERT_EQ(save(c.width, c.height), FLT_SUCCESS) << c.tiles;
        std::vector<uint8_t> bytes = memkern::file("out.g4");
        ASSERT_EQ(bytes.size(), 128 + 4 * (c.tiles + 6) + c.tiles);
        for (size_t k = 0; k < c.tiles; ++k) {
            std::array<uint8_t, 4> expected{c.numbered ? (uint8_t)k : (uint8_t)0, 0, 1, 0};
            ASSERT_EQ(entryAt(bytes, k), expected) << c.tiles << " tiles, entry " << k;
        }
    }
}

TEST_F(TiledLoadSave, SaveRefusesRastersTheHeaderCannotHold)
{
    struct Case {
        int32_t width, height;
        int32_t result;
    };
    const Case cases[] = {
        {7, 100, FLT_ERR_PARAMETER},     {0, 100, FLT_ERR_PARAMETER},
        {-512, 100, FLT_ERR_PARAMETER},  {65536, 100, FLT_ERR_PARAMETER},
        {100, 0, FLT_ERR_PARAMETER},     {100, -1, FLT_ERR_PARAMETER},
        {100, 65536, FLT_ERR_PARAMETER}, {8, 1, FLT_SUCCESS},
        {65535, 65535, FLT_SUCCESS},
    };
    for (const Case &c : cases) {
        memkern::reset();
        recfax::reset();
        EXPECT_EQ(save(c.width, c.height), c.result) << c.width << " x " << c.height;
        if (c.result == FLT_SUCCESS) continue;
        EXPECT_TRUE(memkern::file("out.g4").empty()) << c.width << " x " << c.height;
        EXPECT_EQ(memkern::counts().writes, 0);
        EXPECT_EQ(memkern::counts().allocations, 0);
        EXPECT_TRUE(recfax::calls().empty());
    }
    // The largest raster: 16384 tiles, unnumbered.
    memkern::reset();
    recfax::reset();
    ASSERT_EQ(save(65535, 65535), FLT_SUCCESS);
    EXPECT_EQ(memkern::file("out.g4").size(), 128u + 4 * (16384 + 6));
    EXPECT_EQ(onlyCall().tileCount, 16384);
}

TEST_F(TiledLoadSave, SaveRefusesATileLengthTheIndexCannotHold)
{
    for (size_t length : {size_t{65535}, size_t{65536}}) {
        memkern::reset();
        recfax::reset();
        recfax::setTileBytes({{1, 2}, std::vector<uint8_t>(length, 0x55)});
        int32_t result = save(600, 400);
        std::vector<uint8_t> bytes = memkern::file("out.g4");
        ASSERT_EQ(bytes.size(), 144 + 2 + length);
        if (length <= 0xFFFF) {
            EXPECT_EQ(result, FLT_SUCCESS);
            EXPECT_EQ(entryAt(bytes, 1), (std::array<uint8_t, 4>{1, 0, 0xFF, 0xFF}));
        } else {
            EXPECT_EQ(result, FLT_ERR_PARAMETER);
            EXPECT_EQ(entryAt(bytes, 0), (std::array<uint8_t, 4>{})) << "the index stays zero";
            EXPECT_EQ(entryAt(bytes, 1), (std::array<uint8_t, 4>{}));
        }
    }
}

TEST_F(TiledLoadSave, SaveTakesEveryCodecSuccessAndPassesOnFailures)
{
    recfax::setTileBytes({{1, 2, 3}});
    recfax::setResult(2);
    EXPECT_EQ(save(600, 400), FLT_SUCCESS);
    EXPECT_EQ(entryAt(memkern::file("out.g4"), 1), (std::array<uint8_t, 4>{1, 0, 3, 0}));

    for (int32_t failure : {0, FAX_ERR_WRITE, FAX_ERR_UNAVAILABLE}) {
        memkern::reset();
        recfax::reset();
        recfax::setTileBytes({{1, 2, 3}});
        recfax::setResult(failure);
        EXPECT_EQ(save(600, 400), failure);
        // Header, zeros, a zero index and zero reserved entries, then what the codec wrote.
        std::vector<uint8_t> expected = tiledFile(600, 400, {{0, 0, 0}, {0, 0, 0}});
        expected.resize(144, 0);
        for (int t = 0; t < 2; ++t)
            expected.insert(expected.end(), {1, 2, 3});
        EXPECT_EQ(memkern::file("out.g4"), expected) << failure;
        EXPECT_EQ(memkern::counts().frees, 1);
    }
}

TEST_F(TiledLoadSave, SaveFailuresFreeWhatTheyAllocatedAndKeepWhatWasWritten)
{
    // Writes: 1 header, 2 padding, 3 index placeholder, 4 reserved entries, 5 and 6 the
    // recording codec's tiles, 7 and 8 the index entries.
    struct Case {
        const char *what;
        int allocation, write;
        int32_t result;
        size_t fileSize;
        int allocations;
        bool encoded;
    };
    const Case cases[] = {
        {"header", 0, 1, FLT_ERR_WRITE, 20, 0, false},
        {"padding", 0, 2, FLT_ERR_WRITE, 41 + 43, 0, false},
        {"tile arrays", 1, 0, FLT_ERR_NO_MEMORY, 128, 1, false},
        {"index placeholder", 0, 3, FLT_ERR_WRITE, 128 + 4, 1, false},
        {"reserved entries", 0, 4, FLT_ERR_WRITE, 136 + 4, 1, false},
        {"second index entry", 0, 8, FLT_ERR_WRITE, 150, 1, true},
    };
    for (const Case &c : cases) {
        memkern::reset();
        recfax::reset();
        recfax::setTileBytes({{1, 2, 3}});
        memkern::failAllocation(c.allocation);
        memkern::shortWrite(c.write);
        EXPECT_EQ(save(600, 400), c.result) << c.what;
        std::vector<uint8_t> bytes = memkern::file("out.g4");
        EXPECT_EQ(bytes.size(), c.fileSize) << c.what;
        EXPECT_EQ(memkern::counts().allocations, c.allocations) << c.what;
        EXPECT_EQ(memkern::liveAllocations(), 0) << c.what;
        EXPECT_EQ(memkern::openHandles(), 0) << c.what;
        EXPECT_EQ(memkern::counts().closes, 1) << c.what;
        EXPECT_EQ(recfax::calls().size(), c.encoded ? 1u : 0u) << c.what;
        if (c.encoded) {
            EXPECT_EQ(entryAt(bytes, 0), (std::array<uint8_t, 4>{0, 0, 3, 0}));
            EXPECT_EQ(entryAt(bytes, 1), (std::array<uint8_t, 4>{1, 0, 0, 0})) << "half written";
        }
    }
}

} // namespace
