// Decodes that reduce get the grey image that the reducer makes from the full decode's pixels,
// from a file's stream, from bytes, from strips decoded one after another and from tiles, cut
// streams included, the reduction passed by the call: loadParam2 for the file's decodes, a
// reduction the host carries for bytes.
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

// A grey image of `factor` for an image of width x height, and what the decodes are given for
// it: a raster that describes the grey image (loadParam2 the factor) and a reduction of the
// host's for bytes.
struct Target {
    int32_t factor;
    RasterDesc raster{};
    FaxReduction *reduction = nullptr;
    int32_t stride = 0;
    std::vector<uint8_t> grey;
    Target(int32_t width, int32_t height, int32_t factor) : factor(factor)
    {
        // One byte more than a row, so that a reducer that ignores the stride shows.
        stride = greyReducedSize(width, factor) + 1;
        grey.assign((size_t)stride * (size_t)greyReducedSize(height, factor), 0x5A);
        raster.width = width;
        raster.height = height;
        raster.viewPerspective = 1;
        raster.bits = grey.data();
        raster.bytesPerLine = stride;
        EXPECT_EQ(FaxReduceBegin(width, height, factor, grey.data(), stride, &reduction), FAX_OK);
    }
    ~Target() { FaxReduceEnd(reduction); }
    uint32_t loadParam2() const { return (uint32_t)factor; }
    // One decode of bytes into the grey image, after those before.
    int32_t decodeBytes(const std::vector<uint8_t> &stream, const FaxImageDesc &desc,
                        uint32_t workers)
    {
        return FaxReduceBytes(stream.data(), (uint32_t)stream.size(), &desc, reduction, workers);
    }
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
        {
            const std::string what = std::to_string(c.width) + " x " + std::to_string(c.height) +
                                     " at 1/" + std::to_string(c.factor);
            {
                Target target(c.width, c.height, c.factor);
                memkern::setFile("stream", stream);
                const int32_t file = KernOpen("stream", KERN_OPEN_READ, 0);
                FaxImageDesc desc = describe(c.width, c.height);
                EXPECT_EQ(FaxDecodeImage(nullptr, file, &desc, nullptr, &target.raster, c.workers,
                                         0, target.loadParam2()),
                          FAX_OK)
                    << what;
                KernClose(file);
                EXPECT_EQ(target.raster.codecResult, FAX_OK) << what;
                EXPECT_EQ(target.rows(), expected) << what << " from the file";
            }
            {
                Target target(c.width, c.height, c.factor);
                const FaxImageDesc desc = describe(c.width, c.height);
                EXPECT_EQ(target.decodeBytes(stream, desc, c.workers), FAX_OK) << what;
                EXPECT_EQ(target.rows(), expected) << what << " from bytes";
            }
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
        const std::vector<uint8_t> expected = reduceWhole(decoded, c.factor);
        {
            {
                Target target(c.width, c.height, c.factor);
                const FaxImageDesc desc = describe(c.width, c.height);
                EXPECT_EQ(target.decodeBytes(stream, desc, c.workers), FAX_INCOMPLETE);
                EXPECT_EQ(target.rows(), expected)
                    << c.width << " x " << c.height << " from bytes, ";
            }
            {
                Target target(c.width, c.height, c.factor);
                memkern::setFile("stream", stream);
                const int32_t file = KernOpen("stream", KERN_OPEN_READ, 0);
                FaxImageDesc desc = describe(c.width, c.height);
                EXPECT_EQ(FaxDecodeImage(nullptr, file, &desc, nullptr, &target.raster, c.workers,
                                         0, target.loadParam2()),
                          FAX_INCOMPLETE);
                KernClose(file);
                EXPECT_EQ(target.raster.codecResult, FAX_INCOMPLETE);
                EXPECT_EQ(target.rows(), expected)
                    << c.width << " x " << c.height << " from the file, ";
            }
        }
    }
}

// Strips of one image, each its own decode into the same raster, reduce as one image: the boxes
// that straddle two strips count the rows of both.
TEST_F(Reduce, StripsDecodedOneAfterAnotherReduceAsOneImage)
{
    const int32_t width = 1500, height = 530, stripRows = 100, factor = 6;
    testimg::Image image = testimg::lineDrawing(width, height, 9);
    std::vector<std::vector<uint8_t>> strips;
    for (int32_t top = 0; top < height; top += stripRows) {
        const int32_t rows = std::min(stripRows, height - top);
        testimg::Image strip = testimg::blank(width, rows);
        for (int32_t y = 0; y < rows; ++y)
            std::copy_n(&image.bits[(size_t)(top + y) * image.bytesPerLine], image.bytesPerLine,
                        &strip.bits[(size_t)y * strip.bytesPerLine]);
        strips.push_back(encodeStream(strip, nullptr, 1));
    }
    {
        Target target(width, height, factor);
        for (size_t k = 0; k < strips.size(); ++k) {
            const FaxImageDesc desc =
                describe(width, std::min(stripRows, height - (int32_t)k * stripRows));
            ASSERT_EQ(target.decodeBytes(strips[k], desc, 1), FAX_OK);
        }
        EXPECT_EQ(target.rows(), reduceWhole(image, factor));
    }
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
        const std::vector<uint8_t> expected = reduceWhole(c.image, c.factor);
        {
            file = KernOpen("tiles", KERN_OPEN_READ, 0);
            Target target(width, height, c.factor);
            FaxImageDesc desc = describe(width, height);
            EXPECT_EQ(FaxDecodeTiles(nullptr, file, &desc, &layout, nullptr, &target.raster, 0, 0,
                                     target.loadParam2(), flags.data()),
                      FAX_OK);
            KernClose(file);
            EXPECT_EQ(target.rows(), expected)
                << width << " x " << height << " at 1/" << c.factor;
        }
    }
}

// The reduction by the call refuses what it cannot hold before it writes a grey byte, and keeps
// to the image it was begun for: a band of another width is refused, rows past its height are
// dropped, and every block it took goes back, on a failure too.
TEST_F(Reduce, ReductionByTheCallRefusesWhatItCannotHoldAndStaysInTheImage)
{
    uint8_t grey[64 * 64];
    FaxReduction *reduction = reinterpret_cast<FaxReduction *>(grey);
    EXPECT_EQ(FaxReduceBegin(100, 50, 2, grey, 50, nullptr), FAX_ERR_RASTER);
    const struct {
        int32_t width, height, factor, stride;
        bool grey;
    } refused[] = {{0, 50, 2, 50, true},  {100, 0, 2, 50, true},  {100, 50, 0, 50, true},
                   {100, 50, -3, 50, true}, {100, 50, 2, 49, true}, {100, 50, 2, 50, false}};
    for (const auto &r : refused) {
        EXPECT_EQ(FaxReduceBegin(r.width, r.height, r.factor, r.grey ? grey : nullptr, r.stride,
                                 &reduction),
                  FAX_ERR_RASTER)
            << r.width << " x " << r.height << " at 1/" << r.factor << ", stride " << r.stride;
        EXPECT_EQ(reduction, nullptr);
    }
    for (int k : {1, 2}) { // the record, then its counters
        memkern::failAllocation(k);
        EXPECT_EQ(FaxReduceBegin(100, 50, 2, grey, 50, &reduction), FAX_ERR_NO_MEMORY) << k;
        EXPECT_EQ(reduction, nullptr);
        memkern::failAllocation(0);
    }
    FaxReduceEnd(nullptr);

    testimg::Image image = testimg::lineDrawing(100, 80, 3);
    const std::vector<uint8_t> stream = encodeStream(image, nullptr, 1);
    FaxImageDesc desc = describe(100, 80);
    EXPECT_EQ(FaxReduceBytes(stream.data(), (uint32_t)stream.size(), &desc, nullptr, 1),
              FAX_ERR_RASTER);
    // An image of the stream's first 50 rows: the 30 past its end are dropped, and so is a
    // whole decode more.
    testimg::Image top = testimg::blank(100, 50);
    std::copy_n(image.bits.begin(), (size_t)top.bytesPerLine * 50, top.bits.begin());
    Target target(100, 50, 4);
    FaxImageDesc narrower = describe(99, 80);
    EXPECT_EQ(target.decodeBytes(stream, narrower, 1), FAX_ERR_RASTER);
    EXPECT_EQ(target.decodeBytes(stream, desc, 1), FAX_OK);
    EXPECT_EQ(target.decodeBytes(stream, desc, 1), FAX_OK);
    EXPECT_EQ(target.rows(), reduceWhole(top, 4));
}

// A load's loadParam2 is checked with the raster that describes its grey image: a factor past
// 2^31 - 1, a grey image too narrow for its stride or missing, or a raster smaller than the
// image is refused with the raster's code before anything is read or written.
TEST_F(Reduce, LoadParam2RefusesAGreyImageThatCannotHoldThePreview)
{
    testimg::Image image = testimg::lineDrawing(1300, 700, 2);
    const std::vector<uint8_t> stream = encodeStream(image, nullptr, 1);
    const int32_t count = (int32_t)tileGridCount(1300, 700);
    std::vector<uint32_t> offsets(count), sizes(count);
    memkern::setFile("tiles", {});
    int32_t file = KernOpen("tiles", KERN_OPEN_READ_WRITE, 0);
    RasterDesc source = image.raster();
    FaxTileLayout layout{FAX_TILE_SIZE, FAX_TILE_SIZE, offsets.data(), sizes.data(), count};
    ASSERT_EQ(FaxEncodeTiles(nullptr, file, &source, &layout, nullptr, 0, 1, FMT_CALS_TYPE2, 0, 0,
                             0, 0, 0),
              FAX_OK);
    KernClose(file);
    memkern::setFile("stream", stream);

    struct Refused {
        const char *what;
        uint32_t factor;
        void (*spoil)(RasterDesc &);
    } const refused[] = {
        {"a factor past 2^31 - 1", 0x80000000u, [](RasterDesc &) {}},
        {"a factor of all ones", 0xFFFFFFFFu, [](RasterDesc &) {}},
        {"a stride below the grey width", 8, [](RasterDesc &r) { r.bytesPerLine -= 2; }},
        {"no grey image", 8, [](RasterDesc &r) { r.bits = nullptr; }},
        {"a raster narrower than the image", 8, [](RasterDesc &r) { r.width -= 1; }},
        {"a raster shorter than the image", 8, [](RasterDesc &r) { r.height -= 1; }},
    };
    for (const Refused &r : refused) {
        Target target(1300, 700, 8);
        r.spoil(target.raster);
        FaxImageDesc desc = describe(1300, 700);
        file = KernOpen("stream", KERN_OPEN_READ, 0);
        EXPECT_EQ(FaxDecodeImage(nullptr, file, &desc, nullptr, &target.raster, 1, 0, r.factor),
                  FAX_ERR_RASTER)
            << r.what;
        KernClose(file);
        EXPECT_EQ(target.raster.codecResult, FAX_ERR_RASTER) << r.what;
        file = KernOpen("tiles", KERN_OPEN_READ, 0);
        EXPECT_EQ(FaxDecodeTiles(nullptr, file, &desc, &layout, nullptr, &target.raster, 2, 0,
                                 r.factor, nullptr),
                  FAX_ERR_RASTER)
            << r.what;
        KernClose(file);
        EXPECT_EQ(target.grey, std::vector<uint8_t>(target.grey.size(), 0x5A)) << r.what;
    }
}

} // namespace
