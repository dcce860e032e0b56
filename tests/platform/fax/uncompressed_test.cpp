// Uncompressed mode, the extension of T.4 and T.6 that sends pixels as they are: streams
// written by hand from the recommendations' code table (no open-source coder writes them),
// with the mode entered at the start of a row, left at its end, left and entered in the middle
// of a row, and inside a tile. A malformed stretch is damage like any other.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec_files.h"

using namespace codectest;

namespace {

// The code words used below, most significant bit first.
const char *const kV0 = "1";
const char *const kHorizontal = "001";
const char *const kEnter = "0000001111";
const char *const kEndOfBlock = "000000000001000000000001";
// Inside uncompressed mode: z zeros and a one.
const char *const kBlack = "1";                 // one black pixel
const char *const kWhiteBlack = "01";           // a white pixel, a black one
const char *const kTwoWhitesBlack = "001";      // two white pixels, a black one
const char *const kFourWhitesBlack = "00001";   // four white pixels, a black one
const char *const kFiveWhites = "000001";       // five white pixels
const char *const kExit = "0000001";            // leave; the next bit is the colour at a0
const char *const kExitOneWhite = "00000001";   // one white pixel, then leave
const char *const kExitTwoWhites = "000000001"; // two white pixels, then leave

// Bytes of the concatenated code words, the last byte padded with zeros.
std::vector<uint8_t> bitsOf(const std::vector<std::string> &codes)
{
    std::vector<uint8_t> bytes;
    size_t n = 0;
    for (const std::string &code : codes)
        for (char bit : code) {
            if (n % 8 == 0) bytes.push_back(0);
            if (bit == '1') bytes.back() |= (uint8_t)(0x80 >> (n % 8));
            ++n;
        }
    return bytes;
}

// An image from rows of '.' (white) and '#' (black).
testimg::Image imageOf(const std::vector<std::string> &rows)
{
    testimg::Image image = testimg::blank((int32_t)rows[0].size(), (int32_t)rows.size());
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t x = 0; x < rows[y].size(); ++x)
            image.set((int32_t)x, (int32_t)y, rows[y][x] == '#');
    return image;
}

// Three rows of 16 pixels: the first all in uncompressed mode, entered where the row starts;
// the second leaves it where the row ends; the third enters and leaves it in the middle, with
// coded runs before and after.
const std::vector<std::string> kRows = {
    ".##.........####",
    ".##..##.#....#..",
    "..###..#.#####..",
};

std::vector<std::string> firstTwoRows()
{
    return {
        // Row 0: W B, B, five W, four W and B, B, B, B; the row is full, leave.
        kEnter,
        kWhiteBlack,
        kBlack,
        kFiveWhites,
        kFourWhitesBlack,
        kBlack,
        kBlack,
        kBlack,
        kExit,
        "0",
        // Row 1: b1 at 1 and 3, then from 3: W W B, B, W B, four W and B, and two W as the
        // row ends.
        kV0,
        kV0,
        kEnter,
        kTwoWhitesBlack,
        kBlack,
        kWhiteBlack,
        kFourWhitesBlack,
        kExitTwoWhites,
        "0",
    };
}

class Uncompressed : public CodecTest {};

TEST_F(Uncompressed, EnteredAndLeftAtTheEdgesAndInsideARow)
{
    std::vector<std::string> codes = firstTwoRows();
    // Row 2: horizontal W 2, B 3; from 5: W W B, then one W and leave with black at a0 = 9;
    // vertical 0 to b1 = 14 and to the row's end.
    for (const char *code : {kHorizontal, "0111", "10", kEnter, kTwoWhitesBlack, kExitOneWhite, "1",
                             kV0, kV0, kEndOfBlock})
        codes.push_back(code);
    testimg::Image out;
    EXPECT_EQ(decodeStream(bitsOf(codes), 16, 3, out), FAX_OK);
    EXPECT_TRUE(out.samePixels(imageOf(kRows)));
}

// Uncompressed mode inside a tile: horizontal W 100, B 10; from 110: W B, B, leave with white
// at 113; vertical 0 to the row's end. Every later row copies the first with five vertical 0
// codes.
TEST_F(Uncompressed, InsideATile)
{
    std::vector<std::string> codes = {kHorizontal, "11011", "00010101", "0000100", kEnter,
                                      kWhiteBlack, kBlack,  kExit,      "0",       kV0};
    for (int32_t row = 1; row < 512; ++row)
        codes.push_back("11111");
    codes.push_back(kEndOfBlock);
    const std::vector<uint8_t> tile = bitsOf(codes);

    testimg::Image expected = testimg::blank(512, 512);
    for (int32_t y = 0; y < 512; ++y)
        for (int32_t x : {100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 111, 112})
            expected.set(x, y, true);

    std::vector<uint32_t> offsets = {0}, sizes = {(uint32_t)tile.size()};
    memkern::setFile("tiles", tile);
    const int32_t file = KernOpen("tiles", KERN_OPEN_READ, 0);
    testimg::Image out = testimg::blank(512, 512);
    RasterDesc raster = out.raster();
    FaxImageDesc desc = describe(512, 512);
    FaxTileLayout layout{512, 512, offsets.data(), sizes.data(), 1};
    EXPECT_EQ(FaxDecodeTiles(nullptr, file, &desc, &layout, nullptr, &raster, 2, 0, 0, nullptr),
              FAX_OK);
    KernClose(file);
    EXPECT_TRUE(out.samePixels(expected));
}

// A malformed stretch in the third row: that row and the rest are white, the two before it
// stay, and the decode reports an incomplete image.
TEST_F(Uncompressed, MalformedStretchesAreDamage)
{
    struct Case {
        const char *what;
        std::vector<std::string> row2;
        bool dataEnds = false; // no codes follow
    };
    const Case cases[] = {
        {"eleven zeros", {kEnter, "000000000001"}},
        {"more pixels than the row",
         {kEnter, kFourWhitesBlack, kFourWhitesBlack, kFourWhitesBlack, kFourWhitesBlack}},
        {"a pixel past the full row",
         {kEnter, kFourWhitesBlack, kFourWhitesBlack, kFourWhitesBlack, kBlack, kBlack}},
        {"white pixels of the way out past the row",
         {kEnter, kFourWhitesBlack, kFourWhitesBlack, kFourWhitesBlack, kExitTwoWhites, "0"}},
        {"another extension", {"0000001000", kV0, kV0}},
        {"the data ends inside", {kEnter, kWhiteBlack}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> codes = firstTwoRows();
        codes.insert(codes.end(), c.row2.begin(), c.row2.end());
        if (!c.dataEnds) {
            for (const char *code : {kV0, kV0, kV0, kV0, kEndOfBlock})
                codes.push_back(code);
        }
        testimg::Image out;
        EXPECT_EQ(decodeStream(bitsOf(codes), 16, 4, out), FAX_INCOMPLETE);
        EXPECT_TRUE(sameRows(out, imageOf(kRows), 0, 2));
        EXPECT_TRUE(whiteRows(out, 2, 4));
    }
}

} // namespace
