// What the stream and tile services share: raster checks, blocks from the kernel and the file
// as a sink of coded bytes. Their workers come from the one pool (worker_pool.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "pavofax.h"
#include "pavokern.h"

namespace fax {

inline constexpr uint32_t kIoBufferSize = 64 * 1024;

// FAX_OK when the raster can take an image of width x height; the raster's own size must be
// at least that, and its rows must hold its width.
inline int32_t checkRaster(const RasterDesc *raster, int32_t width, int32_t height)
{
    if (!raster || !raster->bits) return FAX_ERR_RASTER;
    if (width < 1 || height < 1 || raster->width < width || raster->height < height)
        return FAX_ERR_RASTER;
    if (raster->bytesPerLine < 1 ||
        raster->bytesPerLine < (int32_t)(((int64_t)raster->width + 7) / 8))
        return FAX_ERR_RASTER;
    return FAX_OK;
}

inline uint8_t *rasterRow(const RasterDesc *raster, int64_t y)
{
    return raster->bits + y * raster->bytesPerLine;
}

// Asks for a row's cache lines before it is written: a fill of a row that is not in the cache
// otherwise waits on each line it first touches. Issued ahead of the row's decode, which hides
// the wait.
inline constexpr size_t kCacheLine = 64;
inline void prefetchForWrite(const uint8_t *row, size_t bytes)
{
    for (size_t at = 0; at < bytes; at += kCacheLine)
        __builtin_prefetch(row + at, 1);
}

// A block from the kernel that goes back when the owner leaves scope.
struct KernBlock {
    void *block = nullptr;
    KernBlock() = default;
    KernBlock(const KernBlock &) = delete;
    KernBlock &operator=(const KernBlock &) = delete;
    ~KernBlock()
    {
        if (block) KernFree(block);
    }
    // count elements of T, or null when the size does not fit the kernel or memory runs out.
    template <class T> T *allocate(size_t count)
    {
        const uint64_t bytes = (uint64_t)count * sizeof(T);
        if (count == 0 || bytes > UINT32_MAX || bytes / sizeof(T) != count) return nullptr;
        block = KernAlloc((uint32_t)bytes);
        return static_cast<T *>(block);
    }
};

// The file's length, the position left where it was; -1 when the kernel cannot tell.
inline int64_t fileLength(int32_t file)
{
    const int32_t here = KernSeek(file, 0, KERN_SEEK_CUR);
    if (here < 0) return -1;
    const int32_t length = KernSeek(file, 0, KERN_SEEK_END);
    if (KernSeek(file, here, KERN_SEEK_SET) != here) return -1;
    return length;
}

// Writes through the kernel; a short write is a failure.
struct FileSink {
    int32_t file = KERN_NO_FILE;
    bool failed = false;
};

inline bool writeToFile(void *context, const uint8_t *data, size_t size)
{
    FileSink &sink = *static_cast<FileSink *>(context);
    while (size > 0 && !sink.failed) {
        const uint32_t piece = size > kIoBufferSize ? kIoBufferSize : (uint32_t)size;
        if (KernWrite(sink.file, data, piece) != (int32_t)piece) sink.failed = true;
        data += piece;
        size -= piece;
    }
    return !sink.failed;
}

// Rows whose changes the second thread of a split encode has found, and rows whose pixels the
// second thread of a split decode has written, since the library was loaded: how the tests see
// that a split stream really shares its work.
uint64_t rowsFoundAside();
uint64_t rowsWrittenAside();

} // namespace fax
