/*
 * Gathers decoded rows into a reduced grey image, one band of `factor` rows per grey row. A
 * reduction is begun, fed rows in image order through the reduce functions, then ended. Its row
 * counts live in the Reduction, so several decodes can feed it in turn. Module loads hold one
 * through LoadReduction, hosts through FaxReduceBegin and FaxReduceEnd. The grey image stays the
 * caller's and must last until the end, which may still write a row.
 */
#include "fax_reduce.h"

#include <algorithm>
#include <new>

#include "fax_io.h"
#include "pavokern.h"

namespace fax {
namespace {

// The band test is for equality, so a caller must not add rows across a band's end. With height 10
// and factor 4, grey rows are written after rows 4, 8 and 10, the last from two rows.
void afterRows(Reduction &reduction, int32_t rows)
{
    reduction.rowsIn += rows;
    if (reduction.reducer.rowsAdded == reduction.reducer.factor ||
        reduction.rowsIn == reduction.height)
        greyEmitRow(&reduction.reducer,
                    reduction.grey + (int64_t)reduction.rowsOut++ * reduction.greyStride);
}

} // namespace

int32_t beginReduction(Reduction &reduction, int32_t width, int32_t height, int32_t factor,
                       uint8_t *grey, int32_t greyStride)
{
    // Overwrites the old state without freeing its counters, so a reduction in use must be ended
    // first. A refusal below then leaves `counts` null.
    reduction = Reduction{};
    if (width < 1 || height < 1 || factor < 1 || !grey ||
        greyStride < greyReducedSize(width, factor))
        return FAX_ERR_RASTER;
    // Computed in 64 bits, as KernAlloc takes a 32-bit size and a plain cast could wrap to a small
    // block.
    const uint64_t bytes = sizeof(uint32_t) * (uint64_t)greyReducedSize(width, factor);
    void *counts = bytes <= UINT32_MAX ? KernAlloc((uint32_t)bytes) : nullptr;
    if (!counts) return FAX_ERR_NO_MEMORY;
    reduction.grey = grey;
    reduction.greyStride = greyStride;
    reduction.height = height;
    reduction.counts = counts;
    greyBegin(&reduction.reducer, width, factor, static_cast<uint32_t *>(counts));
    return FAX_OK;
}

void endReduction(Reduction &reduction, bool finish)
{
    if (finish && reduction.reducer.rowsAdded > 0)
        greyEmitRow(&reduction.reducer,
                    reduction.grey + (int64_t)reduction.rowsOut++ * reduction.greyStride);
    if (reduction.counts) KernFree(reduction.counts);
    // Clears `counts`, so ending twice does not free the block twice.
    reduction = Reduction{};
}

LoadReduction::LoadReduction(const RasterDesc *raster, uint32_t loadParam2, int32_t width,
                             int32_t height)
{
    // Leaves `result` at FAX_OK and get() null, so the decode writes pixels as usual.
    if (loadParam2 == 0) return;
    // The raster must still hold the image, as for any decode, though only its size is read.
    if (!raster || loadParam2 > (uint32_t)INT32_MAX || width < 1 || height < 1 ||
        raster->width < width || raster->height < height) {
        result = FAX_ERR_RASTER;
        return;
    }
    result = beginReduction(reduction, width, height, (int32_t)loadParam2, raster->bits,
                            raster->bytesPerLine);
    active = result == FAX_OK;
}

void reduceRuns(Reduction &reduction, const int32_t *changes, int32_t count)
{
    if (reduction.rowsIn >= reduction.height) return;
    greyAddRuns(&reduction.reducer, changes, count);
    afterRows(reduction, 1);
}

void reduceRunsTimes(Reduction &reduction, const int32_t *changes, int32_t count, int32_t rows)
{
    // A band at a time: the repeated rows may close one band and open the next.
    while (rows > 0 && reduction.rowsIn < reduction.height) {
        // With factor 4, three rows already in the band and six to add, the takes are 1, 4 and 1.
        const int32_t take = std::min({rows, reduction.reducer.factor - reduction.reducer.rowsAdded,
                                       reduction.height - reduction.rowsIn});
        greyAddRunsTimes(&reduction.reducer, changes, count, take);
        afterRows(reduction, take);
        rows -= take;
    }
}

void reducePixels(Reduction &reduction, const uint8_t *row)
{
    if (reduction.rowsIn >= reduction.height) return;
    greyAddRow(&reduction.reducer, row);
    afterRows(reduction, 1);
}

int32_t checkDecodeTarget(const RasterDesc *raster, int32_t width, int32_t height,
                          const Reduction *reduction)
{
    if (!reduction) return checkRaster(raster, width, height);
    if (width < 1 || height < 1) return FAX_ERR_RASTER;
    // A host's reduction has no raster: each decode is a band of rows of the image's width.
    if (!raster) return width == reduction->reducer.width ? FAX_OK : FAX_ERR_RASTER;
    // Height is not held against the reduction, because rows past its end are dropped.
    if (raster->width < width || raster->height < height || reduction->reducer.width < width)
        return FAX_ERR_RASTER;
    return FAX_OK;
}

} // namespace fax

extern "C" {

int32_t FaxReduceBegin(int32_t width, int32_t height, int32_t factor, uint8_t *grey,
                       int32_t greyStride, FaxReduction **reduction)
{
    if (!reduction) return FAX_ERR_RASTER;
    *reduction = nullptr;
    void *block = KernAlloc(sizeof(FaxReduction));
    if (!block) return FAX_ERR_NO_MEMORY;
    FaxReduction *made = new (block) FaxReduction;
    const int32_t result = fax::beginReduction(made->reduction, width, height, factor, grey,
                                               greyStride);
    if (result != FAX_OK) {
        // A refused reduction holds no counters, so only the record itself goes back.
        KernFree(block);
        return result;
    }
    *reduction = made;
    return FAX_OK;
}

void FaxReduceEnd(FaxReduction *reduction)
{
    if (!reduction) return;
    // Must come before the record is freed, since the record holds the pointer to the counters.
    fax::endReduction(reduction->reduction, true);
    KernFree(reduction);
}

} // extern "C"
