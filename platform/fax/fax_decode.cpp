// Decoding: the bit reader, a row of codes into changing elements, and changing elements into
// pixels.
#include "fax_core.h"

#include <algorithm>
#include <cstring>

#include "byte_order.h"
#include "fax_codes.h"

namespace fax {

void readerInit(BitReader &reader, const uint8_t *data, size_t size, RefillFunc refill,
                void *context)
{
    reader = BitReader{};
    reader.next = data;
    reader.end = data + size;
    reader.refill = refill;
    reader.context = context;
}

void refillSlow(BitReader &r)
{
    // Below 64, so that a word loaded next can still be shifted in past them.
    while (r.bits <= 55) {
        if (r.next == r.end) {
            const uint8_t *data = nullptr;
            size_t size = 0;
            if (r.refill && r.refill(r.context, &data, &size) && size > 0) {
                r.next = data;
                r.end = data + size;
                continue;
            }
            r.refill = nullptr;
            const int32_t pad = (64 - r.bits) & ~7;
            r.padBits += pad;
            r.bits += pad;
            return;
        }
        r.acc |= (uint64_t)*r.next++ << (56 - r.bits);
        r.bits += 8;
    }
}

// The reader's state lives in locals inside the row loops, so that stores of changes and
// pixels cannot be taken to alias it; these move it in and out around the slow refill.
#define FAX_READER_LOAD(r)                                                                         \
    uint64_t acc = (r).acc;                                                                        \
    int32_t bits = (r).bits;                                                                       \
    const uint8_t *next = (r).next;                                                                \
    const uint8_t *end = (r).end
#define FAX_READER_SAVE(r)                                                                         \
    do {                                                                                           \
        (r).acc = acc;                                                                             \
        (r).bits = bits;                                                                           \
        (r).next = next;                                                                           \
        (r).end = end;                                                                             \
    } while (0)
// After this at least 32 bits are in hand. The fast path loads a whole word and keeps the bits
// that fit; the bits it loads beyond them are the same that the next load brings again.
#define FAX_NEED_BITS(r)                                                                           \
    do {                                                                                           \
        if (bits < 32) {                                                                           \
            if (end - next >= 8) {                                                                 \
                acc |= loadBE64(next) >> bits;                                                     \
                const int32_t take_ = (63 - bits) >> 3;                                            \
                next += take_;                                                                     \
                bits += take_ * 8;                                                                 \
            } else {                                                                               \
                FAX_READER_SAVE(r);                                                                \
                refillSlow(r);                                                                     \
                acc = (r).acc;                                                                     \
                bits = (r).bits;                                                                   \
                next = (r).next;                                                                   \
                end = (r).end;                                                                     \
            }                                                                                      \
        }                                                                                          \
    } while (0)
// The same on every code, with no test of the count: which codes drain the bits below 32 follows
// the image, so that test mispredicted on most refills and cost more than the load it saves.
// Fewer than 64 bits are in hand whenever a word may still be loaded: a slow refill stops short
// of 64, and only the zeros fed past the end of the data can make 64, when none is loaded.
#define FAX_TOP_UP(r)                                                                              \
    do {                                                                                           \
        if (__builtin_expect(end - next >= 8, 1)) {                                                \
            acc |= loadBE64(next) >> bits;                                                         \
            next += (63 - bits) >> 3;                                                              \
            bits |= 56;                                                                            \
        } else {                                                                                   \
            FAX_NEED_BITS(r);                                                                      \
        }                                                                                          \
    } while (0)
#define FAX_DROP(n)                                                                                \
    do {                                                                                           \
        acc <<= (n);                                                                               \
        bits -= (int32_t)(n);                                                                      \
    } while (0)
// A run: make-up codes (64 or more each) until a terminating code, the first code's bits in hand.
// Jumps to `broken` when the bits are no code or the run outgrows the row.
#define FAX_DECODE_RUN(r, TABLE, TABLE_BITS, RUN)                                                  \
    do {                                                                                           \
        RUN = 0;                                                                                   \
        for (;;) {                                                                                 \
            const uint32_t e_ = TABLE[acc >> (64 - TABLE_BITS)];                                   \
            const uint32_t len_ = e_ & 15;                                                         \
            if (len_ == 0) goto broken;                                                            \
            FAX_DROP(len_);                                                                        \
            const int32_t v_ = (int32_t)(e_ >> 4);                                                 \
            RUN += v_;                                                                             \
            if (v_ < 64) break;                                                                    \
            if (RUN > width) goto broken;                                                          \
            FAX_NEED_BITS(r);                                                                      \
        }                                                                                          \
    } while (0)

FAX_HOT RowStatus decodeRow(BitReader &r, const int32_t *ref, int32_t *cur, int32_t width,
                            int32_t *count, bool *same)
{
    bool onlyV0 = true;
    FAX_READER_LOAD(r);
    int32_t a0 = -1;         // the imaginary white pixel before the row
    int32_t *out = cur;      // the next change goes here; the colour at a0 is (out - cur) & 1
    const int32_t *b1 = ref; // b1 once the search below has run
    cur[-1] = -1;

    // Changes are kept strictly increasing below the width, which bounds their number and lets
    // the next row step through them without looking back. A run of length 0 (no valid coder
    // makes one, but they are harmless) cancels the change before it instead: the colour and
    // the pixels come out the same. The guard before the list is below every change.
#define FAX_PUSH_CHANGE(x)                                                                         \
    do {                                                                                           \
        if (out[-1] == (x))                                                                        \
            --out;                                                                                 \
        else                                                                                       \
            *out++ = (x);                                                                          \
    } while (0)

    // b1 lies past a0 between codes, and at least 16 bits are in hand: the bits are topped up to
    // 32 or more before each code, or batch of vertical 0 codes, that takes up to 16 (the codes of
    // a long run and of uncompressed pixels each after a top-up of their own). So what tells the
    // next code apart (its first bit, its mode, how many vertical 0 codes lead) is read before
    // the top-up, and a wrong guess of the branches on it is found without waiting on the load.
    static_assert(kSentinels <= 16, "a batch of vertical 0 codes must fit the bits in hand");
    FAX_TOP_UP(r);
    for (;;) {
        const bool verticalZero = (int64_t)acc < 0;
        const uint32_t entry = kModes[acc >> 57];
        const int32_t k = __builtin_clzll(~acc | (1ull << (63 - kSentinels)));
        FAX_TOP_UP(r);
        if (verticalZero) {
            // Vertical 0 codes, most codes of most pages, told by their first bit: a1 is b1 each
            // time, and the next b1 the change after it. k such codes copy k changes of the
            // reference row; up to kSentinels at once, since b1 below the width leaves at least
            // that many entries before the end of the array, all in order (past the sentinels
            // lies anything).
            if (*b1 < width && b1[k - 1] < width) {
                memcpy(out, b1, sizeof(int32_t) * kSentinels);
                out += k;
                b1 += k;
                a0 = b1[-1];
                FAX_DROP(k);
                continue;
            }
            // The row ends within them: one at a time.
            a0 = *b1++;
            FAX_DROP(1);
            *out++ = a0;
            if (a0 >= width) break;
            continue;
        }
        onlyV0 = false;
        if (entry >= kModeVertical << 3) {
            // The other vertical codes.
            const int32_t a1 = *b1 + (int32_t)(entry >> 3) - (kModeVertical + 3);
            FAX_DROP(entry & 7);
            // a1 lies in a0 + 1 .. width, or the code is damage, or a run of length 0.
            if ((uint32_t)(a1 - a0 - 1) <= (uint32_t)(width - a0 - 1)) {
                *out++ = a1;
            } else {
                if (a1 != a0 || a0 < 0) goto broken;
                FAX_PUSH_CHANGE(a1);
            }
            a0 = a1;
            if (a1 >= width) break;
            // b1 now has the other colour: the change before the old b1 may still lie past a0.
            b1 = b1[-1] > a1 ? b1 - 1 : b1 + 1;
        } else if (entry == (kModeHorizontal << 3 | 3)) {
            // At least 29 bits are left for the first run's first code.
            FAX_DROP(3);
            int32_t run1, run2;
            if (((out - cur) & 1) == 0) {
                FAX_DECODE_RUN(r, kWhiteRuns, kWhiteBits, run1);
                FAX_NEED_BITS(r);
                FAX_DECODE_RUN(r, kBlackRuns, kBlackBits, run2);
            } else {
                FAX_DECODE_RUN(r, kBlackRuns, kBlackBits, run1);
                FAX_NEED_BITS(r);
                FAX_DECODE_RUN(r, kWhiteRuns, kWhiteBits, run2);
            }
            const int32_t a1 = (a0 < 0 ? 0 : a0) + run1;
            const int32_t a2 = a1 + run2;
            if (a2 > width) goto broken;
            FAX_PUSH_CHANGE(a1);
            FAX_PUSH_CHANGE(a2);
            a0 = a2;
            if (a0 >= width) break;
        } else if (entry == (kModePass << 3 | 4)) {
            // The new b1 is two changes on, past b2, the new a0.
            FAX_DROP(4);
            a0 = b1[1];
            b1 += 2;
            if (a0 >= width) break;
            continue;
        } else if (entry == (kModeExtension << 3 | 7) &&
                   (acc >> (64 - kUncompressedEntry.length)) == kUncompressedEntry.bits) {
            FAX_DROP(kUncompressedEntry.length);
            goto uncompressed;
        } else if (entry == kModeZeros << 3 && a0 < 0 && (acc >> 40) == 0x001001) {
            // Two end-of-line codes where a row would start: the end of the block.
            FAX_DROP(24);
            FAX_READER_SAVE(r);
            return kRowEnd;
        } else {
            goto broken;
        }
        while (*b1 <= a0)
            b1 += 2;
        continue;

    uncompressed : {
        // The pixels from a0 on, as they are: a code of z zeros and a one is z white pixels
        // and a black one (z up to 4), five white ones (z = 5), or the way out after z - 6
        // white ones (z = 6 to 10), followed by a bit giving the colour at the new a0.
        int32_t x = a0 < 0 ? 0 : a0;
        for (;;) {
            FAX_NEED_BITS(r);
            const int32_t zeros = acc ? __builtin_clzll(acc) : 64;
            if (zeros > 10) goto broken;
            const int32_t whites = zeros <= 5 ? zeros : zeros - 6;
            if (whites > width - x) goto broken;
            if (whites > 0) {
                if ((out - cur) & 1) FAX_PUSH_CHANGE(x);
                x += whites;
            }
            if (zeros < 5) {
                if (x >= width) goto broken;
                if (((out - cur) & 1) == 0) FAX_PUSH_CHANGE(x);
                ++x;
            } else if (zeros > 5) {
                const int32_t black = (int32_t)(acc >> (62 - zeros)) & 1;
                FAX_DROP(zeros + 2);
                if (x < width && ((out - cur) & 1) != black) FAX_PUSH_CHANGE(x);
                break;
            }
            FAX_DROP(zeros < 5 ? zeros + 1 : 6);
        }
        // The colour may have turned: b1 is then the change before the one found last, or
        // after it; every entry before those two lies at or before the old a0.
        if (((out - cur) & 1) != ((b1 - ref) & 1)) --b1;
        a0 = x;
        if (a0 >= width) break;
        while (*b1 <= a0)
            b1 += 2;
        continue;
    }
    }
#undef FAX_PUSH_CHANGE
    FAX_READER_SAVE(r);
    for (int32_t k = 0; k < kSentinels; ++k)
        out[k] = width;
    *count = (int32_t)(out - cur);
    if (same) *same = onlyV0;
    return kRowDone;

broken:
    FAX_READER_SAVE(r);
    return kRowBroken;
}

namespace {

// ORs the black run s .. e - 1 into a cleared row: into the words `first` and `last` (the row's
// own, or a stand-in for its part word at the end) and those between. The middle and last words
// are the run's alone, so they are stored, not ORed.
inline void orRun(uint8_t *row, uint8_t *first, uint8_t *last, int32_t s, int32_t e)
{
    const uint64_t head = ~0ull >> (s & 63);
    const uint64_t tail = ~0ull << (-e & 63);
    // Most runs of a drawing lie within one word.
    if (__builtin_expect(first == last, 1)) {
        storeBE64(first, loadBE64(first) | (head & tail));
        return;
    }
    storeBE64(first, loadBE64(first) | head);
    uint8_t *const stop = row + ((size_t)(e - 1) >> 6) * 8;
    for (uint8_t *w = first + 8; w < stop; w += 8)
        memset(w, 0xFF, 8);
    storeBE64(last, tail);
}

// Rows of fewer than a few changes per word (drawings): the row is cleared, then each black run
// is ORed into the words it covers. Building each word in a register and storing it once was
// slower on sparse rows too: its loop over the words between runs is a branch per word that
// no predictor learns.
void fillDense(uint8_t *row, const int32_t *changes, int32_t width)
{
    const size_t bytes = ((size_t)width + 7) / 8;
    const size_t fullWords = bytes / 8;
    memset(row, 0, bytes);
    // The runs that end in the row's whole words, before its last pixel, go straight to the
    // row with no check of where they end; only the last run or two can reach a part word, the
    // row's end, or past it (a tile cut at the image's edge).
    const int32_t *c = changes;
    const int32_t wholeEnd = (int32_t)std::min<size_t>(fullWords * 64, (size_t)width - 1);
    for (; c[1] <= wholeEnd; c += 2)
        orRun(row, row + ((size_t)c[0] >> 6) * 8, row + ((size_t)(c[1] - 1) >> 6) * 8, c[0], c[1]);
    uint8_t tailBytes[8] = {};
    auto word = [&](size_t w) { return w < fullWords ? row + w * 8 : tailBytes; };
    for (; c[0] < width; c += 2) {
        const int32_t e = std::min(c[1], width);
        orRun(row, word((size_t)c[0] >> 6), word((size_t)(e - 1) >> 6), c[0], e);
    }
    if (fullWords * 8 < bytes) memcpy(row + fullWords * 8, tailBytes, bytes - fullWords * 8);
}

// Crowded rows (text): each change flips one bit of an all-white row, and a prefix XOR along the
// row turns the flips into pixels a word at a time, with no branch per run.
void fillFlips(uint8_t *row, const int32_t *changes, int32_t width)
{
    const size_t bytes = ((size_t)width + 7) / 8;
    memset(row, 0, bytes);
    for (const int32_t *c = changes; *c < width; ++c)
        row[*c >> 3] ^= (uint8_t)(0x80 >> (*c & 7));
    uint64_t carry = 0; // all ones when the pixel before the word is black
    auto pixels = [&carry](uint64_t flips) {
        if (flips != 0) {
            flips ^= flips >> 1;
            flips ^= flips >> 2;
            flips ^= flips >> 4;
            flips ^= flips >> 8;
            flips ^= flips >> 16;
            flips ^= flips >> 32;
        }
        flips ^= carry;
        carry = 0 - (flips & 1);
        return flips;
    };
    size_t b = 0;
    for (; b + 8 <= bytes; b += 8)
        storeBE64(row + b, pixels(loadBE64(row + b)));
    if (b < bytes) {
        uint8_t tail[8] = {};
        memcpy(tail, row + b, bytes - b);
        storeBE64(tail, pixels(loadBE64(tail)));
        memcpy(row + b, tail, bytes - b);
    }
}

} // namespace

FAX_HOT void fillRow(uint8_t *row, const int32_t *changes, int32_t count, int32_t width)
{
    // Which fill is fastest depends on the changes per 64 pixels, measured on text pages
    // (about nine) and drawings (about one, or below).
    const int64_t perWord = (int64_t)count * 64 / width;
    if (perWord >= 4)
        fillFlips(row, changes, width);
    else
        fillDense(row, changes, width);
    if (width & 7) row[(width - 1) / 8] &= (uint8_t)(0xFF00 >> (width & 7));
}

} // namespace fax
