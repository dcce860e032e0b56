// The tiled G4 header: which 41 bytes the check takes, the exact bytes the writer puts, and
// what fltInfo reports from them.
#include <gtest/gtest.h>

#include "fake_platform_test.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "mem_kern.h"
#include "pavocals.h"
#include "pavokern.h"
#include "recording_fax.h"
#include "tiledg4.h"

namespace {

using Header = std::array<uint8_t, TILEDG4_HEADER_SIZE>;

// 1728 x 2200 at 300 dpi, as the writer puts it: 20 tiles in 4 columns and 5 rows.
constexpr Header PAGE_1728_2200 = {0x80, 0x00, 0x00, 0x00, // tag
                                   0x98, 0x08,             // height 2200
                                   0xD8, 0x00,             // 216 bytes per row
                                   0x00, 0x00, 0x00, 0xE8, // data offset 232, BE
                                   0x14, 0x00,             // 20 tiles
                                   0xD0, 0x00, 0x00, 0x00, // index end 208
                                   0xC0, 0x00, 0x80, 0x00, // bands 192 and 128
                                   0x00, 0x00, 0x00, 0x00, //
                                   0x06, 0x00,             // layout code 6
                                   0x00, 0x01,             // flag word, BE
                                   0x68, 0x45, 0x00, 0x00, // upright
                                   0x00, 0x00,             //
                                   0x04, 0x00,             // numbered index
                                   0x2C, 0x01,             // 300 dpi
                                   0x00};

Header withByte(Header h, size_t at, uint8_t value)
{
    h[at] = value;
    return h;
}

class TiledHeader : public FakePlatformTest {
  protected:
    // Runs the writer on a fresh file; returns its result and leaves the file's bytes in written.
    int32_t write(int32_t width, int32_t height, int32_t resolution)
    {
        memkern::removeFile("out.g4");
        RasterDesc raster{width, height, 0, 1, resolution, nullptr, 0, 0};
        int32_t file = KernOpen("out.g4", KERN_OPEN_READ_WRITE | KERN_OPEN_CREATE, KERN_PERM_WRITE);
        TiledG4Header header;
        tiledG4HeaderFor(&raster, &header);
        int32_t result = tiledG4WriteHeader(file, &header);
        position = memkern::position(file);
        KernClose(file);
        written = memkern::file("out.g4");
        return result;
    }

    static int32_t check(const Header &bytes, TiledG4Header *read = nullptr)
    {
        TiledG4Header header;
        tiledG4ReadHeader(bytes.data(), &header);
        if (read) *read = header;
        return tiledG4CheckHeader(&header);
    }

    int32_t identify(const std::vector<uint8_t> &bytes, ImageInfo *info)
    {
        memkern::setFile("in.g4", bytes);
        int32_t file = KernOpen("in.g4", KERN_OPEN_READ, KERN_PERM_READ);
        InfoRequest request{file, info};
        int32_t result = fltInfo(&request);
        KernClose(file);
        return result;
    }

    std::vector<uint8_t> written;
    int32_t position = -1;
};

TEST_F(TiledHeader, CheckAcceptsAndRejects)
{
    struct Case {
        const char *what;
        Header header;
        bool accepted;
    };
    const Header base = PAGE_1728_2200;
    auto bytesPerRow = [&](uint16_t count) {
        return withByte(withByte(base, 6, count & 0xFF), 7, count >> 8);
    };
    const Case cases[] = {
        {"as written", base, true},
        {"tag 0x01", withByte(base, 0, 0x01), true},
        {"orientation marker 0", withByte(withByte(base, 30, 0), 31, 0), true},
        {"flag word 0", withByte(base, 29, 0), true},
        {"unnumbered index", withByte(base, 36, 6), true},
        {"layout code 0", withByte(base, 26, 0), true},
        {"any data offset", withByte(base, 8, 0xFF), true},
        {"any count byte", withByte(base, 12, 0xFF), true},
        {"any field at 22", withByte(base, 22, 0xFF), true},
        {"tag 0x02", withByte(base, 0, 0x02), false},
        {"tag byte 1 set", withByte(base, 1, 0x01), false},
        {"tag byte 3 set", withByte(base, 3, 0x01), false},
        {"height 0", withByte(withByte(base, 4, 0), 5, 0), false},
        {"0 bytes per row", withByte(base, 6, 0), false},
        {"8191 bytes per row, the widest the writer stores", bytesPerRow(8191), true},
        {"8192 bytes per row: wider than the fields hold", bytesPerRow(8192), false},
        {"8193 bytes per row, once read as 8 pixels wide", bytesPerRow(8193), false},
        {"65535 bytes per row", bytesPerRow(65535), false},
        {"layout code 7", withByte(base, 26, 7), false},
        {"flag word 2", withByte(base, 29, 2), false},
        {"flag word read LE", withByte(withByte(base, 28, 1), 29, 0), false},
        {"index kind 5", withByte(base, 36, 5), false},
        {"byte 13", withByte(base, 13, 1), false},
        {"byte 27", withByte(base, 27, 1), false},
        {"byte 34", withByte(base, 34, 1), false},
        {"byte 35", withByte(base, 35, 1), false},
        {"byte 37", withByte(base, 37, 1), false},
        {"byte 40", withByte(base, 40, 1), false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(check(c.header), c.accepted ? FLT_SUCCESS : FLT_ERR_FORMAT) << c.what;
    }
}

TEST_F(TiledHeader, CalsFilesNeverPass)
{
    Header keyword{};
    memcpy(keyword.data(), "srcdocid: NONE                          ", TILEDG4_HEADER_SIZE);
    Header bareDocument{};
    bareDocument[0] = 0xA0;
    EXPECT_EQ(check(keyword), FLT_ERR_FORMAT);
    EXPECT_EQ(check(bareDocument), FLT_ERR_FORMAT);
}

TEST_F(TiledHeader, ReadGivesEachFieldAsAValue)
{
    TiledG4Header h;
    ASSERT_EQ(check(PAGE_1728_2200, &h), FLT_SUCCESS);
    EXPECT_EQ(h.tag, TILEDG4_TAG_LE);
    EXPECT_EQ(h.height, 2200);
    EXPECT_EQ(h.width, 1728);
    EXPECT_EQ(h.dataOffset, 232u);
    EXPECT_EQ(h.countByte, 20);
    EXPECT_EQ(h.indexEnd, 208u);
    EXPECT_EQ(h.rowsBand, 192);
    EXPECT_EQ(h.columnsBand, 128);
    EXPECT_EQ(h.layoutCode, 6);
    EXPECT_EQ(h.flagWord, 1);
    EXPECT_EQ(h.orientation, (uint32_t)TILEDG4_UPRIGHT);
    EXPECT_EQ(h.indexKind, TILEDG4_INDEX_NUMBERED);
    EXPECT_EQ(h.resolution, 300);
}

TEST_F(TiledHeader, ResolutionByteOrderFollowsTheTag)
{
    struct Case {
        uint8_t tag, low, high;
        uint16_t resolution;
    };
    const Case cases[] = {
        {0x80, 0x2C, 0x01, 300},   {0x01, 0x01, 0x2C, 300}, {0x80, 0x01, 0x2C, 11265},
        {0x01, 0x2C, 0x01, 11265}, {0x80, 0x00, 0x00, 200}, {0x01, 0x00, 0x00, 200},
    };
    for (const Case &c : cases) {
        Header bytes =
            withByte(withByte(withByte(PAGE_1728_2200, 0, c.tag), 38, c.low), 39, c.high);
        TiledG4Header h;
        ASSERT_EQ(check(bytes, &h), FLT_SUCCESS);
        EXPECT_EQ(h.resolution, c.resolution)
            << int(c.tag) << " " << int(c.low) << " " << int(c.high);
    }
}

TEST_F(TiledHeader, WriterPutsTheExactBytes)
{
    struct Case {
        int32_t width, height, resolution;
        Header header;
    };
    const Case cases[] = {
        {1728, 2200, 300, PAGE_1728_2200},
        // One tile; 200 dpi is stored as 0.
        {512, 512, 200, {0x80, 0,    0,    0,    0x00, 0x02, 0x40, 0x00, 0, 0, 0,    0x88, 1, 0,
                         0x84, 0,    0,    0,    0x40, 0x00, 0x40, 0x00, 0, 0, 0,    0,    1, 0,
                         0x00, 0x01, 0x68, 0x45, 0,    0,    0,    0,    4, 0, 0x00, 0x00, 0}},
        // Two tile columns, one tile row.
        {600, 400, 400, {0x80, 0,    0,    0,    0x90, 0x01, 0x4B, 0x00, 0, 0, 0,    0x90, 2, 0,
                         0x88, 0,    0,    0,    0x40, 0x00, 0x80, 0x00, 0, 0, 0,    0,    2, 0,
                         0x00, 0x01, 0x68, 0x45, 0,    0,    0,    0,    4, 0, 0x90, 0x01, 0}},
        // 14 x 18 = 252 tiles: the largest numbered index.
        {7168, 9216, 300, {0x80, 0,    0,    0,    0x00, 0x24, 0x80, 0x03, 0, 0, 0x04, 0x88, 252, 0,
                           0x70, 0x04, 0,    0,    0xC0, 0x00, 0x80, 0x00, 0, 0, 0,    0,    6,   0,
                           0x00, 0x01, 0x68, 0x45, 0,    0,    0,    0,    4, 0, 0x2C, 0x01, 0}},
        // 11 x 23 = 253 tiles: unnumbered, no count.
        {5632, 11776, 300, {0x80, 0,    0,    0,    0x00, 0x2E, 0xC0, 0x02, 0, 0, 0x04, 0x8C, 0, 0,
                            0x74, 0x04, 0,    0,    0xC0, 0x00, 0x80, 0x00, 0, 0, 0,    0,    6, 0,
                            0x00, 0x01, 0x68, 0x45, 0,    0,    0,    0,    6, 0, 0x2C, 0x01, 0}},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(write(c.width, c.height, c.resolution), FLT_SUCCESS);
        ASSERT_EQ(written.size(), (size_t)TILEDG4_INDEX_START) << c.width;
        EXPECT_EQ(position, TILEDG4_INDEX_START);
        Header stored;
        std::copy(written.begin(), written.begin() + TILEDG4_HEADER_SIZE, stored.begin());
        EXPECT_EQ(stored, c.header) << c.width << " x " << c.height;
        for (size_t i = TILEDG4_HEADER_SIZE; i < written.size(); ++i)
            ASSERT_EQ(written[i], 0);
    }
}

TEST_F(TiledHeader, WriterStopsAtAShortWrite)
{
    for (int k : {1, 2}) {
        memkern::shortWrite(k);
        EXPECT_EQ(write(1728, 2200, 300), FLT_ERR_WRITE) << k;
        EXPECT_LT(written.size(), (size_t)TILEDG4_INDEX_START);
        EXPECT_EQ(memkern::liveAllocations(), 0);
    }
}

TEST_F(TiledHeader, InfoReportsWhatTheWriterPut)
{
    struct Case {
        int32_t width, height, resolution;
        int32_t readWidth, readResolution;
        uint32_t imageSize;
    };
    const Case cases[] = {
        {1728, 2200, 300, 1728, 300, 216 * 2200},
        // The width is stored as bytes per row and comes back rounded down to 8.
        {1727, 100, 200, 1720, 200, 216 * 100},
        {8, 1, 72, 8, 72, 4},
        {65535, 65535, 1200, 65528, 1200, 8192u * 65535u},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(write(c.width, c.height, c.resolution), FLT_SUCCESS);
        ImageInfo info{};
        ASSERT_EQ(identify(written, &info), FLT_SUCCESS) << c.width;
        EXPECT_EQ(info.formatCode, FMT_TILED_G4);
        const char16_t name[] = u"CCITT G4";
        EXPECT_EQ(memcmp(info.formatName, name, sizeof name), 0);
        EXPECT_EQ(info.width, c.readWidth);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.bitsPerPixel, 1);
        EXPECT_EQ(info.xResolution, c.readResolution);
        EXPECT_EQ(info.yResolution, c.readResolution);
        EXPECT_EQ(info.viewPerspective, 1);
        EXPECT_EQ(info.auxValue, 0);
        EXPECT_EQ(info.imageSize, c.imageSize) << c.width;
    }
    EXPECT_TRUE(recfax::calls().empty());
}

TEST_F(TiledHeader, InfoReportsPerspective6WithoutTheUprightMarker)
{
    for (uint8_t marker : {0x00, 0x69}) {
        ASSERT_EQ(write(600, 400, 300), FLT_SUCCESS);
        written[TILEDG4_ORIENTATION] = marker;
        ImageInfo info{};
        ASSERT_EQ(identify(written, &info), FLT_SUCCESS);
        EXPECT_EQ(info.formatCode, FMT_TILED_G4);
        EXPECT_EQ(info.viewPerspective, 6) << int(marker);
    }
}

TEST_F(TiledHeader, WidthsBeyondTheFieldsAreNotAnotherImage)
{
    // 8192 bytes per row or more would describe a width the 16-bit fields cannot hold; read in
    // 16 bits it came back as another image (8193 bytes per row as 8 pixels).
    for (uint16_t bytesPerRow : {8192, 8193, 9000, 65535}) {
        ASSERT_EQ(write(1728, 2200, 300), FLT_SUCCESS);
        written[TILEDG4_WIDTH] = (uint8_t)bytesPerRow;
        written[TILEDG4_WIDTH + 1] = (uint8_t)(bytesPerRow >> 8);
        ImageInfo info{};
        info.width = -5;
        EXPECT_EQ(identify(written, &info), FLT_ERR_FORMAT) << bytesPerRow;
        EXPECT_EQ(info.width, -5) << "ImageInfo stays untouched";

        uint8_t bits[64] = {};
        RasterDesc raster{8, 1, 0, 1, 300, bits, 4, 0};
        LoadRequest load{"in.g4", &raster, 0, 0, &info};
        EXPECT_EQ(fltLoad(&load), FLT_ERR_FORMAT) << bytesPerRow;
    }
    EXPECT_TRUE(recfax::calls().empty()) << "nothing is decoded";
}

} // namespace
