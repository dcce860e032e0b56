// Rows handed from one thread to another through a ring of changing-element lists. A stream is
// one chain of rows, each coded against the one before, so it cannot be split by rows; but each
// row's work splits in two halves that need nothing of each other beyond the row's changes:
// decoding reads the codes, then writes the pixels; encoding finds the changes, then codes
// them. With the ring, each half runs on its own core, the pixel side a few rows behind or
// ahead of the codes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "fax_core.h"

namespace fax {

// A counter one thread raises and the other waits on. The raise is a plain store: a fence or a
// wake-up call on every row would stall the row's own stores. The waiter spins only briefly,
// then naps: a spinning core can slow the other (it may share a physical core), and the ring
// holds enough rows that the other side runs on through a nap.
struct alignas(64) RingSignal {
    std::atomic<int32_t> value{0};
};

// Set on a signal's value when its side has stopped: the producer has no more rows, or the
// consumer will take none. Rows counted by the signals stay below it.
inline constexpr int32_t kRingStopped = 1 << 30;

inline void ringRaise(RingSignal &signal, int32_t value)
{
    signal.value.store(value, std::memory_order_release);
}

inline void ringPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// The signal's value once `ready` holds for it.
template <class Ready> int32_t ringAwait(RingSignal &signal, const Ready &ready)
{
    constexpr int kSpins = 1 << 12;
    for (int turn = 0;; ++turn) {
        const int32_t value = signal.value.load(std::memory_order_acquire);
        if (ready(value)) return value;
        if (turn < kSpins)
            ringPause();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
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
    freedSeen = ringAwait(ring.freed,
                          [needed](int32_t v) { return (v & kRingStopped) != 0 || v >= needed; });
    return (freedSeen & kRingStopped) == 0;
}

// Consumer: false when the producer stopped before making `row`.
inline bool ringWaitForRow(RowRing &ring, int32_t row, int32_t &madeSeen)
{
    if ((madeSeen & ~kRingStopped) > row) return true;
    if (madeSeen & kRingStopped) return false;
    madeSeen =
        ringAwait(ring.made, [row](int32_t v) { return (v & kRingStopped) != 0 || v > row; });
    return (madeSeen & ~kRingStopped) > row;
}

} // namespace fax
