// The tiled G4 save: header and a zero index first, the tiles from the codec, then the index
// from the lengths and marks the codec reported.
#include "byte_order.h"
#include "pavofax.h"
#include "pavokern.h"
#include "tile_grid.h"
#include "tiledg4.h"

namespace {

// The index and the reserved entries after it start as zeros; the still zero tileSizes serves
// as the index's placeholder.
int32_t writePlaceholders(int32_t file, const uint32_t *tileSizes, uint32_t count,
                          uint8_t layoutCode)
{
    uint32_t indexBytes = TILEDG4_ENTRY_SIZE * count;
    if (KernWrite(file, tileSizes, indexBytes) != (int32_t)indexBytes) return FLT_ERR_WRITE;
    const uint8_t reserved[TILEDG4_ENTRY_SIZE * TILEDG4_MAX_LAYOUT_CODE] = {};
    uint32_t reservedBytes = TILEDG4_ENTRY_SIZE * layoutCode;
    if (KernWrite(file, reserved, reservedBytes) != (int32_t)reservedBytes) return FLT_ERR_WRITE;
    return FLT_SUCCESS;
}

int32_t writeIndex(int32_t file, const uint32_t *tileSizes, const uint8_t *tileFlags,
                   uint32_t count)
{
    // A length the entry's 16 bits cannot hold would be stored wrong and misplace every later
    // tile; the index stays zero instead.
    for (uint32_t k = 0; k < count; ++k)
        if (tileSizes[k] > 0xFFFFu) return FLT_ERR_PARAMETER;

    bool numbered = count <= TILEDG4_MAX_NUMBERED;
    // Entries written after a failed seek would overwrite the tiles instead.
    if (KernSeek(file, TILEDG4_INDEX_START, KERN_SEEK_SET) != TILEDG4_INDEX_START)
        return FLT_ERR_WRITE;
    for (uint32_t k = 0; k < count; ++k) {
        uint8_t entry[TILEDG4_ENTRY_SIZE];
        entry[TILEDG4_ENTRY_NUMBER] = numbered ? (uint8_t)(k % TILEDG4_NUMBER_PERIOD) : 0;
        entry[TILEDG4_ENTRY_FLAG] = tileFlags[k] ? TILEDG4_TILE_MARKED : 0;
        storeLE16(entry + TILEDG4_ENTRY_LENGTH, (uint16_t)tileSizes[k]);
        if (KernWrite(file, entry, sizeof entry) != (int32_t)sizeof entry) return FLT_ERR_WRITE;
    }
    return FLT_SUCCESS;
}

} // namespace

int32_t tiledG4CheckRaster(const RasterDesc *raster)
{
    // The header's 16-bit fields hold the height and the bytes per row, and the reader takes
    // the width as bytes per row x 8: any other raster would come back as a different image.
    bool fits = raster->width >= TILEDG4_MIN_WIDTH && raster->width <= TILEDG4_MAX_SIDE &&
                raster->height >= 1 && raster->height <= TILEDG4_MAX_SIDE;
    // A resolution the field cannot hold would be stored as another one, reported as success.
    bool stored = raster->resolution >= TILEDG4_MIN_RESOLUTION &&
                  raster->resolution <= TILEDG4_MAX_RESOLUTION;
    return fits && stored ? FLT_SUCCESS : FLT_ERR_PARAMETER;
}

int32_t tiledG4Save(SaveRequest *request, int32_t file)
{
    RasterDesc *raster = request->raster;
    if (tiledG4CheckRaster(raster) != FLT_SUCCESS) return FLT_ERR_PARAMETER;

    // The header stores whole bytes per row, so the file's width is the raster's rounded down
    // to a multiple of 8. The header, the tile grid and the codec must all work with that
    // width: with the raster's own, a width of 512k + 1 to 512k + 7 gives the save one column
    // of tiles more than the load, which then puts every tile in the wrong place.
    RasterDesc stored = *raster;
    SaveRequest storedRequest = *request;
    if (raster->width % 8 != 0) {
        stored.width = raster->width / 8 * 8;
        storedRequest.raster = &stored;
        request = &storedRequest;
        raster = &stored;
    }

    TiledG4Header header;
    tiledG4HeaderFor(raster, &header);
    int32_t result = tiledG4WriteHeader(file, &header);
    if (result < FLT_SUCCESS) return result;

    uint32_t count = tiledG4TileCount(raster->width, raster->height);
    TileArrays tiles;
    result = tileArraysAllocate(&tiles, count);
    if (result != FLT_SUCCESS) return result;
    result = writePlaceholders(file, tiles.sizes, count, header.layoutCode);
    if (result == FLT_SUCCESS) {
        // The codec only needs the lengths back: the tiles lie back to back from here.
        FaxTileLayout layout = {FAX_TILE_SIZE, FAX_TILE_SIZE, nullptr, tiles.sizes, (int32_t)count};
        int32_t encoded =
            FaxEncodeTiles(request, file, raster, &layout, tiles.flags, 0, request->bitsPerPixel,
                           request->formatCode, request->saveParam1, request->saveParam2,
                           request->saveParam3, 0, 0);
        result = encoded < 1 ? encoded : writeIndex(file, tiles.sizes, tiles.flags, count);
    }
    tileArraysFree(&tiles);
    return result;
}
