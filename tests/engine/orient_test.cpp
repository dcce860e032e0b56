// Turning upright by words against the rule a pixel at a time, for every view perspective and
// for sizes on and around the 64-pixel words and blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "orient.h"

namespace {

using pavo::Bitmap;

struct Source {
    int32_t x, y;
};

// Where the pixel seen at (x, y) of the upright image lies in the stored one: the first rule
// the command had, kept as the reference.
Source sourceOf(int32_t perspective, int32_t x, int32_t y, int32_t width, int32_t height)
{
    switch (perspective) {
    case 2: return {width - 1 - x, y};
    case 3: return {width - 1 - x, height - 1 - y};
    case 4: return {x, height - 1 - y};
    case 5: return {y, x};
    case 6: return {y, height - 1 - x};
    case 7: return {width - 1 - y, height - 1 - x};
    case 8: return {width - 1 - y, x};
    default: return {x, y};
    }
}

bool pixel(const Bitmap &image, int32_t x, int32_t y)
{
    return image.row(y)[x >> 3] & (0x80 >> (x & 7));
}

Bitmap referenceTurn(const Bitmap &stored)
{
    bool swaps = stored.viewPerspective >= 5;
    Bitmap turned;
    EXPECT_TRUE(swaps ? pavo::allocateBitmap(turned, stored.height, stored.width).empty()
                      : pavo::allocateBitmap(turned, stored.width, stored.height).empty());
    for (int32_t y = 0; y < turned.height; ++y)
        for (int32_t x = 0; x < turned.width; ++x) {
            Source from = sourceOf(stored.viewPerspective, x, y, stored.width, stored.height);
            if (pixel(stored, from.x, from.y)) turned.row(y)[x >> 3] |= (uint8_t)(0x80 >> (x & 7));
        }
    return turned;
}

// Random pixels; the bits past the width are set too, as a careless decoder might leave them,
// and must not show in the turned image.
Bitmap randomImage(int32_t width, int32_t height, uint32_t seed)
{
    Bitmap image;
    EXPECT_TRUE(pavo::allocateBitmap(image, width, height).empty());
    std::mt19937 random(seed);
    for (size_t i = 0; i < image.bits.size(); ++i)
        image.bits.data()[i] = (uint8_t)random();
    return image;
}

TEST(TurnUpright, MatchesThePixelRuleForEveryPerspectiveAndSize)
{
    const int32_t sizes[][2] = {{1, 1},     {1, 70},    {70, 1},     {7, 3},
                                {8, 8},     {63, 65},   {64, 64},    {65, 63},
                                {128, 129}, {130, 200}, {200, 130},  {1000, 3},
                                {3, 1000},  {517, 333}, {1100, 600}, {600, 1100}};
    uint32_t seed = 1;
    for (auto [width, height] : sizes)
        for (int32_t perspective = 1; perspective <= 8; ++perspective) {
            SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) +
                         ", view perspective " + std::to_string(perspective));
            Bitmap stored = randomImage(width, height, seed++);
            stored.viewPerspective = perspective;
            stored.resolution = {300, 150}; // a quarter turn swaps them
            Bitmap upright;
            ASSERT_TRUE(pavo::turnUpright(stored, upright).empty());
            // The reference reads bits past the width as the image's; clear them for it.
            size_t rowBytes = ((size_t)width + 7) / 8;
            for (int32_t y = 0; y < height; ++y) {
                if (width % 8) stored.row(y)[rowBytes - 1] &= (uint8_t)(0xff00 >> (width % 8));
                std::memset(stored.row(y) + rowBytes, 0xff, (size_t)stored.bytesPerLine - rowBytes);
            }
            Bitmap expected = referenceTurn(stored);
            ASSERT_EQ(upright.width, expected.width);
            ASSERT_EQ(upright.height, expected.height);
            EXPECT_EQ(upright.viewPerspective, 1);
            EXPECT_TRUE(upright.resolution == (perspective >= 5 ? pavo::Resolution{150, 300}
                                                                : pavo::Resolution{300, 150}));
            // Whole rows, padding included: what a writer stores is the same as before.
            ASSERT_EQ(upright.bits.size(), expected.bits.size());
            EXPECT_EQ(std::memcmp(upright.bits.data(), expected.bits.data(), expected.bits.size()),
                      0);
        }
}

} // namespace
