// The CALS header reader and writer with the in-memory kernel: the reader's rules against record
// texts, the writer's exact bytes and failures, and the round trip of the view perspective
// through fltInfo.
#include <gtest/gtest.h>

#include "fake_platform_test.h"

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "cals.h"
#include "cals_header.h"
#include "cals_values.h"
#include "cals_header_fixture.h"
#include "mem_kern.h"
#include "pavocals.h"
#include "pavokern.h"
#include "recording_fax.h"

namespace {

using calsfix::header;
using calsfix::RECORD;
using calsfix::writerRecords;

constexpr int32_t NO_KIND = -7; // what the kind holds until the reader writes it
constexpr int32_t T1 = CALS_KIND_TYPE1;

class CalsHeader : public FakePlatformTest {
  protected:
    struct ReadResult {
        int32_t result;
        int32_t kind;
        ::CalsHeader desc;
    };
    static ReadResult read(const std::vector<uint8_t> &bytes)
    {
        memkern::setFile("in.cal", bytes);
        int32_t file = KernOpen("in.cal", KERN_OPEN_READ, KERN_PERM_READ);
        ReadResult r{0, NO_KIND, {}};
        memset(&r.desc, 0x5a, sizeof r.desc); // the reader must clear it
        r.result = calsIdentify(file, &r.desc);
        r.kind = r.desc.kind;
        KernClose(file);
        return r;
    }

    // Writes a header for the raster into a new in-memory file and returns the result.
    static int32_t write(RasterDesc raster, int32_t kind, std::vector<uint8_t> *bytes)
    {
        memkern::removeFile("out.cal");
        int32_t file =
            KernOpen("out.cal", KERN_OPEN_READ_WRITE | KERN_OPEN_CREATE, KERN_PERM_WRITE);
        int32_t result = calsWriteHeader(file, &raster, kind);
        KernClose(file);
        *bytes = memkern::file("out.cal");
        return result;
    }

    static std::string recordText(const std::vector<uint8_t> &bytes, int number)
    {
        std::string text(bytes.begin() + (number - 1) * RECORD, bytes.begin() + number * RECORD);
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }
};

// ---- Reader ----

struct ReaderCase {
    const char *name;
    std::vector<std::pair<int, std::string>> records; // record number -> text, over ours
    int32_t result;
    int32_t kind;
    int32_t width, height, resolution;
    uint32_t flags;
};

// Ours reads as 1728 x 2200, 200 dpi, kind Type 1, flag 0x001 (T1, W, H, DPI, UP below).
constexpr int32_t W = 1728, H = 2200, DPI = 200;
constexpr uint32_t UP = FAX_ORIENT_0_270;

// clang-format off
const ReaderCase READER_CASES[] = {
    {"ours", {}, FLT_SUCCESS, T1, W, H, DPI, UP},
    {"rtype 2", {{7, "rtype: 2"}}, FLT_SUCCESS, CALS_KIND_TYPE2, W, H, DPI, UP},
    {"dtype is rtype", {{7, "dtype: 1"}}, FLT_SUCCESS, T1, W, H, DPI, UP},
    {"no rtype is Type 1", {{7, "figid: NONE"}}, FLT_SUCCESS, T1, W, H, DPI, UP},
    {"rtype with brackets", {{7, "rtype: [2]"}}, FLT_SUCCESS, CALS_KIND_TYPE2, W, H, DPI, UP},
    {"rtype 3", {{7, "rtype: 3"}}, FLT_ERR_FORMAT, NO_KIND, 0, 0, 0, 0},
    {"rtype 0", {{7, "rtype: 0"}}, FLT_ERR_FORMAT, NO_KIND, 0, 0, 0, 0},
    {"rtype carriage return", {{7, "rtype: 1\r"}}, FLT_ERR_FORMAT, NO_KIND, 0, 0, 0, 0},
    {"rtype without value", {{7, "rtype:"}}, FLT_ERR_READ, NO_KIND, 0, 0, 0, 0},
    {"later rtype wins", {{10, "rtype: 2"}}, FLT_SUCCESS, CALS_KIND_TYPE2, W, H, 0, UP},
    {"colon alone and runs of separators",
     {{7, "rtype:1"}, {8, "rorient\t;:180 ,, 090"}, {9, "rpelcnt:,:;001,\t\n002"},
      {10, "rdensty;300"}},
     FLT_SUCCESS, T1, 1, 2, 300, FAX_ORIENT_180_90},
    {"rdensity is rdensty", {{10, "rdensity: 400"}}, FLT_SUCCESS, T1, W, H, 400, UP},
    {"density in brackets", {{10, "rdensty: [300]"}}, FLT_SUCCESS, T1, W, H, 300, UP},
    {"density of brackets only", {{10, "rdensty: []"}}, FLT_SUCCESS, T1, W, H, 0, UP},
    {"density with a letter", {{10, "rdensty: 30O"}}, FLT_SUCCESS, T1, W, H, -1, UP},
    {"density carriage return", {{10, "rdensty: 300\r"}}, FLT_SUCCESS, T1, W, H, -1, UP},
    {"density at the 32-bit limit", {{10, "rdensty: 2147483647"}}, FLT_SUCCESS, T1, W, H, INT_MAX, UP},
    {"density beyond 32 bits", {{10, "rdensty: 2147483648"}}, FLT_SUCCESS, T1, W, H, -1, UP},
    {"leading zeros",
     {{10, "rdensty: 000000000000000000000000000000000000000000000000000000000000300"}},
     FLT_SUCCESS, T1, W, H, 300, UP},
    {"long run of digits",
     {{10, "rdensty: 30000000000000000000000000000000000000000000000000000000000000"}},
     FLT_SUCCESS, T1, W, H, -1, UP},
    {"density without value", {{10, "rdensty"}}, FLT_ERR_READ, T1, W, H, 0, UP},
    {"no density", {{10, "notes: NONE"}}, FLT_SUCCESS, T1, W, H, 0, UP},
    {"no pel count", {{9, "figid: NONE"}}, FLT_SUCCESS, T1, 0, 0, DPI, UP},
    {"pel count with a bad width", {{9, "rpelcnt: 1728x,2200"}}, FLT_SUCCESS, T1, -1, H, DPI, UP},
    {"pel count without height", {{9, "rpelcnt: 001728"}}, FLT_ERR_READ, T1, W, 0, 0, UP},
    {"later pel count wins", {{10, "notes: NONE"}, {11, "rpelcnt: 5,6"}}, FLT_SUCCESS, T1, 5, 6, 0, UP},
    {"text ends at NUL", {{10, std::string("rdensty: 300\0 400", 17)}}, FLT_SUCCESS, T1, W, H, 300, UP},
    {"orientations accumulate", {{10, "rorient: 090,090"}}, FLT_SUCCESS, T1, W, H, 0,
     FAX_ORIENT_0_270 | FAX_ORIENT_90_90},
    {"orientation with one angle", {{8, "rorient: 090"}}, FLT_ERR_READ, T1, 0, 0, 0, 0},
    {"ignored spellings",
     {{1, "srcgrph: X"}, {2, "specversion: X"}, {3, "moduleid: X"}, {4, "txtdocid: X"},
      {5, "didid: X"}, {6, "dstdocis: X"}},
     FLT_SUCCESS, T1, W, H, DPI, UP},
    {"more ignored spellings", {{1, "txtfileid: X"}, {2, "scrgph: X"}}, FLT_SUCCESS, T1, W, H, DPI, UP},
    {"records in another order",
     {{1, "rpelcnt: 10,20"}, {2, "rtype: 2"}, {3, "rdensty: 400"}, {7, "srcdocid: NONE"},
      {9, "dstdocid: NONE"}, {10, "txtfilid: NONE"}},
     FLT_SUCCESS, CALS_KIND_TYPE2, 10, 20, 400, UP},
    {"unknown keyword in record 3", {{3, "title: NONE"}}, FLT_ERR_FORMAT, NO_KIND, 0, 0, 0, 0},
    {"keyword in capitals", {{1, "SRCDOCID: NONE"}}, FLT_ERR_FORMAT, NO_KIND, 0, 0, 0, 0},
    {"keyword glued to its value", {{9, "rpelcnt=1,2"}}, FLT_ERR_FORMAT, T1, 0, 0, 0, 0},
    {"unknown keyword in record 10", {{10, "title: NONE"}}, FLT_SUCCESS, T1, W, H, 0, UP},
    {"unknown keyword in record 11", {{11, "title: NONE"}}, FLT_SUCCESS, T1, W, H, DPI, UP},
    {"blank record before notes", {{5, ""}}, FLT_ERR_READ, NO_KIND, 0, 0, 0, 0},
    {"NUL record before notes", {{5, std::string("\0srcgph", 7)}}, FLT_ERR_READ, NO_KIND, 0, 0, 0, 0},
    {"blank record after notes", {{10, "notes: NONE"}, {11, ""}}, FLT_SUCCESS, T1, W, H, 0, UP},
    {"records 12 to 16 hold anything", {{12, "garbage"}, {16, "\r\r\r"}}, FLT_SUCCESS, T1, W, H, DPI, UP},
};
// clang-format on

TEST_F(CalsHeader, ReaderRules)
{
    for (const ReaderCase &c : READER_CASES) {
        std::vector<std::string> records = writerRecords();
        records.resize(16);
        for (const auto &[number, text] : c.records)
            records[number - 1] = text;
        ReadResult r = read(header(records));
        EXPECT_EQ(r.result, c.result) << c.name;
        if (c.result != FLT_SUCCESS) continue; // what a failure leaves is not defined
        EXPECT_EQ(r.kind, c.kind) << c.name;
        EXPECT_EQ(r.desc.width, c.width) << c.name;
        EXPECT_EQ(r.desc.height, c.height) << c.name;
        EXPECT_EQ(r.desc.resolution, c.resolution) << c.name;
        EXPECT_EQ(r.desc.orientationFlags, c.flags) << c.name;
    }
}

TEST_F(CalsHeader, OrientationAnglesToFlags)
{
    const struct {
        const char *angles;
        uint32_t flag;
    } cases[] = {
        {"000,270", FAX_ORIENT_0_270},
        {"090,270", FAX_ORIENT_90_270},
        {"180,270", FAX_ORIENT_180_270},
        {"270,270", FAX_ORIENT_270_270},
        {"090,090", FAX_ORIENT_90_90},
        {"180,090", FAX_ORIENT_180_90},
        {"270,090", FAX_ORIENT_270_90},
        {"270,000", FAX_ORIENT_270_90},
        {"000,090", 0},
        {"045,270", 0},
        {"360,270", 0},
        {"x,270", 0},
        {"090,x", FAX_ORIENT_90_90},
        {"[180],[270]", FAX_ORIENT_180_270},
    };
    for (const auto &c : cases) {
        std::vector<std::string> records = writerRecords();
        records[7] = std::string("rorient: ") + c.angles;
        ReadResult r = read(header(records));
        EXPECT_EQ(r.result, FLT_SUCCESS) << c.angles;
        EXPECT_EQ(r.desc.orientationFlags, c.flag) << c.angles;
    }
}

TEST_F(CalsHeader, ShortFilesAreReadFailures)
{
    std::vector<uint8_t> full = header(writerRecords());
    // Only the first eleven records are read: a file that ends right after them is whole.
    for (size_t size : {size_t(0), size_t(7), size_t(8), size_t(200), size_t(11 * RECORD - 1)}) {
        ReadResult r = read(std::vector<uint8_t>(full.begin(), full.begin() + size));
        EXPECT_EQ(r.result, FLT_ERR_READ) << size;
    }
    ReadResult r = read(std::vector<uint8_t>(full.begin(), full.begin() + 11 * RECORD));
    EXPECT_EQ(r.result, FLT_SUCCESS);
    EXPECT_EQ(r.desc.width, 1728);
}

TEST_F(CalsHeader, ReaderStartsFromOffsetZeroWhereverTheFileStands)
{
    memkern::setFile("in.cal", header(writerRecords()));
    int32_t file = KernOpen("in.cal", KERN_OPEN_READ, KERN_PERM_READ);
    KernSeek(file, 1000, KERN_SEEK_SET);
    ::CalsHeader desc;
    EXPECT_EQ(calsIdentify(file, &desc), FLT_SUCCESS);
    EXPECT_EQ(desc.kind, CALS_KIND_TYPE1);
    EXPECT_EQ(memkern::position(file), 11 * (int32_t)RECORD);
    KernClose(file);
}

// ---- Writer ----

TEST_F(CalsHeader, WriterProducesTheSixteenRecords)
{
    uint8_t bits[1] = {};
    std::vector<uint8_t> bytes;
    ASSERT_EQ(write(RasterDesc{1728, 2200, 0, 1, 200, bits, 216, 0}, CALS_KIND_TYPE1, &bytes),
              FLT_SUCCESS);
    EXPECT_EQ(bytes, header(writerRecords()));
    EXPECT_EQ(memkern::counts().writes, 16) << "one write per record";
    for (uint8_t b : bytes)
        ASSERT_TRUE(b >= 0x20 && b < 0x7f) << "no NUL, CR or LF";
}

TEST_F(CalsHeader, PelCountAndDensity)
{
    const struct {
        int32_t width, height, resolution;
        const char *pelCount, *density;
    } cases[] = {
        {1, 1, INT_MIN, "rpelcnt: 000001,000001", "rdensty: 0200"},
        {99999, 99999, 0, "rpelcnt: 099999,099999", "rdensty: 0200"},
        {1728, 2200, 220, "rpelcnt: 001728,002200", "rdensty: 0200"},
        {10000, 10, 221, "rpelcnt: 010000,000010", "rdensty: 0240"},
        {12, 34, 250, "rpelcnt: 000012,000034", "rdensty: 0240"},
        {12, 34, 270, "rpelcnt: 000012,000034", "rdensty: 0240"},
        {12, 34, 271, "rpelcnt: 000012,000034", "rdensty: 0300"},
        {12, 34, 350, "rpelcnt: 000012,000034", "rdensty: 0300"},
        {12, 34, 351, "rpelcnt: 000012,000034", "rdensty: 0400"},
        {12, 34, 500, "rpelcnt: 000012,000034", "rdensty: 0400"},
        {12, 34, 501, "rpelcnt: 000012,000034", "rdensty: 0600"},
        {12, 34, 900, "rpelcnt: 000012,000034", "rdensty: 0600"},
        {12, 34, 901, "rpelcnt: 000012,000034", "rdensty: 1200"},
        {12, 34, INT_MAX, "rpelcnt: 000012,000034", "rdensty: 1200"},
    };
    uint8_t bits[1] = {};
    for (const auto &c : cases) {
        std::vector<uint8_t> bytes;
        ASSERT_EQ(write(RasterDesc{c.width, c.height, 0, 1, c.resolution, bits, 1, 0},
                        CALS_KIND_TYPE1, &bytes),
                  FLT_SUCCESS)
            << c.pelCount;
        EXPECT_EQ(recordText(bytes, 9), c.pelCount);
        EXPECT_EQ(recordText(bytes, 10), c.density) << c.resolution;
        ReadResult r = read(bytes);
        EXPECT_EQ(r.desc.width, c.width);
        EXPECT_EQ(r.desc.height, c.height);
        EXPECT_EQ(r.desc.resolution, calsDensityBand(c.resolution));
    }
}

TEST_F(CalsHeader, EachViewPerspectiveSurvivesWriteAndIdentify)
{
    const char *angles[] = {"000,270", "180,090", "180,270", "000,090",
                            "090,090", "270,270", "270,090", "090,270"};
    uint8_t bits[1] = {};
    for (int32_t vp = 1; vp <= 8; vp++) {
        std::vector<uint8_t> bytes;
        ASSERT_EQ(write(RasterDesc{640, 480, 0, vp, 300, bits, 80, 0}, CALS_KIND_TYPE1, &bytes),
                  FLT_SUCCESS);
        EXPECT_EQ(recordText(bytes, 8), std::string("rorient: ") + angles[vp - 1]);

        memkern::setFile("in.cal", bytes);
        ImageInfo info{};
        InfoRequest request{KernOpen("in.cal", KERN_OPEN_READ, KERN_PERM_READ), &info};
        ASSERT_EQ(fltInfo(&request), FLT_SUCCESS) << vp;
        KernClose(request.file);
        EXPECT_EQ(info.viewPerspective, vp);
        EXPECT_EQ(info.formatCode, FMT_CALS_TYPE1);
        EXPECT_EQ(std::u16string((const char16_t *)info.formatName), u"CALS Raster");
        EXPECT_EQ(info.width, 640);
        EXPECT_EQ(info.height, 480);
        EXPECT_EQ(info.xResolution, 300);
        EXPECT_EQ(info.yResolution, 300);
        EXPECT_EQ(info.bitsPerPixel, 1);
        EXPECT_EQ(info.imageSize, 80u * 480u);
    }
}

TEST_F(CalsHeader, IdentifyTellsTheKindFromRtype)
{
    const struct {
        const char *rtype;
        int32_t format;
        const char16_t *name;
    } cases[] = {
        {"rtype: 1", FMT_CALS_TYPE1, u"CALS Raster"},
        {"rtype: 2", FMT_CALS_TYPE2, u"CCITT G4,Tiled"},
        {"figid: NONE", FMT_CALS_TYPE1, u"CALS Raster"}, // no rtype at all
    };
    for (const auto &c : cases) {
        std::vector<std::string> records = writerRecords();
        records[6] = c.rtype;
        memkern::setFile("in.cal", header(records));
        ImageInfo info{};
        InfoRequest request{KernOpen("in.cal", KERN_OPEN_READ, KERN_PERM_READ), &info};
        ASSERT_EQ(fltInfo(&request), FLT_SUCCESS) << c.rtype;
        KernClose(request.file);
        EXPECT_EQ(info.formatCode, c.format) << c.rtype;
        EXPECT_EQ(std::u16string((const char16_t *)info.formatName), c.name);
    }
}

TEST_F(CalsHeader, ShortWriteAtEachRecordKeepsWhatWasWritten)
{
    uint8_t bits[1] = {};
    for (int k = 1; k <= 16; k++) {
        memkern::shortWrite(k);
        std::vector<uint8_t> bytes;
        EXPECT_EQ(write(RasterDesc{100, 100, 0, 1, 200, bits, 13, 0}, CALS_KIND_TYPE1, &bytes),
                  FLT_ERR_WRITE)
            << k;
        memkern::shortWrite(0);
        // The records before, and the half of record k that the short write let through.
        std::vector<std::string> records = writerRecords();
        records[8] = "rpelcnt: 000100,000100";
        std::vector<uint8_t> full = header(records);
        ASSERT_EQ(bytes.size(), (k - 1) * RECORD + RECORD / 2) << k;
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), full.begin())) << k;
    }
}

TEST_F(CalsHeader, BadViewPerspectiveFailsAfterSevenRecords)
{
    uint8_t bits[1] = {};
    for (int32_t vp : {0, 9, -1, INT_MAX}) {
        std::vector<uint8_t> bytes;
        EXPECT_EQ(write(RasterDesc{100, 100, 0, vp, 200, bits, 13, 0}, CALS_KIND_TYPE1, &bytes),
                  FLT_ERR_PARAMETER)
            << vp;
        ASSERT_EQ(bytes.size(), 7 * RECORD) << vp;
        EXPECT_EQ(recordText(bytes, 7), "rtype: 1");
    }
}

TEST_F(CalsHeader, RefusalsBeforeTheFirstRecordWriteNothing)
{
    uint8_t bits[1] = {};
    const struct {
        int32_t width, height, viewPerspective, kind;
    } cases[] = {
        {100, 100, 1, CALS_KIND_BARE_ODA},
        {100, 100, 1, 3},
        {100, 100, 1, -1},
        {100000, 100, 1, CALS_KIND_TYPE1}, // six digits do not fit the pel count
        {100, 100000, 1, CALS_KIND_TYPE1},
        {0, 100, 1, CALS_KIND_TYPE1},
        {100, -1, 1, CALS_KIND_TYPE1},
        {INT_MIN, 100, 1, CALS_KIND_TYPE2},
        {100000, 100, 0, CALS_KIND_TYPE1}, // the size is refused before the view perspective
    };
    for (const auto &c : cases) {
        int writesBefore = memkern::counts().writes;
        std::vector<uint8_t> bytes;
        EXPECT_EQ(write(RasterDesc{c.width, c.height, 0, c.viewPerspective, 200, bits, 1, 0},
                        c.kind, &bytes),
                  FLT_ERR_PARAMETER)
            << c.width << "x" << c.height << " kind " << c.kind;
        EXPECT_TRUE(bytes.empty());
        EXPECT_EQ(memkern::counts().writes, writesBefore);
    }
}

TEST_F(CalsHeader, Type2HeaderGoesOnWithTheDocumentPrelude)
{
    // Whatever the prelude does, the sixteen records before it are those of a Type 2 file.
    uint8_t bits[1] = {};
    std::vector<uint8_t> bytes;
    write(RasterDesc{1728, 2200, 0, 1, 200, bits, 216, 0}, CALS_KIND_TYPE2, &bytes);
    ASSERT_GE(bytes.size(), 16 * RECORD);
    std::vector<std::string> records = writerRecords();
    records[6] = "rtype: 2";
    std::vector<uint8_t> expected = header(records);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin()));
}

} // namespace
