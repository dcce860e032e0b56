// Encoding: the changing elements of a row of pixels, and a row of them into codes through the
// bit writer.
#include "fax_core.h"

#include <array>
#include <bit>
#include <cstring>
#include <type_traits>
#include <utility>

#include "byte_order.h"
#include "fax_codes.h"

namespace fax {

FAX_HOT int32_t findChanges(const uint8_t *row, int32_t width, int32_t *changes)
{
    const size_t bytes = ((size_t)width + 7) / 8;
    int32_t *out = changes;
    uint64_t carry = 0; // the previous pixel, in the top bit
    // A set bit of the result is a pixel that differs from the one before it.
    auto differences = [&carry](uint64_t w) {
        const uint64_t t = w ^ ((w >> 1) | carry);
        carry = w << 63;
        return t;
    };
    // The changes come from the highest set bit down, in the order of the row, in one of two
    // ways. Where words hold few changes, an empty word is skipped on a test, and a word with
    // any stores its first two whether it has them or not. Where they crowd, as in a large
    // drawing's words of 0, 2 or 4 changes in no order a predictor could learn, that test is a
    // guess lost every other word, and the first four are stored for every word, empty or not.
    // Entries past a word's own (at most four) are written over by the next word or by the
    // sentinels, which the array has room for.
    constexpr uint64_t kTop = 1ull << 63;
    auto collect = [&out](uint64_t t, int32_t base, auto stored) {
        int32_t *at = out;
        out += __builtin_popcountll(t);
        auto store = [&](int32_t k) {
            int32_t x = std::countl_zero(t); // 64 once t is empty
            // Hidden from the compiler, which otherwise knows the count of an empty word and
            // puts back the test for one that the stores of a crowded word are there to avoid.
            asm("" : "+r"(x));
            at[k] = base + x;
            t &= ~(kTop >> (x & 63));
        };
        auto storeNext = [&](auto count) {
            [&]<int32_t... K>(std::integer_sequence<int32_t, K...>) {
                (store(K), ...);
            }(std::make_integer_sequence<int32_t, decltype(count)::value>{});
            at += count;
        };
        storeNext(stored);
        // Any changes past those: four more stored at once, then the rest one at a time. A loop
        // over each of them lost a guess at its end on most words of five or more changes (one
        // in fifteen of the E-size drawing's words).
        if (t) storeNext(std::integral_constant<int32_t, 4>{});
        for (; t; ++at) {
            const int32_t x = std::countl_zero(t);
            *at = base + x;
            t &= ~(kTop >> x);
        }
    };
    constexpr std::integral_constant<int32_t, 2> kFew;
    constexpr std::integral_constant<int32_t, 4> kMany;
    auto collectFew = [&](uint64_t t, int32_t base) {
        if (t) collect(t, base, kFew);
    };
    // A stretch of kStretch words takes the way that suits the stretch before it: rows and
    // their parts are mostly all sparse or all crowded, so the choice is seldom a wrong guess.
    // Measured best of 8, 16 and 32 words and 1, 1.5 and 2 changes a word.
    constexpr size_t kStretch = 16;
    constexpr int32_t kCrowded = 24;
    const size_t whole = (size_t)width / 64;
    auto wordAt = [row](size_t m) { return loadBE64(row + m * 8); };
    size_t k = 0;
    bool crowded = false;
    for (; k + kStretch <= whole; k += kStretch) {
        const int32_t *before = out;
        if (crowded) {
            for (size_t m = k; m < k + kStretch; ++m)
                collect(differences(wordAt(m)), (int32_t)m * 64, kMany);
        } else {
            for (size_t m = k; m < k + kStretch; ++m)
                collectFew(differences(wordAt(m)), (int32_t)m * 64);
        }
        crowded = out - before >= kCrowded;
    }
    // The words left inside the row, then the last one, cut at the width.
    for (; k < whole; ++k)
        collectFew(differences(wordAt(k)), (int32_t)k * 64);
    if ((size_t)width % 64 != 0) {
        uint8_t tail[8] = {};
        memcpy(tail, row + whole * 8, bytes - whole * 8);
        collectFew(differences(loadBE64(tail)) & ~0ull << (64 - width % 64), (int32_t)whole * 64);
    }
    const int32_t n = (int32_t)(out - changes);
    changes[-1] = -1;
    for (int32_t k = 0; k < kSentinels; ++k)
        changes[n + k] = width;
    return n;
}

void writerInit(BitWriter &writer, uint8_t *buffer, size_t size, FlushFunc flush, void *context)
{
    writer = BitWriter{};
    writer.buffer = buffer;
    writer.pos = buffer;
    writer.end = buffer + size;
    writer.flush = flush;
    writer.context = context;
}

void writerDrain(BitWriter &w)
{
    const size_t size = (size_t)(w.pos - w.buffer);
    if (size == 0) return;
    // After a failure the bytes are dropped but still counted, so sizes stay right.
    if (!w.failed && !w.flush(w.context, w.buffer, size)) w.failed = true;
    w.flushed += size;
    w.pos = w.buffer;
}

#define FAX_WRITER_LOAD(w)                                                                         \
    uint64_t acc = (w).acc;                                                                        \
    int32_t bits = (w).bits;                                                                       \
    uint8_t *pos = (w).pos;                                                                        \
    uint8_t *const end = (w).end
#define FAX_WRITER_SAVE(w)                                                                         \
    do {                                                                                           \
        (w).acc = acc;                                                                             \
        (w).bits = bits;                                                                           \
        (w).pos = pos;                                                                             \
    } while (0)
// Appends LENGTH bits (at most 56) of VALUE. The whole bytes go to the buffer every time, eight
// bytes stored and the position moved by those complete, so no branch waits on how full the
// bits are: with codes of every length in no order, that test was a guess lost every few
// codes. The buffer keeps room for the eight bytes; only running short of it, which a predictor
// learns, is tested.
#define FAX_PUT_BITS(w, VALUE, LENGTH)                                                             \
    do {                                                                                           \
        bits += (int32_t)(LENGTH);                                                                 \
        acc |= (uint64_t)(VALUE) << (64 - bits);                                                   \
        storeBE64(pos, acc);                                                                       \
        pos += bits >> 3;                                                                          \
        acc <<= bits & ~7;                                                                         \
        bits &= 7;                                                                                 \
        if (end - pos < 8) {                                                                       \
            FAX_WRITER_SAVE(w);                                                                    \
            writerDrain(w);                                                                        \
            pos = (w).pos;                                                                         \
        }                                                                                          \
    } while (0)
#define FAX_PUT(w, CODE)                                                                           \
    do {                                                                                           \
        const Code c_ = (CODE);                                                                    \
        FAX_PUT_BITS(w, c_.bits, c_.length);                                                       \
    } while (0)
// A run as make-up codes and a terminating code, split as T.4 prescribes for long runs.
#define FAX_PUT_RUN(w, RUN, TERMINATING, MAKEUP)                                                   \
    do {                                                                                           \
        int32_t run_ = (RUN);                                                                      \
        while (run_ >= kMaxMakeupRun + 64) {                                                       \
            FAX_PUT(w, MAKEUP[kMaxMakeupRun / 64 - 1]);                                            \
            run_ -= kMaxMakeupRun;                                                                 \
        }                                                                                          \
        if (run_ >= 64) {                                                                          \
            FAX_PUT(w, MAKEUP[(run_ >> 6) - 1]);                                                   \
            run_ &= 63;                                                                            \
        }                                                                                          \
        FAX_PUT(w, TERMINATING[run_]);                                                             \
    } while (0)

// The make-up and terminating codes of each run below kJoinedRuns as one code, its bits above
// its length (5 bits), by colour: a horizontal code and its two runs are then put at once, with
// no test of how long the runs are, in no order on a drawing.
constexpr int32_t kJoinedRuns = kMaxMakeupRun + 64;
constexpr uint32_t kJoinedLengthBits = 5;
constexpr std::array<uint32_t, kJoinedRuns> joinRuns(const Code (&terminating)[64],
                                                     const Code (&makeup)[40])
{
    std::array<uint32_t, kJoinedRuns> joined{};
    for (int32_t run = 0; run < kJoinedRuns; ++run) {
        const Code end = terminating[run & 63];
        uint32_t bits = end.bits, length = end.length;
        if (run >= 64) {
            const Code up = makeup[(run >> 6) - 1];
            bits |= (uint32_t)up.bits << end.length;
            length += up.length;
        }
        joined[run] = bits << kJoinedLengthBits | length;
    }
    return joined;
}
constexpr std::array<uint32_t, kJoinedRuns> kJoinedRunCodes[2] = {
    joinRuns(kWhiteTerminating, kWhiteMakeup), joinRuns(kBlackTerminating, kBlackMakeup)};

FAX_HOT void encodeRow(BitWriter &w, const int32_t *ref, const int32_t *cur, int32_t width)
{
    constexpr int32_t kMaxOnes = 24; // vertical 0 codes put at once
    FAX_WRITER_LOAD(w);
    // The loop's state is kept to as few registers as the writer leaves: pointers rather than
    // indices and bases, and the colour told by a1's place in the list (its changes alternate,
    // the first turning black) where it is needed. Spilled to memory, the state's updates
    // were on the way to every next load.
    int32_t a0 = -1;
    const int32_t *a = cur; // a[0] is a1
    const int32_t *b = ref; // b[0] is b1 once the search below has run; ref[-1] is the guard
    for (;;) {
        while (b[0] <= a0)
            b += 2;
        const int32_t b1 = b[0];
        const int32_t b2 = b[1];
        const int32_t a1 = a[0];
        if (a1 == b1 && a1 < width) {
            // Vertical 0 codes in a row, most codes of most pages: as long as the changes match
            // the reference row's one for one, each is a single 1 bit. The last code of the row
            // goes the general way.
            int32_t k = 1;
            while (k < kMaxOnes && a[k] == b[k] && a[k] < width)
                ++k;
            FAX_PUT_BITS(w, (1u << k) - 1, (uint32_t)k);
            a += k;
            b += k;
            a0 = a[-1];
            continue;
        }
        if (b2 < a1) {
            FAX_PUT(w, kPassCode);
            a0 = b2;
            b += 2;
        } else if (a1 - b1 <= 3 && b1 - a1 <= 3) {
            FAX_PUT(w, kVerticalCodes[a1 - b1 + 3]);
            a0 = a1;
            ++a;
            // The guard before the list stands in for a change before b1.
            if (b[-1] > a0)
                --b;
            else
                ++b;
        } else {
            const uint32_t color = (uint32_t)(a - cur) & 1; // 1: a0 to a1 is black
            const int32_t a2 = a[1];
            const int32_t start = a0 < 0 ? 0 : a0;
            const int32_t first = a1 - start, second = a2 - a1;
            if (first < kJoinedRuns && second < kJoinedRuns) {
                constexpr uint32_t kLength = (1u << kJoinedLengthBits) - 1;
                const uint32_t one = kJoinedRunCodes[color][first];
                const uint32_t two = kJoinedRunCodes[color ^ 1][second];
                const uint32_t lengthOne = one & kLength, lengthTwo = two & kLength;
                const uint64_t code =
                    ((uint64_t)kHorizontalCode.bits << lengthOne | one >> kJoinedLengthBits)
                        << lengthTwo |
                    two >> kJoinedLengthBits;
                FAX_PUT_BITS(w, code, kHorizontalCode.length + lengthOne + lengthTwo);
            } else {
                FAX_PUT(w, kHorizontalCode);
                if (color == 0) {
                    FAX_PUT_RUN(w, first, kWhiteTerminating, kWhiteMakeup);
                    FAX_PUT_RUN(w, second, kBlackTerminating, kBlackMakeup);
                } else {
                    FAX_PUT_RUN(w, first, kBlackTerminating, kBlackMakeup);
                    FAX_PUT_RUN(w, second, kWhiteTerminating, kWhiteMakeup);
                }
            }
            a0 = a2;
            a += 2;
        }
        if (a0 >= width) break;
    }
    FAX_WRITER_SAVE(w);
}

bool encodeFinish(BitWriter &w)
{
    {
        FAX_WRITER_LOAD(w);
        FAX_PUT(w, kEndOfLine);
        FAX_PUT(w, kEndOfLine);
        while (bits > 0) {
            *pos++ = (uint8_t)(acc >> 56);
            acc <<= 8;
            bits -= 8;
        }
        acc = 0;
        bits = 0;
        FAX_WRITER_SAVE(w);
    }
    writerDrain(w);
    return !w.failed;
}

} // namespace fax
