// The seek index of a G4 stream: checkpoints of the decoder (where a row's codes begin, and the
// changes of the row above, which the row is coded against) every `spacing` rows, taken while
// one decode of the codes runs through the stream. A decode from a checkpoint restores the bit
// reader at its position and the reference line, which is all the state a G4 decoder carries
// from one row to the next.
#include "fax_seek.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "fax_core.h"
#include "fax_io.h"

struct FaxSeekIndex {
    int32_t width = 0, height = 0, spacing = 0;
    int32_t rows = 0; // rows that decoded whole
    // Checkpoint k is at row k * spacing: the bits read before that row, and the changes of
    // the row above it, changeStart[k] .. changeStart[k + 1] - 1 of `changes`.
    std::vector<uint64_t> bitPosition;
    std::vector<uint32_t> changeStart;
    std::vector<int32_t> changes;
};

namespace fax {
namespace {

uint64_t bitsRead(const BitReader &reader, const uint8_t *data)
{
    return (uint64_t)(reader.next - data) * 8 + (uint64_t)reader.padBits - (uint64_t)reader.bits;
}

int32_t build(const uint8_t *data, uint32_t size, int32_t width, int32_t height, int32_t spacing,
              FaxSeekIndex **out)
{
    if (!out) return FAX_ERR_RASTER;
    *out = nullptr;
    if (width < 1 || height < 1 || spacing < 1) return FAX_ERR_RASTER;
    if (!data && size > 0) return FAX_ERR_READ;
    FaxSeekIndex *index = new (std::nothrow) FaxSeekIndex;
    if (!index) return FAX_ERR_NO_MEMORY;
    index->width = width;
    index->height = height;
    index->spacing = spacing;
    KernBlock refBlock, curBlock;
    int32_t *refArray = refBlock.allocate<int32_t>(changesCapacity(width));
    int32_t *curArray = curBlock.allocate<int32_t>(changesCapacity(width));
    if (!refArray || !curArray) {
        delete index;
        return FAX_ERR_NO_MEMORY;
    }
    int32_t *ref = changesList(refArray);
    int32_t *cur = changesList(curArray);
    whiteRow(ref, width);
    int32_t refCount = 0;
    BitReader reader;
    readerInit(reader, data, size);
    int32_t y = 0;
    for (; y < height; ++y) {
        if (y % spacing == 0) {
            index->bitPosition.push_back(bitsRead(reader, data));
            index->changeStart.push_back((uint32_t)index->changes.size());
            index->changes.insert(index->changes.end(), ref, ref + refCount);
        }
        int32_t count = 0;
        if (decodeRow(reader, ref, cur, width, &count) != kRowDone || readerOverran(reader)) break;
        refCount = count;
        std::swap(ref, cur);
    }
    index->changeStart.push_back((uint32_t)index->changes.size());
    index->rows = y;
    *out = index;
    return y == height ? FAX_OK : FAX_INCOMPLETE;
}

int32_t decode(const FaxSeekIndex *index, const uint8_t *data, uint32_t size, int32_t firstRow,
               RasterDesc *raster)
{
    if (!index || !raster) return FAX_ERR_RASTER;
    const int32_t width = index->width;
    const int32_t wanted = raster->height;
    if (firstRow < 0 || wanted < 1 || firstRow > index->height - wanted) return FAX_ERR_RASTER;
    const int32_t checked = checkRaster(raster, width, wanted);
    if (checked != FAX_OK) return checked;
    if (!data && size > 0) return FAX_ERR_READ;

    const size_t rowBytes = ((size_t)width + 7) / 8;
    const int32_t lastRow = firstRow + wanted; // one past
    const int32_t decodable = std::min(lastRow, index->rows);
    int32_t y = firstRow;
    if (firstRow < index->rows) {
        const size_t checkpoints = index->bitPosition.size();
        const size_t k = std::min<size_t>((size_t)(firstRow / index->spacing), checkpoints - 1);
        KernBlock refBlock, curBlock;
        int32_t *refArray = refBlock.allocate<int32_t>(changesCapacity(width));
        int32_t *curArray = curBlock.allocate<int32_t>(changesCapacity(width));
        if (!refArray || !curArray) return FAX_ERR_NO_MEMORY;
        int32_t *ref = changesList(refArray);
        int32_t *cur = changesList(curArray);
        // The reference line: the changes kept, then the guard and sentinels of any row.
        whiteRow(ref, width);
        const int32_t refCount = (int32_t)(index->changeStart[k + 1] - index->changeStart[k]);
        if (refCount > 0)
            std::memcpy(ref, index->changes.data() + index->changeStart[k],
                        sizeof(int32_t) * (size_t)refCount);
        for (int32_t s = 0; s < kSentinels; ++s)
            ref[refCount + s] = width;
        // The reader at the checkpoint's bit.
        const uint64_t bit = index->bitPosition[k];
        BitReader reader;
        const size_t byte = std::min<size_t>((size_t)(bit / 8), size);
        readerInit(reader, data ? data + byte : data, size - byte);
        refillSlow(reader);
        const int32_t skip = (int32_t)(bit - (uint64_t)byte * 8);
        reader.acc <<= skip;
        reader.bits -= skip;

        int32_t row = (int32_t)k * index->spacing;
        for (; row < decodable; ++row) {
            int32_t count = 0;
            if (decodeRow(reader, ref, cur, width, &count) != kRowDone || readerOverran(reader))
                break;
            if (row >= firstRow) fillRow(rasterRow(raster, row - firstRow), cur, count, width);
            std::swap(ref, cur);
        }
        y = std::max(row, firstRow);
    }
    for (int32_t blank = y; blank < lastRow; ++blank)
        std::memset(rasterRow(raster, blank - firstRow), 0, rowBytes);
    return y == lastRow ? FAX_OK : FAX_INCOMPLETE;
}

} // namespace
} // namespace fax

extern "C" {

int32_t FaxSeekBuild(const uint8_t *data, uint32_t size, int32_t width, int32_t height,
                     int32_t spacing, FaxSeekIndex **index)
{
    try {
        return fax::build(data, size, width, height, spacing, index);
    } catch (const std::bad_alloc &) {
        return FAX_ERR_NO_MEMORY;
    }
}

int32_t FaxSeekRows(const FaxSeekIndex *index) { return index ? index->rows : 0; }

int32_t FaxSeekSpacing(const FaxSeekIndex *index) { return index ? index->spacing : 0; }

uint64_t FaxSeekBytes(const FaxSeekIndex *index)
{
    if (!index) return 0;
    return sizeof *index + index->bitPosition.capacity() * sizeof(uint64_t) +
           index->changeStart.capacity() * sizeof(uint32_t) +
           index->changes.capacity() * sizeof(int32_t);
}

int32_t FaxSeekDecode(const FaxSeekIndex *index, const uint8_t *data, uint32_t size,
                      int32_t firstRow, RasterDesc *raster)
{
    try {
        return fax::decode(index, data, size, firstRow, raster);
    } catch (const std::bad_alloc &) {
        return FAX_ERR_NO_MEMORY;
    }
}

void FaxSeekFree(FaxSeekIndex *index) { delete index; }
}
