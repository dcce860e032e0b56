// The command's outputs byte for byte as its first writers made them: PBM as the rows are, TIFF
// as libtiff's own G4 coder writes it, whichever way the command now codes and writes them.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <functional>
#include <tiffio.h>

#include "cli_harness.h"
#include "real_module.h"

namespace {

using cli::pavocals;
using cli::Picture;

// The TIFF writer the command first had: the same tags, the pixels a scanline at a time through
// libtiff's G4 coder.
void writeReferenceTiff(const std::string &path, const Picture &picture)
{
    const testimg::Image &image = picture.image;
    TIFF *t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, (uint32_t)image.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, (uint32_t)image.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, (uint32_t)image.height);
    TIFFSetField(t, TIFFTAG_ORIENTATION, (uint16_t)picture.viewPerspective);
    if (picture.dpi > 0) {
        TIFFSetField(t, TIFFTAG_XRESOLUTION, (float)picture.dpi);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, (float)picture.dpi);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    std::vector<uint8_t> line(((size_t)image.width + 7) / 8);
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t *row = image.bits.data() + (size_t)y * image.bytesPerLine;
        std::copy(row, row + line.size(), line.begin());
        ASSERT_GE(TIFFWriteScanline(t, line.data(), (uint32_t)y, 0), 0);
    }
    ASSERT_TRUE(TIFFWriteDirectory(t));
    TIFFClose(t);
}

struct Sample {
    const char *name;
    Picture picture;
};

// The bits past the width are no pixels; a file read back never has them.
testimg::Image clean(testimg::Image image)
{
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = image.width; x < image.bytesPerLine * 8; ++x)
            image.set(x, y, false);
    return image;
}

// Rows a whole number of 32-bit words wide and not, one pixel, all black, noise (whose coded
// strip is larger than the pixels), and a drawing whose strip takes many pieces to hand over.
// Each has a resolution, which CALS always carries.
std::vector<Sample> samples()
{
    return {
        {"drawing", Picture{testimg::lineDrawing(1024, 700), 300, 6}},
        {"odd width", Picture{clean(testimg::textPage(1001, 333)), 200, 1}},
        {"one pixel", Picture{clean(testimg::allBlack(1, 1)), 200, 1}},
        {"black", Picture{testimg::allBlack(64, 3), 200, 3}},
        {"noise", Picture{clean(testimg::noise(777, 500)), 200, 1}},
        {"large", Picture{testimg::lineDrawing(5000, 4000, 7), 400, 1}},
    };
}

TEST(SameBytes, TiffAsLibtiffsOwnCoderWritesIt)
{
    std::string folder = realmod::tempDir();
    for (const Sample &sample : samples()) {
        SCOPED_TRACE(sample.name);
        cli::writePbm(folder + "/in.pbm", sample.picture);
        writeReferenceTiff(folder + "/reference.tif", sample.picture);
        ASSERT_EQ(pavocals({"convert", folder + "/in.pbm", folder + "/in.cal", "-f"}).status, 0);
        for (const char *from : {"in.pbm", "in.cal"}) {
            cli::Run run = pavocals({"convert", folder + "/" + from, folder + "/out.tif", "-f"});
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(cli::fileBytes(folder + "/out.tif"),
                      cli::fileBytes(folder + "/reference.tif"))
                << from;
        }
    }
}

TEST(SameBytes, PbmThroughTheCommandIsThePbmItWasGiven)
{
    std::string folder = realmod::tempDir();
    for (const Sample &sample : samples()) {
        SCOPED_TRACE(sample.name);
        cli::writePbm(folder + "/in.pbm", sample.picture);
        for (const char *through : {".pbm", ".cal", ".tif"}) {
            std::string middle = folder + "/middle" + through;
            ASSERT_EQ(pavocals({"convert", folder + "/in.pbm", middle, "-f"}).status, 0);
            cli::Run run = pavocals({"convert", middle, folder + "/out.pbm", "-f"});
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(cli::fileBytes(folder + "/out.pbm"), cli::fileBytes(folder + "/in.pbm"))
                << through;
        }
    }
}

} // namespace

namespace {

// PNG is now deflated in pieces on several workers: libpng reads back the very pixels, on one
// worker and on several, whether the image is one piece or many.
TEST(SamePixels, PngReadsBackInLibpngOnOneWorkerAndOnMany)
{
    std::string folder = realmod::tempDir();
    for (const Sample &sample : samples())
        for (const char *threads : {"1", "4"}) {
            SCOPED_TRACE(std::string(sample.name) + ", " + threads + " threads");
            cli::writePbm(folder + "/in.pbm", sample.picture);
            cli::Run run = pavocals(
                {"convert", folder + "/in.pbm", folder + "/out.png", "-f", "--threads", threads});
            ASSERT_EQ(run.status, 0) << run.err;
            cli::PngFacts facts;
            Picture back = cli::readPng(folder + "/out.png", &facts);
            EXPECT_EQ(facts.bitDepth, 1);
            EXPECT_EQ(facts.colourType, 0);
            ASSERT_EQ(back.image.width, sample.picture.image.width);
            ASSERT_EQ(back.image.height, sample.picture.image.height);
            EXPECT_TRUE(back.image.samePixels(sample.picture.image));
        }
}

} // namespace

namespace {

// A G4 TIFF through libtiff's own coder with `rowsPerStrip` rows in each strip.
void writeG4Strips(const std::string &path, const testimg::Image &image, uint32_t rowsPerStrip)
{
    TIFF *t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, (uint32_t)image.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, (uint32_t)image.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    std::vector<uint8_t> line(((size_t)image.width + 7) / 8);
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t *row = image.bits.data() + (size_t)y * image.bytesPerLine;
        std::copy(row, row + line.size(), line.begin());
        ASSERT_GE(TIFFWriteScanline(t, line.data(), (uint32_t)y, 0), 0);
    }
    TIFFClose(t);
}

// libtiff's warning that a strip's data ended before its last row: damage, though libtiff reads
// on with the rest of the rows white.
bool libtiffWarnedOfAnEnd = false;
void noteEarlyEnd(const char *, const char *format, va_list)
{
    if (std::strstr(format, "Premature EOF")) libtiffWarnedOfAnEnd = true;
}

// What libtiff makes of a TIFF a scanline at a time, as the command read every TIFF at first:
// false when it reports a row it cannot decode, or warns that a strip ends before its rows do.
bool libtiffReads(const std::string &path, testimg::Image &image)
{
    libtiffWarnedOfAnEnd = false;
    TIFFErrorHandler before = TIFFSetWarningHandler(noteEarlyEnd);
    struct Restore {
        TIFFErrorHandler handler;
        ~Restore() { TIFFSetWarningHandler(handler); }
    } restore{before};
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (!t) return false;
    uint32_t width = 0, height = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    image = testimg::blank((int32_t)width, (int32_t)height);
    std::vector<uint8_t> line((size_t)TIFFScanlineSize(t));
    bool whole = true;
    for (uint32_t y = 0; y < height && whole; ++y) {
        whole = TIFFReadScanline(t, line.data(), y, 0) >= 0;
        std::copy(line.begin(), line.begin() + (width + 7) / 8,
                  image.bits.begin() + (size_t)y * image.bytesPerLine);
    }
    TIFFClose(t);
    return whole && !libtiffWarnedOfAnEnd;
}

TEST(SamePixels, G4TiffInLargeStripsAndSmall)
{
    std::string folder = realmod::tempDir();
    testimg::Image image = clean(testimg::lineDrawing(1001, 700, 9));
    for (uint32_t rows : {700u, 64u, 100u, 3u}) {
        SCOPED_TRACE(std::to_string(rows) + " rows a strip");
        writeG4Strips(folder + "/in.tif", image, rows);
        cli::Run run = pavocals({"convert", folder + "/in.tif", folder + "/out.pbm", "-f"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(cli::readPbm(folder + "/out.pbm").image.samePixels(image));
    }
}

// A damaged strip, or one that does not end as a G4 stream ends, is read as libtiff reads it.
TEST(SamePixels, DamagedOrUnendedG4StripsAsLibtiffJudgesThem)
{
    std::string folder = realmod::tempDir();
    testimg::Image image = clean(testimg::lineDrawing(800, 600, 4));
    writeG4Strips(folder + "/good.tif", image, 600);
    std::vector<uint8_t> good = cli::fileBytes(folder + "/good.tif");
    TIFF *t = TIFFOpen((folder + "/good.tif").c_str(), "r");
    ASSERT_NE(t, nullptr);
    uint64_t offset = TIFFGetStrileOffset(t, 0), bytes = TIFFGetStrileByteCount(t, 0);
    TIFFClose(t);
    struct Damage {
        const char *name;
        std::function<void(std::vector<uint8_t> &)> apply;
    };
    const Damage damages[] = {
        {"zeros inside",
         [&](std::vector<uint8_t> &f) {
             std::fill(f.begin() + (ptrdiff_t)(offset + bytes / 2),
                       f.begin() + (ptrdiff_t)(offset + bytes / 2 + 40), 0);
         }},
        {"ones inside",
         [&](std::vector<uint8_t> &f) {
             std::fill(f.begin() + (ptrdiff_t)(offset + bytes / 3),
                       f.begin() + (ptrdiff_t)(offset + bytes / 3 + 40), 0xff);
         }},
        {"no end of block",
         [&](std::vector<uint8_t> &f) {
             std::fill(f.begin() + (ptrdiff_t)(offset + bytes - 3),
                       f.begin() + (ptrdiff_t)(offset + bytes), 0);
         }},
    };
    for (const Damage &damage : damages) {
        SCOPED_TRACE(damage.name);
        std::vector<uint8_t> file = good;
        damage.apply(file);
        cli::writeBytes(folder + "/in.tif", file);
        testimg::Image expected;
        bool whole = libtiffReads(folder + "/in.tif", expected);
        cli::Run run = pavocals({"convert", folder + "/in.tif", folder + "/out.pbm", "-f"});
        if (!whole) {
            // Incomplete, as the same data in a CALS file is (or refused).
            EXPECT_TRUE(run.status == 3 || run.status == 1) << run.status << run.err;
            continue;
        }
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(cli::readPbm(folder + "/out.pbm").image.samePixels(expected));
    }
}

} // namespace
