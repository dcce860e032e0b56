// One G4 stream for a whole image: decoded from the file in buffered pieces, encoded into it
// through a buffered writer. A stream cannot be split, so it runs on the caller's thread.
#include <algorithm>
#include <cstring>
#include <new>

#include "fax_core.h"
#include "fax_io.h"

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

int32_t decodeImage(int32_t file, const FaxImageDesc *desc, RasterDesc *raster)
{
    if (!desc) return FAX_ERR_RASTER;
    const int32_t width = desc->width;
    const int32_t height = desc->height;
    const int32_t checked = checkRaster(raster, width, height);
    if (checked != FAX_OK) return checked;

    KernBlock bufferBlock, refBlock, curBlock;
    uint8_t *buffer = bufferBlock.allocate<uint8_t>(kIoBufferSize);
    int32_t *refArray = refBlock.allocate<int32_t>(changesCapacity(width));
    int32_t *curArray = curBlock.allocate<int32_t>(changesCapacity(width));
    if (!buffer || !refArray || !curArray) return FAX_ERR_NO_MEMORY;
    int32_t *ref = changesList(refArray);
    int32_t *cur = changesList(curArray);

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
    whiteRow(ref, width);
    const size_t rowBytes = ((size_t)width + 7) / 8;
    int32_t y = 0;
    for (; y < height; ++y) {
        int32_t count = 0;
        bool same = false;
        uint8_t *row = rasterRow(raster, y);
        prefetchForWrite(row, rowBytes);
        if (decodeRow(reader, ref, cur, width, &count, &same) != kRowDone) break;
        // A row that needed bits beyond the data is a guess, not a row of the image.
        if (readerOverran(reader)) break;
        // A row with the changes of the row above (most rows of a text page: inside a line of
        // type, or blank between lines) has its pixels too, which a copy writes faster than a
        // fill.
        if (same && y > 0)
            memcpy(row, rasterRow(raster, y - 1), rowBytes);
        else
            fillRow(row, cur, count, width);
        std::swap(ref, cur);
    }
    for (int32_t blank = y; blank < height; ++blank)
        memset(rasterRow(raster, blank), 0, rowBytes);
    if (y == height) return FAX_OK;
    return source.failed ? FAX_ERR_READ : FAX_INCOMPLETE;
}

int32_t encodeImage(int32_t file, const RasterDesc *raster)
{
    const int32_t checked =
        checkRaster(raster, raster ? raster->width : 0, raster ? raster->height : 0);
    if (checked != FAX_OK) return checked;
    const int32_t width = raster->width;

    KernBlock bufferBlock, refBlock, curBlock;
    uint8_t *buffer = bufferBlock.allocate<uint8_t>(kIoBufferSize);
    int32_t *refArray = refBlock.allocate<int32_t>(changesCapacity(width));
    int32_t *curArray = curBlock.allocate<int32_t>(changesCapacity(width));
    if (!buffer || !refArray || !curArray) return FAX_ERR_NO_MEMORY;
    int32_t *ref = changesList(refArray);
    int32_t *cur = changesList(curArray);

    FileSink sink;
    sink.file = file;
    BitWriter writer;
    writerInit(writer, buffer, kIoBufferSize, writeToFile, &sink);
    whiteRow(ref, width);
    for (int32_t y = 0; y < raster->height && !writer.failed; ++y) {
        findChanges(rasterRow(raster, y), width, cur);
        encodeRow(writer, ref, cur, width);
        std::swap(ref, cur);
    }
    return encodeFinish(writer) ? FAX_OK : FAX_ERR_WRITE;
}

} // namespace
} // namespace fax

extern "C" {

int32_t FaxDecodeImage(void *, int32_t file, FaxImageDesc *desc, ImageInfo *, RasterDesc *raster,
                       uint32_t, uint32_t, uint32_t)
{
    int32_t result;
    try {
        result = fax::decodeImage(file, desc, raster);
    } catch (const std::bad_alloc &) {
        result = FAX_ERR_NO_MEMORY;
    }
    if (raster) raster->codecResult = result;
    return result;
}

int32_t FaxEncodeImage(void *, int32_t file, RasterDesc *raster, int32_t, int32_t, uint32_t,
                       uint32_t, uint32_t, int32_t, int32_t, int32_t, int32_t)
{
    try {
        return fax::encodeImage(file, raster);
    } catch (const std::bad_alloc &) {
        return FAX_ERR_NO_MEMORY;
    }
}
}
