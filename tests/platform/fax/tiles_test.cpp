// Images as 512 x 512 tiles: round trips with and without the raw mark, the layout that the
// encoder reports, hostile layouts on decode, layout errors, and kernel failures.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "codec_files.h"
#include "tile_grid.h"
#include "tiff_memory.h"

using namespace codectest;

namespace {

constexpr int32_t kTile = 512;

struct Tiles {
    std::vector<uint8_t> file;
    std::vector<uint32_t> offsets, sizes;
    std::vector<uint8_t> flags;
    int32_t result = 0;
    int32_t endPosition = -1;
};

// Codes the image's tiles after `prefix` bytes of the file.
Tiles encodeTiles(testimg::Image &image, bool withFlags, int32_t gap, uint32_t workers,
                  size_t prefix = 0)
{
    const int32_t count = (int32_t)tileGridCount(image.width, image.height);
    Tiles t;
    t.offsets.assign(count, 0xDEAD);
    t.sizes.assign(count, 0xDEAD);
    t.flags.assign(count, 0xEE);
    memkern::setFile("tiles", std::vector<uint8_t>(prefix, 0x33));
    const int32_t file = KernOpen("tiles", KERN_OPEN_READ_WRITE, 0);
    KernSeek(file, (int32_t)prefix, KERN_SEEK_SET);
    RasterDesc raster = image.raster();
    FaxTileLayout layout{kTile, kTile, t.offsets.data(), t.sizes.data(), count};
    t.result = FaxEncodeTiles(nullptr, file, &raster, &layout, withFlags ? t.flags.data() : nullptr,
                              gap, 1, FMT_TILED_G4, workers, 0, 0, 0, 0);
    t.endPosition = memkern::position(file);
    KernClose(file);
    t.file = memkern::file("tiles");
    return t;
}

int32_t decodeTiles(const std::vector<uint8_t> &file, int32_t width, int32_t height,
                    FaxTileLayout layout, const uint8_t *flags, testimg::Image &out,
                    uint32_t workers = 0, int32_t dataOffset = 0)
{
    memkern::setFile("tiles", file);
    const int32_t handle = KernOpen("tiles", KERN_OPEN_READ, 0);
    out = testimg::blank(width, height);
    std::fill(out.bits.begin(), out.bits.end(), 0xC3); // what is not decoded must be cleared
    RasterDesc raster = out.raster();
    FaxImageDesc desc = describe(width, height, dataOffset);
    const int32_t r = FaxDecodeTiles(nullptr, handle, &desc, &layout, nullptr, &raster, workers, 0,
                                     0, const_cast<uint8_t *>(flags));
    EXPECT_EQ(raster.codecResult, r);
    KernClose(handle);
    return r;
}

FaxTileLayout layoutOf(Tiles &t, int32_t count = -1)
{
    return FaxTileLayout{kTile, kTile, t.offsets.data(), t.sizes.data(),
                         count < 0 ? (int32_t)t.sizes.size() : count};
}

// Tile `index` of an image, full size and padded white, as its own image.
testimg::Image tileOf(const testimg::Image &image, int32_t index)
{
    const int32_t columns = (image.width + 511) / 512;
    const int32_t x0 = index % columns * kTile, y0 = index / columns * kTile;
    testimg::Image tile = testimg::blank(kTile, kTile);
    for (int32_t y = 0; y < kTile && y0 + y < image.height; ++y)
        for (int32_t x = 0; x < kTile && x0 + x < image.width; ++x)
            tile.set(x, y, image.pixel(x0 + x, y0 + y));
    return tile;
}

// Pixels of the tile's area in `out` are those of `expected` (a 512 x 512 tile image).
bool areaIs(const testimg::Image &out, int32_t index, const testimg::Image &expected)
{
    const int32_t columns = (out.width + 511) / 512;
    const int32_t x0 = index % columns * kTile, y0 = index / columns * kTile;
    for (int32_t y = 0; y < kTile && y0 + y < out.height; ++y)
        for (int32_t x = 0; x < kTile && x0 + x < out.width; ++x)
            if (out.pixel(x0 + x, y0 + y) != expected.pixel(x, y)) return false;
    return true;
}

// A drawing of 3 x 2 tiles, clipped at the right and bottom, with noise filling tile 1 so
// that its G4 code is far beyond 32768 bytes.
testimg::Image sampleImage()
{
    testimg::Image image = testimg::lineDrawing(1100, 700, 11);
    testimg::Image noise = testimg::noise(kTile, kTile, 12);
    for (int32_t y = 0; y < kTile; ++y)
        for (int32_t x = 0; x < kTile; ++x)
            image.set(kTile + x, y, noise.pixel(x, y));
    return image;
}

class TilesTest : public CodecTest {};

// The encoder writes gap zeros and each tile's data in grid order from the current position,
// reports where each lies, and stores the noise tile raw only when marks are asked for. Each
// G4 tile is the stream libtiff makes of the padded tile, and everything decodes back.
TEST_F(TilesTest, RoundTripWithTheLayoutReported)
{
    testimg::Image image = sampleImage();
    for (bool withFlags : {true, false}) {
        SCOPED_TRACE(withFlags ? "with marks" : "without marks");
        Tiles t = encodeTiles(image, withFlags, 6, 4, 100);
        ASSERT_EQ(t.result, FAX_OK);
        EXPECT_EQ(std::vector<uint8_t>(t.file.begin(), t.file.begin() + 100),
                  std::vector<uint8_t>(100, 0x33));
        uint32_t at = 100;
        for (size_t i = 0; i < t.sizes.size(); ++i) {
            SCOPED_TRACE("tile " + std::to_string(i));
            EXPECT_EQ(std::vector<uint8_t>(t.file.begin() + at, t.file.begin() + at + 6),
                      std::vector<uint8_t>(6, 0));
            at += 6;
            ASSERT_EQ(t.offsets[i], at);
            const std::vector<uint8_t> data(t.file.begin() + at, t.file.begin() + at + t.sizes[i]);
            at += t.sizes[i];
            const bool raw = withFlags && i == 1;
            if (withFlags) {
                EXPECT_EQ(t.flags[i], raw ? FAX_TILE_RAW : 0);
            }
            if (raw) {
                EXPECT_EQ(data, tileOf(image, 1).bits);
            } else {
                EXPECT_EQ(data, tiffmem::g4Strip(tileOf(image, (int32_t)i)));
            }
        }
        EXPECT_EQ(t.file.size(), at);
        EXPECT_EQ(t.endPosition, (int32_t)at);
        if (withFlags) {
            EXPECT_EQ(t.sizes[1], 32768u);
            for (size_t i = 0; i < t.sizes.size(); ++i) {
                if (i != 1) {
                    EXPECT_LE(t.sizes[i], 32768u);
                }
            }
        } else {
            EXPECT_GT(t.sizes[1], 32768u);
        }
        EXPECT_EQ(t.flags[0], withFlags ? 0 : 0xEE);

        testimg::Image out;
        EXPECT_EQ(decodeTiles(t.file, image.width, image.height, layoutOf(t),
                              withFlags ? t.flags.data() : nullptr, out),
                  FAX_OK);
        EXPECT_TRUE(out.samePixels(image));
    }
}

// The number of workers changes nothing in the bytes or the pixels.
TEST_F(TilesTest, WorkersDoNotChangeTheResult)
{
    testimg::Image image = testimg::textPage(1600, 1100, 13);
    Tiles one = encodeTiles(image, true, 0, 1);
    for (uint32_t workers : {2u, 7u, 0u}) {
        SCOPED_TRACE("workers " + std::to_string(workers));
        Tiles many = encodeTiles(image, true, 0, workers);
        EXPECT_EQ(many.file, one.file);
        EXPECT_EQ(many.sizes, one.sizes);
        testimg::Image out;
        EXPECT_EQ(decodeTiles(one.file, image.width, image.height, layoutOf(one), one.flags.data(),
                              out, workers),
                  FAX_OK);
        EXPECT_TRUE(out.samePixels(image));
    }
}

// Layouts from a hostile file: what can be read is decoded, the image is reported incomplete
// when anything is missing, and nothing is read or allocated beyond the file.
TEST_F(TilesTest, HostileLayoutsDecodeWhatIsThere)
{
    testimg::Image image = sampleImage();
    Tiles t = encodeTiles(image, true, 0, 0);
    ASSERT_EQ(t.result, FAX_OK);
    // Offsets from dataOffset: the file gets a header of 2048 bytes in front.
    std::vector<uint8_t> file(2048 + t.file.size(), 0x77);
    std::copy(t.file.begin(), t.file.end(), file.begin() + 2048);
    const testimg::Image white = testimg::blank(kTile, kTile);

    struct Case {
        const char *what;
        void (*change)(Tiles &);
        int32_t count; // tiles in the layout; -1 the grid
        int32_t result;
        int32_t whiteTile; // a tile that must come out white, -1 none
        // What else the pixels must show, if anything.
        void (*check)(const testimg::Image &out, const testimg::Image &image);
    };
    auto whole = [](const testimg::Image &out, const testimg::Image &image) {
        EXPECT_TRUE(out.samePixels(image));
    };
    const Case cases[] = {
        {"as written", [](Tiles &) {}, -1, FAX_OK, -1, whole},
        {"a size of 4 GiB", [](Tiles &x) { x.sizes[2] = 0xFFFFFFFFu; }, -1, FAX_INCOMPLETE, -1,
         whole},
        {"an offset past the end", [](Tiles &x) { x.offsets[3] = 0x7FFFFFF0u; }, -1, FAX_INCOMPLETE,
         3, nullptr},
        {"an offset of 4 GiB", [](Tiles &x) { x.offsets[4] = 0xFFFFFFFFu; }, -1, FAX_INCOMPLETE, 4,
         nullptr},
        {"a tile cut by the end of the file",
         [](Tiles &x) { x.offsets[5] = (uint32_t)x.file.size() - 10; }, -1, FAX_INCOMPLETE, -1,
         nullptr},
        {"a tile the file does not list", [](Tiles &x) { x.sizes[4] = x.offsets[4] = 0; }, -1,
         FAX_OK, 4, nullptr},
        {"fewer tiles than the grid", [](Tiles &) {}, 4, FAX_INCOMPLETE, 5, nullptr},
        {"a short raw tile", [](Tiles &x) { x.sizes[1] = 1000; }, -1, FAX_INCOMPLETE, -1,
         [](const testimg::Image &out, const testimg::Image &image) {
             testimg::Image part = tileOf(image, 1);
             std::fill(part.bits.begin() + 1000, part.bits.end(), 0);
             EXPECT_TRUE(areaIs(out, 1, part));
             EXPECT_TRUE(areaIs(out, 0, tileOf(image, 0)));
         }},
        {"every tile on the same bytes",
         [](Tiles &x) {
             for (size_t i = 0; i < x.sizes.size(); ++i) {
                 x.offsets[i] = x.offsets[0];
                 x.sizes[i] = x.sizes[0];
                 x.flags[i] = 0;
             }
         },
         -1, FAX_OK, -1,
         [](const testimg::Image &out, const testimg::Image &image) {
             for (int32_t i = 0; i < 6; ++i)
                 EXPECT_TRUE(areaIs(out, i, tileOf(image, 0))) << "tile " << i;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Tiles changed = t;
        c.change(changed);
        testimg::Image out;
        const int32_t count = c.count < 0 ? (int32_t)changed.sizes.size() : c.count;
        EXPECT_EQ(decodeTiles(file, image.width, image.height, layoutOf(changed, count),
                              changed.flags.data(), out, 0, 2048),
                  c.result);
        if (c.whiteTile >= 0) {
            EXPECT_TRUE(areaIs(out, c.whiteTile, white));
        }
        if (c.check) c.check(out, image);
    }

    // Entries past the grid are ignored.
    Tiles longer = t;
    longer.offsets.resize(9, 0xFFFFFFF0u);
    longer.sizes.resize(9, 0xFFFFFFF0u);
    longer.flags.resize(9, 1);
    testimg::Image out;
    EXPECT_EQ(decodeTiles(file, image.width, image.height, layoutOf(longer), longer.flags.data(),
                          out, 0, 2048),
              FAX_OK);
    EXPECT_TRUE(out.samePixels(image));
}

// Tiles of junk, raw or not, at random places and of random sizes: decoded safely on many
// workers, never reported whole unless every tile is.
TEST_F(TilesTest, JunkTilesDecodeSafely)
{
    const std::vector<uint8_t> junk = testimg::noise(800, 200, 21).bits;
    std::mt19937 rng(5);
    for (int round = 0; round < 20; ++round) {
        Tiles t;
        for (int i = 0; i < 6; ++i) {
            t.offsets.push_back(rng() % (uint32_t)junk.size());
            t.sizes.push_back(rng() % 3 == 0 ? rng() : rng() % 6000);
            t.flags.push_back(rng() % 4 == 0);
        }
        testimg::Image out;
        const int32_t result = decodeTiles(junk, 1100, 700, layoutOf(t), t.flags.data(), out, 3,
                                           (int32_t)(rng() % 64));
        EXPECT_TRUE(result == FAX_OK || result == FAX_INCOMPLETE) << "round " << round;
    }
}

// Layouts that do not describe 512 x 512 tiles of the image are refused before any reading or
// writing.
TEST_F(TilesTest, LayoutErrors)
{
    testimg::Image image = testimg::textPage(600, 300, 1);
    uint32_t offsets[2] = {0, 0}, sizes[2] = {0, 0};
    const FaxTileLayout good{kTile, kTile, offsets, sizes, 2};
    struct Case {
        const char *what;
        FaxTileLayout layout;
        bool decode, encode; // refused by which
    };
    const Case cases[] = {
        {"tile width 256", {256, kTile, offsets, sizes, 2}, true, true},
        {"tile height 0", {kTile, 0, offsets, sizes, 2}, true, true},
        {"negative count", {kTile, kTile, offsets, sizes, -1}, true, true},
        {"no offsets", {kTile, kTile, nullptr, sizes, 2}, true, false},
        {"no sizes", {kTile, kTile, offsets, nullptr, 2}, true, true},
        {"fewer tiles than the grid", {kTile, kTile, offsets, sizes, 1}, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FaxTileLayout layout = c.layout;
        testimg::Image out;
        const int32_t decoded =
            decodeTiles(std::vector<uint8_t>(100, 0), 600, 300, layout, nullptr, out);
        if (c.decode) {
            EXPECT_EQ(decoded, FAX_ERR_LAYOUT);
        }
        memkern::setFile("out", {});
        const int32_t file = KernOpen("out", KERN_OPEN_READ_WRITE, 0);
        RasterDesc raster = image.raster();
        const int32_t encoded = FaxEncodeTiles(nullptr, file, &raster, &layout, nullptr, 0, 1,
                                               FMT_TILED_G4, 1, 0, 0, 0, 0);
        KernClose(file);
        if (c.encode) {
            EXPECT_EQ(encoded, FAX_ERR_LAYOUT);
            EXPECT_TRUE(memkern::file("out").empty());
        }
    }
    FaxTileLayout layout = good;
    RasterDesc raster = image.raster();
    EXPECT_EQ(
        FaxEncodeTiles(nullptr, 0, &raster, &layout, nullptr, -1, 1, FMT_TILED_G4, 1, 0, 0, 0, 0),
        FAX_ERR_LAYOUT);
    EXPECT_EQ(
        FaxEncodeTiles(nullptr, 0, &raster, nullptr, nullptr, 0, 1, FMT_TILED_G4, 1, 0, 0, 0, 0),
        FAX_ERR_LAYOUT);
    raster.bits = nullptr;
    EXPECT_EQ(
        FaxEncodeTiles(nullptr, 0, &raster, &layout, nullptr, 0, 1, FMT_TILED_G4, 1, 0, 0, 0, 0),
        FAX_ERR_RASTER);
    sizes[0] = sizes[1] = 0; // the encode without offsets above filled them
    testimg::Image out;
    EXPECT_EQ(decodeTiles({}, 600, 300, good, nullptr, out), FAX_OK); // both tiles unlisted
}

// Kernel failures while tiles are read or written give their codes and leak nothing.
TEST_F(TilesTest, KernelFailuresGiveTheirCodes)
{
    testimg::Image image = sampleImage();
    Tiles t = encodeTiles(image, true, 6, 0);
    ASSERT_EQ(t.result, FAX_OK);
    for (int k = 1;; ++k) {
        memkern::failAllocation(k);
        testimg::Image out;
        const int32_t result =
            decodeTiles(t.file, image.width, image.height, layoutOf(t), t.flags.data(), out);
        memkern::failAllocation(0);
        if (result == FAX_OK) break;
        EXPECT_EQ(result, FAX_ERR_NO_MEMORY) << "allocation " << k;
        EXPECT_EQ(memkern::liveAllocations(), 0);
    }
    memkern::shortRead(1);
    testimg::Image out;
    EXPECT_EQ(decodeTiles(t.file, image.width, image.height, layoutOf(t), t.flags.data(), out),
              FAX_ERR_READ);
    memkern::shortRead(0);
    for (int k = 1;; ++k) {
        memkern::failAllocation(k);
        const int32_t result = encodeTiles(image, true, 6, 0).result;
        memkern::failAllocation(0);
        if (result == FAX_OK) break;
        EXPECT_EQ(result, FAX_ERR_NO_MEMORY) << "allocation " << k;
    }
    memkern::shortWrite(1);
    EXPECT_EQ(encodeTiles(image, true, 6, 0).result, FAX_ERR_WRITE);
    memkern::shortWrite(0);
}

} // namespace
