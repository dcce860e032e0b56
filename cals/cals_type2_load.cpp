// The CALS Type 2 loader: walks the document to its tiles, notes each tile's offset and length,
// and hands the list to the codec. Tile data is passed over, never read here.
#include "cals.h"
#include "cals_document_walk.h"
#include "fax_image.h"
#include "tile_grid.h"

namespace {

// Passes over the document profile at offset 2048, whose tag is not examined. A profile with a
// short length marks a compact document, laid out without the tiling marker.
int32_t passProfile(FileReader *reader, bool *compact)
{
    uint8_t header[CALS_ELEMENT_READ_SIZE];
    int32_t result = readerNeed(reader, header, sizeof header);
    if (result != FLT_SUCCESS) return result;
    *compact = (header[1] & BER_LENGTH_LONG) == 0;
    int32_t rest = *compact ? header[1] + 2 - (int32_t)sizeof header
                            : header[2] + BER_LONG_1_HEADER_SIZE - (int32_t)sizeof header;
    return readerSkip(reader, rest);
}

// A compact document has no tiling marker and no tile-type list: the attribute set, with a
// short length, is followed directly by the tile sequence. Leaves the reader at the first tile.
int32_t passCompactAttributes(FileReader *reader, const uint8_t *window, int32_t got,
                              int32_t windowStart)
{
    int32_t k = window[1] & BER_LENGTH_COUNT_MASK;
    if (k == 1 || k == 2 || k == 4) {
        int32_t set = 2 + k;
        if (set + 2 > got) return FLT_ERR_READ;
        if (window[set] != CALS_DOC_TAG_SET) return FLT_ERR_FORMAT;
        if (window[set + 1] >= BER_LENGTH_INDEFINITE) return FLT_ERR_FORMAT;
        int32_t result = readerSeek(reader, windowStart + set + 2 + window[set + 1]);
        if (result != FLT_SUCCESS) return result;
    }
    int32_t sequenceStart = readerTell(reader);
    uint8_t header[CALS_COMPACT_SEQUENCE_READ];
    int32_t have = readerSome(reader, header, sizeof header);
    if (have < 2) return FLT_ERR_READ;
    if (header[0] != CALS_DOC_TAG_SEQUENCE) return FLT_ERR_FORMAT;
    uint32_t length;
    int32_t headerSize;
    int32_t result = calsElementLength(header, have, &length, &headerSize);
    if (result != FLT_SUCCESS) return result;
    // The sequence's length is not used, but only its long forms are taken for this layout.
    if (headerSize == 2) return FLT_ERR_FORMAT;
    return readerSeek(reader, sequenceStart + headerSize);
}

// Leaves the reader at the tile-type list, or after the window when it holds no tiling marker.
int32_t passToTileList(FileReader *reader, const uint8_t *window, int32_t got, int32_t windowStart)
{
    CalsWindowScan scan;
    int32_t result = calsScanWindow(window, got, false, &scan);
    if (result != FLT_SUCCESS) return result;
    if (scan.tileListAt >= 0) return readerSeek(reader, windowStart + scan.tileListAt);
    // The tile-type list is then taken to follow the window, which a short window lacks.
    return got < CALS_WINDOW_SIZE ? FLT_ERR_READ : FLT_SUCCESS;
}

// From offset 2048 to the tile-type list, or to the first tile of a compact document.
int32_t walkToTiles(FileReader *reader, bool *compact)
{
    int32_t result = passProfile(reader, compact);
    if (result == FLT_SUCCESS) result = calsPassLayoutObjects(reader, nullptr, nullptr);
    if (result != FLT_SUCCESS) return result;
    int32_t windowStart = readerTell(reader);
    uint8_t window[CALS_WINDOW_SIZE];
    int32_t got = readerSome(reader, window, sizeof window);
    if (got < 2) return FLT_ERR_READ;
    if (window[0] != CALS_DOC_TAG_CONTENT) return FLT_ERR_FORMAT;
    return *compact ? passCompactAttributes(reader, window, got, windowStart)
                    : passToTileList(reader, window, got, windowStart);
}

// From the tiling marker: passes over the tile-type list (its content is never examined) and
// leaves the reader at the first tile element.
int32_t passTileTypeList(FileReader *reader, uint32_t n)
{
    uint8_t header[2];
    int32_t result = readerNeed(reader, header, sizeof header);
    if (result != FLT_SUCCESS) return result;
    uint8_t form = header[1];
    int32_t listSize = (int32_t)(CALS_TILE_TYPE_SIZE * n);
    if (form == BER_LENGTH_INDEFINITE) {
        result = readerSkip(reader, listSize);
        uint8_t end[BER_END_OF_CONTENTS_SIZE];
        if (result == FLT_SUCCESS) result = readerNeed(reader, end, sizeof end);
        if (result != FLT_SUCCESS) return result;
        if (end[0] != 0 || end[1] != 0) return FLT_ERR_FORMAT;
    } else if (form > BER_LENGTH_INDEFINITE) {
        // A long length of any size; its value is not compared with anything.
        uint8_t lengthBytes[BER_LENGTH_COUNT_MASK];
        result = readerNeed(reader, lengthBytes, form & BER_LENGTH_COUNT_MASK);
        if (result == FLT_SUCCESS) result = readerSkip(reader, listSize);
        if (result != FLT_SUCCESS) return result;
    } else {
        if (form != listSize) return FLT_ERR_FORMAT;
        result = readerSkip(reader, listSize);
        if (result != FLT_SUCCESS) return result;
    }

    // Zero bytes may stand between the list and the tile sequence.
    int32_t pieceStart = readerTell(reader);
    uint8_t piece[CALS_SEQUENCE_PIECE_SIZE];
    int32_t got = readerSome(reader, piece, sizeof piece);
    int32_t at = 0;
    while (at < got && piece[at] == 0)
        ++at;
    if (at == got) return got < CALS_SEQUENCE_PIECE_SIZE ? FLT_ERR_READ : FLT_ERR_FORMAT;
    if (piece[at] != CALS_DOC_TAG_SEQUENCE && piece[at] != CALS_DOC_TAG_OCTETS_CONSTRUCTED)
        return FLT_ERR_FORMAT;
    if (at + 1 >= got) return FLT_ERR_READ;
    // The sequence's length is not used: only its size is passed over.
    uint8_t lengthForm = piece[at + 1];
    int32_t headerSize =
        2 + (lengthForm > BER_LENGTH_INDEFINITE ? lengthForm & BER_LENGTH_COUNT_MASK : 0);
    return readerSeek(reader, pieceStart + at + headerSize);
}

// From the first tile element: every tile's data offset (from dataOffset) and length.
int32_t listTiles(FileReader *reader, int32_t dataOffset, FaxTileLayout *layout)
{
    // No tile may end beyond what a 32-bit file position reaches.
    int64_t limit = (int64_t)INT32_MAX - dataOffset;
    int64_t running = 0;
    for (int32_t i = 0; i < layout->tileCount; ++i) {
        uint8_t header[CALS_ELEMENT_READ_SIZE];
        int32_t got = readerSome(reader, header, sizeof header);
        if (got < 1) return FLT_ERR_READ;
        if (header[0] != CALS_DOC_TAG_OCTETS) return FLT_ERR_FORMAT;
        uint32_t length;
        int32_t headerSize;
        int32_t result = calsElementLength(header, got, &length, &headerSize);
        if (result != FLT_SUCCESS) return result;
        int64_t offset = running + headerSize;
        if (offset + length > limit) return FLT_ERR_FORMAT;
        layout->tileOffsets[i] = (uint32_t)offset;
        layout->tileSizes[i] = length;
        running = offset + length;
        result = readerSeek(reader, dataOffset + running);
        if (result != FLT_SUCCESS) return result;
    }
    return FLT_SUCCESS;
}

} // namespace

int32_t calsLocateTiles(int32_t file, const CalsHeader *header, FaxImageDesc *desc,
                        FaxTileLayout *layout)
{
    if (header->kind != CALS_KIND_TYPE2 && header->kind != CALS_KIND_BARE_ODA)
        return FLT_ERR_PARAMETER;
    FileReader reader;
    bool compact = false;
    int32_t result;
    if (header->kind == CALS_KIND_TYPE2) {
        result = readerStart(&reader, file, CALS_HEADER_SIZE);
        if (result == FLT_SUCCESS) result = walkToTiles(&reader, &compact);
    } else {
        result = readerStart(&reader, file, header->tileListStart);
    }
    if (result == FLT_SUCCESS && !compact)
        result = passTileTypeList(&reader, (uint32_t)layout->tileCount);
    if (result != FLT_SUCCESS) return result;

    describeImage(desc, header->width, header->height, header->resolution,
                  header->orientationFlags, readerTell(&reader));
    return listTiles(&reader, desc->dataOffset, layout);
}

uint32_t calsTileCount(const CalsHeader *header)
{
    return (uint32_t)(tileGridCount(header->width, header->height) & 0xFFFF);
}

int32_t calsLoadType2(LoadRequest *request, int32_t file, const CalsHeader *header)
{
    if (header->kind != CALS_KIND_TYPE2 && header->kind != CALS_KIND_BARE_ODA)
        return FLT_ERR_PARAMETER;
    // The tile count is kept in 16 bits. An image without tiles (no size in the header, or a
    // count whose low 16 bits are 0) has nothing to decode and would leave empty arrays.
    uint32_t n = calsTileCount(header);
    if (n == 0) return FLT_ERR_FORMAT;

    TileArrays tiles;
    int32_t result = tileArraysAllocate(&tiles, n);
    if (result != FLT_SUCCESS) return result;
    FaxTileLayout layout = {FAX_TILE_SIZE, FAX_TILE_SIZE, tiles.offsets, tiles.sizes, (int32_t)n};
    FaxImageDesc desc;
    result = calsLocateTiles(file, header, &desc, &layout);
    if (result == FLT_SUCCESS) {
        RasterDesc *raster = request->raster;
        result = FaxDecodeTiles(request, file, &desc, &layout, request->info, raster,
                                request->loadParam1, raster->rasterParam, request->loadParam2,
                                nullptr);
    }
    tileArraysFree(&tiles);
    return result;
}
