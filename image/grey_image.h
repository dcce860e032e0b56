// A grey image: a preview of a bilevel one, each pixel the share of white in the part of the page
// it stands for.
#pragma once

#include <cstdint>
#include <vector>

#include "bitmap.h"

namespace pavo {

// 8-bit grey, 0 black to 255 white, rows of `width` bytes.
struct GreyImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
    Resolution resolution;
    int32_t viewPerspective = 1; // TIFF's orientation codes 1 to 8
    bool incomplete = false;     // the codec decoded only part of the image

    uint8_t *row(int32_t y) { return pixels.data() + (size_t)y * (size_t)width; }
    const uint8_t *row(int32_t y) const { return pixels.data() + (size_t)y * (size_t)width; }
};

} // namespace pavo
