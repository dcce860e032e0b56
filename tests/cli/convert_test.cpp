// Conversions through the built command: pixels, resolution and view perspective survive every
// pair of kinds, and the outside kinds meet their reference libraries in both directions.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <array>
#include <filesystem>

#include "cli_harness.h"
#include "real_module.h"

namespace {

using cli::pavocals;
using cli::Picture;

struct KindCase {
    const char *name;
    const char *extension;
};

void PrintTo(const KindCase &kind, std::ostream *out) { *out << kind.name; }

const KindCase KINDS[] = {{"pbm", ".pbm"},   {"png", ".png"},   {"tiff", ".tif"},
                          {"cals1", ".cal"}, {"cals2", ".cal"}, {"tiledg4", ".tg4"}};

std::string jsonField(const std::string &json, const std::string &name)
{
    std::string key = "\"" + name + "\":";
    size_t at = json.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    size_t end = json.find_first_of(",}", at);
    return json.substr(at, end - at);
}

void expectSamePixels(const testimg::Image &expected, const testimg::Image &actual)
{
    ASSERT_EQ(actual.width, expected.width);
    ASSERT_EQ(actual.height, expected.height);
    EXPECT_TRUE(actual.samePixels(expected));
}

class PairConversion : public ::testing::TestWithParam<std::tuple<KindCase, KindCase>> {};

TEST_P(PairConversion, KeepsPixelsResolutionAndViewPerspective)
{
    auto [from, to] = GetParam();
    std::string folder = realmod::tempDir();
    // Wider and taller than one 512 x 512 tile, a whole number of bytes wide for tiled G4.
    Picture original{testimg::lineDrawing(1000, 700), 300, 6};
    std::string source = folder + "/source.tif";
    cli::writeTiff(source, original, COMPRESSION_CCITTFAX4);
    std::string input = folder + "/input" + from.extension;
    ASSERT_EQ(pavocals({"convert", source, input, "--to", from.name}).status, 0);
    std::string output = folder + "/output" + to.extension;
    cli::Run converted = pavocals({"convert", input, output, "--to", to.name});
    ASSERT_EQ(converted.status, 0) << converted.err;

    // Tiled G4 files hold no view perspective: what passes through one reads as upright.
    bool throughTiled = std::string(from.name) == "tiledg4" || std::string(to.name) == "tiledg4";
    cli::Run info = pavocals({"info", "--json", output});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(jsonField(info.out, "kind"), std::string("\"") + to.name + "\"");
    EXPECT_EQ(jsonField(info.out, "width"), "1000");
    EXPECT_EQ(jsonField(info.out, "height"), "700");
    EXPECT_EQ(jsonField(info.out, "dpi"), "300");
    EXPECT_EQ(jsonField(info.out, "viewPerspective"), throughTiled ? "1" : "6");

    std::string back = folder + "/back.pbm";
    ASSERT_EQ(pavocals({"convert", output, back}).status, 0);
    expectSamePixels(original.image, cli::readPbm(back).image);
}

INSTANTIATE_TEST_SUITE_P(AllKinds, PairConversion,
                         ::testing::Combine(::testing::ValuesIn(KINDS), ::testing::ValuesIn(KINDS)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_to_" +
                                    std::get<1>(info.param).name;
                         });

TEST(OutsideKinds, TiffAndPngOutputsOpenInLibtiffAndLibpng)
{
    std::string folder = realmod::tempDir();
    // An odd width leaves padding bits in every row's last byte.
    Picture original{testimg::textPage(1001, 333), 300, 6};
    cli::writePbm(folder + "/page.pbm", original);
    ASSERT_EQ(pavocals({"convert", folder + "/page.pbm", folder + "/page.tif"}).status, 0);
    ASSERT_EQ(pavocals({"convert", folder + "/page.pbm", folder + "/page.png"}).status, 0);

    cli::TiffFacts tiff;
    Picture fromTiff = cli::readTiff(folder + "/page.tif", &tiff);
    EXPECT_EQ(tiff.compression, COMPRESSION_CCITTFAX4);
    EXPECT_EQ(tiff.photometric, PHOTOMETRIC_MINISWHITE);
    EXPECT_EQ(tiff.bits, 1);
    EXPECT_EQ(tiff.samples, 1);
    EXPECT_EQ(tiff.fillOrder, FILLORDER_MSB2LSB);
    EXPECT_EQ(tiff.orientation, 6);
    EXPECT_EQ(tiff.xResolution, 300.0f);
    EXPECT_EQ(tiff.resolutionUnit, RESUNIT_INCH);
    expectSamePixels(original.image, fromTiff.image);

    cli::PngFacts png;
    Picture fromPng = cli::readPng(folder + "/page.png", &png);
    EXPECT_TRUE(png.hasPhys);
    EXPECT_EQ(png.pixelsPerMetre, 11811u); // 300 dpi
    expectSamePixels(original.image, fromPng.image);
    // The view perspective travels in an eXIf Orientation, which the command reads back.
    cli::Run info = pavocals({"info", folder + "/page.png"});
    EXPECT_EQ(info.out, folder + "/page.png: PNG, 1001 x 333, 300 dpi, view perspective 6\n");
}

TEST(OutsideKinds, ReadsBilevelTiffOfEveryCompressionAndPhotometric)
{
    struct Case {
        const char *label;
        uint16_t compression;
        uint16_t photometric;
        bool tiled;
    };
    const Case cases[] = {
        {"uncompressed", COMPRESSION_NONE, PHOTOMETRIC_MINISWHITE, false},
        {"uncompressed min-is-black", COMPRESSION_NONE, PHOTOMETRIC_MINISBLACK, false},
        {"packbits", COMPRESSION_PACKBITS, PHOTOMETRIC_MINISBLACK, false},
        {"G3", COMPRESSION_CCITTFAX3, PHOTOMETRIC_MINISWHITE, false},
        {"G4", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, false},
        {"LZW", COMPRESSION_LZW, PHOTOMETRIC_MINISWHITE, false},
        {"deflate tiled", COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_MINISBLACK, true},
    };
    Picture original{testimg::lineDrawing(203, 97), 400, 3};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::string folder = realmod::tempDir();
        cli::writeTiff(folder + "/in.tif", original, c.compression, c.photometric, c.tiled);
        cli::Run run = pavocals({"convert", folder + "/in.tif", folder + "/out.pbm"});
        ASSERT_EQ(run.status, 0) << run.err;
        Picture read = cli::readPbm(folder + "/out.pbm");
        expectSamePixels(original.image, read.image);
        EXPECT_EQ(read.dpi, 400);
        EXPECT_EQ(read.viewPerspective, 3);
    }
}

// A one-bit palette TIFF of two colours: index 1 where the picture is black.
void writePaletteTiff(const std::string &path, const Picture &picture,
                      const std::array<uint16_t, 6> &entries)
{
    const testimg::Image &image = picture.image;
    TIFF *tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, (uint32_t)image.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, (uint32_t)image.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
    uint16_t red[2] = {entries[0], entries[3]}, green[2] = {entries[1], entries[4]},
             blue[2] = {entries[2], entries[5]};
    TIFFSetField(tiff, TIFFTAG_COLORMAP, red, green, blue);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, (float)picture.dpi);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    std::vector<uint8_t> row(((size_t)image.width + 7) / 8);
    for (int32_t y = 0; y < image.height; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (int32_t x = 0; x < image.width; ++x)
            if (image.pixel(x, y)) row[(size_t)x / 8] |= (uint8_t)(0x80 >> (x % 8));
        ASSERT_GE(TIFFWriteScanline(tiff, row.data(), (uint32_t)y, 0), 0);
    }
    TIFFClose(tiff);
}

// Each of a palette's two colours is black or white by its luminance, whichever index it has,
// in 16-bit colour maps and in the 8-bit ones some writers make; two of one shade are refused.
TEST(OutsideKinds, ReadsATwoColourPaletteTiffByItsColoursLuminance)
{
    Picture original{testimg::lineDrawing(203, 97), 300, 1};
    const testimg::Image inverse = [&] {
        testimg::Image image = original.image;
        for (int32_t y = 0; y < image.height; ++y)
            for (int32_t x = 0; x < image.width; ++x)
                image.set(x, y, !original.image.pixel(x, y));
        return image;
    }();
    struct Case {
        const char *label;
        std::array<uint16_t, 6> entries; // index 0's red, green, blue, then index 1's
        const testimg::Image *expected;  // null: refused
    } cases[] = {
        {"white, black", {65535, 65535, 65535, 0, 0, 0}, &original.image},
        {"black, white", {0, 0, 0, 65535, 65535, 65535}, &inverse},
        {"8-bit cream, navy", {255, 250, 220, 0, 0, 128}, &original.image},
        // Green weighs most: pure green is light, pure red and blue dark.
        {"green, red", {0, 65535, 0, 65535, 0, 0}, &original.image},
        // Light by these weights (BT.709), as a PDF's palette reads it too.
        {"8-bit mid green, black", {60, 170, 60, 0, 0, 0}, &original.image},
        {"yellow, white", {65535, 65535, 0, 65535, 65535, 65535}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::string folder = realmod::tempDir();
        writePaletteTiff(folder + "/in.tif", original, c.entries);
        cli::Run run = pavocals({"convert", folder + "/in.tif", folder + "/out.pbm"});
        if (!c.expected) {
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.err.find("palette's two colours are both light"), std::string::npos)
                << run.err;
            continue;
        }
        ASSERT_EQ(run.status, 0) << run.err;
        Picture read = cli::readPbm(folder + "/out.pbm");
        expectSamePixels(*c.expected, read.image);
        EXPECT_EQ(read.dpi, 300);
    }
}

// GDAL writes a CALS file as a palette TIFF (and PNG) by default: CALS -> GDAL -> pavocals gives
// the CALS file's pixels, uncompressed and G4 alike.
TEST(OutsideKinds, ReadsWhatGdalMakesOfACalsFile)
{
    NEEDS("gdal_translate");
    Picture original{testimg::lineDrawing(640, 200), 200, 1};
    std::string folder = realmod::tempDir();
    cli::writePbm(folder + "/in.pbm", original);
    ASSERT_EQ(pavocals({"convert", folder + "/in.pbm", folder + "/in.cal"}).status, 0);
    for (const char *made : {"-of GTiff", "-of GTiff -co COMPRESS=CCITTFAX4", "-of PNG"}) {
        SCOPED_TRACE(made);
        std::string out = folder + (std::string(made) == "-of PNG" ? "/gdal.png" : "/gdal.tif");
        std::filesystem::remove(out);
        cli::Shell gdal = cli::shell("gdal_translate -q " + std::string(made) + " '" + folder +
                                     "/in.cal' '" + out + "' 2>&1");
        ASSERT_EQ(gdal.status, 0) << gdal.out;
        if (out.ends_with(".tif")) {
            cli::Shell about = cli::shell("tiffinfo '" + out + "' 2>&1");
            EXPECT_NE(about.out.find("palette color"), std::string::npos) << about.out;
        }
        cli::Run run = pavocals({"convert", "-f", out, folder + "/out.pbm"});
        ASSERT_EQ(run.status, 0) << run.err;
        expectSamePixels(original.image, cli::readPbm(folder + "/out.pbm").image);
    }
    // Its G4 palette TIFF of one strip goes into a PDF as the strip it is (and from the PDF
    // into a TIFF again): bytes after the data, which no coder writes, show it was not recoded.
    std::string made = folder + "/strip.tif", g4 = folder + "/padded.tif";
    ASSERT_EQ(cli::shell("gdal_translate -q -of GTiff -co COMPRESS=CCITTFAX4 -co BLOCKYSIZE=200 '" +
                         folder + "/in.cal' '" + made + "'")
                  .status,
              0);
    auto rawStrip = [](const std::string &path) {
        std::vector<uint8_t> bytes;
        TIFF *tiff = TIFFOpen(path.c_str(), "r");
        if (!tiff) return bytes;
        bytes.resize((size_t)TIFFRawStripSize(tiff, 0));
        TIFFReadRawStrip(tiff, 0, bytes.data(), (tmsize_t)bytes.size());
        TIFFClose(tiff);
        return bytes;
    };
    std::vector<uint8_t> strip = rawStrip(made);
    ASSERT_FALSE(strip.empty());
    strip.insert(strip.end(), {0, 0, 0, 0});
    {
        TIFF *from = TIFFOpen(made.c_str(), "r");
        TIFF *to = TIFFOpen(g4.c_str(), "w");
        ASSERT_TRUE(from && to);
        uint16_t *red, *green, *blue;
        ASSERT_TRUE(TIFFGetField(from, TIFFTAG_COLORMAP, &red, &green, &blue));
        TIFFSetField(to, TIFFTAG_IMAGEWIDTH, (uint32_t)640);
        TIFFSetField(to, TIFFTAG_IMAGELENGTH, (uint32_t)200);
        TIFFSetField(to, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(to, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(to, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(to, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
        TIFFSetField(to, TIFFTAG_COLORMAP, red, green, blue);
        TIFFSetField(to, TIFFTAG_ROWSPERSTRIP, (uint32_t)200);
        TIFFWriteRawStrip(to, 0, strip.data(), (tmsize_t)strip.size());
        TIFFClose(to);
        TIFFClose(from);
    }
    ASSERT_EQ(pavocals({"convert", g4, folder + "/strip.pdf"}).status, 0);
    ASSERT_EQ(pavocals({"convert", folder + "/strip.pdf", folder + "/back.tif"}).status, 0);
    EXPECT_EQ(rawStrip(folder + "/back.tif"), strip);
    cli::Run back = pavocals({"convert", "-f", folder + "/back.tif", folder + "/out.pbm"});
    ASSERT_EQ(back.status, 0) << back.err;
    expectSamePixels(original.image, cli::readPbm(folder + "/out.pbm").image);
}

// Grey levels either side of the middle, so that thresholding shows.
void writeGreyTiff16(const std::string &path, const Picture &picture)
{
    const testimg::Image &image = picture.image;
    TIFF *tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, (uint32_t)image.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, (uint32_t)image.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, (float)picture.dpi);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    std::vector<uint16_t> row((size_t)image.width);
    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x)
            row[x] = image.pixel(x, y) ? 0x7e00 : 0x8200;
        ASSERT_GE(TIFFWriteScanline(tiff, row.data(), (uint32_t)y, 0), 0);
    }
    TIFFClose(tiff);
}

TEST(OutsideKinds, ThresholdsGreyAndColourAtMidGrey)
{
    Picture original{testimg::lineDrawing(150, 90), 600, 1};
    for (const char *kind : {"grey PNG", "RGBA PNG", "16-bit grey TIFF"}) {
        SCOPED_TRACE(kind);
        std::string folder = realmod::tempDir();
        std::string input = folder + "/in";
        if (std::string(kind) == "16-bit grey TIFF")
            writeGreyTiff16(input, original);
        else
            cli::writePngGrey8(input, original, std::string(kind) == "RGBA PNG");
        cli::Run run = pavocals({"convert", input, folder + "/out.pbm"});
        ASSERT_EQ(run.status, 0) << run.err;
        Picture read = cli::readPbm(folder + "/out.pbm");
        expectSamePixels(original.image, read.image);
        EXPECT_EQ(read.dpi, 600);
    }
}

TEST(OutsideKinds, ReadsInterlacedPngPassByPass)
{
    // Sizes where some of the seven passes are empty, and one where all are full.
    for (auto [width, height] : {std::pair{1, 1}, {3, 2}, {5, 9}, {150, 91}}) {
        for (int depth : {1, 8}) {
            SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + ", " +
                         std::to_string(depth) + " bits");
            Picture original{testimg::lineDrawing(width, height), 0, 1};
            std::string folder = realmod::tempDir();
            cli::writePngInterlaced(folder + "/in.png", original, depth);
            cli::Run run = pavocals({"convert", folder + "/in.png", folder + "/out.pbm"});
            ASSERT_EQ(run.status, 0) << run.err;
            expectSamePixels(original.image, cli::readPbm(folder + "/out.pbm").image);
        }
    }
}

TEST(OutsideKinds, ReadsPlainPbmWithComments)
{
    std::string folder = realmod::tempDir();
    std::string plain = "P1\n# a comment\n5 3\n1 0 0 0 1\n01110\n# inside the pixels\n0 0 1 0 0\n";
    cli::writeBytes(folder + "/plain.pbm", std::vector<uint8_t>(plain.begin(), plain.end()));
    ASSERT_EQ(pavocals({"convert", folder + "/plain.pbm", folder + "/raw.pbm"}).status, 0);
    testimg::Image expected = testimg::blank(5, 3);
    for (auto [x, y] : {std::pair{0, 0}, {4, 0}, {1, 1}, {2, 1}, {3, 1}, {2, 2}})
        expected.set(x, y, true);
    expectSamePixels(expected, cli::readPbm(folder + "/raw.pbm").image);
}

TEST(OutsideKinds, ReadsThePbmCommentWithAndWithoutAResolution)
{
    // The command's form, with a resolution or 0 for none, and the Python package's old form
    // without one; anything else is a comment like any other.
    const struct {
        const char *header;
        const char *seen;
    } cases[] = {
        {"P4\n# 300 dpi, view perspective 6\n16 2\n", "300 dpi, view perspective 6"},
        {"P4\n# 0 dpi, view perspective 3\n16 2\n", "resolution unknown, view perspective 3"},
        {"P4\n# view perspective 5\n16 2\n", "resolution unknown, view perspective 5"},
        {"P4\n16\n# view perspective 8\n2\n", "resolution unknown, view perspective 8"},
        {"P4\n# view perspective 9\n16 2\n", "resolution unknown, view perspective 1"},
        {"P4\n# not a view perspective 4\n16 2\n", "resolution unknown, view perspective 1"},
        {"P4\n# 300 dpi\n16 2\n", "resolution unknown, view perspective 1"},
    };
    std::string folder = realmod::tempDir();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.header);
        std::string header = c.header;
        std::vector<uint8_t> bytes(header.begin(), header.end());
        bytes.insert(bytes.end(), {0x00, 0xff, 0x81, 0x18});
        cli::writeBytes(folder + "/in.pbm", bytes);
        cli::Run info = pavocals({"info", folder + "/in.pbm"});
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_EQ(info.out, folder + "/in.pbm: PBM, 16 x 2, " + c.seen + "\n");
    }

    // What Python wrote without a resolution travels on, and is written in the command's form.
    std::string python = "P4\n# view perspective 6\n16 2\n";
    std::vector<uint8_t> bytes(python.begin(), python.end());
    bytes.insert(bytes.end(), {0x00, 0xff, 0x81, 0x18});
    cli::writeBytes(folder + "/python.pbm", bytes);
    ASSERT_EQ(pavocals({"convert", folder + "/python.pbm", folder + "/out.tif"}).status, 0);
    cli::TiffFacts facts;
    cli::readTiff(folder + "/out.tif", &facts);
    EXPECT_EQ(facts.orientation, 6);
    ASSERT_EQ(pavocals({"convert", folder + "/python.pbm", folder + "/out.pbm"}).status, 0);
    std::string expected = "P4\n# 0 dpi, view perspective 6\n16 2\n";
    std::vector<uint8_t> written = cli::fileBytes(folder + "/out.pbm");
    EXPECT_EQ(std::string(written.begin(), written.end() - 4), expected);
}

// Where TIFF's Orientation says row 0 and column 0 of the stored image are to be seen.
enum class Side { Top, Bottom, Left, Right };

TEST(AutoOrient, TurnsEachViewPerspectiveUpright)
{
    struct Case {
        int perspective;
        Side row0;
        Side column0;
    };
    const Case cases[] = {
        {1, Side::Top, Side::Left},     {2, Side::Top, Side::Right},
        {3, Side::Bottom, Side::Right}, {4, Side::Bottom, Side::Left},
        {5, Side::Left, Side::Top},     {6, Side::Right, Side::Top},
        {7, Side::Right, Side::Bottom}, {8, Side::Left, Side::Bottom},
    };
    const int32_t width = 13, height = 7;
    testimg::Image stored = testimg::noise(width, height);
    for (const Case &c : cases) {
        SCOPED_TRACE("view perspective " + std::to_string(c.perspective));
        bool swaps = c.row0 == Side::Left || c.row0 == Side::Right;
        int32_t uprightWidth = swaps ? height : width, uprightHeight = swaps ? width : height;
        testimg::Image expected = testimg::blank(uprightWidth, uprightHeight);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                int32_t X = 0, Y = 0;
                switch (c.row0) {
                case Side::Top: Y = y; break;
                case Side::Bottom: Y = uprightHeight - 1 - y; break;
                case Side::Left: X = y; break;
                case Side::Right: X = uprightWidth - 1 - y; break;
                }
                switch (c.column0) {
                case Side::Top: Y = x; break;
                case Side::Bottom: Y = uprightHeight - 1 - x; break;
                case Side::Left: X = x; break;
                case Side::Right: X = uprightWidth - 1 - x; break;
                }
                expected.set(X, Y, stored.pixel(x, y));
            }
        std::string folder = realmod::tempDir();
        cli::writeTiff(folder + "/in.tif", Picture{stored, 200, c.perspective}, COMPRESSION_NONE);
        cli::Run run =
            pavocals({"convert", folder + "/in.tif", folder + "/out.pbm", "--auto-orient"});
        ASSERT_EQ(run.status, 0) << run.err;
        Picture upright = cli::readPbm(folder + "/out.pbm");
        expectSamePixels(expected, upright.image);
        EXPECT_EQ(upright.viewPerspective, 1);
    }
}

TEST(Resolution, DpiOptionReplacesTheInputsResolution)
{
    std::string folder = realmod::tempDir();
    cli::writePbm(folder + "/in.pbm", Picture{testimg::lineDrawing(40, 30), 300, 1});
    ASSERT_EQ(pavocals({"convert", folder + "/in.pbm", folder + "/out.tif", "--dpi", "150"}).status,
              0);
    cli::TiffFacts facts;
    cli::readTiff(folder + "/out.tif", &facts);
    EXPECT_EQ(facts.xResolution, 150.0f);
}

} // namespace

namespace {

TEST(ViewPerspective, EachOfTheEightTravelsThroughCalsToTiff)
{
    for (const char *kind : {"cals1", "cals2"}) {
        for (int perspective = 1; perspective <= 8; ++perspective) {
            SCOPED_TRACE(std::string(kind) + ", view perspective " + std::to_string(perspective));
            std::string folder = realmod::tempDir();
            cli::writeTiff(folder + "/in.tif",
                           Picture{testimg::lineDrawing(96, 64), 300, perspective},
                           COMPRESSION_CCITTFAX4);
            ASSERT_EQ(
                pavocals({"convert", folder + "/in.tif", folder + "/mid.cal", "--to", kind}).status,
                0);
            ASSERT_EQ(pavocals({"convert", folder + "/mid.cal", folder + "/out.tif"}).status, 0);
            cli::TiffFacts facts;
            cli::readTiff(folder + "/out.tif", &facts);
            EXPECT_EQ(facts.orientation, perspective);
        }
    }
}

} // namespace
