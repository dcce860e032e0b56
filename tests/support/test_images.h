// Bilevel images made in memory for tests and benchmarks: 1 bit per pixel, most significant bit
// first, 1 black, rows of bytesPerLine bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pavocals.h"

namespace testimg {

struct Image {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerLine = 0;
    std::vector<uint8_t> bits;

    bool pixel(int32_t x, int32_t y) const
    {
        return bits[(size_t)y * bytesPerLine + x / 8] & (0x80 >> (x % 8));
    }
    void set(int32_t x, int32_t y, bool black);
    // A RasterDesc over this image's bits (valid while the image lives and is not resized).
    RasterDesc raster(int32_t viewPerspective = 1, int32_t resolution = 200);
    // True when both hold the same pixels (padding bits beyond the width are not compared).
    bool samePixels(const Image &other) const;
};

// padding: extra bytes per row beyond (width + 7) / 8.
Image blank(int32_t width, int32_t height, int32_t padding = 0);
Image allBlack(int32_t width, int32_t height);
// Lines of word-like blobs with margins, as a scanned page of text.
Image textPage(int32_t width, int32_t height, uint32_t seed = 1);
// Horizontal, vertical and diagonal strokes, rectangles and circles, as a drawing.
Image lineDrawing(int32_t width, int32_t height, uint32_t seed = 2);
// Every pixel random: the worst case for G4.
Image noise(int32_t width, int32_t height, uint32_t seed = 3);
// Image made from raw bytes (for fuzzing), rows taken from data repeated.
Image fromBytes(int32_t width, int32_t height, const uint8_t *data, size_t size);

} // namespace testimg
