// The reduction against the plain definition: each output pixel is round(255 x white / area)
// over the source pixels its box holds, counted one by one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "grey_reduce.h"

namespace {

struct Picture {
    int32_t width, height, stride;
    std::vector<uint8_t> bits;
    bool black(int32_t x, int32_t y) const
    {
        return (bits[(size_t)y * stride + x / 8] >> (7 - x % 8)) & 1;
    }
};

// Random pixels with runs, as drawings have them, and every padding bit set, so that a reducer
// that counts padding as pixels darkens the right edge.
Picture randomPicture(int32_t width, int32_t height, uint32_t seed)
{
    Picture p{width, height, (width + 7) / 8 + 1, {}};
    p.bits.assign((size_t)p.stride * height, 0xFF);
    std::mt19937 random(seed);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            bool black = (random() % 3) == 0 || (y % 7 == 0 && x % 5 != 0);
            uint8_t &b = p.bits[(size_t)y * p.stride + x / 8];
            b = black ? (uint8_t)(b | (0x80 >> (x % 8))) : (uint8_t)(b & ~(0x80 >> (x % 8)));
        }
    return p;
}

std::vector<uint8_t> reference(const Picture &p, int32_t factor)
{
    const int32_t ow = greyReducedSize(p.width, factor), oh = greyReducedSize(p.height, factor);
    std::vector<uint8_t> out((size_t)ow * oh);
    for (int32_t oy = 0; oy < oh; ++oy)
        for (int32_t ox = 0; ox < ow; ++ox) {
            int64_t white = 0, area = 0;
            for (int32_t y = oy * factor; y < std::min(p.height, (oy + 1) * factor); ++y)
                for (int32_t x = ox * factor; x < std::min(p.width, (ox + 1) * factor); ++x) {
                    ++area;
                    white += !p.black(x, y);
                }
            out[(size_t)oy * ow + ox] = (uint8_t)std::floor(255.0 * (double)white / (double)area + 0.5);
        }
    return out;
}

// The row's changing elements, as a decoder holds them: where the colour flips, white first.
std::vector<int32_t> changesOf(const Picture &p, int32_t y)
{
    std::vector<int32_t> changes;
    bool black = false;
    for (int32_t x = 0; x < p.width; ++x)
        if (p.black(x, y) != black) {
            changes.push_back(x);
            black = !black;
        }
    return changes;
}

enum class Feed { Pixels, Runs };

std::vector<uint8_t> reduced(const Picture &p, int32_t factor, Feed feed = Feed::Pixels)
{
    GreyReducer reducer;
    std::vector<uint32_t> counts((size_t)greyReducedSize(p.width, factor));
    greyBegin(&reducer, p.width, factor, counts.data());
    std::vector<uint8_t> out;
    std::vector<uint8_t> row((size_t)reducer.outWidth);
    for (int32_t y = 0; y < p.height; ++y) {
        if (feed == Feed::Runs) {
            const std::vector<int32_t> changes = changesOf(p, y);
            greyAddRuns(&reducer, changes.data(), (int32_t)changes.size());
        } else {
            greyAddRow(&reducer, &p.bits[(size_t)y * p.stride]);
        }
        if (reducer.rowsAdded == factor || y == p.height - 1) {
            greyEmitRow(&reducer, row.data());
            out.insert(out.end(), row.begin(), row.end());
        }
    }
    return out;
}

TEST(GreyReduce, MatchesThePixelCountForEveryFactorAndEdge)
{
    struct Case {
        int32_t width, height, factor;
    };
    // The table-driven factors at widths that are and are not multiples of the box and of 8, the
    // range path at odd factors, and factors wider than the image.
    const Case cases[] = {{64, 40, 2},  {61, 37, 2},   {64, 40, 4},  {67, 33, 4},  {128, 64, 8},
                          {131, 70, 8}, {256, 48, 16}, {250, 47, 16}, {300, 90, 32}, {100, 50, 1},
                          {97, 61, 3},  {203, 99, 17}, {40, 30, 5},   {13, 11, 64}, {1, 1, 1},
                          {1100, 20, 17}, {703, 9, 57}, {703, 9, 58}, {517, 12, 11}};
    uint32_t seed = 1;
    for (const Case &c : cases) {
        Picture p = randomPicture(c.width, c.height, seed++);
        const std::vector<uint8_t> expected = reference(p, c.factor);
        EXPECT_EQ(reduced(p, c.factor), expected)
            << c.width << " x " << c.height << " at 1/" << c.factor;
        EXPECT_EQ(reduced(p, c.factor, Feed::Runs), expected)
            << c.width << " x " << c.height << " at 1/" << c.factor << " from runs";
    }
}

TEST(GreyReduce, AllWhiteAndAllBlackStayPure)
{
    Picture p{45, 9, 6, std::vector<uint8_t>(6 * 9, 0)};
    for (int32_t factor : {2, 4, 7, 8})
        for (uint8_t v : reduced(p, factor))
            EXPECT_EQ(v, GREY_WHITE);
    for (int32_t y = 0; y < p.height; ++y)
        for (int32_t x = 0; x < p.width; ++x)
            p.bits[(size_t)y * p.stride + x / 8] |= (uint8_t)(0x80 >> (x % 8));
    for (int32_t factor : {2, 4, 7, 8}) {
        for (uint8_t v : reduced(p, factor))
            EXPECT_EQ(v, 0);
        for (uint8_t v : reduced(p, factor, Feed::Runs))
            EXPECT_EQ(v, 0);
    }
}

} // namespace
