// The memory one run may hold at once in images and working buffers. The jobs of a batch share
// it: a job is admitted with what it needs at its peak, once the image's size is known, and waits
// while the others hold the rest, so that -j N cannot multiply the peak beyond the budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "bitmap.h"

namespace pavo {

constexpr uint64_t MEBIBYTE = uint64_t(1) << 20;

// Half of what the machine (or the cgroup or address-space limit the process runs under) has.
uint64_t defaultMemoryBudget();
void setMemoryBudget(uint64_t bytes);
uint64_t memoryBudget();
// "1536 MiB", for messages.
std::string mebibytes(uint64_t bytes);

// What one conversion holds of the budget. The rasters are part of the admission; working
// buffers are counted as they come and go, and one that the admission did not foresee is
// granted only from what the budget has free at that moment.
struct JobMemory {
    uint64_t admitted = 0; // reserved for the peak
    uint64_t rasters = 0;  // of it, the rasters, which are not counted one by one
    uint64_t extra = 0;    // reserved beyond the admission, when the estimate fell short
    uint64_t inUse = 0;    // working buffers held now
    bool refused = false;  // a buffer was refused: the reason for a failure is the budget

    JobMemory() = default;
    JobMemory(const JobMemory &) = delete;
    JobMemory &operator=(const JobMemory &) = delete;
    ~JobMemory();
};

// What a G4 decoder needs for rows of this width, for the readers that use one.
uint64_t codecBytes(int64_t width);

// Reserves for `job` (null: nothing is counted) the peak of a conversion of a width x height
// image whose reader needs readerWorking bytes of its own, with laterRasters rasters made after
// the read (the image turned upright, its rows repeated) and, when codecWrites, the codec's
// rows for the output; waits while the other jobs hold too much. Fails when the peak alone is
// above the budget, or when the run is being stopped. Without `holdsRaster` (a reader that
// reduces as it decodes) only the working bytes are the peak; the refusal still names the
// image's size.
Problem admitImage(JobMemory *job, int64_t width, int64_t height, int32_t laterRasters,
                   uint64_t readerWorking, bool codecWrites, bool holdsRaster = true);

// Counts a working buffer against the job; false when the budget cannot give it.
bool takeMemory(JobMemory *job, uint64_t bytes);
void giveMemory(JobMemory *job, uint64_t bytes);

// The reason given when a buffer was refused.
Problem outOfMemory(const std::string &what);

// A working buffer counted against a job. Its bytes are not cleared, so that pages never
// written are never taken from the machine.
struct Buffer {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;
    JobMemory *job = nullptr;

    Buffer() = default;
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    ~Buffer() { release(); }
    void release();
};

Problem allocateBuffer(Buffer &buffer, size_t size, JobMemory *job, const std::string &what);

} // namespace pavo
