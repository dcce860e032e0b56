// A page's boxes counted: for a scale factor s, the black pixels of each s x s box of the page,
// the level of boxes of 4 from the page's bits and each later one by adding the four boxes of the
// one before that make it up, so that every level is exact and the bits are read once for them
// all. A level shows each box's share of white, rounded to nearest, as the previews' boxes do
// (grey_reduce.h): what the tile export writes and what low-resolution tiles are served from.
#pragma once

#include <cstdint>
#include <vector>

#include "bitmap.h"
#include "grey_image.h"

namespace pavo::boxes {

struct Level {
    int32_t factor = 1;
    int32_t width = 0, height = 0; // boxes
    // The counts, in the narrowest that holds a box's pixels.
    std::vector<uint8_t> tiny;
    std::vector<uint16_t> small;
    std::vector<uint32_t> large;
    std::vector<uint8_t> fullLevels; // the grey of a whole box, by its black count
    uint32_t count(size_t at) const
    {
        return !tiny.empty() ? tiny[at] : !small.empty() ? small[at] : large[at];
    }
    void set(size_t at, uint32_t value)
    {
        if (!tiny.empty())
            tiny[at] = (uint8_t)value;
        else if (!small.empty())
            small[at] = (uint16_t)value;
        else
            large[at] = value;
    }
};

// Readies a level of `factor` (a power of two) for a width x height page; `held`: it keeps
// counts (factors of 4 and more), else it is shown from the bits (2) or is the bits (1).
void makeLevel(Level &level, int32_t width, int32_t height, int32_t factor, bool held);

// Counts every held level of `levels` (made by makeLevel, factors rising by twos from 1 or 2
// or 4), each from the bits or the level before, in bands of rows on `workers` (0: one per
// core).
void countLevels(const Bitmap &bits, std::vector<Level> &levels, uint32_t workers);

// Grey rows of a level at boxes (gx, gy) on, part.width x part.height of them (inside the
// level): from the bits for a level of boxes of 2, from the counts for a held one.
void tileFromBits(const Bitmap &bits, const Level &level, int32_t gx, int32_t gy, GreyImage &part);
void tileFromLevel(const Level &level, int32_t width, int32_t height, int32_t gx, int32_t gy,
                   GreyImage &part);

} // namespace pavo::boxes
