// The coding core: one row at a time, between bits and changing-element arrays. It allocates
// nothing and knows nothing of files; the stream and tile code around it owns the buffers and
// feeds or drains them, and benchmarks and fuzz targets can drive it alone.
#pragma once

#include <cstddef>
#include <cstdint>

// The row loops are built twice, the second time for the x86-64 processors of the last decade
// (BMI, LZCNT, POPCNT, AVX2), one chosen when the library loads: their shifts by a register,
// bit counts and zero counts are then single instructions.
#if defined(__x86_64__) && defined(__ELF__)
#define FAX_HOT __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define FAX_HOT
#endif

namespace fax {

// A row is held as its changing elements: the positions where the colour changes, the row
// starting white, so entries 0, 2, 4 ... turn black and 1, 3, 5 ... turn white. The list is
// followed by kSentinels copies of the width, which lets the searches for b1 and b2 run
// without bounds checks and the decoder copy that many changes of a run of vertical 0 codes at
// once (16: the rows of text pages repeat long stretches of their reference row), and
// preceded by one entry of -1, below every position, which lets the coders look back from b1
// without checking that there is an entry before it.
inline constexpr int32_t kSentinels = 16;
inline constexpr int32_t kGuardsBefore = 1;

// Entries a changing-element array for a row of this width needs, the guard and sentinels
// included.
inline constexpr size_t changesCapacity(int32_t width)
{
    return (size_t)width + kGuardsBefore + 2 + kSentinels + 2;
}
// The list inside such an array: what the functions below take and fill.
inline int32_t *changesList(int32_t *array) { return array + kGuardsBefore; }

// Fills a changing-element list with the all-white row that precedes the first row.
inline void whiteRow(int32_t *changes, int32_t width)
{
    changes[-1] = -1;
    for (int32_t k = 0; k < kSentinels; ++k)
        changes[k] = width;
}

// The source of coded bytes. A refill gives the next piece (false when there is none); the
// reader then feeds zeros, which decode to no valid code, and counts them.
typedef bool (*RefillFunc)(void *context, const uint8_t **data, size_t *size);

struct BitReader {
    const uint8_t *next = nullptr;
    const uint8_t *end = nullptr;
    uint64_t acc = 0;    // the next bits, most significant first
    int32_t bits = 0;    // how many bits of acc are valid
    int64_t padBits = 0; // zero bits fed after the data ran out
    RefillFunc refill = nullptr;
    void *context = nullptr;
};

void readerInit(BitReader &reader, const uint8_t *data, size_t size, RefillFunc refill = nullptr,
                void *context = nullptr);
// True once the reader has handed out bits beyond the end of the data.
inline bool readerOverran(const BitReader &reader) { return reader.padBits > reader.bits; }
// Tops the reader up to more than 55 bits from the data, the refill, or zeros.
void refillSlow(BitReader &reader);

enum RowStatus {
    kRowDone,   // the row decoded; changes and count are set
    kRowEnd,    // an end-of-facsimile-block where a row should start
    kRowBroken, // the bits are no valid coding of a row of this width
};

// Decodes one row coded against the reference row `ref` into `cur` (both lists in arrays of
// changesCapacity(width) entries); sets *count to the changes before the sentinels. `ref` must
// be a row as whiteRow, findChanges or decodeRow leave it (the guard, changes rising strictly
// below the width, then the sentinels); any bits are then safe, and `cur` comes out such a row
// too. Stretches in uncompressed mode (the extension of T.4 and T.6) are decoded like any
// other code. When `same` is given, *same tells whether the row was coded as vertical 0 codes
// alone: its changes, and so its pixels, are then those of the reference row.
RowStatus decodeRow(BitReader &reader, const int32_t *ref, int32_t *cur, int32_t width,
                    int32_t *count, bool *same = nullptr);

// Writes pixels 0 .. width-1 of a decoded row of `count` changes: (width + 7) / 8 bytes, 1
// black, the bits past the width cleared. `changes` may describe a wider row (a tile clipped at
// the image's edge). The changes rise strictly below the width, as decodeRow leaves them.
void fillRow(uint8_t *row, const int32_t *changes, int32_t count, int32_t width);

// Finds the changing elements of a row of pixels (MSB first, 1 black) into a list as above;
// returns their count and adds the guard and the sentinels. Bits past the width are ignored.
int32_t findChanges(const uint8_t *row, int32_t width, int32_t *changes);

// The sink of coded bytes: takes a full buffer, false when it cannot.
typedef bool (*FlushFunc)(void *context, const uint8_t *data, size_t size);

struct BitWriter {
    uint8_t *buffer = nullptr;
    uint8_t *pos = nullptr;
    uint8_t *end = nullptr;
    uint64_t acc = 0; // pending bits, most significant first
    int32_t bits = 0; // how many bits of acc are pending (fewer than 8 between codes)
    bool failed = false;
    uint64_t flushed = 0; // bytes handed to the sink so far
    FlushFunc flush = nullptr;
    void *context = nullptr;
};

// The buffer must hold at least kWriterMinBuffer bytes.
inline constexpr size_t kWriterMinBuffer = 64;
void writerInit(BitWriter &writer, uint8_t *buffer, size_t size, FlushFunc flush, void *context);
// Makes room in the buffer by handing its bytes to the sink.
void writerDrain(BitWriter &writer);
// Bytes coded so far, pending bits rounded up.
inline uint64_t writerSize(const BitWriter &writer)
{
    return writer.flushed + (uint64_t)(writer.pos - writer.buffer) +
           (uint64_t)(writer.bits + 7) / 8;
}

// Codes row `cur` against reference row `ref` (changing-element lists from findChanges), in the
// pass, horizontal and vertical modes only: never in uncompressed mode, which many decoders
// cannot read.
void encodeRow(BitWriter &writer, const int32_t *ref, const int32_t *cur, int32_t width);
// Closes the stream: end-of-facsimile-block, zero bits to the byte, everything to the sink.
// False when the sink failed at any point.
bool encodeFinish(BitWriter &writer);

} // namespace fax
