// The tiled G4 header: the check that recognises it among every file the host opens, and the
// writer the save starts with.
#include "byte_order.h"
#include "pavofax.h"
#include "pavokern.h"
#include "tiledg4.h"

namespace {

int64_t tilesAcross(int64_t pixels) { return (pixels + FAX_TILE_SIZE - 1) / FAX_TILE_SIZE; }

// Both bands and the layout code grow with the tile grid up to three tile rows and two tile
// columns, and stay there for larger images.
uint16_t rowsBand(int32_t height) { return height > 1024 ? 192 : height > 512 ? 128 : 64; }
uint16_t columnsBand(int32_t width) { return width > 512 ? 128 : 64; }
uint8_t layoutCode(int32_t width, int32_t height)
{
    return (uint8_t)((width > 512 ? 2 : 1) * (height > 1024 ? 3 : height > 512 ? 2 : 1));
}

// Every field the readers use is turned into a native value where it lies; the LE fields too,
// so that the decoded header means the same on a big-endian machine.
void decodeInPlace(uint8_t *header)
{
    storeNative32(header + TILEDG4_TAG, loadLE32(header + TILEDG4_TAG));
    storeNative16(header + TILEDG4_HEIGHT, loadLE16(header + TILEDG4_HEIGHT));
    // The width is kept in the same 16 bits, so bytes per row of 8192 and more wrap.
    storeNative16(header + TILEDG4_WIDTH, (uint16_t)(loadLE16(header + TILEDG4_WIDTH) * 8u));
    storeNative32(header + TILEDG4_DATA_OFFSET, loadBE32(header + TILEDG4_DATA_OFFSET));
    storeNative32(header + TILEDG4_INDEX_END, loadLE32(header + TILEDG4_INDEX_END));
    storeNative16(header + TILEDG4_ROWS_BAND, loadLE16(header + TILEDG4_ROWS_BAND));
    storeNative16(header + TILEDG4_COLUMNS_BAND,
                  (uint16_t)(loadLE16(header + TILEDG4_COLUMNS_BAND) * 8u));
    storeNative32(header + TILEDG4_RESERVED_22, loadBE32(header + TILEDG4_RESERVED_22));
    storeNative16(header + TILEDG4_FLAG_WORD, loadBE16(header + TILEDG4_FLAG_WORD));
    storeNative32(header + TILEDG4_ORIENTATION, loadLE32(header + TILEDG4_ORIENTATION));
}

bool isTiledG4Header(const uint8_t *header)
{
    uint32_t tag = loadNative32(header + TILEDG4_TAG);
    if (tag != TILEDG4_TAG_LE && tag != TILEDG4_TAG_BE) return false;
    if (loadNative16(header + TILEDG4_HEIGHT) == 0) return false;
    if (loadNative16(header + TILEDG4_WIDTH) == 0) return false;
    if (header[TILEDG4_LAYOUT_CODE] > TILEDG4_MAX_LAYOUT_CODE) return false;
    if (loadNative16(header + TILEDG4_FLAG_WORD) > TILEDG4_FLAG_WORD_VALUE) return false;
    uint8_t kind = header[TILEDG4_INDEX_KIND];
    if (kind != TILEDG4_INDEX_NUMBERED && kind != TILEDG4_INDEX_UNNUMBERED) return false;
    return header[TILEDG4_RESERVED_13] == 0 && header[TILEDG4_RESERVED_27] == 0 &&
           header[TILEDG4_RESERVED_37] == 0 && header[TILEDG4_RESERVED_40] == 0 &&
           loadLE16(header + TILEDG4_RESERVED_34) == 0;
}

} // namespace

uint32_t tiledG4TileCount(int32_t width, int32_t height)
{
    // Wide enough that no raster overflows; the file keeps the low 16 bits.
    return (uint32_t)(tilesAcross(width) * tilesAcross(height)) & 0xFFFFu;
}

int32_t tiledG4CheckHeader(uint8_t *header)
{
    decodeInPlace(header);
    if (!isTiledG4Header(header)) return FLT_ERR_FORMAT;

    uint8_t *resolution = header + TILEDG4_RESOLUTION;
    uint16_t stored = loadLE16(resolution);
    if (stored == 0)
        storeNative16(resolution, TILEDG4_DEFAULT_RESOLUTION);
    else if (loadNative32(header + TILEDG4_TAG) == TILEDG4_TAG_BE)
        storeNative16(resolution, loadBE16(resolution));
    else
        storeNative16(resolution, stored);
    return FLT_SUCCESS;
}

int32_t tiledG4WriteHeader(int32_t file, SaveRequest *request, uint8_t *header)
{
    const RasterDesc *raster = request->raster;
    int32_t width = raster->width;
    int32_t height = raster->height;
    uint32_t tiles = tiledG4TileCount(width, height);
    uint8_t layout = layoutCode(width, height);
    bool numbered = tiles <= TILEDG4_MAX_NUMBERED;

    for (int32_t i = 0; i < TILEDG4_HEADER_SIZE; ++i)
        header[i] = 0;
    storeLE32(header + TILEDG4_TAG, TILEDG4_TAG_LE);
    storeLE16(header + TILEDG4_HEIGHT, (uint16_t)height);
    storeLE16(header + TILEDG4_WIDTH, (uint16_t)(width / 8));
    storeBE32(header + TILEDG4_DATA_OFFSET,
              TILEDG4_INDEX_START + TILEDG4_ENTRY_SIZE * (tiles + layout));
    header[TILEDG4_COUNT_BYTE] = numbered ? (uint8_t)tiles : 0;
    storeLE32(header + TILEDG4_INDEX_END, TILEDG4_INDEX_START + TILEDG4_ENTRY_SIZE * tiles);
    storeLE16(header + TILEDG4_ROWS_BAND, rowsBand(height));
    storeLE16(header + TILEDG4_COLUMNS_BAND, columnsBand(width));
    header[TILEDG4_LAYOUT_CODE] = layout;
    storeBE16(header + TILEDG4_FLAG_WORD, TILEDG4_FLAG_WORD_VALUE);
    storeLE32(header + TILEDG4_ORIENTATION, TILEDG4_UPRIGHT);
    header[TILEDG4_INDEX_KIND] = numbered ? TILEDG4_INDEX_NUMBERED : TILEDG4_INDEX_UNNUMBERED;
    if (raster->resolution != TILEDG4_DEFAULT_RESOLUTION)
        storeLE16(header + TILEDG4_RESOLUTION, (uint16_t)raster->resolution);

    if (KernWrite(file, header, TILEDG4_HEADER_SIZE) != TILEDG4_HEADER_SIZE) return FLT_ERR_WRITE;
    const uint8_t padding[TILEDG4_PADDING_SIZE] = {};
    if (KernWrite(file, padding, sizeof padding) != (int32_t)sizeof padding) return FLT_ERR_WRITE;
    return FLT_SUCCESS;
}
