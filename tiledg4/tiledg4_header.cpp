// The tiled G4 header at a file's start, judged by the checks of tiledg4_header_check.cpp; and
// the header built and written for the save.
#include "byte_order.h"
#include "file_reader.h"
#include "pavokern.h"
#include "tile_grid.h"
#include "tiledg4.h"

namespace {

// Both bands and the layout code grow with the tile grid up to three tile rows and two tile
// columns, and stay there for larger images.
uint16_t rowsBand(int32_t height) { return height > 1024 ? 192 : height > 512 ? 128 : 64; }
uint16_t columnsBand(int32_t width) { return width > 512 ? 128 : 64; }
uint8_t layoutCode(int32_t width, int32_t height)
{
    return (uint8_t)((width > 512 ? 2 : 1) * (height > 1024 ? 3 : height > 512 ? 2 : 1));
}

} // namespace

uint32_t tiledG4TileCount(int32_t width, int32_t height)
{
    return (uint32_t)(tileGridCount(width, height) & 0xFFFFu);
}

int32_t tiledG4Identify(int32_t file, TiledG4Header *header)
{
    FileReader reader;
    int32_t result = readerStart(&reader, file, 0);
    if (result != FLT_SUCCESS) return result;
    uint8_t bytes[TILEDG4_HEADER_SIZE];
    int32_t got = readerSome(&reader, bytes, sizeof bytes);
    return tiledG4JudgeBytes(bytes, got, header);
}

int32_t tiledG4ViewPerspective(const TiledG4Header *header)
{
    return header->orientation == TILEDG4_UPRIGHT ? 1 : 6;
}

void tiledG4HeaderFor(const RasterDesc *raster, TiledG4Header *header)
{
    int32_t width = raster->width;
    int32_t height = raster->height;
    uint32_t tiles = tiledG4TileCount(width, height);
    uint8_t layout = layoutCode(width, height);
    bool numbered = tiles <= TILEDG4_MAX_NUMBERED;

    *header = TiledG4Header{};
    header->tag = TILEDG4_TAG_LE;
    header->height = height;
    header->width = width;
    header->dataOffset = TILEDG4_INDEX_START + TILEDG4_ENTRY_SIZE * (tiles + layout);
    header->countByte = numbered ? (uint8_t)tiles : 0;
    header->indexEnd = TILEDG4_INDEX_START + TILEDG4_ENTRY_SIZE * tiles;
    header->rowsBand = rowsBand(height);
    header->columnsBand = columnsBand(width);
    header->layoutCode = layout;
    header->flagWord = TILEDG4_FLAG_WORD_VALUE;
    header->orientation = TILEDG4_UPRIGHT;
    header->indexKind = numbered ? TILEDG4_INDEX_NUMBERED : TILEDG4_INDEX_UNNUMBERED;
    header->resolution = raster->resolution;
}

int32_t tiledG4WriteHeader(int32_t file, const TiledG4Header *header)
{
    uint8_t bytes[TILEDG4_HEADER_SIZE] = {};
    storeLE32(bytes + TILEDG4_TAG, header->tag);
    storeLE16(bytes + TILEDG4_HEIGHT, (uint16_t)header->height);
    storeLE16(bytes + TILEDG4_WIDTH, (uint16_t)(header->width / 8));
    storeBE32(bytes + TILEDG4_DATA_OFFSET, header->dataOffset);
    bytes[TILEDG4_COUNT_BYTE] = header->countByte;
    storeLE32(bytes + TILEDG4_INDEX_END, header->indexEnd);
    storeLE16(bytes + TILEDG4_ROWS_BAND, header->rowsBand);
    storeLE16(bytes + TILEDG4_COLUMNS_BAND, header->columnsBand);
    storeBE32(bytes + TILEDG4_RESERVED_22, header->reserved22);
    bytes[TILEDG4_LAYOUT_CODE] = header->layoutCode;
    storeBE16(bytes + TILEDG4_FLAG_WORD, header->flagWord);
    storeLE32(bytes + TILEDG4_ORIENTATION, header->orientation);
    bytes[TILEDG4_INDEX_KIND] = header->indexKind;
    // The default resolution is stored as 0.
    if (header->resolution != TILEDG4_DEFAULT_RESOLUTION) {
        uint8_t *resolution = bytes + TILEDG4_RESOLUTION;
        if (header->tag == TILEDG4_TAG_BE)
            storeBE16(resolution, (uint16_t)header->resolution);
        else
            storeLE16(resolution, (uint16_t)header->resolution);
    }

    if (KernWrite(file, bytes, sizeof bytes) != (int32_t)sizeof bytes) return FLT_ERR_WRITE;
    const uint8_t padding[TILEDG4_PADDING_SIZE] = {};
    if (KernWrite(file, padding, sizeof padding) != (int32_t)sizeof padding) return FLT_ERR_WRITE;
    return FLT_SUCCESS;
}
