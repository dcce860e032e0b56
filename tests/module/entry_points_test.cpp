// The entry points' own checks and file handling, with the in-memory kernel and the recording
// codec; the paths through each format's reader live with that format's tests.
#include <gtest/gtest.h>

#include "fake_platform_test.h"

#include <cstring>
#include <string>
#include <vector>

#include "image_info.h"
#include "mem_kern.h"
#include "pavocals.h"
#include "pavokern.h"
#include "recording_fax.h"

namespace {

class EntryPoints : public FakePlatformTest {
  protected:
    uint8_t bits[64] = {};
    RasterDesc raster{16, 16, 0, 1, 200, bits, 2, 0};
};

TEST_F(EntryPoints, LoadWithoutNameOpensNothing)
{
    LoadRequest request{nullptr, &raster, 0, 0, nullptr};
    EXPECT_EQ(fltLoad(&request), FLT_ERR_NO_NAME);
    EXPECT_EQ(memkern::counts().opens, 0);
}

TEST_F(EntryPoints, LoadOfMissingFileFailsToOpen)
{
    ImageInfo info{};
    LoadRequest request{"missing.cal", &raster, 0, 0, &info};
    EXPECT_EQ(fltLoad(&request), FLT_ERR_OPEN);
}

TEST_F(EntryPoints, ShortFilesAreJudgedByHowTheyBegin)
{
    // Shorter than any header: cut off when they begin as a header of one of the kinds does,
    // not of these kinds at all otherwise, whatever their length.
    const std::string spaces(40, ' ');
    const struct Case {
        const char *what;
        std::string bytes;
        int32_t result;
    } cases[] = {
        {"empty", "", FLT_ERR_READ},
        {"a keyword cut off", "s", FLT_ERR_READ},
        {"a keyword cut off after 7 bytes", "rpelcnt", FLT_ERR_READ},
        {"a first record cut off", ("srcdocid: NONE" + spaces).substr(0, 40), FLT_ERR_READ},
        {"a bare document cut off", std::string("\xA0\x81\xEA", 3), FLT_ERR_READ},
        {"a tiled G4 header cut off", std::string("\x80\0\0\0\x98\x08", 6), FLT_ERR_READ},
        {"9 bytes of a spreadsheet", "a;b;c\n1;2", FLT_ERR_FORMAT},
        {"18 bytes of a spreadsheet", "name,amount\nrent,9", FLT_ERR_FORMAT},
        {"a zip file's start", std::string("PK\x03\x04\x14\0\0\0\x08", 9), FLT_ERR_FORMAT},
        {"a keyword and more", "srcdocidx", FLT_ERR_FORMAT},
    };
    for (const Case &c : cases) {
        memkern::setFile("short.cal", std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));

        ImageInfo info{};
        info.width = 12345;
        LoadRequest load{"short.cal", &raster, 0, 0, &info};
        EXPECT_EQ(fltLoad(&load), c.result) << c.what;
        EXPECT_EQ(memkern::openHandles(), 0);

        int32_t file = KernOpen("short.cal", KERN_OPEN_READ, KERN_PERM_READ);
        InfoRequest identify{file, &info};
        EXPECT_EQ(fltInfo(&identify), c.result) << c.what;
        EXPECT_EQ(info.width, 12345) << "ImageInfo stays untouched";
        KernClose(file);
    }
    EXPECT_TRUE(recfax::calls().empty());
}

TEST_F(EntryPoints, InfoLeavesTheHostsFileOpen)
{
    memkern::setFile("junk.bin", std::vector<uint8_t>(100, 'x'));
    int32_t file = KernOpen("junk.bin", KERN_OPEN_READ, KERN_PERM_READ);
    ImageInfo info{};
    InfoRequest identify{file, &info};
    EXPECT_LT(fltInfo(&identify), 0);
    EXPECT_EQ(memkern::openHandles(), 1);
    EXPECT_EQ(memkern::counts().closes, 0);
    KernClose(file);
}

TEST_F(EntryPoints, SaveRefusesOtherBitDepthsWithoutCreatingAFile)
{
    for (int32_t bpp : {0, 8, 24, -1}) {
        SaveRequest request{"out.cal", &raster, bpp, FMT_CALS_TYPE1, 0, 0, 0};
        EXPECT_EQ(fltSave(&request), FLT_ERR_BITS);
    }
    EXPECT_FALSE(memkern::hasFile("out.cal"));
    EXPECT_EQ(memkern::counts().opens, 0);
}

TEST_F(EntryPoints, SaveOfUnsupportedFormatCreatesNoFile)
{
    for (int32_t code : {FMT_FAX_G4, 0, 51, 128, 131}) {
        SaveRequest request{"out.x", &raster, 1, code, 0, 0, 0};
        EXPECT_EQ(fltSave(&request), FLT_ERR_UNSUPPORTED) << code;
        EXPECT_FALSE(memkern::hasFile("out.x"));
    }
    EXPECT_EQ(memkern::counts().opens, 0);
}

TEST_F(EntryPoints, NullRecordsAreRefusedAndNothingIsTouched)
{
    EXPECT_EQ(fltInfo(nullptr), FLT_ERR_PARAMETER);
    memkern::setFile("in.cal", std::vector<uint8_t>(3000, ' '));
    int32_t file = KernOpen("in.cal", KERN_OPEN_READ, KERN_PERM_READ);
    InfoRequest noInfo{file, nullptr};
    EXPECT_EQ(fltInfo(&noInfo), FLT_ERR_PARAMETER);
    KernClose(file);
    EXPECT_EQ(memkern::counts().reads, 0);

    EXPECT_EQ(fltLoad(nullptr), FLT_ERR_PARAMETER);
    LoadRequest noRaster{"in.cal", nullptr, 0, 0, nullptr};
    EXPECT_EQ(fltLoad(&noRaster), FLT_ERR_PARAMETER);
    EXPECT_EQ(fltSave(nullptr), FLT_ERR_PARAMETER);
    SaveRequest saveNoRaster{"out.cal", nullptr, 1, FMT_CALS_TYPE1, 0, 0, 0};
    EXPECT_EQ(fltSave(&saveNoRaster), FLT_ERR_PARAMETER);
    EXPECT_FALSE(memkern::hasFile("out.cal"));
    EXPECT_EQ(memkern::counts().opens, 1) << "only the test's own open";
}

TEST_F(EntryPoints, SavesRefusedForTheRasterCreateNoFile)
{
    struct Case {
        const char *label;
        int32_t formatCode, width, height, resolution;
    };
    const Case cases[] = {
        {"CALS Type 1 of no width", FMT_CALS_TYPE1, 0, 16, 200},
        {"CALS Type 1 wider than five digits", FMT_CALS_TYPE1, 100000, 16, 200},
        {"CALS Type 2 of no height", FMT_CALS_TYPE2, 16, 0, 200},
        {"tiled G4 of no height", FMT_TILED_G4, 16, 0, 200},
        {"tiled G4 taller than its header holds", FMT_TILED_G4, 16, 65536, 200},
        // The header's resolution field is 16 bits: -5 would read back as 65531, 0 as 200.
        {"tiled G4 at -5 dpi", FMT_TILED_G4, 16, 16, -5},
        {"tiled G4 at 0 dpi", FMT_TILED_G4, 16, 16, 0},
        {"tiled G4 at 65536 dpi", FMT_TILED_G4, 16, 16, 65536},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        RasterDesc odd = raster;
        odd.width = c.width;
        odd.height = c.height;
        odd.resolution = c.resolution;
        SaveRequest request{"out.x", &odd, 1, c.formatCode, 0, 0, 0};
        EXPECT_EQ(fltSave(&request), FLT_ERR_PARAMETER);
        EXPECT_FALSE(memkern::hasFile("out.x"));
    }
    EXPECT_EQ(memkern::counts().opens, 0);
    // The ends of the range are stored.
    for (int32_t resolution : {1, 65535}) {
        RasterDesc edge = raster;
        edge.resolution = resolution;
        SaveRequest request{"edge.tg4", &edge, 1, FMT_TILED_G4, 0, 0, 0};
        EXPECT_EQ(fltSave(&request), FLT_SUCCESS) << resolution;
    }
}

TEST_F(EntryPoints, SaveOfUnsupportedFormatLeavesAnExistingFileAsItWas)
{
    std::vector<uint8_t> old = {1, 2, 3, 4, 5};
    memkern::setFile("old.x", old);
    SaveRequest request{"old.x", &raster, 1, FMT_FAX_G4, 0, 0, 0};
    EXPECT_EQ(fltSave(&request), FLT_ERR_UNSUPPORTED);
    EXPECT_EQ(memkern::file("old.x"), old);
}

TEST_F(EntryPoints, SaveThatCannotOpenReportsCreate)
{
    memkern::failOpen(true);
    SaveRequest request{"out.cal", &raster, 1, FMT_CALS_TYPE1, 0, 0, 0};
    EXPECT_EQ(fltSave(&request), FLT_ERR_CREATE);
    SaveRequest unnamed{nullptr, &raster, 1, FMT_CALS_TYPE1, 0, 0, 0};
    memkern::failOpen(false);
    EXPECT_EQ(fltSave(&unnamed), FLT_ERR_CREATE) << "a null name cannot be opened";
}

std::u16string name(const ImageInfo &info)
{
    return std::u16string(reinterpret_cast<const char16_t *>(info.formatName));
}

TEST(ImageInfo, SizeResolutionAndNameFromTheDriversSummary)
{
    struct Case {
        int32_t width, height;
        uint32_t imageSize;
    } cases[] = {{100, 10, 160}, {512, 3, 192}, {1, 1, 4}, {33, 10, 80}, {1728, 2200, 216 * 2200}};
    const FormatDriver *driver = driverFor(FMT_CALS_TYPE1);
    ASSERT_NE(driver, nullptr);
    for (const Case &c : cases) {
        ImageSummary summary{c.width, c.height, 300, 3};
        ImageInfo info{};
        fillImageInfo(&info, driver, &summary);
        EXPECT_EQ(info.formatCode, FMT_CALS_TYPE1);
        EXPECT_EQ(name(info), u"CALS Raster");
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.imageSize, c.imageSize) << c.width << " x " << c.height;
        EXPECT_EQ(info.bitsPerPixel, 1);
        EXPECT_EQ(info.auxValue, 0);
        EXPECT_EQ(info.viewPerspective, 3);
        EXPECT_EQ(info.xResolution, 300);
        EXPECT_EQ(info.yResolution, 300) << "the vertical resolution follows the horizontal one";
    }
}

TEST(ImageInfo, EachFormatHasItsName)
{
    struct Case {
        int32_t formatCode;
        const char16_t *name;
    } cases[] = {{FMT_CALS_TYPE1, u"CALS Raster"},
                 {FMT_CALS_TYPE2, u"CCITT G4,Tiled"},
                 {FMT_TILED_G4, u"CCITT G4"}};
    for (const Case &c : cases) {
        ImageSummary summary{8, 8, 200, 1};
        ImageInfo info{};
        fillImageInfo(&info, driverFor(c.formatCode), &summary);
        EXPECT_EQ(info.formatCode, c.formatCode);
        EXPECT_EQ(name(info), c.name);
    }
    EXPECT_EQ(driverFor(FMT_FAX_G4), nullptr) << "the codec's format is no file kind";
}

TEST(CalsViewPerspective, FirstOrientationFlagDecides)
{
    struct Case {
        uint32_t flags;
        int32_t viewPerspective;
    } cases[] = {{0x001, 1}, {0x010, 6}, {0x080, 3}, {0x020, 8}, {0x100, 5}, {0x200, 2},
                 {0x400, 7}, {0x000, 4}, {0x011, 1}, {0x0A0, 3}, {0x002, 4}, {0x800, 4}};
    for (const Case &c : cases)
        EXPECT_EQ(calsViewPerspective(c.flags), c.viewPerspective) << c.flags;
}

} // namespace
