// Rows handed from one thread to another through a ring of changing-element lists. A stream is
// one chain of rows, each coded against the one before, so it cannot be split by rows; but each
// row's work splits in two halves that need nothing of each other beyond the row's changes:
// decoding reads the codes, then writes the pixels; encoding finds the changes, then codes
// them. With the ring, each half runs on its own core, the pixel side a few rows behind or
// ahead of the codes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "fax_core.h"
#include "worker_pool.h"

namespace fax {

// A counter one thread raises and the other waits on. Most raises are a plain store: a fence or
// a wake-up call on every row would stall the row's own stores. Every kRingBatch rows, when a
// side stops, and before a side goes to sleep, the raise is published: a fence, then a wake-up
// when the other side sleeps on it. A waiter spins briefly (the other side is mostly a few rows
// away), then sleeps on the signal's doorbell until a published raise wakes it, so that a side
// that waits long costs no core. It publishes its own counter before it sleeps: a side asleep has
// then always told the other all it has done, and the two can never sleep on each other.
struct alignas(64) RingSignal {
    std::atomic<int32_t> value{0};
    std::atomic<int32_t> sleeping{0}; // the other side sleeps, or is about to, on value
    pool::Doorbell bell;
};

// Set on a signal's value when its side has stopped: the producer has no more rows, or the
// consumer will take none. Rows counted by the signals stay below it.
inline constexpr int32_t kRingStopped = 1 << 30;
// Rows between published raises: few against the ring's slots, so that the other side is
// woken long before it could run out of rows or room.
inline constexpr int32_t kRingBatch = 8;
// Pauses a waiter spins before it sleeps: some tens of microseconds, a few rows' work.
inline constexpr int kRingSpins = 1 << 8;

// Wakes the other side if it sleeps on the signal; its value is seen before the test of
// `sleeping`, as the sleeper's `sleeping` is seen before its test of the value.
inline void ringPublish(RingSignal &signal)
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (signal.sleeping.load(std::memory_order_relaxed) != 0) signal.bell.ring();
}

inline void ringRaise(RingSignal &signal, int32_t value)
{
    signal.value.store(value, std::memory_order_release);
    if ((value & kRingStopped) != 0 || value % kRingBatch == 0) ringPublish(signal);
}

inline void ringPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// The signal's value once `ready` holds for it; `own` is the signal this side raises.
template <class Ready> int32_t ringAwait(RingSignal &signal, RingSignal &own, const Ready &ready)
{
    for (int turn = 0; turn < kRingSpins; ++turn) {
        const int32_t value = signal.value.load(std::memory_order_acquire);
        if (ready(value)) return value;
        ringPause();
    }
    ringPublish(own);
    signal.sleeping.store(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    int32_t value = 0;
    signal.bell.waitUntil([&] {
        value = signal.value.load(std::memory_order_acquire);
        return ready(value);
    });
    signal.sleeping.store(0, std::memory_order_relaxed);
    return value;
}

// Slot k holds a header and a row's list. A decoded row's header gives its count and whether it
// repeats the row above, and its list goes only as far as the fills read; a row to encode has
// its list as findChanges leaves it, guard and sentinels included, and no use for the header.
// Row y goes to slot y % slots. The producer writes a row only when the consumer has let go of
// the row `slots` before it.
struct RowRing {
    int32_t *slots = nullptr;
    size_t stride = 0; // entries per slot, a whole number of cache lines
    int32_t slotCount = 0;
    RingSignal made;  // rows the producer has finished, kRingStopped once it has no more
    RingSignal freed; // rows the consumer no longer needs, kRingStopped once it takes no more
};

inline constexpr size_t kRingHeader = 2; // the count, then whether the row repeats the one above

// Entries a ring of `slotCount` slots for rows of this width needs.
inline size_t ringEntries(int32_t width, int32_t slotCount)
{
    const size_t perLine = 64 / sizeof(int32_t);
    const size_t stride = (kRingHeader + changesCapacity(width) + perLine - 1) / perLine * perLine;
    return stride * (size_t)slotCount;
}

// `entries` from ringEntries, at a cache line.
inline void ringInit(RowRing &ring, int32_t *entries, int32_t width, int32_t slotCount)
{
    ring.slots = entries;
    ring.stride = ringEntries(width, 1);
    ring.slotCount = slotCount;
}

inline int32_t *ringSlot(const RowRing &ring, int32_t row)
{
    return ring.slots + (size_t)(row % ring.slotCount) * ring.stride;
}
inline int32_t *ringList(const RowRing &ring, int32_t row)
{
    return changesList(ringSlot(ring, row) + kRingHeader);
}

// Producer: false when the consumer has stopped; otherwise row's slot may be written.
inline bool ringWaitForSlot(RowRing &ring, int32_t row, int32_t &freedSeen)
{
    const int32_t needed = row - ring.slotCount + 1;
    if (freedSeen & kRingStopped) return false;
    if (freedSeen >= needed) return true;
    freedSeen = ringAwait(ring.freed, ring.made,
                          [needed](int32_t v) { return (v & kRingStopped) != 0 || v >= needed; });
    return (freedSeen & kRingStopped) == 0;
}

// Consumer: false when the producer stopped before making `row`.
inline bool ringWaitForRow(RowRing &ring, int32_t row, int32_t &madeSeen)
{
    if ((madeSeen & ~kRingStopped) > row) return true;
    if (madeSeen & kRingStopped) return false;
    madeSeen = ringAwait(ring.made, ring.freed,
                         [row](int32_t v) { return (v & kRingStopped) != 0 || v > row; });
    return (madeSeen & ~kRingStopped) > row;
}

} // namespace fax
