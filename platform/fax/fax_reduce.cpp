#include "fax_reduce.h"

#include <algorithm>
#include <atomic>

#include "fax_io.h"
#include "pavokern.h"

namespace fax {
namespace {

// Rasters reduced at the same time: a host has one per image it previews at once.
constexpr int32_t kMaxReductions = 64;

Reduction table[kMaxReductions];
// Taken only to find, add or drop a registration, never across a decode.
std::atomic_flag tableLock = ATOMIC_FLAG_INIT;

struct TableGuard {
    TableGuard()
    {
        while (tableLock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~TableGuard() { tableLock.clear(std::memory_order_release); }
};

Reduction *find(const RasterDesc *raster)
{
    for (Reduction &r : table)
        if (r.raster == raster) return &r;
    return nullptr;
}

void afterRows(Reduction &reduction, int32_t rows)
{
    reduction.rowsIn += rows;
    if (reduction.reducer.rowsAdded == reduction.reducer.factor ||
        reduction.rowsIn == reduction.height)
        greyEmitRow(&reduction.reducer,
                    reduction.grey + (int64_t)reduction.rowsOut++ * reduction.greyStride);
}

// Forgets the raster; on its removal the band the image left unfinished (its decodes ended
// early) is written first, a replacement writes nothing into the grey image it lets go of.
void drop(Reduction &reduction, bool finish)
{
    if (finish && reduction.reducer.rowsAdded > 0)
        greyEmitRow(&reduction.reducer,
                    reduction.grey + (int64_t)reduction.rowsOut++ * reduction.greyStride);
    if (reduction.counts) KernFree(reduction.counts);
    reduction = Reduction{};
}

} // namespace

Reduction *reductionFor(const RasterDesc *raster)
{
    if (!raster) return nullptr;
    TableGuard guard;
    return find(raster);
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
    if (width < 1 || height < 1 || raster->width < width || raster->height < height)
        return FAX_ERR_RASTER;
    return FAX_OK;
}

} // namespace fax

extern "C" int32_t FaxReduceInto(RasterDesc *raster, int32_t factor, uint8_t *grey,
                                 int32_t greyStride)
{
    using namespace fax;
    if (!raster) return FAX_ERR_RASTER;
    TableGuard guard;
    Reduction *slot = find(raster);
    if (factor == 0) {
        if (slot) drop(*slot, true);
        return FAX_OK;
    }
    if (factor < 0 || !grey || raster->width < 1 || raster->height < 1 ||
        greyStride < greyReducedSize(raster->width, factor))
        return FAX_ERR_RASTER;
    if (slot)
        drop(*slot, false);
    else
        slot = find(nullptr);
    if (!slot) return FAX_ERR_NO_MEMORY;
    const uint64_t bytes = sizeof(uint32_t) * (uint64_t)greyReducedSize(raster->width, factor);
    void *counts = bytes <= UINT32_MAX ? KernAlloc((uint32_t)bytes) : nullptr;
    if (!counts) return FAX_ERR_NO_MEMORY;
    slot->raster = raster;
    slot->grey = grey;
    slot->greyStride = greyStride;
    slot->height = raster->height;
    slot->counts = counts;
    greyBegin(&slot->reducer, raster->width, factor, static_cast<uint32_t *>(counts));
    return FAX_OK;
}
