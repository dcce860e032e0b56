// The CALS Type 2 loader: walks the document to its tiles, notes each tile's offset and length,
// and hands the list to the codec. Tile data is passed over with seeks, never read here.
#include "byte_order.h"
#include "cals.h"
#include "cals_document_walk.h"
#include "pavokern.h"

namespace {

// Passes over the document profile at offset 2048, whose tag is not examined. A profile with a
// short length marks a compact document, laid out without the tiling marker.
int32_t passProfile(int32_t file, bool *compact)
{
    KernSeek(file, CALS_HEADER_SIZE, KERN_SEEK_SET);
    uint8_t header[CALS_ELEMENT_READ_SIZE];
    if (KernRead(file, header, sizeof header) != (int32_t)sizeof header) return FLT_ERR_READ;
    *compact = (header[1] & BER_LENGTH_LONG) == 0;
    int32_t rest = *compact ? header[1] + 2 - (int32_t)sizeof header
                            : header[2] + BER_LONG_1_HEADER_SIZE - (int32_t)sizeof header;
    KernSeek(file, rest, KERN_SEEK_CUR);
    return FLT_SUCCESS;
}

// Leaves the file at the tile-type list, or after the window when it holds no tiling marker.
int32_t findTilingMarker(int32_t file, const uint8_t *window, int32_t got)
{
    bool layoutSeen = false;
    bool tilingSeen = false;
    int32_t scanEnd = got < CALS_WINDOW_SCAN ? got : CALS_WINDOW_SCAN;
    for (int32_t j = 0; j < scanEnd; ++j) {
        if (window[j] == CALS_DOC_TAG_LAYOUT) layoutSeen = true;
        if (window[j] == CALS_DOC_TAG_TILING) tilingSeen = true;
        if (layoutSeen && tilingSeen && calsTilingMarkerAt(window, got, j)) {
            KernSeek(file, calsTileListStart(window, got, j) - got, KERN_SEEK_CUR);
            return FLT_SUCCESS;
        }
    }
    // The tile-type list is then taken to follow the window, which a short window lacks.
    return got < CALS_WINDOW_SIZE ? FLT_ERR_READ : FLT_SUCCESS;
}

// A compact document has no tiling marker and no tile-type list: the attribute set, with a
// short length, is followed directly by the tile sequence. Leaves the file at the first tile.
int32_t passCompactAttributes(int32_t file, const uint8_t *window, int32_t got)
{
    int32_t k = window[1] & BER_LENGTH_COUNT_MASK;
    if (k == 1 || k == 2 || k == 4) {
        int32_t set = 2 + k;
        if (set + 2 > got) return FLT_ERR_READ;
        if (window[set] != CALS_DOC_TAG_SET) return FLT_ERR_FORMAT;
        if (window[set + 1] >= BER_LENGTH_INDEFINITE) return FLT_ERR_FORMAT;
        KernSeek(file, set + 2 + window[set + 1] - got, KERN_SEEK_CUR);
    }
    uint8_t header[CALS_COMPACT_SEQUENCE_READ];
    int32_t have = calsReadSome(file, header, sizeof header);
    if (have < 2) return FLT_ERR_READ;
    if (header[0] != CALS_DOC_TAG_SEQUENCE) return FLT_ERR_FORMAT;
    uint32_t length;
    int32_t headerSize;
    int32_t result = calsElementLength(header, have, &length, &headerSize);
    if (result != FLT_SUCCESS) return result;
    // The sequence's length is not used, but only its long forms are taken for this layout.
    if (headerSize == 2) return FLT_ERR_FORMAT;
    KernSeek(file, headerSize - have, KERN_SEEK_CUR);
    return FLT_SUCCESS;
}

// From the tiling marker: passes over the tile-type list (its content is never examined) and
// leaves the file at the first tile element.
int32_t passTileTypeList(int32_t file, uint32_t n)
{
    uint8_t header[2];
    if (KernRead(file, header, sizeof header) != (int32_t)sizeof header) return FLT_ERR_READ;
    uint8_t form = header[1];
    int32_t listSize = (int32_t)(CALS_TILE_TYPE_SIZE * n);
    if (form == BER_LENGTH_INDEFINITE) {
        KernSeek(file, listSize, KERN_SEEK_CUR);
        uint8_t end[BER_END_OF_CONTENTS_SIZE];
        if (KernRead(file, end, sizeof end) != (int32_t)sizeof end) return FLT_ERR_READ;
        if (end[0] != 0 || end[1] != 0) return FLT_ERR_FORMAT;
    } else if (form > BER_LENGTH_INDEFINITE) {
        // A long length of any size; its value is not compared with anything.
        uint8_t lengthBytes[BER_LENGTH_COUNT_MASK];
        uint32_t count = form & BER_LENGTH_COUNT_MASK;
        if (KernRead(file, lengthBytes, count) != (int32_t)count) return FLT_ERR_READ;
        KernSeek(file, listSize, KERN_SEEK_CUR);
    } else {
        if (form != listSize) return FLT_ERR_FORMAT;
        KernSeek(file, listSize, KERN_SEEK_CUR);
    }

    // Zero bytes may stand between the list and the tile sequence.
    uint8_t piece[CALS_SEQUENCE_PIECE_SIZE];
    int32_t got = calsReadSome(file, piece, sizeof piece);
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
    KernSeek(file, at + headerSize - got, KERN_SEEK_CUR);
    return FLT_SUCCESS;
}

// From the first tile element: every tile's data offset (from dataOffset) and length.
int32_t listTiles(int32_t file, int32_t dataOffset, FaxTileLayout *layout)
{
    // No tile may end beyond what a 32-bit file position reaches.
    int64_t limit = (int64_t)INT32_MAX - dataOffset;
    int64_t running = 0;
    for (int32_t i = 0; i < layout->tileCount; ++i) {
        uint8_t header[CALS_ELEMENT_READ_SIZE];
        int32_t got = calsReadSome(file, header, sizeof header);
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
        KernSeek(file, (int32_t)(headerSize + (int64_t)length - got), KERN_SEEK_CUR);
        running = offset + length;
    }
    return FLT_SUCCESS;
}

int32_t locateTiles(LoadRequest *request, FaxImageDesc *desc, int32_t file, int32_t kind,
                    FaxTileLayout *layout)
{
    bool compact = false;
    if (kind == CALS_KIND_TYPE2) {
        int32_t result = passProfile(file, &compact);
        if (result == FLT_SUCCESS) result = calsPassLayoutObjects(file, nullptr, nullptr);
        if (result != FLT_SUCCESS) return result;
        uint8_t window[CALS_WINDOW_SIZE];
        int32_t got = calsReadSome(file, window, sizeof window);
        if (got < 2) return FLT_ERR_READ;
        if (window[0] != CALS_DOC_TAG_CONTENT) return FLT_ERR_FORMAT;
        result = compact ? passCompactAttributes(file, window, got)
                         : findTilingMarker(file, window, got);
        if (result != FLT_SUCCESS) return result;
    }
    // A bare document's reader has left the file at the tile-type list.
    if (!compact) {
        int32_t result = passTileTypeList(file, (uint32_t)layout->tileCount);
        if (result != FLT_SUCCESS) return result;
    }

    desc->dataOffset = KernSeek(file, 0, KERN_SEEK_CUR);
    int32_t result = listTiles(file, desc->dataOffset, layout);
    if (result != FLT_SUCCESS) return result;

    desc->formatCode = FMT_FAX_G4;
    RasterDesc *raster = request->raster;
    return FaxDecodeTiles(request, file, desc, layout, request->info, raster, request->loadParam1,
                          raster->rasterParam, request->loadParam2, nullptr);
}

} // namespace

int32_t calsLoadType2(LoadRequest *request, FaxImageDesc *desc, int32_t file, int32_t kind)
{
    if (kind != CALS_KIND_TYPE2 && kind != CALS_KIND_BARE_ODA) return FLT_ERR_PARAMETER;
    // The tile count is kept in 16 bits. An image without tiles (no size in the header, or a
    // count whose low 16 bits are 0) has nothing to decode and would leave empty arrays.
    uint32_t n = (uint32_t)(calsTileGridCount(desc->width, desc->height) & 0xFFFF);
    if (n == 0) return FLT_ERR_FORMAT;

    uint32_t *tileOffsets = (uint32_t *)KernAlloc(n * sizeof(uint32_t));
    if (!tileOffsets) return FLT_ERR_NO_MEMORY;
    uint32_t *tileSizes = (uint32_t *)KernAlloc(n * sizeof(uint32_t));
    if (!tileSizes) {
        KernFree(tileOffsets);
        return FLT_ERR_NO_MEMORY;
    }
    FaxTileLayout layout = {FAX_TILE_SIZE, FAX_TILE_SIZE, tileOffsets, tileSizes, (int32_t)n};
    int32_t result = locateTiles(request, desc, file, kind, &layout);
    KernFree(tileSizes);
    KernFree(tileOffsets);
    return result;
}
