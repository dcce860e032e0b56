// What the stream and tile services share: raster checks, blocks from the kernel, the file as a
// sink of coded bytes, and the pool of workers for tiles.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>
#if !defined(_WIN32)
#include <pthread.h>
#endif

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

// Jobs 0 .. jobs - 1 run by workers started for one call and joined before it returns, the
// caller's thread among them; a pool that outlived the call could still run when the library is
// unloaded. Jobs must not throw. If threads cannot be started, fewer workers do the work.
// A host's worker count is a wish: past a few hundred threads more only cost memory.
constexpr size_t MAX_WORKERS = 256;

// A worker's thread. The system's default stack of several MiB is mapped and unmapped anew
// for most threads of a crew, where the C library keeps smaller stacks for the next thread; a
// worker needs a few KiB.
#if defined(_WIN32)
struct WorkerThread {
    std::thread thread;
};
inline bool startThread(WorkerThread &t, void *(*run)(void *), void *context)
{
    try {
        t.thread = std::thread(run, context);
        return true;
    } catch (...) {
        return false;
    }
}
inline void joinThread(WorkerThread &t) { t.thread.join(); }
#else
inline constexpr size_t kWorkerStack = 1 << 20;
struct WorkerThread {
    pthread_t thread;
};
inline bool startThread(WorkerThread &t, void *(*run)(void *), void *context)
{
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    const bool started = pthread_attr_setstacksize(&attributes, kWorkerStack) == 0 &&
                         pthread_create(&t.thread, &attributes, run, context) == 0;
    pthread_attr_destroy(&attributes);
    return started;
}
inline void joinThread(WorkerThread &t) { pthread_join(t.thread, nullptr); }
#endif

template <class Job> struct Workers {
    const Job &job;
    size_t jobs;
    std::atomic<size_t> nextJob{0};
    std::vector<WorkerThread> threads; // those started

    Workers(size_t jobCount, uint32_t requested, const Job &work) : job(work), jobs(jobCount)
    {
        size_t workers = requested ? requested : std::thread::hardware_concurrency();
        if (workers == 0) workers = 1;
        if (workers > MAX_WORKERS) workers = MAX_WORKERS;
        if (workers > jobs) workers = jobs;
        try {
            threads.reserve(workers > 1 ? workers - 1 : 0);
        } catch (...) {
            return; // no room to note threads: this one does the jobs
        }
        // Fewer threads than asked when some cannot start: the ones running and this one
        // share the jobs.
        for (size_t k = 1; k < workers; ++k) {
            WorkerThread t;
            if (!startThread(t, runThread, this)) break;
            threads.push_back(std::move(t));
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
        for (WorkerThread &t : threads)
            joinThread(t);
        threads.clear();
    }
    // Jobs not yet begun are left undone.
    void cancel() { nextJob.store(jobs, std::memory_order_relaxed); }

  private:
    static void *runThread(void *context)
    {
        Workers &workers = *static_cast<Workers *>(context);
        while (workers.runOne()) {
        }
        return nullptr;
    }
};

// Runs job(0) .. job(jobs - 1) on `requested` workers (0: one per core).
template <class Job> void runJobs(size_t jobs, uint32_t requested, const Job &job)
{
    Workers<Job> workers(jobs, requested, job);
    workers.finish();
}

} // namespace fax
