// Resolutions across and down: kept by every output that holds both, fitted with a word by those
// that hold one (CALS, tiled G4), turned with the image, and exact in a preview. Each output is
// read back by an independent reader.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <tiffio.h>

#include "cli_harness.h"
#include "real_module.h"

namespace {

using cli::pavocals;
using cli::Picture;

// A fax of the standard mode: rows twice as far apart as its columns, near enough.
constexpr int32_t FAX_ACROSS = 204;
constexpr int32_t FAX_DOWN = 98;

std::string writeFax(const std::string &folder, int32_t down = FAX_DOWN, int32_t view = 1)
{
    const std::string fax = folder + "/fax.tif";
    Picture picture{testimg::textPage(200, 100, 4), FAX_ACROSS, view, down};
    cli::writeTiff(fax, picture, COMPRESSION_CCITTFAX4);
    return fax;
}

// pdfinfo's "Page size:      70.59 x 73.47 pts".
std::pair<double, double> pageSize(const std::string &pdf)
{
    std::string out = cli::shell("pdfinfo '" + pdf + "'").out;
    size_t at = out.find("Page size:");
    EXPECT_NE(at, std::string::npos) << out;
    std::istringstream words(out.substr(at + 10));
    double width = 0, height = 0;
    std::string by;
    words >> width >> by >> height;
    return {width, height};
}

TEST(Resolution, AFaxKeepsBothWaysInEveryOutputThatHoldsThem)
{
    NEEDS("pdfinfo");
    std::string folder = realmod::tempDir();
    std::string fax = writeFax(folder);
    for (const char *output : {"out.pdf", "out.tif", "out.png", "out.pbm"}) {
        cli::Run run = pavocals({"convert", fax, folder + "/" + output});
        ASSERT_EQ(run.status, 0) << output << run.err;
        EXPECT_EQ(run.err, "") << output;
    }
    // The page as large as the paper the fax was on, as img2pdf sizes it.
    auto [width, height] = pageSize(folder + "/out.pdf");
    EXPECT_NEAR(width, 72.0 * 200 / FAX_ACROSS, 0.01);
    EXPECT_NEAR(height, 72.0 * 100 / FAX_DOWN, 0.01);
    cli::TiffFacts tiff;
    cli::readTiff(folder + "/out.tif", &tiff);
    EXPECT_EQ(tiff.xResolution, FAX_ACROSS);
    EXPECT_EQ(tiff.yResolution, FAX_DOWN);
    cli::PngFacts png;
    cli::readPng(folder + "/out.png", &png);
    EXPECT_EQ(png.pixelsPerMetre, (uint32_t)std::lround(FAX_ACROSS / 0.0254));
    EXPECT_EQ(png.pixelsPerMetreDown, (uint32_t)std::lround(FAX_DOWN / 0.0254));
    std::vector<uint8_t> pbm = cli::fileBytes(folder + "/out.pbm");
    EXPECT_EQ(std::string(pbm.begin(), pbm.begin() + 40).substr(0, 37),
              "P4\n# 204 x 98 dpi, view perspective 1");
    // Each is read back as it was written.
    for (const char *output : {"out.pdf", "out.tif", "out.png", "out.pbm"}) {
        cli::Run info = pavocals({"info", folder + "/" + output});
        EXPECT_NE(info.out.find(", 204 x 98 dpi, "), std::string::npos) << info.out;
    }
    cli::Run json = pavocals({"info", "--json", fax});
    EXPECT_NE(json.out.find("\"dpi\":204,\"dpiY\":98,"), std::string::npos) << json.out;
}

// A quarter turn upright swaps the resolutions with the sides.
TEST(Resolution, TurnsWithTheImage)
{
    std::string folder = realmod::tempDir();
    std::string fax = writeFax(folder, FAX_DOWN, 6);
    ASSERT_EQ(pavocals({"convert", fax, folder + "/up.tif", "--auto-orient"}).status, 0);
    cli::TiffFacts tiff;
    Picture up = cli::readTiff(folder + "/up.tif", &tiff);
    EXPECT_EQ(up.image.width, 100);
    EXPECT_EQ(tiff.xResolution, FAX_DOWN);
    EXPECT_EQ(tiff.yResolution, FAX_ACROSS);
}

// CALS and tiled G4 hold one resolution: a fax has each row written twice, any other
// difference is written at the resolution across with a warning, or refused when strict.
TEST(Resolution, OneResolutionKindsRepeatRowsOrSaySo)
{
    std::string folder = realmod::tempDir();
    std::string fax = writeFax(folder);
    Picture stored = cli::readTiff(fax);
    for (const char *output : {"fax.cal", "fax.tg4"}) {
        SCOPED_TRACE(output);
        std::string out = folder + "/" + output;
        cli::Run run = pavocals({"convert", fax, out});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("holds one resolution: the image's is 204 x 98 dpi, so each row "
                               "is written 2 times"),
                  std::string::npos)
            << run.err;
        ASSERT_EQ(pavocals({"convert", out, folder + "/back.pbm", "-f"}).status, 0);
        testimg::Image back = cli::readPbm(folder + "/back.pbm").image;
        ASSERT_EQ(back.height, 2 * stored.image.height);
        for (int32_t y = 0; y < back.height; ++y)
            for (int32_t x = 0; x < stored.image.width; ++x)
                ASSERT_EQ(back.pixel(x, y), stored.image.pixel(x, y / 2)) << x << ", " << y;
    }
    // The fine mode is near enough square to be written as it is, but not silently.
    std::string fine = writeFax(folder, 196);
    cli::Run run = pavocals({"convert", fine, folder + "/fine.cal"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("CALS holds one resolution, and the image's is 204 x 196 dpi: written "
                           "at 204 dpi, 4% shorter in print than the image"),
              std::string::npos)
        << run.err;
    cli::Run strict = pavocals({"convert", fine, folder + "/strict.cal", "--strict"});
    EXPECT_EQ(strict.status, 1);
    EXPECT_FALSE(cli::exists(folder + "/strict.cal"));
    EXPECT_EQ(pavocals({"convert", fine, folder + "/given.cal", "--dpi", "200", "--strict"}).err,
              "");
}

// A preview keeps the page's printed size: its resolution is the input's scaled with each side,
// not rounded to whole dots per inch.
TEST(Resolution, APreviewsIsExact)
{
    std::string folder = realmod::tempDir();
    // A letter page at 300 dpi, 11 x 8.5 inches.
    cli::writePbm(folder + "/page.pbm", Picture{testimg::lineDrawing(3300, 2550), 300, 1});
    ASSERT_EQ(pavocals({"convert", folder + "/page.pbm", folder + "/thumb.png", "--fit", "32",
                        "--threshold"})
                  .status,
              0);
    ASSERT_EQ(pavocals({"convert", folder + "/page.pbm", folder + "/thumb.tif", "--fit", "32",
                        "--threshold"})
                  .status,
              0);
    cli::PngFacts png;
    Picture thumb = cli::readPng(folder + "/thumb.png", &png);
    ASSERT_EQ(thumb.image.width, 32);
    ASSERT_EQ(thumb.image.height, 25);
    const double across = 300.0 * 32 / 3300, down = 300.0 * 25 / 2550;
    EXPECT_EQ(png.pixelsPerMetre, (uint32_t)std::lround(across / 0.0254));
    EXPECT_EQ(png.pixelsPerMetreDown, (uint32_t)std::lround(down / 0.0254));
    cli::TiffFacts tiff;
    cli::readTiff(folder + "/thumb.tif", &tiff);
    EXPECT_NEAR(tiff.xResolution, across, 1e-4);
    EXPECT_NEAR(tiff.yResolution, down, 1e-4);
    // Printed, 11 inches across, as the page.
    EXPECT_NEAR(32 / tiff.xResolution, 11.0, 1e-3);
}

} // namespace
