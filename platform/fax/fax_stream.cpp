// One G4 stream for a whole image: decoded from the file in buffered pieces, encoded into it
// through a buffered writer. The file is read and written on the caller's thread; a large
// image's pixel work (the search for changes before an encode, the grey boxes of a reducing
// decode, and, when the host asks for two workers, the fill after a decode) runs on a second
// thread, a few rows apart, through a ring of rows.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "fax_core.h"
#include "fax_io.h"
#include "fax_reduce.h"
#include "fax_row_ring.h"
#include "worker_pool.h"

namespace fax {
namespace {

// The first read of a stream; each next one is twice as long, up to the buffer. A stream that
// is a small part of its file (a strip of a TIFF) is then not read far past its end, and a long
// one soon reads whole buffers.
constexpr uint32_t kFirstRead = 4096;

// Feeds the reader from the file, never past the length measured at the start, so that a
// short read is told apart from the end of the data.
struct FileSource {
    int32_t file = KERN_NO_FILE;
    uint8_t *buffer = nullptr;
    int64_t remaining = 0;
    uint32_t nextRead = kFirstRead;
    bool failed = false;
};

bool readFromFile(void *context, const uint8_t **data, size_t *size)
{
    FileSource &source = *static_cast<FileSource *>(context);
    if (source.remaining <= 0 || source.failed) return false;
    const uint32_t want = (uint32_t)std::min<int64_t>(source.remaining, source.nextRead);
    source.nextRead = std::min(source.nextRead * 2, kIoBufferSize);
    if (KernRead(source.file, source.buffer, want) != (int32_t)want) {
        source.failed = true;
        return false;
    }
    source.remaining -= want;
    *data = source.buffer;
    *size = want;
    return true;
}

// A row's pixels from its changes, or, for a row with the changes of the row above (most rows
// of a text page: inside a line of type, or blank between lines), a copy of that row, which is
// faster than a fill.
void putRow(const RasterDesc *raster, int32_t y, const int32_t *changes, int32_t count, bool same,
            int32_t width)
{
    const size_t rowBytes = ((size_t)width + 7) / 8;
    uint8_t *row = rasterRow(raster, y);
    if (same)
        memcpy(row, rasterRow(raster, y - 1), rowBytes);
    else
        fillRow(row, changes, count, width);
}

// Streams of fewer pixels stay on the caller's thread: a thread can take a few tenths of a
// millisecond to start on a core that was idle, about what splitting an image of this size
// saves.
constexpr int64_t kSplitPixels = 1 << 25;
// The ring of a split decode or encode: enough rows that neither side waits on every row,
// few enough that the rows in it stay in the cache.
constexpr int32_t kRingSlots = 64;
constexpr size_t kRingBytes = 4u << 20;

// Slots for a stream of this size, or 0 when it stays on the caller's thread.
int32_t ringSlotsFor(int32_t width, int32_t height, uint32_t workers)
{
    if (workers == 1 || (int64_t)width * height < kSplitPixels || height < kRingSlots ||
        height >= kRingStopped || std::thread::hardware_concurrency() == 1)
        return 0;
    const size_t fit = kRingBytes / (ringEntries(width, 1) * sizeof(int32_t));
    return fit < (size_t)kRingSlots / 4 ? 0 : (int32_t)std::min<size_t>(fit, kRingSlots);
}

// Slots for the pixels of a decode: a split only when the host asks for two workers or more.
// Measured end to end (bench/decode_split.py, docs/codec.md), the split decode of an E-size
// drawing took the wall time of one thread, at the median and in the tail, for half again the
// processor time: the caller's thread decodes the codes, the heavier half, either way, and the
// copies into the ring cost what the fills on the other thread save. A reduction keeps the
// split at the default: its adding of runs weighs about what the codes do.
int32_t pixelRingSlotsFor(int32_t width, int32_t height, uint32_t workers)
{
    return workers >= 2 ? ringSlotsFor(width, height, workers) : 0;
}

// A ring from the kernel, or none.
struct RingBlock {
    KernBlock block;
    RowRing ring;
    bool allocate(int32_t width, int32_t slots)
    {
        if (slots == 0) return false;
        // Kernel blocks are aligned to 16 bytes at least; the slots start at cache lines.
        int32_t *entries = block.allocate<int32_t>(ringEntries(width, slots) + 16);
        if (!entries) return false;
        ringInit(ring, (int32_t *)(((uintptr_t)entries + 63) & ~(uintptr_t)63), width, slots);
        return true;
    }
};

// Rows the second thread of a split stream has handled since the library was loaded.
std::atomic<uint64_t> rowsFound{0};   // changes found, of an encode
std::atomic<uint64_t> rowsWritten{0}; // pixels written, of a decode

struct PixelSide {
    RowRing *ring;
    const RasterDesc *raster;
    int32_t width, height;
};

// The pixel half of a split decode: each row as soon as its changes are in the ring, in order,
// until the decoder stops.
void *writePixels(void *context)
{
    PixelSide &side = *static_cast<PixelSide *>(context);
    RowRing &ring = *side.ring;
    const size_t rowBytes = ((size_t)side.width + 7) / 8;
    int32_t madeSeen = 0;
    int32_t y = 0;
    for (; ringWaitForRow(ring, y, madeSeen); ++y) {
        // The next row's cache lines, asked for while this one is written.
        if (y + 1 < side.height) prefetchForWrite(rasterRow(side.raster, y + 1), rowBytes);
        const int32_t *slot = ringSlot(ring, y);
        putRow(side.raster, y, ringList(ring, y), slot[0], slot[1] != 0, side.width);
        ringRaise(ring.freed, y + 1);
    }
    rowsWritten.fetch_add((uint64_t)y, std::memory_order_relaxed);
    return nullptr;
}

// The reducing half of a split reduction: each entry of the ring, a row and how many rows it
// stands for, added in order until the decoder stops.
struct ReduceSide {
    RowRing *ring;
    Reduction *reduction;
};

void *reduceFromRing(void *context)
{
    ReduceSide &side = *static_cast<ReduceSide *>(context);
    RowRing &ring = *side.ring;
    int32_t madeSeen = 0;
    for (int32_t k = 0; ringWaitForRow(ring, k, madeSeen); ++k) {
        const int32_t *slot = ringSlot(ring, k);
        reduceRunsTimes(*side.reduction, ringList(ring, k), slot[0], slot[1]);
        ringRaise(ring.freed, k + 1);
    }
    return nullptr;
}

// Decodes rows 0 .. height - 1 from the reader into the reduction, straight from each row's
// changes: no pixel is made, so that a preview costs the decode of the codes alone. A row coded
// as the one above is not counted again: the rows alike are added at once when they end. A
// large image's rows are added on a second thread, from copies of their changes in a ring.
int32_t reduceRows(BitReader &reader, Reduction &reduction, int32_t width, int32_t height,
                   int32_t *ref, int32_t *cur, uint32_t workers)
{
    RingBlock ringBlock;
    ReduceSide side{&ringBlock.ring, &reduction};
    pool::Thread reducer;
    const bool split = ringBlock.allocate(width, ringSlotsFor(width, height, workers)) &&
                       reducer.start(reduceFromRing, &side);
    RowRing &ring = ringBlock.ring;
    int32_t entries = 0, freedSeen = 0;
    auto add = [&](const int32_t *changes, int32_t count, int32_t rows) {
        if (!split) {
            reduceRunsTimes(reduction, changes, count, rows);
            return;
        }
        ringWaitForSlot(ring, entries, freedSeen); // the reducing thread never stops early
        int32_t *slot = ringSlot(ring, entries);
        slot[0] = count;
        slot[1] = rows;
        if (count > 0) memcpy(ringList(ring, entries), changes, sizeof(int32_t) * (size_t)count);
        ringRaise(ring.made, ++entries);
    };

    whiteRow(ref, width);
    int32_t alike = 0;    // rows equal to the reference row, not yet added
    int32_t refCount = 0; // the reference row's changes
    int32_t y = 0;
    for (; y < height; ++y) {
        int32_t count = 0;
        bool same = false;
        if (decodeRow(reader, ref, cur, width, &count, &same) != kRowDone ||
            readerOverran(reader))
            break;
        if (!same || alike == 0) {
            if (alike > 0) add(ref, refCount, alike);
            alike = 0;
            refCount = count;
        }
        ++alike;
        std::swap(ref, cur);
    }
    if (alike > 0) add(ref, refCount, alike);
    if (y < height) add(nullptr, 0, height - y);
    if (split) {
        ringRaise(ring.made, entries | kRingStopped);
        reducer.join();
    }
    return y == height ? FAX_OK : FAX_INCOMPLETE;
}

// Decodes rows 0 .. height - 1 from the reader into the raster, each against the one before,
// or, with a reduction, into its grey image; the rows after the first that is missing or broken
// are white. FAX_OK when every row decoded, otherwise FAX_INCOMPLETE. The reader is fed on the
// caller's thread.
int32_t decodeRows(BitReader &reader, const RasterDesc *raster, Reduction *reduction,
                   int32_t width, int32_t height, int32_t *ref, int32_t *cur, uint32_t workers)
{
    if (reduction) return reduceRows(reader, *reduction, width, height, ref, cur, workers);
    // Asked for two workers or more, a large image's pixels are written on a thread of their
    // own, from the rows' changes handed over in a ring, while this one decodes the next rows.
    // The codes decode into lists of this thread's own, in its cache; the ring only takes
    // copies. Without a ring or a thread, this thread writes each row's pixels itself.
    RingBlock ringBlock;
    PixelSide side{&ringBlock.ring, raster, width, height};
    pool::Thread pixels;
    const bool split = ringBlock.allocate(width, pixelRingSlotsFor(width, height, workers)) &&
                       pixels.start(writePixels, &side);
    RowRing &ring = ringBlock.ring;

    whiteRow(ref, width);
    const size_t rowBytes = ((size_t)width + 7) / 8;
    int32_t freedSeen = 0;
    int32_t lastCount = 0;
    int32_t y = 0;
    for (; y < height; ++y) {
        int32_t count = 0;
        bool same = false;
        // What this row is about to write, asked for while it decodes: its raster row, or,
        // split, its slot of the ring, which the pixel thread read last (about as many
        // changes as the row before).
        if (split)
            prefetchForWrite((const uint8_t *)ringList(ring, y), sizeof(int32_t) * (lastCount + 2));
        else
            prefetchForWrite(rasterRow(raster, y), rowBytes);
        if (decodeRow(reader, ref, cur, width, &count, &same) != kRowDone) break;
        // A row that needed bits beyond the data is a guess, not a row of the image.
        if (readerOverran(reader)) break;
        same = same && y > 0;
        if (split) {
            ringWaitForSlot(ring, y, freedSeen); // the pixel thread never stops early
            int32_t *slot = ringSlot(ring, y);
            slot[0] = count;
            slot[1] = same;
            // The fills read at most two entries past the changes.
            if (!same) memcpy(ringList(ring, y), cur, sizeof(int32_t) * (count + 2));
            lastCount = count;
            ringRaise(ring.made, y + 1);
        } else {
            putRow(raster, y, cur, count, same, width);
        }
        std::swap(ref, cur);
    }
    if (split) {
        ringRaise(ring.made, y | kRingStopped);
        pixels.join();
    }
    for (int32_t blank = y; blank < height; ++blank)
        memset(rasterRow(raster, blank), 0, rowBytes);
    return y == height ? FAX_OK : FAX_INCOMPLETE;
}

int32_t decodeImage(int32_t file, const FaxImageDesc *desc, RasterDesc *raster,
                    uint32_t workers, uint32_t loadParam2)
{
    if (!desc) return FAX_ERR_RASTER;
    const int32_t width = desc->width;
    const int32_t height = desc->height;
    LoadReduction asked(raster, loadParam2, width, height);
    if (asked.result != FAX_OK) return asked.result;
    Reduction *reduction = asked.get();
    const int32_t checked = checkDecodeTarget(raster, width, height, reduction);
    if (checked != FAX_OK) return checked;

    KernBlock bufferBlock, refBlock, curBlock;
    uint8_t *buffer = bufferBlock.allocate<uint8_t>(kIoBufferSize);
    int32_t *refArray = refBlock.allocate<int32_t>(changesCapacity(width));
    int32_t *curArray = curBlock.allocate<int32_t>(changesCapacity(width));
    if (!buffer || !refArray || !curArray) return FAX_ERR_NO_MEMORY;

    FileSource source;
    source.file = file;
    source.buffer = buffer;
    const int64_t length = fileLength(file);
    if (length < 0) return FAX_ERR_READ;
    // An offset outside the file leaves no data: every row is missing.
    if (desc->dataOffset >= 0 && desc->dataOffset < length) {
        if (KernSeek(file, desc->dataOffset, KERN_SEEK_SET) != desc->dataOffset)
            return FAX_ERR_READ;
        source.remaining = length - desc->dataOffset;
    }

    BitReader reader;
    readerInit(reader, nullptr, 0, readFromFile, &source);
    const int32_t result = decodeRows(reader, raster, reduction, width, height,
                                      changesList(refArray), changesList(curArray), workers);
    return result != FAX_OK && source.failed ? FAX_ERR_READ : result;
}

struct ChangeSide {
    RowRing *ring;
    const RasterDesc *raster;
};

// The change-finding half of a split encode: rows in order, as the ring has room.
void *findRowChanges(void *context)
{
    ChangeSide &side = *static_cast<ChangeSide *>(context);
    RowRing &ring = *side.ring;
    int32_t freedSeen = 0;
    int32_t y = 0;
    for (; y < side.raster->height && ringWaitForSlot(ring, y, freedSeen); ++y) {
        // The coder needs only the list, which ends in its sentinels.
        findChanges(rasterRow(side.raster, y), side.raster->width, ringList(ring, y));
        ringRaise(ring.made, y + 1);
    }
    ringRaise(ring.made, y | kRingStopped);
    rowsFound.fetch_add((uint64_t)y, std::memory_order_relaxed);
    return nullptr;
}

// Codes the raster into the sink, which takes the stream in pieces of up to kIoBufferSize bytes.
int32_t encodeRaster(const RasterDesc *raster, FlushFunc flush, void *context, uint32_t workers)
{
    const int32_t checked =
        checkRaster(raster, raster ? raster->width : 0, raster ? raster->height : 0);
    if (checked != FAX_OK) return checked;
    const int32_t width = raster->width;
    const int32_t height = raster->height;

    KernBlock bufferBlock, refBlock, curBlock;
    uint8_t *buffer = bufferBlock.allocate<uint8_t>(kIoBufferSize);
    int32_t *refArray = refBlock.allocate<int32_t>(changesCapacity(width));
    int32_t *curArray = curBlock.allocate<int32_t>(changesCapacity(width));
    if (!buffer || !refArray || !curArray) return FAX_ERR_NO_MEMORY;
    int32_t *ref = changesList(refArray);
    int32_t *cur = changesList(curArray);

    BitWriter writer;
    writerInit(writer, buffer, kIoBufferSize, flush, context);
    whiteRow(ref, width);

    // A large image's changes are found on a thread of their own, a few rows ahead, and handed
    // over in a ring; this thread codes them and feeds the sink. Without a ring or a thread,
    // this thread does both.
    RingBlock ringBlock;
    ChangeSide side{&ringBlock.ring, raster};
    pool::Thread changes;
    if (ringBlock.allocate(width, ringSlotsFor(width, height, workers)) &&
        changes.start(findRowChanges, &side)) {
        RowRing &ring = ringBlock.ring;
        int32_t madeSeen = 0;
        for (int32_t y = 0; y < height && !writer.failed && ringWaitForRow(ring, y, madeSeen);
             ++y) {
            const int32_t *row = ringList(ring, y);
            encodeRow(writer, ref, row, width);
            ref = const_cast<int32_t *>(row);
            // Row y - 1, the reference until now, may go.
            ringRaise(ring.freed, y);
        }
        ringRaise(ring.freed, kRingStopped);
        changes.join();
    } else {
        for (int32_t y = 0; y < height && !writer.failed; ++y) {
            findChanges(rasterRow(raster, y), width, cur);
            encodeRow(writer, ref, cur, width);
            std::swap(ref, cur);
        }
    }
    return encodeFinish(writer) ? FAX_OK : FAX_ERR_WRITE;
}

int32_t encodeImage(int32_t file, const RasterDesc *raster, uint32_t workers)
{
    FileSink sink;
    sink.file = file;
    return encodeRaster(raster, writeToFile, &sink, workers);
}

// The host's sink; once it has said stop it is not called again.
struct HostSink {
    FaxPutBytes put;
    void *context;
    bool stopped = false;
};

bool putToHost(void *context, const uint8_t *data, size_t size)
{
    HostSink &sink = *static_cast<HostSink *>(context);
    if (!sink.stopped && size > 0 && sink.put(sink.context, data, (uint32_t)size) != 1)
        sink.stopped = true;
    return !sink.stopped;
}

int32_t encodeBytes(const RasterDesc *raster, FaxPutBytes put, void *context, uint32_t workers)
{
    const int32_t checked =
        checkRaster(raster, raster ? raster->width : 0, raster ? raster->height : 0);
    if (checked != FAX_OK) return checked;
    if (!put) return FAX_ERR_WRITE;
    static_assert(kIoBufferSize <= UINT32_MAX, "a sink's piece fits its size");
    HostSink sink{put, context};
    return encodeRaster(raster, putToHost, &sink, workers);
}

// Into the raster's bits, or, with a reduction, into its grey image (the raster, if any, is
// then read only for its size).
int32_t decodeBytes(const uint8_t *data, uint32_t size, const FaxImageDesc *desc,
                    const RasterDesc *raster, Reduction *reduction, uint32_t workers)
{
    if (!desc) return FAX_ERR_RASTER;
    const int32_t width = desc->width;
    const int32_t height = desc->height;
    const int32_t checked = checkDecodeTarget(raster, width, height, reduction);
    if (checked != FAX_OK) return checked;
    if (!data && size > 0) return FAX_ERR_READ;

    KernBlock refBlock, curBlock;
    int32_t *refArray = refBlock.allocate<int32_t>(changesCapacity(width));
    int32_t *curArray = curBlock.allocate<int32_t>(changesCapacity(width));
    if (!refArray || !curArray) return FAX_ERR_NO_MEMORY;
    // No refill: past the range the reader feeds zeros, and a row that needs them is dropped.
    BitReader reader;
    readerInit(reader, data, size);
    return decodeRows(reader, raster, reduction, width, height, changesList(refArray),
                      changesList(curArray), workers);
}

} // namespace

uint64_t rowsFoundAside() { return rowsFound.load(std::memory_order_relaxed); }
uint64_t rowsWrittenAside() { return rowsWritten.load(std::memory_order_relaxed); }

} // namespace fax

extern "C" {

int32_t FaxDecodeImage(void *, int32_t file, FaxImageDesc *desc, ImageInfo *, RasterDesc *raster,
                       uint32_t loadParam1, uint32_t, uint32_t loadParam2)
{
    int32_t result;
    try {
        result = fax::decodeImage(file, desc, raster, loadParam1, loadParam2);
    } catch (const std::bad_alloc &) {
        result = FAX_ERR_NO_MEMORY;
    }
    if (raster) raster->codecResult = result;
    return result;
}

int32_t FaxEncodeImage(void *, int32_t file, RasterDesc *raster, int32_t, int32_t,
                       uint32_t saveParam1, uint32_t, uint32_t, int32_t, int32_t, int32_t, int32_t)
{
    try {
        return fax::encodeImage(file, raster, saveParam1);
    } catch (const std::bad_alloc &) {
        return FAX_ERR_NO_MEMORY;
    }
}

int32_t FaxDecodeBytes(const uint8_t *data, uint32_t size, const FaxImageDesc *desc,
                       RasterDesc *raster, uint32_t workers)
{
    int32_t result;
    try {
        result = fax::decodeBytes(data, size, desc, raster, nullptr, workers);
    } catch (const std::bad_alloc &) {
        result = FAX_ERR_NO_MEMORY;
    }
    if (raster) raster->codecResult = result;
    return result;
}

int32_t FaxReduceBytes(const uint8_t *data, uint32_t size, const FaxImageDesc *desc,
                       FaxReduction *reduction, uint32_t workers)
{
    if (!reduction) return FAX_ERR_RASTER;
    try {
        return fax::decodeBytes(data, size, desc, nullptr, &reduction->reduction, workers);
    } catch (const std::bad_alloc &) {
        return FAX_ERR_NO_MEMORY;
    }
}

int32_t FaxEncodeBytes(const RasterDesc *raster, FaxPutBytes put, void *context, uint32_t workers)
{
    try {
        return fax::encodeBytes(raster, put, context, workers);
    } catch (const std::bad_alloc &) {
        return FAX_ERR_NO_MEMORY;
    }
}
}
