// Files of the module's kinds that are damaged or claim impossible sizes, and what the command
// does for a kind that cannot hold the image as it is.
#include <gtest/gtest.h>

#include "cli_harness.h"
#include "real_module.h"

namespace {

using cli::pavocals;
using cli::Picture;

constexpr size_t RECORD = 128, HEADER = 2048;

// A Type 1 header whose pel count claims the size given, followed by a few bytes of data.
std::vector<uint8_t> calsHeaderClaiming(const std::string &pelCount)
{
    const std::string records[] = {"srcdocid: NONE", "dstdocid: NONE",   "txtfilid: NONE",
                                   "figid: NONE",    "srcgph: NONE",     "doccls: UNCLASS",
                                   "rtype: 1",       "rorient: 000,270", pelCount,
                                   "rdensty: 0200",  "notes: NONE"};
    std::vector<uint8_t> bytes(HEADER + 16, ' ');
    for (size_t k = 0; k < std::size(records); ++k)
        std::copy(records[k].begin(), records[k].end(), bytes.begin() + k * RECORD);
    std::fill(bytes.begin() + HEADER, bytes.end(), 0);
    return bytes;
}

TEST(ModuleInput, RefusesZeroAndOversizedClaimsBeforeAllocating)
{
    std::string folder = realmod::tempDir();
    struct Case {
        const char *name;
        std::string pelCount;
        const char *reason;
    };
    const Case cases[] = {
        {"huge.cal", "rpelcnt: 099999,099999", "99999 x 99999 pixels is above the limit"},
        {"none.cal", "rpelcnt: 000000,000000", "the image has no pixels (0 x 0)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string input = folder + "/" + c.name;
        cli::writeBytes(input, calsHeaderClaiming(c.pelCount));
        cli::Run run = pavocals({"convert", input, folder + "/out.png"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind("pavocals: " + input + ": ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_FALSE(cli::exists(folder + "/out.png"));
    }
}

TEST(ModuleInput, AnIncompleteImageIsWrittenWithAWarningUnlessStrict)
{
    std::string folder = realmod::tempDir();
    Picture picture{testimg::textPage(800, 600), 200, 1};
    cli::writePbm(folder + "/page.pbm", picture);
    std::string whole = folder + "/whole.cal";
    ASSERT_EQ(pavocals({"convert", folder + "/page.pbm", whole}).status, 0);
    // The coded data stops a third of the way in.
    std::vector<uint8_t> bytes = cli::fileBytes(whole);
    ASSERT_GT(bytes.size(), HEADER);
    bytes.resize(HEADER + (bytes.size() - HEADER) / 3);
    std::string cut = folder + "/cut.cal";
    cli::writeBytes(cut, bytes);

    cli::Run warned = pavocals({"convert", cut, folder + "/cut.png"});
    EXPECT_EQ(warned.status, 3) << warned.err;
    EXPECT_NE(warned.err.find("pavocals: " + cut + ": the image is incomplete"), std::string::npos)
        << warned.err;
    Picture partial = cli::readPng(folder + "/cut.png");
    EXPECT_EQ(partial.image.width, 800);
    EXPECT_EQ(partial.image.height, 600);

    cli::Run strict = pavocals({"convert", cut, folder + "/strict.png", "--strict"});
    EXPECT_EQ(strict.status, 1);
    EXPECT_NE(strict.err.find("pavocals: " + cut + ": the image is incomplete"), std::string::npos);
    EXPECT_FALSE(cli::exists(folder + "/strict.png"));
}

TEST(ModuleInput, AWrongExtensionDoesNotMatter)
{
    std::string folder = realmod::tempDir();
    Picture picture{testimg::lineDrawing(256, 128), 300, 8};
    cli::writePbm(folder + "/in.pbm", picture);
    // A CALS file named as a PNG, and a PNG named as a CALS file.
    ASSERT_EQ(
        pavocals({"convert", folder + "/in.pbm", folder + "/drawing.png", "--to", "cals1"}).status,
        0);
    ASSERT_EQ(pavocals({"convert", folder + "/in.pbm", folder + "/scan.cal", "--to", "png"}).status,
              0);
    cli::Run info = pavocals({"info", folder + "/drawing.png", folder + "/scan.cal"});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.out, folder +
                            "/drawing.png: CALS Raster (50), 256 x 128, 300 dpi, "
                            "view perspective 8\n" +
                            folder + "/scan.cal: PNG, 256 x 128, 300 dpi, view perspective 8\n");
    ASSERT_EQ(pavocals({"convert", folder + "/drawing.png", folder + "/back.pbm"}).status, 0);
    EXPECT_TRUE(cli::readPbm(folder + "/back.pbm").image.samePixels(picture.image));
}

} // namespace

namespace {

TEST(ModuleOutput, TiledG4PadsTheWidthAndWarnsOfALostViewPerspective)
{
    std::string folder = realmod::tempDir();
    Picture picture{testimg::textPage(1001, 300), 300, 6};
    cli::writePbm(folder + "/in.pbm", picture);
    cli::Run run = pavocals({"convert", folder + "/in.pbm", folder + "/out.tg4"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("out.tg4: the width 1001 is padded with white to 1008"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("out.tg4: tiled G4 keeps no view perspective"), std::string::npos);

    ASSERT_EQ(pavocals({"convert", folder + "/out.tg4", folder + "/back.pbm"}).status, 0);
    testimg::Image back = cli::readPbm(folder + "/back.pbm").image;
    ASSERT_EQ(back.width, 1008);
    ASSERT_EQ(back.height, 300);
    testimg::Image expected = testimg::blank(1008, 300);
    for (int32_t y = 0; y < 300; ++y)
        for (int32_t x = 0; x < 1001; ++x)
            expected.set(x, y, picture.image.pixel(x, y));
    EXPECT_TRUE(back.samePixels(expected));
}

} // namespace
