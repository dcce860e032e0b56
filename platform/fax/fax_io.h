// What the stream and tile services share: raster checks, blocks from the kernel, the file as a
// sink of coded bytes, and the pool of workers for tiles.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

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

// Jobs 0 .. jobs - 1 run by workers started for one call and joined before it returns, the
// caller's thread among them; a pool that outlived the call could still run when the library is
// unloaded. Jobs must not throw. If threads cannot be started, fewer workers do the work.
// A host's worker count is a wish: past a few hundred threads more only cost memory.
constexpr size_t MAX_WORKERS = 256;

template <class Job> struct Workers {
    const Job &job;
    size_t jobs;
    std::atomic<size_t> nextJob{0};
    std::vector<std::thread> threads;

    Workers(size_t jobCount, uint32_t requested, const Job &work) : job(work), jobs(jobCount)
    {
        size_t workers = requested ? requested : std::thread::hardware_concurrency();
        if (workers == 0) workers = 1;
        if (workers > MAX_WORKERS) workers = MAX_WORKERS;
        if (workers > jobs) workers = jobs;
        try {
            threads.reserve(workers > 1 ? workers - 1 : 0);
            for (size_t k = 1; k < workers; ++k)
                threads.emplace_back([this] {
                    while (runOne()) {
                    }
                });
        } catch (...) {
            // Fewer threads than asked: the ones running and this one share the jobs.
        }
    }
    Workers(const Workers &) = delete;
    Workers &operator=(const Workers &) = delete;
    ~Workers() { finish(); }

    // Runs the next job on this thread; false when none was left.
    bool runOne()
    {
        const size_t i = nextJob.fetch_add(1, std::memory_order_relaxed);
        if (i >= jobs) return false;
        job(i);
        return true;
    }
    // The caller's share of the jobs, then the wait for the workers.
    void finish()
    {
        while (runOne()) {
        }
        for (std::thread &t : threads)
            if (t.joinable()) t.join();
    }
    // Jobs not yet begun are left undone.
    void cancel() { nextJob.store(jobs, std::memory_order_relaxed); }
};

// Runs job(0) .. job(jobs - 1) on `requested` workers (0: one per core).
template <class Job> void runJobs(size_t jobs, uint32_t requested, const Job &job)
{
    Workers<Job> workers(jobs, requested, job);
    workers.finish();
}

} // namespace fax
