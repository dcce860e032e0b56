// Images as 512 x 512 tiles, each its own G4 stream (or, when marked, 512 rows of 64 raw
// bytes). File access stays on the caller's thread and in file order; the coding of tiles runs
// on workers. Tiles are row-major over the grid (decoding workers take them column by column);
// edge tiles are coded full size, padded white.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "fax_core.h"
#include "fax_io.h"
#include "fax_reduce.h"
#include "raster_row.h"
#include "worker_pool.h"

namespace fax {
namespace {

constexpr int32_t kTile = FAX_TILE_SIZE;
constexpr int32_t kTileRowBytes = kTile / 8;
constexpr uint32_t kRawTileBytes = kTileRowBytes * kTile;
// A tiled G4 file keeps tile lengths in 16 bits; longer codes go raw.
constexpr uint64_t kMaxCodedTile = 32768;
// A tile's rows are a raster's width apart, too far for the hardware to see them coming; with
// all cores busy the misses dominate unless the rows are fetched this many rows ahead.
constexpr int32_t kPrefetchRows = 8;
// Tiles closer than this in the file are read in one piece, gap included.
constexpr int64_t kReadMergeGap = 4096;

struct Grid {
    int32_t columns = 0;
    int32_t rows = 0;
    size_t tiles() const { return (size_t)columns * (size_t)rows; }
    // Decoding workers take tiles down the columns: tiles decoded at the same time then lie
    // one above another, in rows of the raster far apart, never side by side in the same rows,
    // where their edges share cache lines when the raster's rows are not 64-byte aligned.
    size_t tileOfJob(size_t job) const
    {
        return job % (size_t)rows * (size_t)columns + job / (size_t)rows;
    }
};

Grid gridOf(int32_t width, int32_t height)
{
    return Grid{(int32_t)(((int64_t)width + kTile - 1) / kTile),
                (int32_t)(((int64_t)height + kTile - 1) / kTile)};
}

bool layoutShapeOk(const FaxTileLayout *layout)
{
    return layout && layout->tileWidth == kTile && layout->tileHeight == kTile &&
           layout->tileCount >= 0;
}

// The part of the image a tile covers.
struct TileArea {
    uint8_t *origin; // first byte of the tile's first row in the raster
    int32_t width;   // pixels inside the image
    int32_t height;  // rows inside the image
};

// `firstRow`: the image's row that the raster's row 0 holds (a band of tiles).
TileArea areaOf(const RasterDesc *raster, int32_t width, int32_t height, const Grid &grid,
                size_t index, int32_t firstRow = 0)
{
    const int32_t tx = (int32_t)(index % (size_t)grid.columns);
    const int32_t ty = (int32_t)(index / (size_t)grid.columns);
    const int32_t x0 = tx * kTile;
    const int32_t y0 = ty * kTile;
    return TileArea{rasterRow(raster, y0 - firstRow) + x0 / 8, std::min(kTile, width - x0),
                    std::min(kTile, height - y0)};
}

// What the file gave for one tile.
struct TileData {
    const uint8_t *bytes = nullptr;
    uint32_t size = 0;      // bytes at hand
    bool listed = false;    // the layout has the tile
    bool truncated = false; // the file holds fewer bytes than the layout says
    bool raw = false;
};

// Decodes one tile into its area; true when the tile is whole.
bool decodeTile(const TileData &data, const TileArea &area, int32_t bytesPerLine)
{
    const size_t rowBytes = ((size_t)area.width + 7) / 8;
    int32_t rows = 0;
    bool whole = data.listed && !data.truncated;
    if (data.raw && data.size > 0) {
        for (; rows < area.height; ++rows) {
            const size_t at = (size_t)rows * kTileRowBytes;
            if (at + rowBytes > data.size) break;
            uint8_t *row = area.origin + (size_t)rows * bytesPerLine;
            memcpy(row, data.bytes + at, rowBytes);
            row[rowBytes - 1] &= rowTailMask(area.width);
        }
        if (rows < area.height && (size_t)rows * kTileRowBytes < data.size) {
            // The last bytes of a short raw tile: a part of a row.
            uint8_t *row = area.origin + (size_t)rows * bytesPerLine;
            const size_t have = data.size - (size_t)rows * kTileRowBytes;
            memcpy(row, data.bytes + (size_t)rows * kTileRowBytes, have);
            memset(row + have, 0, rowBytes - have);
            ++rows;
        }
        if (data.size < kRawTileBytes) whole = false;
    } else if (data.size > 0) {
        int32_t refArray[changesCapacity(kTile)];
        int32_t curArray[changesCapacity(kTile)];
        int32_t *ref = changesList(refArray);
        int32_t *cur = changesList(curArray);
        whiteRow(ref, kTile);
        BitReader reader;
        readerInit(reader, data.bytes, data.size);
        for (; rows < area.height; ++rows) {
            int32_t count = 0;
            if (decodeRow(reader, ref, cur, kTile, &count) != kRowDone || readerOverran(reader)) {
                whole = false;
                break;
            }
            if (rows + kPrefetchRows < area.height)
                prefetchForWrite(area.origin + (size_t)(rows + kPrefetchRows) * bytesPerLine,
                                 kTileRowBytes);
            fillRow(area.origin + (size_t)rows * bytesPerLine, cur, count, area.width);
            std::swap(ref, cur);
        }
    }
    for (int32_t r = rows; r < area.height; ++r)
        memset(area.origin + (size_t)r * bytesPerLine, 0, rowBytes);
    return whole;
}

// A stretch of the file read at once, covering one or more tiles.
struct Piece {
    int64_t start;
    int64_t stop;
    size_t tile;
};

// Bands of tiles in memory at once: the workers decode the next ones while this thread reduces
// the first.
constexpr int32_t kReduceBands = 3;

// Decodes the tiles a band of the grid's rows at a time into bands of pixel rows, on the
// workers, and gathers each band's rows into the reduction on this thread, in order, as soon as
// its tiles are done: the memory is a few bands, whatever the image's height. A worker waits
// before a band whose memory the reduction still reads.
bool reduceTiles(std::vector<TileData> &data, Reduction &reduction, const Grid &grid,
                 int32_t width, int32_t height, uint32_t workers, std::atomic<bool> &incomplete)
{
    // Rows of a band start at cache lines, and tiles are 64 bytes wide: workers never share one.
    const size_t bandBytesPerLine =
        (((size_t)reduction.reducer.width + 7) / 8 + kCacheLine - 1) / kCacheLine * kCacheLine;
    const size_t bandBytes = bandBytesPerLine * kTile;
    const int32_t bands = std::min(kReduceBands, grid.rows);
    KernBlock bandBlock;
    uint8_t *memory = bandBlock.allocate<uint8_t>(bandBytes * (size_t)bands);
    if (!memory) return false;
    // Bytes past the tiles' width are never written and stay white.
    memset(memory, 0, bandBytes * (size_t)bands);
    auto bandOf = [&](int32_t ty) { return memory + (size_t)(ty % bands) * bandBytes; };

    std::vector<std::atomic<int32_t>> left((size_t)grid.rows); // tiles of each band not done
    for (std::atomic<int32_t> &n : left)
        n.store(grid.columns, std::memory_order_relaxed);
    std::atomic<int32_t> reduced{0}; // bands gathered into the reduction
    pool::Doorbell bandDecoded, bandReduced;
    auto decode = [&](size_t i) {
        const int32_t ty = (int32_t)(i / (size_t)grid.columns);
        if (ty >= bands)
            bandReduced.waitUntil(
                [&] { return reduced.load(std::memory_order_acquire) > ty - bands; });
        RasterDesc band{};
        band.width = width;
        band.height = kTile;
        band.bits = bandOf(ty);
        band.bytesPerLine = (int32_t)bandBytesPerLine;
        if (!decodeTile(data[i], areaOf(&band, width, height, grid, i, ty * kTile),
                        band.bytesPerLine))
            incomplete.store(true, std::memory_order_relaxed);
        if (left[(size_t)ty].fetch_sub(1, std::memory_order_acq_rel) == 1) bandDecoded.ring();
    };
    // The workers decode; this thread reduces, and decodes too only when it is alone, taking
    // the jobs in order, so that it never waits on a band it has not reduced.
    const size_t tiles = grid.tiles();
    const size_t decoders = pool::workersFor(workers, tiles);
    pool::Crew<decltype(decode)> crew(tiles, decoders > 1 ? decoders + 1 : 1, decode);
    const bool alone = crew.workers() == 1;
    for (int32_t ty = 0; ty < grid.rows; ++ty) {
        auto done = [&] { return left[(size_t)ty].load(std::memory_order_acquire) == 0; };
        if (alone)
            while (!done())
                crew.runOne();
        else
            bandDecoded.waitUntil(done);
        const uint8_t *band = bandOf(ty);
        const int32_t rows = std::min(kTile, height - ty * kTile);
        for (int32_t r = 0; r < rows; ++r)
            reducePixels(reduction, band + (size_t)r * bandBytesPerLine);
        reduced.store(ty + 1, std::memory_order_release);
        bandReduced.ring();
    }
    crew.finish();
    return true;
}

int32_t decodeTiles(int32_t file, const FaxImageDesc *desc, const FaxTileLayout *layout,
                    RasterDesc *raster, uint32_t workers, uint32_t loadParam2,
                    const uint8_t *tileFlags)
{
    if (!desc) return FAX_ERR_RASTER;
    const int32_t width = desc->width;
    const int32_t height = desc->height;
    LoadReduction asked(raster, loadParam2, width, height);
    if (asked.result != FAX_OK) return asked.result;
    Reduction *reduction = asked.get();
    const int32_t checked = checkDecodeTarget(raster, width, height, reduction);
    if (checked != FAX_OK) return checked;
    if (!layoutShapeOk(layout)) return FAX_ERR_LAYOUT;
    if (layout->tileCount > 0 && (!layout->tileOffsets || !layout->tileSizes))
        return FAX_ERR_LAYOUT;

    const Grid grid = gridOf(width, height);
    const size_t tiles = grid.tiles();
    const size_t listed = std::min(tiles, (size_t)layout->tileCount);
    std::vector<TileData> data(tiles);

    // Where each listed tile's bytes lie, cut to what the file holds.
    const int64_t length = fileLength(file);
    if (length < 0) return FAX_ERR_READ;
    std::vector<Piece> pieces;
    pieces.reserve(listed);
    for (size_t i = 0; i < listed; ++i) {
        data[i].listed = true;
        data[i].raw = tileFlags && tileFlags[i] != 0;
        const uint32_t size = layout->tileSizes[i];
        if (size == 0) continue;
        const int64_t start = (int64_t)desc->dataOffset + layout->tileOffsets[i];
        const int64_t stop = start + size;
        if (start < 0 || stop > length) data[i].truncated = true;
        if (start < 0 || start >= length) continue;
        pieces.push_back(Piece{start, std::min(stop, length), i});
    }
    std::sort(pieces.begin(), pieces.end(),
              [](const Piece &a, const Piece &b) { return a.start < b.start; });

    // Overlapping and nearby pieces are read once, so the memory never exceeds the file.
    struct Span {
        int64_t start, stop;
        size_t base; // where it lands in the buffer
    };
    std::vector<Span> spans;
    size_t total = 0;
    for (const Piece &p : pieces) {
        if (spans.empty() || p.start > spans.back().stop + kReadMergeGap) {
            if (!spans.empty()) total += (size_t)(spans.back().stop - spans.back().start);
            spans.push_back(Span{p.start, p.stop, total});
        } else {
            spans.back().stop = std::max(spans.back().stop, p.stop);
        }
    }
    if (!spans.empty()) total += (size_t)(spans.back().stop - spans.back().start);

    KernBlock block;
    uint8_t *buffer = nullptr;
    if (total > 0) {
        buffer = block.allocate<uint8_t>(total);
        if (!buffer) return FAX_ERR_NO_MEMORY;
    }
    for (const Span &s : spans) {
        const uint32_t size = (uint32_t)(s.stop - s.start);
        if (KernSeek(file, (int32_t)s.start, KERN_SEEK_SET) != s.start ||
            KernRead(file, buffer + s.base, size) != (int32_t)size)
            return FAX_ERR_READ;
    }
    size_t span = 0;
    for (const Piece &p : pieces) {
        while (p.start > spans[span].stop || p.start < spans[span].start)
            ++span;
        data[p.tile].bytes = buffer + spans[span].base + (size_t)(p.start - spans[span].start);
        data[p.tile].size = (uint32_t)(p.stop - p.start);
    }

    std::atomic<bool> incomplete{listed < tiles};
    if (reduction) {
        if (!reduceTiles(data, *reduction, grid, width, height, workers, incomplete))
            return FAX_ERR_NO_MEMORY;
        return incomplete.load() ? FAX_INCOMPLETE : FAX_OK;
    }
    pool::runJobs(tiles, workers, [&](size_t job) {
        const size_t i = grid.tileOfJob(job);
        if (!decodeTile(data[i], areaOf(raster, width, height, grid, i), raster->bytesPerLine))
            incomplete.store(true, std::memory_order_relaxed);
    });
    return incomplete.load() ? FAX_INCOMPLETE : FAX_OK;
}

// Coded bytes collected in memory.
bool appendToVector(void *context, const uint8_t *data, size_t size)
{
    try {
        static_cast<std::vector<uint8_t> *>(context)->insert(
            static_cast<std::vector<uint8_t> *>(context)->end(), data, data + size);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

struct CodedTile {
    std::vector<uint8_t> bytes;
    bool raw = false;
    bool failed = false; // out of memory
    std::atomic<bool> done{false};
};

// One tile's rows as a full 512-pixel row: the raster's pixels, white past the image.
void tileRow(const TileArea &area, int32_t bytesPerLine, int32_t r, uint8_t *row)
{
    memset(row, 0, kTileRowBytes);
    if (r >= area.height) return;
    const size_t rowBytes = ((size_t)area.width + 7) / 8;
    memcpy(row, area.origin + (size_t)r * bytesPerLine, rowBytes);
    row[rowBytes - 1] &= rowTailMask(area.width);
}

void encodeTile(const TileArea &area, int32_t bytesPerLine, bool rawAllowed, CodedTile &out)
{
    uint8_t row[kTileRowBytes + 8];
    int32_t refArray[changesCapacity(kTile)];
    int32_t curArray[changesCapacity(kTile)];
    uint8_t buffer[4096];
    int32_t *ref = changesList(refArray);
    int32_t *cur = changesList(curArray);
    BitWriter writer;
    writerInit(writer, buffer, sizeof buffer, appendToVector, &out.bytes);
    whiteRow(ref, kTile);
    bool tooLong = false;
    for (int32_t r = 0; r < kTile; ++r) {
        if (r + kPrefetchRows < area.height)
            __builtin_prefetch(area.origin + (size_t)(r + kPrefetchRows) * bytesPerLine);
        if (r < area.height && area.width == kTile) {
            findChanges(area.origin + (size_t)r * bytesPerLine, kTile, cur);
        } else {
            tileRow(area, bytesPerLine, r, row);
            findChanges(row, kTile, cur);
        }
        encodeRow(writer, ref, cur, kTile);
        std::swap(ref, cur);
        if (rawAllowed && writerSize(writer) > kMaxCodedTile) {
            tooLong = true;
            break;
        }
    }
    if (!tooLong && encodeFinish(writer) && (!rawAllowed || out.bytes.size() <= kMaxCodedTile))
        return;
    if (writer.failed) {
        out.failed = true;
        return;
    }
    try {
        out.bytes.assign(kRawTileBytes, 0);
        for (int32_t r = 0; r < kTile; ++r)
            tileRow(area, bytesPerLine, r, out.bytes.data() + (size_t)r * kTileRowBytes);
        out.raw = true;
    } catch (const std::bad_alloc &) {
        out.failed = true;
    }
}

int32_t encodeTiles(int32_t file, const RasterDesc *raster, FaxTileLayout *layout,
                    uint8_t *tileFlags, int32_t tileGap, uint32_t workers)
{
    const int32_t checked =
        checkRaster(raster, raster ? raster->width : 0, raster ? raster->height : 0);
    if (checked != FAX_OK) return checked;
    const int32_t width = raster->width;
    const int32_t height = raster->height;
    const Grid grid = gridOf(width, height);
    const size_t tiles = grid.tiles();
    if (!layoutShapeOk(layout) || !layout->tileSizes || (size_t)layout->tileCount < tiles ||
        tileGap < 0)
        return FAX_ERR_LAYOUT;

    KernBlock bufferBlock;
    uint8_t *buffer = bufferBlock.allocate<uint8_t>(kIoBufferSize);
    if (!buffer) return FAX_ERR_NO_MEMORY;
    const int32_t start = KernSeek(file, 0, KERN_SEEK_CUR);
    if (start < 0) return FAX_ERR_WRITE;

    FileSink sink;
    sink.file = file;
    BitWriter writer; // used as a plain byte buffer in front of the file
    writerInit(writer, buffer, kIoBufferSize, writeToFile, &sink);
    auto put = [&writer](const uint8_t *bytes, size_t size, uint8_t fill) {
        while (size > 0) {
            if (writer.pos == writer.end) writerDrain(writer);
            const size_t piece = std::min(size, (size_t)(writer.end - writer.pos));
            if (bytes) {
                memcpy(writer.pos, bytes, piece);
                bytes += piece;
            } else {
                memset(writer.pos, fill, piece);
            }
            writer.pos += piece;
            size -= piece;
        }
    };

    // Tiles are written in order as they are coded, this thread coding one more whenever the
    // next to write is not done yet, so the writing takes place beside the coding.
    std::vector<CodedTile> coded(tiles);
    pool::Doorbell tileDone; // rung as each tile is coded
    auto code = [&](size_t i) {
        encodeTile(areaOf(raster, width, height, grid, i), raster->bytesPerLine,
                   tileFlags != nullptr, coded[i]);
        coded[i].done.store(true, std::memory_order_release);
        tileDone.ring();
    };
    pool::Crew<decltype(code)> crew(tiles, pool::workersFor(workers, tiles), code);
    uint64_t at = (uint64_t)start;
    for (size_t i = 0; i < tiles; ++i) {
        // With no tile left to begin, this thread sleeps until the next one is done.
        while (!coded[i].done.load(std::memory_order_acquire))
            if (!crew.runOne())
                tileDone.waitUntil([&] { return coded[i].done.load(std::memory_order_acquire); });
        // On a failure the tiles not begun are left, and the crew's end waits for the rest.
        if (coded[i].failed) {
            crew.cancel();
            return FAX_ERR_NO_MEMORY;
        }
        put(nullptr, (size_t)tileGap, 0);
        at += (uint64_t)tileGap;
        if (layout->tileOffsets) layout->tileOffsets[i] = (uint32_t)at;
        layout->tileSizes[i] = (uint32_t)coded[i].bytes.size();
        if (tileFlags) tileFlags[i] = coded[i].raw ? FAX_TILE_RAW : 0;
        put(coded[i].bytes.data(), coded[i].bytes.size(), 0);
        at += coded[i].bytes.size();
        std::vector<uint8_t>().swap(coded[i].bytes);
        if (writer.failed) {
            crew.cancel();
            return FAX_ERR_WRITE;
        }
    }
    for (size_t i = tiles; i < (size_t)layout->tileCount; ++i) {
        if (layout->tileOffsets) layout->tileOffsets[i] = 0;
        layout->tileSizes[i] = 0;
        if (tileFlags) tileFlags[i] = 0;
    }
    writerDrain(writer);
    return writer.failed ? FAX_ERR_WRITE : FAX_OK;
}

} // namespace
} // namespace fax

extern "C" {

int32_t FaxDecodeTiles(void *, int32_t file, FaxImageDesc *desc, FaxTileLayout *layout, ImageInfo *,
                       RasterDesc *raster, uint32_t loadParam1, uint32_t, uint32_t loadParam2,
                       uint8_t *tileFlags)
{
    int32_t result;
    try {
        result = fax::decodeTiles(file, desc, layout, raster, loadParam1, loadParam2, tileFlags);
    } catch (const std::bad_alloc &) {
        result = FAX_ERR_NO_MEMORY;
    }
    if (raster) raster->codecResult = result;
    return result;
}

int32_t FaxEncodeTiles(void *, int32_t file, RasterDesc *raster, FaxTileLayout *layout,
                       uint8_t *tileFlags, int32_t tileGap, int32_t, int32_t, uint32_t saveParam1,
                       uint32_t, uint32_t, int32_t, int32_t)
{
    try {
        return fax::encodeTiles(file, raster, layout, tileFlags, tileGap, saveParam1);
    } catch (const std::bad_alloc &) {
        return FAX_ERR_NO_MEMORY;
    }
}
}
