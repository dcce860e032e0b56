// One G4 stream through the kernel: damaged data keeps what can be read, unusable rasters and
// kernel failures give their codes, and nothing is leaked or left open.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "codec_files.h"
#include "fax_core.h"

using namespace codectest;

namespace {

class Stream : public CodecTest {};

bool appendBytes(void *context, const uint8_t *data, size_t size)
{
    auto *out = static_cast<std::vector<uint8_t> *>(context);
    out->insert(out->end(), data, data + size);
    return true;
}

// The bit position in the stream where each row's code ends, from the core's writer.
std::vector<uint64_t> rowEnds(const testimg::Image &image)
{
    std::vector<uint8_t> sink;
    uint8_t buffer[256];
    fax::BitWriter writer;
    fax::writerInit(writer, buffer, sizeof buffer, appendBytes, &sink);
    std::vector<int32_t> refArray(fax::changesCapacity(image.width));
    std::vector<int32_t> curArray(refArray.size());
    int32_t *ref = fax::changesList(refArray.data());
    int32_t *cur = fax::changesList(curArray.data());
    fax::whiteRow(ref, image.width);
    std::vector<uint64_t> ends;
    for (int32_t y = 0; y < image.height; ++y) {
        fax::findChanges(image.bits.data() + (size_t)y * image.bytesPerLine, image.width, cur);
        fax::encodeRow(writer, ref, cur, image.width);
        std::swap(ref, cur);
        ends.push_back((writer.flushed + (uint64_t)(writer.pos - writer.buffer)) * 8 +
                       (uint64_t)writer.bits);
    }
    return ends;
}

// A stream cut short keeps every row coded wholly within the bytes left, and only those: a
// row that would need the missing bits is not guessed from zeros.
TEST_F(Stream, TruncatedStreamKeepsTheWholeRows)
{
    testimg::Image page = testimg::textPage(300, 160, 5);
    const std::vector<uint8_t> stream = encodeStream(page);
    const std::vector<uint64_t> ends = rowEnds(page);
    const size_t lastRowBytes = (size_t)((ends.back() + 7) / 8);
    // Cut points: nothing, one byte, inside, and the last row's byte (complete without EOFB).
    for (size_t cut : {size_t(0), size_t(1), stream.size() / 3, stream.size() * 2 / 3,
                       lastRowBytes - 1, lastRowBytes, stream.size() - 1}) {
        SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(stream.size()));
        int32_t whole = 0;
        while (whole < page.height && ends[whole] <= cut * 8)
            ++whole;
        testimg::Image out;
        const int32_t result =
            decodeStream({stream.begin(), stream.begin() + cut}, page.width, page.height, out);
        EXPECT_EQ(result, whole == page.height ? FAX_OK : FAX_INCOMPLETE);
        EXPECT_TRUE(sameRows(out, page, 0, whole));
        EXPECT_TRUE(whiteRows(out, whole, page.height));
        EXPECT_EQ(memkern::openHandles(), 0);
    }
}

// Sixteen zero bits are no code in the middle of a row, so a zeroed stretch breaks the stream
// there: the rows before it stay, everything from the break on is white.
TEST_F(Stream, CorruptStreamKeepsTheRowsBeforeTheDamage)
{
    testimg::Image drawing = testimg::lineDrawing(400, 200, 6);
    std::vector<uint8_t> stream = encodeStream(drawing);
    const std::vector<uint64_t> ends = rowEnds(drawing);
    const size_t at = stream.size() / 2;
    for (size_t k = 0; k < 3; ++k)
        stream[at + k] = 0;
    int32_t before = 0;
    while (ends[before] <= at * 8)
        ++before;
    testimg::Image out;
    EXPECT_EQ(decodeStream(stream, drawing.width, drawing.height, out), FAX_INCOMPLETE);
    EXPECT_TRUE(sameRows(out, drawing, 0, before));
    int32_t firstWhite = drawing.height;
    while (firstWhite > 0 && whiteRows(out, firstWhite - 1, firstWhite))
        --firstWhite;
    EXPECT_LE(firstWhite, before + 2) << "rows decoded past the damage";
}

// An end-of-facsimile-block before the last row: the image is incomplete, not complete.
TEST_F(Stream, EarlyEndOfBlockLeavesTheRestWhite)
{
    testimg::Image page = testimg::textPage(500, 120, 2);
    testimg::Image top = testimg::blank(500, 50);
    std::copy(page.bits.begin(), page.bits.begin() + (size_t)50 * page.bytesPerLine,
              top.bits.begin());
    testimg::Image out;
    EXPECT_EQ(decodeStream(encodeStream(top), 500, 120, out), FAX_INCOMPLETE);
    EXPECT_TRUE(sameRows(out, page, 0, 50));
    EXPECT_TRUE(whiteRows(out, 50, 120));
}

// Hostile bytes never crash the decoder nor make it claim a whole image it cannot have: bare
// junk, and valid streams with a stretch of junk written over them, which reaches the decoder
// with real reference rows. The rows coded before the junk always survive.
TEST_F(Stream, JunkDecodesSafely)
{
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        testimg::Image junk = testimg::noise(64, 8 + seed % 5, seed);
        testimg::Image out;
        const int32_t result = decodeStream(junk.bits, 100 + (int32_t)seed * 37, 64, out);
        EXPECT_TRUE(result == FAX_OK || result == FAX_INCOMPLETE) << "seed " << seed;
    }
    testimg::Image drawing = testimg::lineDrawing(700, 150, 9);
    const std::vector<uint8_t> stream = encodeStream(drawing);
    const std::vector<uint64_t> ends = rowEnds(drawing);
    std::mt19937 rng(11);
    for (int round = 0; round < 60; ++round) {
        std::vector<uint8_t> damaged = stream;
        const size_t at = rng() % (damaged.size() - 1);
        const size_t length = std::min<size_t>(1 + rng() % 24, damaged.size() - at);
        for (size_t k = 0; k < length; ++k)
            damaged[at + k] = (uint8_t)rng();
        int32_t before = 0;
        while (before < drawing.height && ends[before] <= at * 8)
            ++before;
        testimg::Image out;
        const int32_t result = decodeStream(damaged, drawing.width, drawing.height, out);
        EXPECT_TRUE(result == FAX_OK || result == FAX_INCOMPLETE) << "round " << round;
        EXPECT_TRUE(sameRows(out, drawing, 0, before)) << "round " << round;
    }
}

// The stream starts at dataOffset and runs to the end of the file; an offset outside the file
// leaves no data.
TEST_F(Stream, DecodesFromTheDataOffset)
{
    testimg::Image page = testimg::textPage(256, 64, 3);
    std::vector<uint8_t> file(2048, 0xEE);
    const std::vector<uint8_t> stream = encodeStream(page);
    file.insert(file.end(), stream.begin(), stream.end());
    testimg::Image out;
    EXPECT_EQ(decodeStream(file, 256, 64, out, 2048), FAX_OK);
    EXPECT_TRUE(out.samePixels(page));
    for (int32_t offset : {-5, (int32_t)file.size(), (int32_t)file.size() + 100}) {
        EXPECT_EQ(decodeStream(file, 256, 64, out, offset), FAX_INCOMPLETE);
        EXPECT_TRUE(whiteRows(out, 0, 64));
    }
}

// The encoder writes from the current position and leaves what lies before it.
TEST_F(Stream, EncodesAtTheCurrentPosition)
{
    testimg::Image page = testimg::lineDrawing(300, 80, 1);
    const std::vector<uint8_t> alone = encodeStream(page);
    memkern::setFile("f", std::vector<uint8_t>(2048, 0x41));
    const int32_t file = KernOpen("f", KERN_OPEN_READ_WRITE, 0);
    ASSERT_EQ(KernSeek(file, 2048, KERN_SEEK_SET), 2048);
    RasterDesc raster = page.raster();
    EXPECT_EQ(FaxEncodeImage(nullptr, file, &raster, 1, FMT_CALS_TYPE1, 0, 0, 0, 0, 0, 0, 0),
              FAX_OK);
    EXPECT_EQ(memkern::position(file), 2048 + (int32_t)alone.size());
    KernClose(file);
    std::vector<uint8_t> expected(2048, 0x41);
    expected.insert(expected.end(), alone.begin(), alone.end());
    EXPECT_EQ(memkern::file("f"), expected);
}

// Rasters that cannot hold the image: refused before anything is read or written, the code
// recorded in the raster for a decode.
TEST_F(Stream, UnusableRastersAreRefused)
{
    struct Case {
        const char *what;
        void (*spoil)(RasterDesc &, FaxImageDesc &);
    };
    const Case cases[] = {
        {"null bits", [](RasterDesc &r, FaxImageDesc &) { r.bits = nullptr; }},
        {"short rows", [](RasterDesc &r, FaxImageDesc &) { r.bytesPerLine = 12; }},
        {"zero width", [](RasterDesc &r, FaxImageDesc &d) { r.width = d.width = 0; }},
        {"zero height", [](RasterDesc &r, FaxImageDesc &d) { r.height = d.height = 0; }},
        {"negative width", [](RasterDesc &r, FaxImageDesc &d) { r.width = d.width = -8; }},
        {"image wider", [](RasterDesc &, FaxImageDesc &d) { d.width = 101; }},
        {"image taller", [](RasterDesc &, FaxImageDesc &d) { d.height = 41; }},
    };
    testimg::Image page = testimg::textPage(100, 40, 1);
    const std::vector<uint8_t> stream = encodeStream(page);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testimg::Image out = testimg::blank(100, 40);
        RasterDesc raster = out.raster();
        FaxImageDesc desc = describe(100, 40);
        c.spoil(raster, desc);
        const bool imageOnly = desc.width != raster.width || desc.height != raster.height;

        memkern::setFile("in", stream);
        int32_t file = KernOpen("in", KERN_OPEN_READ, 0);
        const memkern::Counts before = memkern::counts();
        EXPECT_EQ(FaxDecodeImage(nullptr, file, &desc, nullptr, &raster, 0, 0, 0), FAX_ERR_RASTER);
        EXPECT_EQ(raster.codecResult, FAX_ERR_RASTER);
        EXPECT_EQ(memkern::counts().reads, before.reads);
        KernClose(file);

        if (imageOnly) continue; // an encode takes the raster's own size
        memkern::setFile("out", {});
        file = KernOpen("out", KERN_OPEN_READ_WRITE, 0);
        EXPECT_EQ(FaxEncodeImage(nullptr, file, &raster, 1, FMT_CALS_TYPE1, 0, 0, 0, 0, 0, 0, 0),
                  FAX_ERR_RASTER);
        KernClose(file);
        EXPECT_TRUE(memkern::file("out").empty());
    }
    EXPECT_EQ(FaxEncodeImage(nullptr, 0, nullptr, 1, FMT_CALS_TYPE1, 0, 0, 0, 0, 0, 0, 0),
              FAX_ERR_RASTER);
    EXPECT_EQ(FaxDecodeImage(nullptr, 0, nullptr, nullptr, nullptr, 0, 0, 0), FAX_ERR_RASTER);
}

// Every allocation, read and write of the kernel failing in turn: each gives its code, and
// none leaks. The stream is longer than one read buffer, so it is read in several pieces.
TEST_F(Stream, KernelFailuresGiveTheirCodes)
{
    testimg::Image image = testimg::noise(2000, 300, 4);
    const std::vector<uint8_t> stream = encodeStream(image);
    ASSERT_GT(stream.size(), 2u * 64 * 1024);

    for (int k = 1;; ++k) {
        memkern::failAllocation(k);
        testimg::Image out;
        const int32_t result = decodeStream(stream, image.width, image.height, out);
        memkern::failAllocation(0);
        if (result == FAX_OK) break;
        EXPECT_EQ(result, FAX_ERR_NO_MEMORY) << "allocation " << k;
        EXPECT_EQ(memkern::liveAllocations(), 0);
    }
    for (int k = 1; k <= 3; ++k) {
        memkern::shortRead(k);
        testimg::Image out;
        EXPECT_EQ(decodeStream(stream, image.width, image.height, out), FAX_ERR_READ)
            << "read " << k;
        memkern::shortRead(0);
    }
    for (int k = 1;; ++k) {
        memkern::failAllocation(k);
        int32_t result = 0;
        encodeStream(image, &result);
        memkern::failAllocation(0);
        if (result == FAX_OK) break;
        EXPECT_EQ(result, FAX_ERR_NO_MEMORY) << "allocation " << k;
    }
    for (int k = 1; k <= 3; ++k) {
        memkern::shortWrite(k);
        int32_t result = 0;
        encodeStream(image, &result);
        memkern::shortWrite(0);
        EXPECT_EQ(result, FAX_ERR_WRITE) << "write " << k;
    }
}

} // namespace
