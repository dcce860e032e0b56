#include "grey_reduce.h"

#include <string.h>

namespace {

// Black pixels in each byte, and in each of its halves and quarters; built once at compile time
// so that the reducer has no start-up work and no state.
struct CountTables {
    uint8_t byte[256];
    uint8_t pair[256][4];   // pixel pairs, left to right
    uint8_t nibble[256][2]; // four-pixel halves, left to right
};

constexpr int bitsIn(unsigned v)
{
    int n = 0;
    for (; v; v &= v - 1)
        ++n;
    return n;
}

constexpr CountTables makeTables()
{
    CountTables t{};
    for (unsigned b = 0; b < 256; ++b) {
        t.byte[b] = (uint8_t)bitsIn(b);
        for (unsigned i = 0; i < 4; ++i)
            t.pair[b][i] = (uint8_t)bitsIn((b >> (6 - 2 * i)) & 3u);
        t.nibble[b][0] = (uint8_t)bitsIn(b >> 4);
        t.nibble[b][1] = (uint8_t)bitsIn(b & 15u);
    }
    return t;
}

constexpr CountTables kCounts = makeTables();

// Black pixels among pixels [from, to) of a row.
uint32_t blackBetween(const uint8_t *row, int32_t from, int32_t to)
{
    int32_t first = from >> 3, last = (to - 1) >> 3;
    uint8_t headMask = (uint8_t)(0xFFu >> (from & 7));
    uint8_t tailMask = (uint8_t)(0xFF00u >> (((to - 1) & 7) + 1));
    if (first == last)
        return kCounts.byte[row[first] & headMask & tailMask];
    uint32_t n = kCounts.byte[row[first] & headMask];
    for (int32_t i = first + 1; i < last; ++i)
        n += kCounts.byte[row[i]];
    return n + kCounts.byte[row[last] & tailMask];
}

// Black pixels among pixels [from, from + span) of a row, span at most kWindowSpan, when the
// eight bytes from the first lie inside the row: one load, one shift and one count.
constexpr int32_t kWindowSpan = 57;

// The clones' resolver runs while the program is being loaded, before a ThreadSanitizer runtime
// is ready for the calls its instrumentation adds to it: such builds keep the one plain copy.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define GREY_NO_CLONES 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define GREY_NO_CLONES 1
#endif

#if defined(__x86_64__) && defined(__ELF__) && !defined(GREY_NO_CLONES)
#define GREY_HOT __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define GREY_HOT
#endif

inline uint32_t blackInWindow(const uint8_t *row, int32_t from, int32_t span)
{
    // One load of eight bytes, most significant first whatever the machine's order.
    uint64_t word;
    memcpy(&word, row + (from >> 3), sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return (uint32_t)__builtin_popcountll((word << (from & 7)) >> (64 - span));
}

// Boxes of any factor up to kWindowSpan, by windows, as far as whole windows reach inside the
// row; returns the boxes done.
GREY_HOT int32_t addByWindows(uint32_t *counts, const uint8_t *row, int32_t width, int32_t factor)
{
    const int32_t rowBytes = (width + 7) / 8;
    int32_t x = 0;
    for (int32_t from = 0; from + factor <= width && (from >> 3) + 8 <= rowBytes;
         from += factor, ++x)
        counts[x] += blackInWindow(row, from, factor);
    return x;
}

// The box of a position: x / factor, by a multiplication with boxDivisor where the machine has
// 128-bit products (exact for every 32-bit x and factor), by a division elsewhere.
#if defined(__SIZEOF_INT128__)
// A factor of 1 has no such multiplier (it would be 2^64): its boxes are the positions.
inline uint64_t divisorFor(int32_t factor)
{
    return factor > 1 ? UINT64_MAX / (uint32_t)factor + 1 : 0;
}
inline int32_t boxOf(const GreyReducer *reducer, int32_t x)
{
    if (reducer->boxDivisor == 0) return x;
    return (int32_t)(((unsigned __int128)reducer->boxDivisor * (uint32_t)x) >> 64);
}
#else
inline uint64_t divisorFor(int32_t factor) { return (uint64_t)factor; }
inline int32_t boxOf(const GreyReducer *reducer, int32_t x) { return x / reducer->factor; }
#endif

} // namespace

extern "C" {

int32_t greyReducedSize(int32_t size, int32_t factor)
{
    return (int32_t)(((int64_t)size + factor - 1) / factor);
}

void greyBegin(GreyReducer *reducer, int32_t width, int32_t factor, uint32_t *blackCounts)
{
    reducer->width = width;
    reducer->factor = factor;
    reducer->outWidth = greyReducedSize(width, factor);
    reducer->rowsAdded = 0;
    reducer->blackCounts = blackCounts;
    reducer->boxDivisor = divisorFor(factor);
    memset(blackCounts, 0, sizeof(uint32_t) * (size_t)reducer->outWidth);
}

void greyAddRow(GreyReducer *reducer, const uint8_t *row)
{
    const int32_t width = reducer->width, factor = reducer->factor;
    uint32_t *counts = reducer->blackCounts;
    // The whole bytes go through the tables where a box is a whole number of bytes or a byte a
    // whole number of boxes; the rest of the row, and every other factor, by ranges.
    int32_t done = 0;
    if (factor == 8 || factor == 16 || factor == 32) {
        const int32_t bytesPerBox = factor / 8, boxes = width / factor;
        for (int32_t x = 0; x < boxes; ++x) {
            uint32_t n = 0;
            for (int32_t i = 0; i < bytesPerBox; ++i)
                n += kCounts.byte[row[x * bytesPerBox + i]];
            counts[x] += n;
        }
        done = boxes * factor;
    } else if (factor == 4 || factor == 2) {
        const int32_t wholeBytes = width / 8;
        for (int32_t i = 0; i < wholeBytes; ++i) {
            const uint8_t b = row[i];
            if (factor == 4) {
                counts[2 * i] += kCounts.nibble[b][0];
                counts[2 * i + 1] += kCounts.nibble[b][1];
            } else {
                for (int j = 0; j < 4; ++j)
                    counts[4 * i + j] += kCounts.pair[b][j];
            }
        }
        done = wholeBytes * 8;
    } else if (factor > 1 && factor <= kWindowSpan) {
        done = addByWindows(counts, row, width, factor) * factor;
    } else if (factor == 1) {
        for (int32_t x = 0; x < width; ++x)
            counts[x] += (row[x >> 3] >> (7 - (x & 7))) & 1u;
        done = width;
    }
    for (int32_t x = done / factor; x < reducer->outWidth; ++x) {
        const int32_t from = x * factor;
        const int32_t to = from + factor < width ? from + factor : width;
        counts[x] += blackBetween(row, from, to);
    }
    ++reducer->rowsAdded;
}

void greyAddRuns(GreyReducer *reducer, const int32_t *changes, int32_t count)
{
    greyAddRunsTimes(reducer, changes, count, 1);
}

void greyAddRunsTimes(GreyReducer *reducer, const int32_t *changes, int32_t count, int32_t rows)
{
    const int32_t width = reducer->width, factor = reducer->factor;
    const uint32_t times = (uint32_t)rows;
    uint32_t *counts = reducer->blackCounts;
    for (int32_t i = 0; i < count && changes[i] < width; i += 2) {
        const int32_t from = changes[i];
        const int32_t to = i + 1 < count && changes[i + 1] < width ? changes[i + 1] : width;
        if (to <= from) continue;
        const int32_t first = boxOf(reducer, from), last = boxOf(reducer, to - 1);
        if (first == last) {
            counts[first] += times * (uint32_t)(to - from);
            continue;
        }
        counts[first] += times * (uint32_t)((first + 1) * factor - from);
        const uint32_t whole = times * (uint32_t)factor;
        for (int32_t x = first + 1; x < last; ++x)
            counts[x] += whole;
        counts[last] += times * (uint32_t)(to - last * factor);
    }
    reducer->rowsAdded += rows;
}

void greyEmitRow(GreyReducer *reducer, uint8_t *out)
{
    const int32_t width = reducer->width, factor = reducer->factor, rows = reducer->rowsAdded;
    for (int32_t x = 0; x < reducer->outWidth; ++x) {
        const int32_t from = x * factor;
        const uint64_t columns = (uint64_t)((from + factor < width ? from + factor : width) - from);
        const uint64_t area = columns * (uint64_t)rows;
        if (area == 0) {
            out[x] = GREY_WHITE;
            continue;
        }
        const uint64_t white = area - reducer->blackCounts[x];
        out[x] = (uint8_t)((2 * GREY_WHITE * white + area) / (2 * area));
    }
    memset(reducer->blackCounts, 0, sizeof(uint32_t) * (size_t)reducer->outWidth);
    reducer->rowsAdded = 0;
}

} // extern "C"
