// Decodes that reduce instead of writing pixels: a host registers a raster with a box factor and
// a grey image of its own, and every decode into that raster then gathers its rows into the
// grey image as they are decoded, the raster's bits never touched. Rows arrive from a stream as
// changing elements (no pixels are made at all) and from tiles as pixel rows of one band of
// tiles at a time. The registration keeps its place in the image across decodes, so that the
// strips of one image, each its own decode, reduce as one.
#pragma once

#include <cstdint>

#include "grey_reduce.h"
#include "pavofax.h"

namespace fax {

struct Reduction {
    const RasterDesc *raster = nullptr;
    GreyReducer reducer{};
    uint8_t *grey = nullptr;
    int32_t greyStride = 0;
    int32_t height = 0;  // the image's rows: the raster's height when registered
    int32_t rowsIn = 0;  // rows gathered so far
    int32_t rowsOut = 0; // grey rows written so far
    void *counts = nullptr;
};

// The registration for decodes into this raster, or null. The host must not change or remove
// it while a decode into the raster runs.
Reduction *reductionFor(const RasterDesc *raster);

// The next row of the image, as changing elements or as pixels; rows past the image's height
// are dropped. A row completing a band, or the image, writes the band's grey row.
void reduceRuns(Reduction &reduction, const int32_t *changes, int32_t count);
// The same row `rows` times.
void reduceRunsTimes(Reduction &reduction, const int32_t *changes, int32_t count, int32_t rows);
void reducePixels(Reduction &reduction, const uint8_t *row);

// The raster checks of a decode, which reads the rows' shape but not the bits when it reduces.
int32_t checkDecodeTarget(const RasterDesc *raster, int32_t width, int32_t height,
                          const Reduction *reduction);

} // namespace fax
