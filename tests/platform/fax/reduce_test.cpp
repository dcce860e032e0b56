// Decodes that reduce: a raster registered with FaxReduceInto gets the grey image that the
// reducer makes from the full decode's pixels, from a file's stream, from bytes, from strips
// decoded one after another and from tiles, cut streams included; its bits are never touched.
#include <gtest/gtest.h>

#include <string>

#include "codec_files.h"
#include "grey_reduce.h"
#include "tile_grid.h"

using namespace codectest;

namespace {

class Reduce : public CodecTest {};

// The reducer over a whole decoded image: what every reducing decode must give.
std::vector<uint8_t> reduceWhole(const testimg::Image &image, int32_t factor)
{
    GreyReducer reducer;
    std::vector<uint32_t> counts((size_t)greyReducedSize(image.width, factor));
    greyBegin(&reducer, image.width, factor, counts.data());
    std::vector<uint8_t> grey((size_t)reducer.outWidth *
                              (size_t)greyReducedSize(image.height, factor));
    uint8_t *out = grey.data();
    for (int32_t y = 0; y < image.height; ++y) {
        greyAddRow(&reducer, &image.bits[(size_t)y * image.bytesPerLine]);
        if (reducer.rowsAdded == factor || y == image.height - 1) {
            greyEmitRow(&reducer, out);
            out += reducer.outWidth;
        }
    }
    return grey;
}

// A raster of the image's size with no bits, registered for a grey image of `factor`.
struct Target {
    RasterDesc raster{};
    int32_t stride = 0;
    std::vector<uint8_t> grey;
    Target(int32_t width, int32_t height, int32_t factor)
    {
        raster.width = width;
        raster.height = height;
        raster.viewPerspective = 1;
        raster.bytesPerLine = (width + 7) / 8;
        // One byte more than a row, so that a reducer that ignores the stride shows.
        stride = greyReducedSize(width, factor) + 1;
        grey.assign((size_t)stride * (size_t)greyReducedSize(height, factor), 0x5A);
        EXPECT_EQ(FaxReduceInto(&raster, factor, grey.data(), stride), FAX_OK);
    }
    ~Target() { FaxReduceInto(&raster, 0, nullptr, 0); }
    // The grey rows without the stride's extra byte, which must be left alone.
    std::vector<uint8_t> rows() const
    {
        std::vector<uint8_t> out;
        for (size_t at = 0; at < grey.size(); at += (size_t)stride) {
            out.insert(out.end(), grey.begin() + (ptrdiff_t)at,
                       grey.begin() + (ptrdiff_t)at + stride - 1);
            EXPECT_EQ(grey[at + (size_t)stride - 1], 0x5A);
        }
        return out;
    }
};

struct Case {
    int32_t width, height, factor;
    uint32_t workers;
};
// Factors of every path of the reducer and sizes whose edges cut boxes; a stream of 2^25 pixels
// and more, decoded whole, would be split over two threads.
const Case kCases[] = {{1728, 397, 1, 1}, {1728, 397, 2, 0}, {1000, 611, 3, 0},
                       {1733, 421, 8, 1}, {2000, 999, 17, 0}, {6000, 5700, 16, 0},
                       {777, 300, 64, 1}, {300, 200, 400, 1}};

TEST_F(Reduce, StreamFromTheFileAndFromBytesGivesTheFullDecodesGrey)
{
    for (const Case &c : kCases) {
        testimg::Image image = testimg::lineDrawing(c.width, c.height, (uint32_t)c.factor);
        const std::vector<uint8_t> stream = encodeStream(image, nullptr, 1);
        const std::vector<uint8_t> expected = reduceWhole(image, c.factor);
        const std::string what = std::to_string(c.width) + " x " + std::to_string(c.height) +
                                 " at 1/" + std::to_string(c.factor);
        {
            Target target(c.width, c.height, c.factor);
            memkern::setFile("stream", stream);
            const int32_t file = KernOpen("stream", KERN_OPEN_READ, 0);
            FaxImageDesc desc = describe(c.width, c.height);
            EXPECT_EQ(FaxDecodeImage(nullptr, file, &desc, nullptr, &target.raster, c.workers, 0, 0),
                      FAX_OK)
                << what;
            KernClose(file);
            EXPECT_EQ(target.rows(), expected) << what << " from the file";
        }
        {
            Target target(c.width, c.height, c.factor);
            const FaxImageDesc desc = describe(c.width, c.height);
            EXPECT_EQ(FaxDecodeBytes(stream.data(), (uint32_t)stream.size(), &desc, &target.raster,
                                     c.workers),
                      FAX_OK)
                << what;
            EXPECT_EQ(target.rows(), expected) << what << " from bytes";
        }
    }
}

// A cut stream reduces what the full decode of the same cut keeps: its rows, then white; on one
// thread and, for a large image, with the rows added on a second.
TEST_F(Reduce, CutStreamGivesTheGreyOfWhatItKeeps)
{
    for (const Case &c : {Case{1728, 800, 7, 1}, Case{6000, 5800, 9, 0}}) {
        testimg::Image image = testimg::textPage(c.width, c.height, 5);
        std::vector<uint8_t> stream = encodeStream(image, nullptr, 1);
        stream.resize(stream.size() / 2);
        testimg::Image decoded;
        ASSERT_EQ(decodeBytes(stream, c.width, c.height, decoded, 1), FAX_INCOMPLETE);
        Target target(c.width, c.height, c.factor);
        const FaxImageDesc desc = describe(c.width, c.height);
        EXPECT_EQ(FaxDecodeBytes(stream.data(), (uint32_t)stream.size(), &desc, &target.raster,
                                 c.workers),
                  FAX_INCOMPLETE);
        EXPECT_EQ(target.rows(), reduceWhole(decoded, c.factor)) << c.width << " x " << c.height;
    }
}

// Strips of one image, each its own decode into the same raster, reduce as one image: the boxes
// that straddle two strips count the rows of both.
TEST_F(Reduce, StripsDecodedOneAfterAnotherReduceAsOneImage)
{
    const int32_t width = 1500, height = 530, stripRows = 100, factor = 6;
    testimg::Image image = testimg::lineDrawing(width, height, 9);
    Target target(width, height, factor);
    for (int32_t top = 0; top < height; top += stripRows) {
        const int32_t rows = std::min(stripRows, height - top);
        testimg::Image strip = testimg::blank(width, rows);
        for (int32_t y = 0; y < rows; ++y)
            std::copy_n(&image.bits[(size_t)(top + y) * image.bytesPerLine], image.bytesPerLine,
                        &strip.bits[(size_t)y * strip.bytesPerLine]);
        const std::vector<uint8_t> stream = encodeStream(strip, nullptr, 1);
        const FaxImageDesc desc = describe(width, rows);
        ASSERT_EQ(FaxDecodeBytes(stream.data(), (uint32_t)stream.size(), &desc, &target.raster, 1),
                  FAX_OK);
    }
    EXPECT_EQ(target.rows(), reduceWhole(image, factor));
}

TEST_F(Reduce, TilesCodedAndRawGiveTheFullDecodesGrey)
{
    struct TileCase {
        testimg::Image image;
        int32_t factor;
    };
    TileCase cases[] = {{testimg::lineDrawing(1300, 1100, 4), 3},
                        {testimg::lineDrawing(2048, 1536, 5), 17},
                        {testimg::noise(700, 600, 6), 8}}; // noise codes longer than raw
    for (TileCase &c : cases) {
        const int32_t width = c.image.width, height = c.image.height;
        const int32_t count = (int32_t)tileGridCount(width, height);
        std::vector<uint32_t> offsets(count), sizes(count);
        std::vector<uint8_t> flags(count);
        memkern::setFile("tiles", {});
        int32_t file = KernOpen("tiles", KERN_OPEN_READ_WRITE, 0);
        RasterDesc source = c.image.raster();
        FaxTileLayout layout{FAX_TILE_SIZE, FAX_TILE_SIZE, offsets.data(), sizes.data(), count};
        ASSERT_EQ(FaxEncodeTiles(nullptr, file, &source, &layout, flags.data(), 0, 1, FMT_TILED_G4,
                                 0, 0, 0, 0, 0),
                  FAX_OK);
        KernClose(file);
        file = KernOpen("tiles", KERN_OPEN_READ, 0);
        Target target(width, height, c.factor);
        FaxImageDesc desc = describe(width, height);
        EXPECT_EQ(FaxDecodeTiles(nullptr, file, &desc, &layout, nullptr, &target.raster, 0, 0, 0,
                                 flags.data()),
                  FAX_OK);
        KernClose(file);
        EXPECT_EQ(target.rows(), reduceWhole(c.image, c.factor))
            << width << " x " << height << " at 1/" << c.factor;
    }
}

TEST_F(Reduce, RegistrationRefusesWhatItCannotHoldAndRemovesCleanly)
{
    RasterDesc raster{};
    raster.width = 100;
    raster.height = 50;
    uint8_t grey[64 * 64];
    EXPECT_EQ(FaxReduceInto(nullptr, 2, grey, 50), FAX_ERR_RASTER);
    EXPECT_EQ(FaxReduceInto(&raster, -1, grey, 50), FAX_ERR_RASTER);
    EXPECT_EQ(FaxReduceInto(&raster, 2, nullptr, 50), FAX_ERR_RASTER);
    EXPECT_EQ(FaxReduceInto(&raster, 2, grey, 49), FAX_ERR_RASTER); // a row is 50
    EXPECT_EQ(FaxReduceInto(&raster, 0, nullptr, 0), FAX_OK);        // none to remove
    memkern::failAllocation(1);
    EXPECT_EQ(FaxReduceInto(&raster, 2, grey, 50), FAX_ERR_NO_MEMORY);
    memkern::failAllocation(0);
    // Once removed, a decode into the raster writes its bits again.
    testimg::Image image = testimg::textPage(100, 50, 1);
    const std::vector<uint8_t> stream = encodeStream(image, nullptr, 1);
    testimg::Image out = testimg::blank(100, 50);
    RasterDesc target = out.raster();
    ASSERT_EQ(FaxReduceInto(&target, 2, grey, 50), FAX_OK);
    ASSERT_EQ(FaxReduceInto(&target, 0, nullptr, 0), FAX_OK);
    const FaxImageDesc desc = describe(100, 50);
    EXPECT_EQ(FaxDecodeBytes(stream.data(), (uint32_t)stream.size(), &desc, &target, 1), FAX_OK);
    EXPECT_TRUE(out.samePixels(image));
}

} // namespace
