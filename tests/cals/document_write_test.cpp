// The Type 2 save: the document's bytes, the lengths patched in after the codec, and what a
// failure at each step leaves in the file.
#include "cals_document.h"
#include "cals_header.h"
#include "cals_document_layout.h"
#include "document_bytes.h"

namespace {

using doc::be;
using doc::Bytes;
using doc::cat;
using doc::loadBE;

Bytes text(const char *s) { return Bytes(s, s + strlen(s)); }

// The prelude and attributes as the format lays them out, with width, height and density code.
Bytes expectedDocumentStart(uint32_t width, uint32_t height, uint8_t density, uint32_t n)
{
    uint32_t v = 3 * n;
    Bytes prelude = cat({
        {0xA0, 0x81, 0xEA, 0x81, 0x01, 0x31, 0xA2, 0x67, 0x81, 0x01, 0x00,
         0xA2, 0x25, 0xA8, 0x13, 0x30, 0x11, 0x30, 0x0C, 0x80, 0x04},
        be(width, 4),
        {0x80, 0x04},
        be(height, 4),
        {0x02, 0x01,    0x00, 0x80, 0x01, 0x00, 0x81, 0x01, 0x03, 0xA5, 0x08, 0xA0, 0x06, 0x02,
         0x01, density, 0x02, 0x01, 0x01, 0x84, 0x06, 0x2B, 0x0E, 0x0B, 0x00, 0x01, 0x01, 0xA5,
         0x06, 0x06,    0x04, 0x58, 0x02, 0x07, 0x02, 0x86, 0x01, 0x01, 0xA8, 0x16, 0x43, 0x08},
        text("ISO 8613"),
        {0x44, 0x0A},
        text("1989-07-04"),
        {0xAA, 0x10, 0xA0, 0x0E, 0x80, 0x04, 0x58, 0x02, 0x07, 0x02, 0xAA, 0x06, 0x86,
         0x04, 0x58, 0x03, 0x07, 0x05, 0xA3, 0x7C, 0xA7, 0x7A, 0xA5, 0x78, 0x43, 0x76},
        Bytes(118, 0),
        {0xA2, 0x0D, 0x02, 0x01, 0x00, 0x31, 0x08, 0x41, 0x01, 0x31, 0xA0, 0x03,
         0x12, 0x01, 0x30, 0xA2, 0x27, 0x02, 0x01, 0x02, 0x31, 0x22, 0x41, 0x03,
         0x31, 0x20, 0x30, 0xA1, 0x03, 0x12, 0x01, 0x30, 0xA4, 0x0C, 0x80, 0x04},
        be(width, 4),
        {0x81, 0x04},
        be(height, 4),
        {0xA6, 0x08, 0xA1, 0x06, 0x80, 0x01, 0x00, 0x81, 0x01, 0x03, 0xA3, 0x84, 0, 0, 0, 0},
    });
    Bytes attributes = cat({
        {0x31, 0x84},
        be(v + 56, 4),
        {0x40, 0x05, '1', ' ', '0', ' ', '0', 0x86, 0x04, 0x58, 0x03, 0x07, 0x05, 0xA2, 0x84},
        be(v + 37, 4),
        {0x82, 0x01, 0x01, 0x80, 0x04},
        be(width, 4),
        {0x81, 0x04},
        be(height, 4),
        {0x84, 0x02, 0x02, 0x00, 0x85, 0x02, 0x02, 0x00, 0xA8, 0x06, 0x80, 0x01, 0x00, 0x80, 0x01,
         0x00, 0xA9, 0x84},
        be(v, 4),
    });
    return cat({prelude, attributes, doc::repeat({0x02, 0x01, 0x02}, n)});
}

class Write : public doc::Test {
  protected:
    uint8_t bits[8] = {};
    RasterDesc raster{900, 700, 0, 5, 300, bits, 1, 0};
    SaveRequest request{"out.cal", &raster, 1, FMT_CALS_TYPE2, 7, 8, 9};

    // The header's own writes and allocations, so that a fault can be placed in the document.
    std::pair<int, int> headerCost()
    {
        doc::OpenFile f("cost.cal", KERN_OPEN_READ_WRITE | KERN_OPEN_CREATE);
        memkern::Counts before = memkern::counts();
        EXPECT_EQ(calsWriteHeader(f.handle, &raster, CALS_KIND_TYPE1), FLT_SUCCESS);
        memkern::Counts after = memkern::counts();
        return {after.writes - before.writes, after.allocations - before.allocations};
    }

    int32_t save()
    {
        doc::OpenFile f("out.cal", KERN_OPEN_READ_WRITE | KERN_OPEN_CREATE);
        return calsSaveType2(&request, f.handle);
    }
    Bytes document()
    {
        Bytes f = memkern::file("out.cal");
        return Bytes(f.begin() + std::min<size_t>(f.size(), CALS_HEADER_SIZE), f.end());
    }
};

TEST_F(Write, PreludeAttributesAndListFor900x700)
{
    memkern::setFile("out.cal", Bytes(CALS_HEADER_SIZE, ' '));
    int32_t contentStart = -1;
    {
        doc::OpenFile f("out.cal", KERN_OPEN_READ_WRITE);
        KernSeek(f.handle, CALS_HEADER_SIZE, KERN_SEEK_SET);
        ASSERT_EQ(calsWriteDocumentPrelude(f.handle, &raster, &contentStart), FLT_SUCCESS);
        EXPECT_EQ(memkern::position(f.handle), CALS_HEADER_SIZE + 361 + 12);
    }
    EXPECT_EQ(contentStart, CALS_HEADER_SIZE + 299);
    // 4 tiles: set length 68, [2] element 49, list 12.
    EXPECT_EQ(document(), expectedDocumentStart(900, 700, 4, 4));
    EXPECT_EQ(loadBE(document(), 301), 68u);
    EXPECT_EQ(loadBE(document(), 320), 49u);
    EXPECT_EQ(loadBE(document(), 357), 12u);
}

TEST_F(Write, DensityCodeAgreesWithTheHeadersDensity)
{
    const struct {
        int32_t resolution;
        uint8_t code;
        const char *rdensty;
    } cases[] = {{200, 6, "0200"}, {220, 6, "0200"}, {221, 5, "0240"}, {270, 5, "0240"},
                 {300, 4, "0300"}, {351, 3, "0400"}, {500, 3, "0400"}, {600, 2, "0600"},
                 {900, 2, "0600"}, {901, 1, "1200"}, {0, 6, "0200"},   {-40, 6, "0200"}};
    for (auto c : cases) {
        memkern::reset();
        raster.resolution = c.resolution;
        ASSERT_EQ(save(), FLT_SUCCESS);
        Bytes f = memkern::file("out.cal");
        EXPECT_EQ(f.at(CALS_HEADER_SIZE + 46), c.code) << c.resolution;
        // Record 10 of the ASCII header.
        std::string record(f.begin() + 9 * CALS_RECORD_SIZE, f.begin() + 9 * CALS_RECORD_SIZE + 13);
        EXPECT_EQ(record, std::string("rdensty: ") + c.rdensty) << c.resolution;
    }
}

TEST_F(Write, EmptyRasterIsRefusedBeforeAnyByte)
{
    for (auto [w, h] : {std::pair{0, 10}, {10, 0}, {-512, 512}}) {
        raster.width = w;
        raster.height = h;
        doc::OpenFile f("e.cal", KERN_OPEN_READ_WRITE | KERN_OPEN_CREATE);
        EXPECT_EQ(calsWriteDocumentPrelude(f.handle, &raster, nullptr), FLT_ERR_PARAMETER);
        EXPECT_EQ(memkern::file("e.cal").size(), 0u);
    }
}

TEST_F(Write, LengthsArePatchedAfterTheCodec)
{
    const std::vector<Bytes> tiles{{1, 2, 3, 4, 5}, {6}, Bytes(300, 0x55), {7, 8}};
    recfax::setTileBytes(tiles);
    ASSERT_EQ(save(), FLT_SUCCESS);
    Bytes d = document();

    uint32_t s = 0;
    for (const Bytes &t : tiles)
        s += 6 + (uint32_t)t.size();
    ASSERT_EQ(d.size(), 379 + s);
    // The content portion's length and the sequence header at 373 were filled in last.
    Bytes start = expectedDocumentStart(900, 700, 4, 4);
    std::copy_n(be(62 + 12 + 6 + s, 4).begin(), 4, start.begin() + 295);
    EXPECT_EQ(Bytes(d.begin(), d.begin() + 373), start);
    EXPECT_EQ(Bytes(d.begin() + 373, d.begin() + 375), (Bytes{0x30, 0x84}));
    EXPECT_EQ(loadBE(d, 375), s);
    size_t at = 379;
    for (const Bytes &t : tiles) {
        EXPECT_EQ(Bytes(d.begin() + at, d.begin() + at + 2), (Bytes{0x04, 0x84}));
        EXPECT_EQ(loadBE(d, at + 2), t.size());
        EXPECT_EQ(Bytes(d.begin() + at + 6, d.begin() + at + 6 + t.size()), t);
        at += 6 + t.size();
    }
}

TEST_F(Write, CodecGetsTheTileLayoutAndTheRasterUpright)
{
    recfax::setTileBytes({{0xAB}});
    ASSERT_EQ(save(), FLT_SUCCESS);
    ASSERT_EQ(recfax::calls().size(), 1u);
    const recfax::Call &call = recfax::calls()[0];
    EXPECT_EQ(call.kind, recfax::Kind::EncodeTiles);
    EXPECT_EQ(call.request, &request);
    EXPECT_EQ(call.raster, &raster);
    EXPECT_EQ(call.filePosition, CALS_HEADER_SIZE + 379);
    EXPECT_EQ(call.tileWidth, 512);
    EXPECT_EQ(call.tileHeight, 512);
    EXPECT_EQ(call.tileCount, 4);
    EXPECT_TRUE(call.hasOffsets && call.hasSizes);
    EXPECT_FALSE(call.hasFlags);
    EXPECT_EQ(call.tileGap, 6);
    EXPECT_EQ(call.bitsPerPixel, 1);
    EXPECT_EQ(call.formatCode, FMT_CALS_TYPE2);
    EXPECT_EQ(call.param1, 7u);
    EXPECT_EQ(call.param2, 8u);
    EXPECT_EQ(call.param3, 9u);
    EXPECT_EQ(call.zeros[0], 0);
    EXPECT_EQ(call.zeros[1], 0);
    EXPECT_EQ(call.rasterViewPerspective, 1);
    EXPECT_EQ(raster.viewPerspective, 5);
}

TEST_F(Write, TileCountsOfTheGrid)
{
    const struct {
        int32_t w, h, n;
    } cases[] = {{512, 512, 1}, {513, 1, 2}, {1, 513, 2}, {1024, 1536, 6}, {5000, 7000, 140}};
    for (auto c : cases) {
        memkern::reset();
        recfax::reset();
        raster.width = c.w;
        raster.height = c.h;
        ASSERT_EQ(save(), FLT_SUCCESS);
        EXPECT_EQ(recfax::calls().at(0).tileCount, c.n) << c.w << "x" << c.h;
        Bytes d = document();
        EXPECT_EQ(loadBE(d, 299 + 58), 3u * c.n);
        EXPECT_EQ(d.size(), 367 + 3u * c.n + 6u * c.n) << "empty tiles";
    }
}

// Each step's failure, and how much of the document is in the file afterwards (the header's
// 2048 bytes not counted).
TEST_F(Write, FailuresLeaveWhatWasWritten)
{
    auto [headerWrites, headerAllocations] = headerCost();
    const uint32_t s = 4 * (6 + 2);
    enum Fault { Alloc, ShortWrite, Codec };
    const struct {
        const char *step;
        Fault fault;
        int k; // counted from the first write or allocation after the header
        int32_t result;
        size_t documentSize; // of which the first bytes are the prelude and the list
        uint32_t contentLength;
        uint32_t sequenceLength;
    } cases[] = {
        {"prelude", ShortWrite, 1, FLT_ERR_WRITE, 149, 0, 0},
        {"tile-type list allocation", Alloc, 1, FLT_ERR_NO_MEMORY, 299, 0, 0},
        {"attributes", ShortWrite, 2, FLT_ERR_WRITE, 299 + 31, 0, 0},
        {"tile-type list", ShortWrite, 3, FLT_ERR_WRITE, 361 + 6, 0, 0},
        {"tile arrays", Alloc, 2, FLT_ERR_NO_MEMORY, 373, 0, 0},
        {"sequence placeholder", ShortWrite, 4, FLT_ERR_WRITE, 376, 0, 0},
        {"codec", Codec, 0, FAX_ERR_RASTER, 373 + 6 + s, 0, 0},
        // the codec writes a gap and the data of each tile: 8 writes
        {"first tile header", ShortWrite, 13, FLT_ERR_WRITE, 379 + s, 0, 0},
        {"content length", ShortWrite, 17, FLT_ERR_WRITE, 379 + s, 0, 0},
        {"sequence length", ShortWrite, 18, FLT_ERR_WRITE, 379 + s, 62 + 12 + 6 + s, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.step);
        memkern::reset();
        recfax::reset();
        recfax::setTileBytes({{0xC1, 0xC2}});
        if (c.fault == Alloc) memkern::failAllocation(headerAllocations + c.k);
        if (c.fault == ShortWrite) memkern::shortWrite(headerWrites + c.k);
        if (c.fault == Codec) recfax::setResult(FAX_ERR_RASTER);
        EXPECT_EQ(save(), c.result);
        EXPECT_EQ(memkern::liveAllocations(), 0);
        EXPECT_EQ(raster.viewPerspective, 5);
        Bytes d = document();
        ASSERT_EQ(d.size(), c.documentSize);
        Bytes written = expectedDocumentStart(900, 700, 4, 4);
        std::copy_n(be(c.contentLength, 4).begin(), 4, written.begin() + 295);
        size_t same = std::min(d.size(), written.size());
        EXPECT_EQ(Bytes(d.begin(), d.begin() + same),
                  Bytes(written.begin(), written.begin() + same));
        if (d.size() >= 299) {
            EXPECT_EQ(loadBE(d, 295), c.contentLength);
        }
        if (d.size() >= 379) {
            EXPECT_EQ(Bytes(d.begin() + 373, d.begin() + 375), (Bytes{0x30, 0x84}));
            EXPECT_EQ(loadBE(d, 375), c.sequenceLength);
        }
    }
}

TEST_F(Write, ShortTileHeaderWriteStopsThePatching)
{
    // The second tile's header write is short: the first tile's header stands, the rest of the
    // lengths stay 0.
    auto [headerWrites, headerAllocations] = headerCost();
    (void)headerAllocations;
    recfax::setTileBytes({{0xC1, 0xC2}});
    memkern::shortWrite(headerWrites + 14);
    EXPECT_EQ(save(), FLT_ERR_WRITE);
    Bytes d = document();
    EXPECT_EQ(loadBE(d, 381), 2u);
    EXPECT_EQ(Bytes(d.begin() + 387, d.begin() + 389), (Bytes{0x04, 0x84}));
    EXPECT_EQ(loadBE(d, 389), 0u);
    EXPECT_EQ(Bytes(d.begin() + 395, d.begin() + 397), (Bytes{0, 0}));
    EXPECT_EQ(loadBE(d, 295), 0u);
}

} // namespace
