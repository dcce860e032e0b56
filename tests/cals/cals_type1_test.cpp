// CALS Type 1 files with the in-memory kernel and the recording codec: what fltLoad hands the
// codec for a Type 1 file, and what calsSaveType1 writes around the codec's stream.
#include <gtest/gtest.h>

#include "fake_platform_test.h"

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "cals.h"
#include "cals_header_fixture.h"
#include "mem_kern.h"
#include "pavocals.h"
#include "pavokern.h"
#include "recording_fax.h"

namespace {

using calsfix::header;
using calsfix::writerRecords;

class CalsType1 : public FakePlatformTest {
  protected:
    uint8_t bits[4096] = {};
    RasterDesc raster{1728, 2200, 0x5151, 3, 300, bits, 216, 0};
};

TEST_F(CalsType1, LoadHandsTheCodecTheStreamAt2048)
{
    std::vector<std::string> records = writerRecords();
    records[7] = "rorient: 270,270";
    records[9] = "rdensty: 0400";
    std::vector<uint8_t> bytes = header(records);
    bytes.insert(bytes.end(), {0x26, 0xa0, 0x00, 0x10, 0x01});
    memkern::setFile("page.cal", bytes);

    ImageInfo info{};
    info.viewPerspective = 8;
    LoadRequest request{"page.cal", &raster, 0x1111, 0x2222, &info};
    recfax::setResult(FAX_OK);
    ASSERT_EQ(fltLoad(&request), FLT_SUCCESS);

    ASSERT_EQ(recfax::calls().size(), 1u);
    const recfax::Call &call = recfax::calls()[0];
    EXPECT_EQ(call.kind, recfax::Kind::DecodeImage);
    EXPECT_EQ(call.request, &request);
    EXPECT_EQ(call.raster, &raster);
    EXPECT_EQ(call.info, &info);
    EXPECT_EQ(call.desc.formatCode, FMT_FAX_G4);
    EXPECT_EQ(call.desc.dataOffset, CALS_HEADER_SIZE);
    EXPECT_EQ(call.desc.width, 1728);
    EXPECT_EQ(call.desc.height, 2200);
    EXPECT_EQ(call.desc.bitsPerPixel, 1);
    EXPECT_EQ(call.desc.xResolution, 400);
    EXPECT_EQ(call.desc.yResolution, 400);
    EXPECT_EQ(call.desc.orientationFlags, FAX_ORIENT_270_270);
    EXPECT_EQ(call.desc.reserved0, 0u);
    EXPECT_EQ(call.param1, 0x1111u);
    EXPECT_EQ(call.rasterParam, 0x5151u);
    EXPECT_EQ(call.param2, 0x2222u);
    EXPECT_EQ(info.viewPerspective, 3) << "the raster's view perspective";
    EXPECT_EQ(memkern::counts().closes, 1);
}

TEST_F(CalsType1, LoadTakesEveryPositiveCodecResultForSuccess)
{
    memkern::setFile("page.cal", header(writerRecords()));
    const struct {
        int32_t codec, load;
    } cases[] = {
        {FAX_OK, FLT_SUCCESS},        {FAX_INCOMPLETE, FLT_SUCCESS},   {7, FLT_SUCCESS}, {0, 0},
        {FAX_ERR_READ, FAX_ERR_READ}, {FAX_ERR_RASTER, FAX_ERR_RASTER}};
    for (const auto &c : cases) {
        recfax::setResult(c.codec);
        ImageInfo info{};
        LoadRequest request{"page.cal", &raster, 0, 0, &info};
        EXPECT_EQ(fltLoad(&request), c.load) << c.codec;
    }
}

TEST_F(CalsType1, LoadOfABadHeaderCallsNoCodec)
{
    const struct {
        std::vector<uint8_t> bytes;
        int32_t result;
    } cases[] = {
        {header({"title: NONE"}), FLT_ERR_FORMAT},
        {header(writerRecords(), 10), FLT_ERR_READ},
        {std::vector<uint8_t>(100, ' '), FLT_ERR_READ},
    };
    for (const auto &c : cases) {
        memkern::setFile("bad.cal", c.bytes);
        ImageInfo info{};
        LoadRequest request{"bad.cal", &raster, 0, 0, &info};
        EXPECT_EQ(fltLoad(&request), c.result);
    }
    EXPECT_TRUE(recfax::calls().empty());
    EXPECT_EQ(memkern::counts().closes, 3);
}

TEST_F(CalsType1, ShortReadAnywhereInTheHeaderFailsTheLoad)
{
    memkern::setFile("page.cal", header(writerRecords()));
    // Read 1 is the tiled G4 check's 41 bytes, which half of a CALS header fails as well as all
    // of it; read 2 is the eleven records, taken at once.
    for (int k = 1; k <= 2; k++) {
        recfax::reset();
        memkern::shortRead(k);
        ImageInfo info{};
        LoadRequest request{"page.cal", &raster, 0, 0, &info};
        EXPECT_EQ(fltLoad(&request), k == 1 ? FLT_SUCCESS : FLT_ERR_READ) << k;
        EXPECT_EQ(recfax::calls().empty(), k != 1) << k;
        memkern::shortRead(0);
    }
    EXPECT_EQ(memkern::counts().closes, 2);
}

TEST_F(CalsType1, SaveWritesTheHeaderThenTheCodecsStream)
{
    recfax::setImageBytes({0x11, 0x22, 0x33});
    recfax::setResult(FAX_OK);
    SaveRequest request{"out.cal", &raster, 1, FMT_CALS_TYPE1, 0xa, 0xb, 0xc};
    ASSERT_EQ(fltSave(&request), FAX_OK);

    ASSERT_EQ(recfax::calls().size(), 1u);
    const recfax::Call &call = recfax::calls()[0];
    EXPECT_EQ(call.kind, recfax::Kind::EncodeImage);
    EXPECT_EQ(call.request, &request);
    EXPECT_EQ(call.raster, &raster);
    EXPECT_EQ(call.filePosition, CALS_HEADER_SIZE);
    EXPECT_EQ(call.rasterViewPerspective, 1) << "the codec encodes rows as they lie";
    EXPECT_EQ(call.bitsPerPixel, 1);
    EXPECT_EQ(call.formatCode, FMT_CALS_TYPE1);
    EXPECT_EQ(call.param1, 0xau);
    EXPECT_EQ(call.param2, 0xbu);
    EXPECT_EQ(call.param3, 0xcu);
    for (int32_t zero : call.zeros)
        EXPECT_EQ(zero, 0);
    EXPECT_EQ(raster.viewPerspective, 3);

    std::vector<std::string> records = writerRecords();
    records[7] = "rorient: 180,270";
    records[9] = "rdensty: 0300";
    std::vector<uint8_t> expected = header(records);
    expected.insert(expected.end(), {0x11, 0x22, 0x33});
    EXPECT_EQ(memkern::file("out.cal"), expected);
}

TEST_F(CalsType1, SaveRestoresTheViewPerspectiveOnEveryPath)
{
    // The codec's result comes back as it is, success or not.
    for (int32_t codec : {FAX_OK, FAX_INCOMPLETE, 0, FAX_ERR_WRITE, FAX_ERR_NO_MEMORY}) {
        recfax::reset();
        recfax::setResult(codec);
        SaveRequest request{"out.cal", &raster, 1, FMT_CALS_TYPE1, 0, 0, 0};
        int32_t file =
            KernOpen("out.cal", KERN_OPEN_READ_WRITE | KERN_OPEN_CREATE, KERN_PERM_WRITE);
        EXPECT_EQ(calsSaveType1(&request, file), codec);
        KernClose(file);
        EXPECT_EQ(recfax::calls().at(0).rasterViewPerspective, 1);
        EXPECT_EQ(raster.viewPerspective, 3) << codec;
    }
}

TEST_F(CalsType1, HeaderFailuresStopBeforeTheCodec)
{
    struct Case {
        const char *name;
        int32_t viewPerspective, width, shortWriteAt, result;
    };
    const Case cases[] = {
        {"view perspective 0", 0, 1728, 0, FLT_ERR_PARAMETER},
        {"view perspective 9", 9, 1728, 0, FLT_ERR_PARAMETER},
        {"width beyond five digits", 3, 100000, 0, FLT_ERR_PARAMETER},
        {"short write of record 1", 3, 1728, 1, FLT_ERR_WRITE},
        {"short write of record 16", 3, 1728, 16, FLT_ERR_WRITE},
    };
    for (const Case &c : cases) {
        memkern::removeFile("out.cal");
        recfax::reset();
        raster.viewPerspective = c.viewPerspective;
        raster.width = c.width;
        memkern::shortWrite(c.shortWriteAt);
        SaveRequest request{"out.cal", &raster, 1, FMT_CALS_TYPE1, 0, 0, 0};
        EXPECT_EQ(fltSave(&request), c.result) << c.name;
        memkern::shortWrite(0);
        EXPECT_TRUE(recfax::calls().empty()) << c.name;
        EXPECT_EQ(raster.viewPerspective, c.viewPerspective) << c.name;
    }
}

} // namespace
