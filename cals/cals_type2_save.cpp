// The CALS Type 2 save: header and document prelude, then the codec's tiles inside a tile
// sequence whose lengths are only known once the codec has run, so they are written as
// placeholders and patched afterwards.
#include "byte_order.h"
#include "cals.h"
#include "cals_document.h"
#include "cals_document_layout.h"
#include "cals_header.h"
#include "pavokern.h"
#include "tile_grid.h"

// A tag, the long form of four length bytes, and the length.
static int32_t writeLong4Header(int32_t file, uint8_t tag, uint32_t length)
{
    uint8_t header[CALS_LONG_4_HEADER_SIZE] = {tag, BER_LENGTH_LONG_4};
    storeBE32(header + 2, length);
    return KernWrite(file, header, sizeof header) == (int32_t)sizeof header ? FLT_SUCCESS
                                                                            : FLT_ERR_WRITE;
}

// A patch written after a failed seek would land wherever the file happens to be.
static int32_t seekTo(int32_t file, int32_t position)
{
    return position >= 0 && KernSeek(file, position, KERN_SEEK_SET) == position ? FLT_SUCCESS
                                                                                : FLT_ERR_WRITE;
}

static int32_t writeLengthAt(int32_t file, int32_t position, uint32_t length)
{
    uint8_t bytes[4];
    storeBE32(bytes, length);
    int32_t result = seekTo(file, position);
    if (result != FLT_SUCCESS) return result;
    return KernWrite(file, bytes, sizeof bytes) == (int32_t)sizeof bytes ? FLT_SUCCESS
                                                                         : FLT_ERR_WRITE;
}

// From the placeholder sequence header on: encode, then fill in every length.
static int32_t writeTiles(SaveRequest *request, int32_t file, int32_t contentStart,
                          FaxTileLayout *layout)
{
    int32_t result = writeLong4Header(file, CALS_DOC_TAG_SEQUENCE, 0);
    if (result != FLT_SUCCESS) return result;
    int32_t sequenceStart = KernSeek(file, 0, KERN_SEEK_CUR);
    if (sequenceStart < 0) return FLT_ERR_WRITE;

    RasterDesc *raster = request->raster;
    int32_t viewPerspective = raster->viewPerspective;
    raster->viewPerspective = 1;
    result = FaxEncodeTiles(request, file, raster, layout, nullptr, CALS_TILE_HEADER_SIZE,
                            request->bitsPerPixel, request->formatCode, request->saveParam1,
                            request->saveParam2, request->saveParam3, 0, 0);
    raster->viewPerspective = viewPerspective;
    if (result < FLT_SUCCESS) return result;

    int32_t end = KernSeek(file, 0, KERN_SEEK_CUR);
    if (end < 0) return FLT_ERR_WRITE;
    uint32_t sequenceLength = (uint32_t)(end - sequenceStart);

    for (int32_t i = 0; i < layout->tileCount; ++i) {
        result = seekTo(file, (int32_t)layout->tileOffsets[i] - CALS_TILE_HEADER_SIZE);
        if (result == FLT_SUCCESS)
            result = writeLong4Header(file, CALS_DOC_TAG_OCTETS, layout->tileSizes[i]);
        if (result != FLT_SUCCESS) return result;
    }
    // The content portion holds the attributes, the list and the whole sequence.
    result = writeLengthAt(file, contentStart - 4, (uint32_t)(end - contentStart));
    if (result != FLT_SUCCESS) return result;
    result = seekTo(file, sequenceStart - CALS_SEQUENCE_HEADER_SIZE);
    if (result != FLT_SUCCESS) return result;
    return writeLong4Header(file, CALS_DOC_TAG_SEQUENCE, sequenceLength);
}

int32_t calsSaveType2(SaveRequest *request, int32_t file)
{
    const RasterDesc *raster = request->raster;
    int32_t result = calsWriteHeader(file, raster, CALS_KIND_TYPE2);
    if (result < FLT_SUCCESS) return result;
    int32_t contentStart = 0;
    result = calsWriteDocumentPrelude(file, raster, &contentStart);
    if (result < FLT_SUCCESS) return result;

    // The prelude has accepted the grid, so it fits 32 bits and the arrays' sizes cannot wrap.
    uint32_t n = (uint32_t)tileGridCount(raster->width, raster->height);
    TileArrays tiles;
    result = tileArraysAllocate(&tiles, n);
    if (result != FLT_SUCCESS) return result;
    FaxTileLayout layout = {FAX_TILE_SIZE, FAX_TILE_SIZE, tiles.offsets, tiles.sizes, (int32_t)n};
    result = writeTiles(request, file, contentStart, &layout);
    tileArraysFree(&tiles);
    return result;
}
