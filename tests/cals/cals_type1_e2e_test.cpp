// CALS Type 1 files end to end: saved and loaded through the real library, kernel and codec on
// disk, with libtiff decoding the written stream as an independent check.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <tiffio.h>

#include "pavocals.h"
#include "pavofax.h"
#include "real_module.h"
#include "test_images.h"

namespace {

using realmod::readFile;

constexpr size_t HEADER_SIZE = 2048;

// Saves the image as a Type 1 file; the raster's view perspective is given back as it was.
int32_t saveType1(const std::string &path, testimg::Image &image, int32_t viewPerspective,
                  int32_t resolution)
{
    RasterDesc raster = image.raster(viewPerspective, resolution);
    SaveRequest request{path.c_str(), &raster, 1, FMT_CALS_TYPE1, 0, 0, 0};
    int32_t result = realmod::module().save(&request);
    EXPECT_EQ(raster.viewPerspective, viewPerspective);
    return result;
}

// The G4 stream after the header, wrapped as a one-strip TIFF and read back by libtiff.
testimg::Image decodeWithLibtiff(const std::vector<uint8_t> &stream, int32_t width, int32_t height,
                                 const std::string &tiffPath)
{
    TIFF *out = TIFFOpen(tiffPath.c_str(), "w");
    EXPECT_NE(out, nullptr);
    if (!out) return {};
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, (uint32_t)width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, (uint32_t)height);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE); // 1 is black, as ours
    TIFFSetField(out, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, (uint32_t)height);
    std::vector<uint8_t> data(stream);
    EXPECT_EQ(TIFFWriteRawStrip(out, 0, data.data(), (tmsize_t)data.size()), (tmsize_t)data.size());
    TIFFClose(out);

    testimg::Image decoded = testimg::blank(width, height);
    TIFF *in = TIFFOpen(tiffPath.c_str(), "r");
    EXPECT_NE(in, nullptr);
    if (!in) return decoded;
    std::vector<uint8_t> row(TIFFScanlineSize(in));
    for (int32_t y = 0; y < height; y++) {
        EXPECT_EQ(TIFFReadScanline(in, row.data(), (uint32_t)y), 1) << "row " << y;
        memcpy(&decoded.bits[(size_t)y * decoded.bytesPerLine], row.data(),
               (size_t)decoded.bytesPerLine);
    }
    TIFFClose(in);
    return decoded;
}

struct Case {
    const char *name;
    testimg::Image (*make)(int32_t, int32_t);
    int32_t width, height, viewPerspective, resolution, readResolution;
};

testimg::Image text(int32_t w, int32_t h) { return testimg::textPage(w, h); }
testimg::Image drawing(int32_t w, int32_t h) { return testimg::lineDrawing(w, h); }
testimg::Image noise(int32_t w, int32_t h) { return testimg::noise(w, h); }
testimg::Image black(int32_t w, int32_t h) { return testimg::allBlack(w, h); }
testimg::Image white(int32_t w, int32_t h) { return testimg::blank(w, h); }

const Case CASES[] = {
    {"one pixel", black, 1, 1, 1, 200, 200},        {"odd width", drawing, 13, 7, 2, 250, 240},
    {"white page", white, 1728, 2200, 3, 200, 200}, {"letter page", text, 2550, 3300, 4, 300, 300},
    {"drawing", drawing, 1201, 517, 5, 400, 400},   {"noise", noise, 300, 200, 6, 600, 600},
    {"black band", black, 64, 9, 7, 1200, 1200},    {"tall strip", text, 40, 3000, 8, 100, 200},
};

TEST(CalsType1EndToEnd, SavedFilesLoadBackTheSameImage)
{
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.name);
        std::string path = realmod::tempDir() + "/image.cal";
        testimg::Image image = c.make(c.width, c.height);
        ASSERT_EQ(saveType1(path, image, c.viewPerspective, c.resolution), FLT_SUCCESS);

        ImageInfo info{};
        ASSERT_EQ(realmod::identify(path, &info), FLT_SUCCESS);
        EXPECT_EQ(info.formatCode, FMT_CALS_TYPE1);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.xResolution, c.readResolution);
        EXPECT_EQ(info.yResolution, c.readResolution);
        EXPECT_EQ(info.viewPerspective, c.viewPerspective);

        // A raster as a host allocates it from ImageInfo: rows of whole 32-bit words.
        int32_t bytesPerLine = (int32_t)(info.imageSize / (uint32_t)info.height);
        testimg::Image loaded =
            testimg::blank(info.width, info.height, bytesPerLine - (info.width + 7) / 8);
        RasterDesc raster = loaded.raster(info.viewPerspective, info.xResolution);
        ImageInfo loadInfo = info;
        LoadRequest request{path.c_str(), &raster, 0, 0, &loadInfo};
        ASSERT_EQ(realmod::module().load(&request), FLT_SUCCESS);
        EXPECT_EQ(raster.codecResult, FAX_OK);
        EXPECT_EQ(loadInfo.viewPerspective, c.viewPerspective);
        EXPECT_TRUE(loaded.samePixels(image));
    }
}

TEST(CalsType1EndToEnd, StreamAfterTheHeaderDecodesWithLibtiff)
{
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.name);
        std::string dir = realmod::tempDir();
        testimg::Image image = c.make(c.width, c.height);
        ASSERT_EQ(saveType1(dir + "/image.cal", image, c.viewPerspective, c.resolution),
                  FLT_SUCCESS);

        std::vector<uint8_t> bytes = readFile(dir + "/image.cal");
        ASSERT_GT(bytes.size(), HEADER_SIZE);
        std::vector<uint8_t> stream(bytes.begin() + HEADER_SIZE, bytes.end());
        testimg::Image decoded = decodeWithLibtiff(stream, c.width, c.height, dir + "/image.tif");
        EXPECT_TRUE(decoded.samePixels(image));
    }
}

} // namespace
