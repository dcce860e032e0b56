// Turning by words: a quarter turn moves 64 x 64 blocks of bits, each transposed in registers,
// and a mirrored row is its words bit-reversed and shifted, never a pixel at a time.
#include "orient.h"

#include <cstring>

#include "raster_row.h"
#include "worker_pool.h"

namespace pavo {

namespace {

constexpr int32_t WORD_BITS = 64;
constexpr size_t WORD_BYTES = 8;
constexpr int32_t BLOCK_GROUP = 8;
constexpr size_t ROWS_PER_JOB = 256;
// More workers than this only wait on memory.
constexpr size_t MAX_WORKERS = 8;

// Jobs on the one pool of workers, at most MAX_WORKERS of them.
template <class Job> void runJobs(size_t jobs, uint32_t threads, const Job &job)
{
    pool::runJobs(jobs, threads, job, MAX_WORKERS);
}

uint64_t loadBigEndian(const uint8_t *bytes, size_t count)
{
    uint64_t word = 0;
    for (size_t i = 0; i < WORD_BYTES; ++i)
        word = word << 8 | (i < count ? bytes[i] : 0);
    return word;
}

void storeBigEndian(uint8_t *bytes, size_t count, uint64_t word)
{
    for (size_t i = 0; i < count; ++i)
        bytes[i] = (uint8_t)(word >> (56 - 8 * i));
}

// The row's word `index` (pixels 64 * index onward, most significant bit first); bits past the
// width read as white.
inline __attribute__((always_inline)) uint64_t rowWord(const uint8_t *row, int32_t width,
                                                       int32_t index)
{
    size_t rowBytes = ((size_t)width + 7) / 8;
    size_t at = (size_t)index * WORD_BYTES;
    uint64_t word;
    if (at + WORD_BYTES <= rowBytes) {
        std::memcpy(&word, row + at, WORD_BYTES);
        word = __builtin_bswap64(word);
    } else {
        word = loadBigEndian(row + at, rowBytes - at);
    }
    int32_t past = (index + 1) * WORD_BITS - width;
    if (past > 0) word &= ~uint64_t(0) << past;
    return word;
}

// Writes word `index` of a row of `rowBytes` bytes, clipped to the row.
inline __attribute__((always_inline)) void putRowWord(uint8_t *row, size_t rowBytes, int32_t index,
                                                      uint64_t word)
{
    size_t at = (size_t)index * WORD_BYTES;
    if (at + WORD_BYTES <= rowBytes) {
        word = __builtin_bswap64(word);
        std::memcpy(row + at, &word, WORD_BYTES);
    } else {
        storeBigEndian(row + at, rowBytes - at, word);
    }
}

// One step of the transposition: the blocks of j x j bits above the diagonal of each 2j x 2j
// block trade places with those below it.
template <int32_t J, uint64_t MASK> inline void swapBlocks(uint64_t (&a)[WORD_BITS])
{
    for (int32_t base = 0; base < WORD_BITS; base += 2 * J)
        for (int32_t k = base; k < base + J; ++k) {
            uint64_t t = (a[k] ^ (a[k + J] >> J)) & MASK;
            a[k] ^= t;
            a[k + J] ^= t << J;
        }
}

// Transposes 64 x 64 bits in place: bit c of word r (counted from the most significant) trades
// places with bit r of word c. The steps have constant sizes so that the compiler can do each
// with vector instructions.
void transpose64(uint64_t (&a)[WORD_BITS])
{
    swapBlocks<32, 0x00000000FFFFFFFFull>(a);
    swapBlocks<16, 0x0000FFFF0000FFFFull>(a);
    swapBlocks<8, 0x00FF00FF00FF00FFull>(a);
    swapBlocks<4, 0x0F0F0F0F0F0F0F0Full>(a);
    swapBlocks<2, 0x3333333333333333ull>(a);
    swapBlocks<1, 0x5555555555555555ull>(a);
}

uint64_t reverseBits(uint64_t word)
{
    word = (word >> 1 & 0x5555555555555555ull) | (word & 0x5555555555555555ull) << 1;
    word = (word >> 2 & 0x3333333333333333ull) | (word & 0x3333333333333333ull) << 2;
    word = (word >> 4 & 0x0F0F0F0F0F0F0F0Full) | (word & 0x0F0F0F0F0F0F0F0Full) << 4;
    return __builtin_bswap64(word);
}

// The quarter turns and the transpositions, read as a transposition of the stored image whose
// source rows, or whose destination rows, or both, are taken in reverse order.
void transposeInto(const Bitmap &stored, Bitmap &turned, bool reverseSourceRows,
                   bool reverseTurnedRows, uint32_t threads)
{
    const int32_t width = stored.width, height = stored.height;
    const size_t turnedRowBytes = ((size_t)turned.width + 7) / 8;
    // Eight bands by eight columns of blocks at a time: 512 stored rows' 64-byte pieces in, 512
    // turned rows' 64-byte pieces out, each cache line used whole while it is at hand. A job is
    // a group of columns: 512 turned rows of their own.
    const int32_t columns = (width + WORD_BITS - 1) / WORD_BITS;
    const int32_t bands = (height + WORD_BITS - 1) / WORD_BITS;
    const size_t jobs = (size_t)(columns + BLOCK_GROUP - 1) / BLOCK_GROUP;
    runJobs(jobs, threads, [&](size_t job) {
        uint64_t block[WORD_BITS];
        const int32_t columnGroup = (int32_t)job * BLOCK_GROUP;
        for (int32_t bandGroup = 0; bandGroup < bands; bandGroup += BLOCK_GROUP)
            for (int32_t column = columnGroup;
                 column < columns && column < columnGroup + BLOCK_GROUP; ++column)
                for (int32_t band = bandGroup; band < bands && band < bandGroup + BLOCK_GROUP;
                     ++band) {
                    for (int32_t i = 0; i < WORD_BITS; ++i) {
                        int32_t y = band * WORD_BITS + i;
                        block[i] = y < height
                                       ? rowWord(stored.row(reverseSourceRows ? height - 1 - y : y),
                                                 width, column)
                                       : 0;
                    }
                    transpose64(block);
                    for (int32_t k = 0; k < WORD_BITS; ++k) {
                        int32_t x = column * WORD_BITS + k;
                        if (x >= width) break;
                        putRowWord(turned.row(reverseTurnedRows ? width - 1 - x : x),
                                   turnedRowBytes, band, block[k]);
                    }
                }
    });
}

// The rows mirrored, in the same or the reverse order.
void mirrorInto(const Bitmap &stored, Bitmap &turned, bool mirror, bool reverseRows,
                uint32_t threads)
{
    const int32_t width = stored.width, height = stored.height;
    const size_t rowBytes = ((size_t)width + 7) / 8;
    const int32_t words = (width + WORD_BITS - 1) / WORD_BITS;
    // Reversed, a row's pixels end up `shift` bits too far right of where the row starts.
    const int32_t shift = words * WORD_BITS - width;
    const size_t jobs = ((size_t)height + ROWS_PER_JOB - 1) / ROWS_PER_JOB;
    runJobs(jobs, threads, [&](size_t job) {
        const int32_t top = (int32_t)(job * ROWS_PER_JOB);
        for (int32_t y = top; y < height && y < top + (int32_t)ROWS_PER_JOB; ++y) {
            const uint8_t *from = stored.row(reverseRows ? height - 1 - y : y);
            uint8_t *to = turned.row(y);
            if (!mirror) {
                std::memcpy(to, from, rowBytes);
                to[rowBytes - 1] &= rowTailMask(width);
                continue;
            }
            // Each word reversed once and kept for the shift into the word before it, so that
            // a job needs no buffer (a job must not throw).
            uint64_t next = reverseBits(rowWord(from, width, words - 1));
            for (int32_t k = 0; k < words; ++k) {
                uint64_t word = next;
                next = k + 1 < words ? reverseBits(rowWord(from, width, words - 2 - k)) : 0;
                if (shift) word = word << shift | next >> (WORD_BITS - shift);
                putRowWord(to, rowBytes, k, word);
            }
        }
    });
}

} // namespace

Problem turnUpright(const Bitmap &stored, Bitmap &upright, uint32_t threads)
{
    int32_t perspective = stored.viewPerspective;
    bool swaps = perspective >= 5 && perspective <= 8;
    Bitmap turned;
    Problem problem = swaps ? allocateBitmap(turned, stored.height, stored.width)
                            : allocateBitmap(turned, stored.width, stored.height);
    if (!problem.empty()) return problem;
    turned.resolution = swaps ? Resolution{stored.resolution.y, stored.resolution.x}
                              : stored.resolution;
    turned.incomplete = stored.incomplete;
    turned.viewPerspective = 1;
    switch (perspective) {
    case 2: mirrorInto(stored, turned, true, false, threads); break;     // mirrored
    case 3: mirrorInto(stored, turned, true, true, threads); break;      // turned half round
    case 4: mirrorInto(stored, turned, false, true, threads); break;     // upside down
    case 5: transposeInto(stored, turned, false, false, threads); break; // transposed
    case 6:
        transposeInto(stored, turned, true, false, threads);
        break;                                                         // a quarter clockwise to see
    case 7: transposeInto(stored, turned, true, true, threads); break; // transversed
    case 8:
        transposeInto(stored, turned, false, true, threads);
        break; // a quarter anticlockwise to see
    default: mirrorInto(stored, turned, false, false, threads); break;
    }
    upright = std::move(turned);
    return {};
}

} // namespace pavo
