// Our codec against libtiff, both ways and bit for bit: libtiff's G4 strips decode to exactly the
// image, and our streams are byte-identical to them (the coding choices of T.6 are fixed, so a
// difference is a fault on one side).
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "codec_files.h"
#include "tiff_memory.h"

using namespace codectest;

namespace {

struct Picture {
    const char *name;
    std::function<testimg::Image(int32_t, int32_t)> make;
    int32_t height;
};

void PrintTo(const Picture &picture, std::ostream *os) { *os << picture.name; }

const Picture kPictures[] = {
    {"text", [](int32_t w, int32_t h) { return testimg::textPage(w, h, 7); }, 120},
    {"drawing", [](int32_t w, int32_t h) { return testimg::lineDrawing(w, h, 8); }, 120},
    {"noise", [](int32_t w, int32_t h) { return testimg::noise(w, h, 9); }, 24},
    {"white", [](int32_t w, int32_t h) { return testimg::blank(w, h); }, 8},
    {"black", [](int32_t w, int32_t h) { return testimg::allBlack(w, h); }, 8},
};

// 6000 adds white and black runs long enough to need several 2560 make-up codes.
const int32_t kWidths[] = {1, 7, 8, 9, 31, 32, 33, 511, 512, 513, 1727, 1728, 4000, 6000};

class LibtiffOracle : public ::testing::TestWithParam<Picture> {
  protected:
    void SetUp() override { memkern::reset(); }
};

TEST_P(LibtiffOracle, BothWaysBitForBit)
{
    for (int32_t width : kWidths) {
        SCOPED_TRACE("width " + std::to_string(width));
        testimg::Image image = GetParam().make(width, GetParam().height);

        const std::vector<uint8_t> theirs = tiffmem::g4Strip(image);
        ASSERT_FALSE(theirs.empty());
        testimg::Image decoded;
        ASSERT_EQ(decodeStream(theirs, image.width, image.height, decoded), FAX_OK);
        EXPECT_TRUE(decoded.samePixels(image)) << "our decoding of libtiff's stream";

        int32_t result = 0;
        const std::vector<uint8_t> ours = encodeStream(image, &result);
        ASSERT_EQ(result, FAX_OK);
        EXPECT_EQ(ours, theirs) << "our stream differs from libtiff's";
        testimg::Image back;
        ASSERT_TRUE(tiffmem::decodeG4Strip(ours, image.width, image.height, back));
        EXPECT_TRUE(back.samePixels(image)) << "libtiff's decoding of our stream";

        // The same over bytes in memory.
        testimg::Image fromBytes;
        ASSERT_EQ(decodeBytes(theirs, image.width, image.height, fromBytes), FAX_OK);
        EXPECT_TRUE(fromBytes.samePixels(image)) << "our decoding of libtiff's bytes";
        EXPECT_EQ(encodeBytes(image, &result), theirs) << "our bytes differ from libtiff's";
        EXPECT_EQ(result, FAX_OK);
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, LibtiffOracle, ::testing::ValuesIn(kPictures),
                         [](const auto &info) { return std::string(info.param.name); });

// Rows wider than the raster's need, with padding bytes: the padding is neither coded nor
// disturbed beyond the row's last byte.
TEST(LibtiffOracleRaster, PaddedRowsCodeAsTheirPixels)
{
    memkern::reset();
    testimg::Image page = testimg::textPage(700, 90, 4);
    testimg::Image padded = testimg::blank(700, 90, 5);
    for (int32_t y = 0; y < page.height; ++y)
        for (int32_t x = 0; x < page.width; ++x)
            padded.set(x, y, page.pixel(x, y));
    // Junk in the bits past the width (pixels 700..703 of byte 87) and in the padding bytes
    // must not reach the stream.
    for (int32_t y = 0; y < padded.height; ++y) {
        uint8_t *row = padded.bits.data() + (size_t)y * padded.bytesPerLine;
        row[87] |= 0x0F;
        for (int32_t b = 88; b < padded.bytesPerLine; ++b)
            row[b] = 0xA5;
    }
    EXPECT_EQ(encodeStream(padded), tiffmem::g4Strip(page));

    testimg::Image decoded = testimg::blank(700, 90, 5);
    std::fill(decoded.bits.begin(), decoded.bits.end(), 0x5A);
    const std::vector<uint8_t> stream = tiffmem::g4Strip(page);
    memkern::setFile("s", stream);
    const int32_t file = KernOpen("s", KERN_OPEN_READ, 0);
    RasterDesc raster = decoded.raster();
    FaxImageDesc desc = describe(700, 90);
    EXPECT_EQ(FaxDecodeImage(nullptr, file, &desc, nullptr, &raster, 0, 0, 0), FAX_OK);
    KernClose(file);
    EXPECT_TRUE(decoded.samePixels(page));
    for (int32_t y = 0; y < decoded.height; ++y)
        for (int32_t b = 88; b < decoded.bytesPerLine; ++b)
            EXPECT_EQ(decoded.bits[(size_t)y * decoded.bytesPerLine + b], 0x5A);
}

} // namespace
