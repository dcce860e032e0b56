// The row core alone: changing elements found from pixels and pixels filled from changing
// elements agree with a pixel-by-pixel reading, at every density the fills choose between.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fax_core.h"

namespace {

// A random row of width pixels where each pixel differs from the one before with
// probability p, packed with `guard` bytes of 0xA5 after it.
std::vector<uint8_t> randomRow(int32_t width, double p, std::mt19937 &rng, size_t guard)
{
    std::vector<uint8_t> row((width + 7) / 8 + guard, 0);
    std::bernoulli_distribution flip(p);
    bool black = false;
    for (int32_t x = 0; x < width; ++x) {
        if (flip(rng)) black = !black;
        if (black) row[x / 8] |= (uint8_t)(0x80 >> (x % 8));
    }
    for (size_t g = 0; g < guard; ++g)
        row[(width + 7) / 8 + g] = 0xA5;
    return row;
}

bool pixel(const std::vector<uint8_t> &row, int32_t x) { return row[x / 8] & (0x80 >> (x % 8)); }

TEST(RowCore, FindAndFillAgreeWithPixels)
{
    std::mt19937 rng(7);
    const int32_t widths[] = {1, 2, 7, 8, 9, 63, 64, 65, 127, 200, 511, 512, 513, 1728, 5000};
    // From one change in thousands of pixels to one in two: every fill strategy is used.
    const double densities[] = {0.0005, 0.005, 0.02, 0.08, 0.3, 0.5, 0.9};
    for (int32_t width : widths) {
        for (double p : densities) {
            SCOPED_TRACE("width " + std::to_string(width) + " density " + std::to_string(p));
            const std::vector<uint8_t> row = randomRow(width, p, rng, 9);
            std::vector<int32_t> array(fax::changesCapacity(width));
            int32_t *changes = fax::changesList(array.data());
            const int32_t n = fax::findChanges(row.data(), width, changes);

            // The changes are exactly the pixels that differ from the one before.
            std::vector<int32_t> expected;
            for (int32_t x = 0; x < width; ++x)
                if (pixel(row, x) != (x > 0 && pixel(row, x - 1))) expected.push_back(x);
            ASSERT_EQ(std::vector<int32_t>(changes, changes + n), expected);
            for (int32_t k = 0; k < fax::kSentinels; ++k)
                ASSERT_EQ(changes[n + k], width);

            // Filled back they give the row, and nothing past it is touched.
            std::vector<uint8_t> filled(row.size(), 0xA5);
            std::fill(filled.begin(), filled.begin() + (width + 7) / 8, 0x5A);
            fax::fillRow(filled.data(), changes, n, width);
            EXPECT_EQ(filled, row);

            // A narrower fill of the same changes is the row cut at that width (a tile at the
            // image's edge), its last bits cleared.
            const int32_t clip = width / 3 + 1;
            std::vector<uint8_t> cut(((size_t)clip + 7) / 8 + 4, 0xA5);
            fax::fillRow(cut.data(), changes, n, clip);
            for (int32_t x = 0; x < clip; ++x)
                ASSERT_EQ(pixel(cut, x), pixel(row, x)) << "x " << x;
            for (int32_t x = clip; x < (clip + 7) / 8 * 8; ++x)
                ASSERT_FALSE(pixel(cut, x));
            EXPECT_EQ(cut[(clip + 7) / 8], 0xA5);
        }
    }
}

// Pixels past the width in the last byte are not the row's: they make no change.
TEST(RowCore, BitsPastTheWidthAreIgnored)
{
    const uint8_t row[2] = {0x00, 0x7F}; // width 9: pixel 8 white, the rest junk
    std::vector<int32_t> array(fax::changesCapacity(9));
    int32_t *changes = fax::changesList(array.data());
    EXPECT_EQ(fax::findChanges(row, 9, changes), 0);
    const uint8_t black[2] = {0xFF, 0xBF}; // width 9, all black, junk after
    EXPECT_EQ(fax::findChanges(black, 9, changes), 1);
    EXPECT_EQ(changes[0], 0);
}

// decodeRow tells the rows coded as vertical 0 codes alone, whose pixels the stream copies from
// the row above: a repeated row and a blank row below a blank one (the first row's reference
// is the white row before the image), but not a row with one pixel moved or a row turning
// blank.
TEST(RowCore, RowsOfVertical0CodesAloneAreTold)
{
    const int32_t width = 300;
    std::mt19937 rng(11);
    const std::vector<uint8_t> text = randomRow(width, 0.1, rng, 0);
    std::vector<uint8_t> moved = text;
    moved[20] ^= 0x08;
    const std::vector<uint8_t> blank((width + 7) / 8, 0);
    struct Row {
        const std::vector<uint8_t> *pixels;
        bool same;
    } rows[] = {{&blank, true}, {&text, false}, {&text, true}, {&text, true},
                {&moved, false}, {&blank, false}, {&blank, true}};

    std::vector<uint8_t> coded, buffer(fax::kWriterMinBuffer);
    fax::BitWriter writer;
    fax::writerInit(writer, buffer.data(), buffer.size(),
                    [](void *context, const uint8_t *data, size_t size) {
                        auto &to = *static_cast<std::vector<uint8_t> *>(context);
                        to.insert(to.end(), data, data + size);
                        return true;
                    },
                    &coded);
    std::vector<int32_t> refArray(fax::changesCapacity(width)), curArray(refArray.size());
    int32_t *ref = fax::changesList(refArray.data());
    int32_t *cur = fax::changesList(curArray.data());
    fax::whiteRow(ref, width);
    for (const Row &row : rows) {
        fax::findChanges(row.pixels->data(), width, cur);
        fax::encodeRow(writer, ref, cur, width);
        std::swap(ref, cur);
    }
    ASSERT_TRUE(fax::encodeFinish(writer));

    fax::BitReader reader;
    fax::readerInit(reader, coded.data(), coded.size());
    fax::whiteRow(ref, width);
    for (size_t y = 0; y < std::size(rows); ++y) {
        SCOPED_TRACE("row " + std::to_string(y));
        int32_t count = 0;
        bool same = !rows[y].same;
        ASSERT_EQ(fax::decodeRow(reader, ref, cur, width, &count, &same), fax::kRowDone);
        EXPECT_EQ(same, rows[y].same);
        std::vector<uint8_t> filled(blank.size());
        fax::fillRow(filled.data(), cur, count, width);
        EXPECT_EQ(filled, *rows[y].pixels);
        std::swap(ref, cur);
    }
}

} // namespace
