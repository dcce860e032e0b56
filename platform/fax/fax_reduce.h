// Decodes that reduce instead of writing pixels: each row decoded is gathered into a grey image
// of the host's as it comes, and no pixel of the image is kept. Rows arrive from a stream as
// changing elements (no pixels are made at all) and from tiles as pixel rows of one band of
// tiles at a time. A reduction keeps its place in the image across decodes, so that the strips
// of one image, each its own decode, reduce as one.
//
// A decode is given its reduction by the call: a module load by its loadParam2 (the factor,
// the raster then describing the grey image), a host's strips by the reduction it carries from
// one decode to the next (FaxReduceBegin).
#pragma once

#include <cstdint>

#include "grey_reduce.h"
#include "pavofax.h"

namespace fax {

struct Reduction {
    GreyReducer reducer{};
    uint8_t *grey = nullptr;
    int32_t greyStride = 0;
    int32_t height = 0;  // the image's rows
    int32_t rowsIn = 0;  // rows gathered so far
    int32_t rowsOut = 0; // grey rows written so far
    void *counts = nullptr;
};

// Readies `reduction` for an image of width x height in factor x factor boxes into `grey`, rows
// greyStride bytes apart, its one grey row of counters taken from the kernel. FAX_OK,
// FAX_ERR_RASTER (a size or factor below 1, no grey image, a stride below its width) or
// FAX_ERR_NO_MEMORY; a reduction refused holds nothing.
int32_t beginReduction(Reduction &reduction, int32_t width, int32_t height, int32_t factor,
                       uint8_t *grey, int32_t greyStride);
// Frees the counters; with `finish`, the band the decodes left unfinished (they ended early, or
// the host stopped before the last) is written first.
void endReduction(Reduction &reduction, bool finish);

// The reduction a module load asks for: none when loadParam2 is 0, otherwise loadParam2 is the
// factor and the raster the grey image (its bits the grey pixels, its bytesPerLine the grey
// stride) of the width x height image the load decodes. Ended, its last band written, when it
// leaves scope, after the decode. It lives on the decode's stack beside what the workers wait
// on; on cache lines of its own, the rows it gathers on the caller's thread stop taking those
// lines from the workers (an E-size Type 2 preview on 15 cores took a tenth longer without).
struct alignas(64) LoadReduction {
    Reduction reduction;
    bool active = false;
    int32_t result = FAX_OK; // of beginning it
    LoadReduction(const RasterDesc *raster, uint32_t loadParam2, int32_t width, int32_t height);
    LoadReduction(const LoadReduction &) = delete;
    LoadReduction &operator=(const LoadReduction &) = delete;
    ~LoadReduction()
    {
        if (active) endReduction(reduction, true);
    }
    Reduction *get() { return active ? &reduction : nullptr; }
};

// The next row of the image, as changing elements or as pixels; rows past the image's height
// are dropped. A row completing a band, or the image, writes the band's grey row.
void reduceRuns(Reduction &reduction, const int32_t *changes, int32_t count);
// The same row `rows` times.
void reduceRunsTimes(Reduction &reduction, const int32_t *changes, int32_t count, int32_t rows);
void reducePixels(Reduction &reduction, const uint8_t *row);

// The checks of a decode of width x height: into the raster's bits, or, reducing, of rows that
// the reduction can take (the raster, when there is one, is then only read for its size).
int32_t checkDecodeTarget(const RasterDesc *raster, int32_t width, int32_t height,
                          const Reduction *reduction);

} // namespace fax

// The host's reduction across decodes (FaxReduceBegin): the codec's record, which the host holds
// by its address alone.
struct FaxReduction {
    fax::Reduction reduction;
};
