#include "memory.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <sys/resource.h>
#include <unistd.h>

#include "bitmap.h"
#include "stop.h"

namespace pavo {

namespace {

// Beside the rasters, a conversion holds the codec's row arrays (and, for a large stream, its
// ring of rows between two threads, at most 4 MiB), a writer's rows, the libraries' own state
// and the command's small objects; a few MiB cover them at any width the codec meets in one
// tile or row.
constexpr uint64_t JOB_OVERHEAD = 16 * MEBIBYTE;
// Per column of the image: the codec's changing-element arrays (two rows of 32-bit positions,
// twice over for safety) and a writer's few rows of packed pixels.
constexpr uint64_t CODEC_BYTES_PER_COLUMN = 16;
constexpr uint64_t WRITER_BYTES_PER_COLUMN = 1;
// A waiting job looks at the stop flag this often.
constexpr auto STOP_POLL = std::chrono::milliseconds(50);
constexpr const char *CGROUP_LIMIT = "/sys/fs/cgroup/memory.max";

struct Pool {
    std::mutex lock;
    std::condition_variable freed;
    uint64_t total = 0;
    uint64_t held = 0;
};

Pool &pool()
{
    static Pool shared;
    return shared;
}

uint64_t cgroupLimit()
{
    FILE *file = fopen(CGROUP_LIMIT, "r");
    if (!file) return UINT64_MAX;
    unsigned long long limit = 0;
    bool read = fscanf(file, "%llu", &limit) == 1; // "max" reads as no number: no limit
    fclose(file);
    return read && limit > 0 ? limit : UINT64_MAX;
}

// The budget, set to the default on first use when no option set it; under the pool's lock.
uint64_t totalLocked(Pool &p)
{
    if (!p.total) p.total = defaultMemoryBudget();
    return p.total;
}

void releaseFromPool(uint64_t bytes)
{
    if (!bytes) return;
    Pool &p = pool();
    {
        std::lock_guard<std::mutex> hold(p.lock);
        p.held -= std::min(bytes, p.held);
    }
    p.freed.notify_all();
}

} // namespace

uint64_t defaultMemoryBudget()
{
    long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    uint64_t machine = pages > 0 && pageSize > 0 ? (uint64_t)pages * (uint64_t)pageSize
                                                 : uint64_t(4096) * MEBIBYTE;
    machine = std::min(machine, cgroupLimit());
    struct rlimit space;
    if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY)
        machine = std::min<uint64_t>(machine, space.rlim_cur);
    return std::max(machine / 2, 64 * MEBIBYTE);
}

void setMemoryBudget(uint64_t bytes)
{
    std::lock_guard<std::mutex> hold(pool().lock);
    pool().total = bytes;
}

uint64_t memoryBudget()
{
    std::lock_guard<std::mutex> hold(pool().lock);
    return totalLocked(pool());
}

std::string mebibytes(uint64_t bytes)
{
    return std::to_string((bytes + MEBIBYTE - 1) / MEBIBYTE) + " MiB";
}

uint64_t codecBytes(int64_t width)
{
    return width > 0 ? CODEC_BYTES_PER_COLUMN * (uint64_t)width : 0;
}

JobMemory::~JobMemory() { releaseFromPool(admitted + extra); }

Problem admitImage(JobMemory *job, int64_t width, int64_t height, int32_t laterRasters,
                   uint64_t readerWorking, bool codecWrites, bool holdsRaster)
{
    if (!job || width <= 0 || height <= 0) return {};
    // The rasters: the one read, and one the other way round when it is turned upright.
    uint64_t raster = (uint64_t)paddedBytesPerLine(width) * (uint64_t)height;
    uint64_t turned = (uint64_t)paddedBytesPerLine(height) * (uint64_t)width;
    uint64_t rasters = raster + (uint64_t)laterRasters * std::max(raster, turned);
    uint64_t perColumn = codecWrites ? CODEC_BYTES_PER_COLUMN : WRITER_BYTES_PER_COLUMN;
    uint64_t peak = rasters + readerWorking + perColumn * (uint64_t)width + JOB_OVERHEAD;
    if (!holdsRaster) rasters = 0, peak = readerWorking + JOB_OVERHEAD;
    uint64_t total = memoryBudget();
    if (peak > total) {
        job->refused = true;
        return "the image of " + std::to_string(width) + " x " + std::to_string(height) +
               " pixels needs " + mebibytes(peak) + ", above the memory budget of " +
               mebibytes(total) + " (--max-memory)";
    }
    Pool &p = pool();
    std::unique_lock<std::mutex> hold(p.lock);
    uint64_t mine = job->admitted + job->extra;
    // What this job already holds counts towards its own peak.
    uint64_t more = peak > mine ? peak - mine : 0;
    while (p.held + more > totalLocked(p)) {
        if (stopRequested()) return "interrupted";
        p.freed.wait_for(hold, STOP_POLL);
    }
    p.held += more;
    job->admitted += more;
    job->rasters = rasters;
    return {};
}

bool takeMemory(JobMemory *job, uint64_t bytes)
{
    if (!job) return true;
    uint64_t wanted = job->rasters + job->inUse + bytes;
    uint64_t mine = job->admitted + job->extra;
    if (wanted > mine) {
        // Not foreseen: granted only from what is free now, never by waiting, which could
        // deadlock two jobs that each hold part of the budget.
        Pool &p = pool();
        std::lock_guard<std::mutex> hold(p.lock);
        uint64_t more = wanted - mine;
        if (p.held + more > totalLocked(p)) {
            job->refused = true;
            return false;
        }
        p.held += more;
        job->extra += more;
    }
    job->inUse += bytes;
    return true;
}

void giveMemory(JobMemory *job, uint64_t bytes)
{
    if (job) job->inUse -= std::min(bytes, job->inUse);
}

Problem outOfMemory(const std::string &what)
{
    return "out of memory for " + what + " (the memory budget is " + mebibytes(memoryBudget()) +
           ", --max-memory)";
}

void Buffer::release()
{
    if (data) giveMemory(job, size);
    data.reset();
    size = 0;
    job = nullptr;
}

Problem allocateBuffer(Buffer &buffer, size_t size, JobMemory *job, const std::string &what)
{
    buffer.release();
    if (!takeMemory(job, size)) return outOfMemory(what);
    uint8_t *data = new (std::nothrow) uint8_t[size ? size : 1];
    if (!data) {
        giveMemory(job, size);
        return "out of memory for " + what;
    }
    buffer.data.reset(data);
    buffer.size = size;
    buffer.job = job;
    return {};
}

} // namespace pavo
