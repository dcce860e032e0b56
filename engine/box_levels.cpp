// Counted levels of a page's boxes (box_levels.h).
#include "box_levels.h"

#include <algorithm>

#include "grey_reduce.h"
#include "worker_pool.h"

namespace pavo::boxes {

namespace {

// Rows of a level counted in one job.
constexpr int32_t BAND_ROWS = 32;
constexpr size_t MAX_WORKERS = 64;



// The black pixels of each group of `bits` bits of a byte, the first group first.
template <int Bits> struct GroupCounts {
    static constexpr int GROUPS = 8 / Bits;
    uint8_t counts[256][GROUPS];
    GroupCounts()
    {
        for (int b = 0; b < 256; ++b)
            for (int k = 0; k < GROUPS; ++k)
                counts[b][k] = (uint8_t)__builtin_popcount(
                    (unsigned)(b >> (8 - Bits * (k + 1))) & ((1u << Bits) - 1));
    }
};

// A row's byte i with the bits past the width cleared.
inline uint8_t rowByte(const Bitmap &bits, const uint8_t *row, size_t i)
{
    const size_t rowBytes = ((size_t)bits.width + 7) / 8;
    if (i + 1 < rowBytes || bits.width % 8 == 0) return row[i];
    return (uint8_t)(row[i] & (0xFF << (8 - bits.width % 8)));
}

// Rows first .. last - 1 of the level of boxes of 4, from the page's bits.
void countFromBits(const Bitmap &bits, Level &level, int32_t first, int32_t last)
{
    static const GroupCounts<4> nibbles;
    const size_t rowBytes = ((size_t)bits.width + 7) / 8;
    std::vector<uint8_t> sums(rowBytes * 2);
    for (int32_t r = first; r < last; ++r) {
        std::fill(sums.begin(), sums.end(), 0);
        for (int32_t y = 4 * r; y < std::min(bits.height, 4 * r + 4); ++y) {
            const uint8_t *row = bits.row(y);
            for (size_t i = 0; i < rowBytes; ++i) {
                const uint8_t b = rowByte(bits, row, i);
                sums[2 * i] += nibbles.counts[b][0];
                sums[2 * i + 1] += nibbles.counts[b][1];
            }
        }
        std::copy_n(sums.data(), level.width, level.tiny.data() + (size_t)r * (size_t)level.width);
    }
}

// Rows first .. last - 1 of a level from the level of half its factor.
void countFromLevel(const Level &from, Level &level, int32_t first, int32_t last)
{
    for (int32_t r = first; r < last; ++r)
        for (int32_t c = 0; c < level.width; ++c) {
            uint32_t black = 0;
            for (int32_t dy = 0; dy < 2; ++dy) {
                const int32_t y = 2 * r + dy;
                if (y >= from.height) break;
                for (int32_t dx = 0; dx < 2; ++dx) {
                    const int32_t x = 2 * c + dx;
                    if (x < from.width) black += from.count((size_t)y * (size_t)from.width + (size_t)x);
                }
            }
            level.set((size_t)r * (size_t)level.width + (size_t)c, black);
        }
}

// A box's grey from its black count: its share of white over the pixels it holds.
inline uint8_t boxLevel(const Level &level, int32_t imageWidth, int32_t imageHeight, int32_t bx,
                        int32_t by, uint32_t black)
{
    const int64_t s = level.factor;
    const int64_t columns = std::min<int64_t>(s, imageWidth - bx * s);
    const int64_t rows = std::min<int64_t>(s, imageHeight - by * s);
    if (columns == s && rows == s && !level.fullLevels.empty()) return level.fullLevels[black];
    const uint64_t area = (uint64_t)(columns * rows);
    return (uint8_t)((2 * GREY_WHITE * (area - black) + area) / (2 * area));
}


// A tile's grey rows at (gx, gy) of a level whose counts are held, the whole boxes by their
// table.
template <class Count>
void tileFromCounts(const Level &level, const Count *counts, int32_t width, int32_t height,
                    int32_t gx, int32_t gy, GreyImage &part)
{
    const int64_t s = level.factor;
    // Boxes from here on across, and the last row of boxes, hold fewer pixels.
    const int32_t wholeColumns = (int32_t)std::clamp<int64_t>(width / s - gx, 0, part.width);
    const bool table = !level.fullLevels.empty();
    for (int32_t r = 0; r < part.height; ++r) {
        const int32_t by = gy + r;
        const Count *row = counts + (size_t)by * (size_t)level.width + (size_t)gx;
        uint8_t *out = part.row(r);
        int32_t c = 0;
        if (table && (int64_t)(by + 1) * s <= height)
            for (; c < wholeColumns; ++c)
                out[c] = level.fullLevels[row[c]];
        for (; c < part.width; ++c)
            out[c] = boxLevel(level, width, height, gx + c, by, row[c]);
    }
}

} // namespace

void makeLevel(Level &level, int32_t width, int32_t height, int32_t factor, bool held)
{
    level.factor = factor;
    level.width = greyReducedSize(width, factor);
    level.height = greyReducedSize(height, factor);
    const size_t boxes = (size_t)level.width * (size_t)level.height;
    const uint64_t area = (uint64_t)factor * (uint64_t)factor;
    if (held) {
        if (area <= 255)
            level.tiny.resize(boxes);
        else if (area <= 65535)
            level.small.resize(boxes);
        else
            level.large.resize(boxes);
    }
    if (area <= (1u << 16)) {
        level.fullLevels.resize((size_t)area + 1);
        for (uint64_t black = 0; black <= area; ++black)
            level.fullLevels[(size_t)black] =
                (uint8_t)((2 * GREY_WHITE * (area - black) + area) / (2 * area));
    }
}

void countLevels(const Bitmap &bits, std::vector<Level> &levels, uint32_t workers)
{
    for (size_t i = 0; i < levels.size(); ++i) {
        Level &level = levels[i];
        if (level.tiny.empty() && level.small.empty() && level.large.empty()) continue;
        const bool fromBits = level.factor == 4;
        if (!fromBits && (i == 0 || levels[i - 1].factor * 2 != level.factor)) continue;
        const size_t bands = ((size_t)level.height + BAND_ROWS - 1) / BAND_ROWS;
        pool::runJobs(bands, workers, [&](size_t band) {
            const int32_t first = (int32_t)band * BAND_ROWS;
            const int32_t last = std::min(level.height, first + BAND_ROWS);
            if (fromBits)
                countFromBits(bits, level, first, last);
            else
                countFromLevel(levels[i - 1], level, first, last);
        }, MAX_WORKERS);
    }
}

// A tile's grey rows of boxes of 2 at (gx, gy) of that level, counted from the page's bits: a
// byte's four pairs of bits at once, the whole boxes by their table.
void tileFromBits(const Bitmap &bits, const Level &level, int32_t gx, int32_t gy, GreyImage &part)
{
    static const GroupCounts<2> pairs;
    const size_t rowBytes = ((size_t)bits.width + 7) / 8;
    for (int32_t r = 0; r < part.height; ++r) {
        const int32_t y = 2 * (gy + r);
        const uint8_t *top = bits.row(y);
        const uint8_t *bottom = y + 1 < bits.height ? bits.row(y + 1) : nullptr;
        const bool wholeRows = bottom != nullptr;
        uint8_t *out = part.row(r);
        for (int32_t c = 0; c < part.width; c += 4) {
            const size_t i = (size_t)(gx + c) / 4;
            const uint8_t a = i < rowBytes ? rowByte(bits, top, i) : 0;
            const uint8_t b = bottom && i < rowBytes ? rowByte(bits, bottom, i) : 0;
            const int32_t n = std::min(4, part.width - c);
            for (int32_t k = 0; k < n; ++k) {
                const uint32_t black = (uint32_t)pairs.counts[a][k] + pairs.counts[b][k];
                const int32_t bx = gx + c + k;
                out[c + k] = wholeRows && 2 * bx + 2 <= bits.width
                                 ? level.fullLevels[black]
                                 : boxLevel(level, bits.width, bits.height, bx, gy + r, black);
            }
        }
    }
}

void tileFromLevel(const Level &level, int32_t width, int32_t height, int32_t gx, int32_t gy,
                   GreyImage &part)
{
    if (!level.tiny.empty())
        tileFromCounts(level, level.tiny.data(), width, height, gx, gy, part);
    else if (!level.small.empty())
        tileFromCounts(level, level.small.data(), width, height, gx, gy, part);
    else
        tileFromCounts(level, level.large.data(), width, height, gx, gy, part);
}

} // namespace pavo::boxes
