// The tiled G4 load: the tile index becomes tile positions, which the codec decodes.
#include "byte_order.h"
#include "fax_image.h"
#include "file_reader.h"
#include "pavofax.h"
#include "tile_grid.h"
#include "tiledg4.h"

namespace {

// While the index is placed, tileFlags also records which slots an entry has reached; the
// codec sees only the mark.
constexpr uint8_t SLOT_MARKED = 0x01;
constexpr uint8_t SLOT_TAKEN = 0x02;

// Entries are numbered by their tile, modulo 256, or all 0. The numbering counts as used from
// the first nonzero number on; before that an entry describes the tile of its own position.
// A repeated number goes 256 slots further on when that slot is still free, which gives each
// tile of a numbered index of up to 512 entries its own slot; otherwise the later entry wins.
int32_t readIndex(int32_t file, TileArrays *tiles, uint32_t count)
{
    FileReader reader;
    int32_t start = readerStart(&reader, file, TILEDG4_INDEX_START);
    if (start != FLT_SUCCESS) return start;
    bool numbered = false;
    uint32_t offset = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t entry[TILEDG4_ENTRY_SIZE];
        int32_t result = readerNeed(&reader, entry, sizeof entry);
        if (result != FLT_SUCCESS) return result;
        uint32_t number = entry[TILEDG4_ENTRY_NUMBER];
        // A damaged index: it names a tile the image does not have, in a file that may be whole.
        if (number >= count) return FLT_ERR_FORMAT;
        if (number != 0) numbered = true;
        uint32_t slot = numbered ? number : i;
        uint32_t further = slot + TILEDG4_NUMBER_PERIOD;
        if ((tiles->flags[slot] & SLOT_TAKEN) && further < count &&
            !(tiles->flags[further] & SLOT_TAKEN))
            slot = further;

        uint16_t length = loadLE16(entry + TILEDG4_ENTRY_LENGTH);
        tiles->offsets[slot] = offset;
        tiles->sizes[slot] = length;
        tiles->flags[slot] =
            SLOT_TAKEN | (entry[TILEDG4_ENTRY_FLAG] == TILEDG4_TILE_MARKED ? SLOT_MARKED : 0);
        offset += length;
    }
    for (uint32_t k = 0; k < count; ++k)
        tiles->flags[k] &= SLOT_MARKED;
    return FLT_SUCCESS;
}

} // namespace

int32_t tiledG4LocateTiles(int32_t file, const TiledG4Header *header, FaxImageDesc *desc,
                           TileArrays *tiles, uint32_t *count)
{
    *count = tiledG4TileCount(header->width, header->height);
    // Layout code 0 leaves no reserved entries, whatever the data offset field says.
    uint32_t dataOffset = header->layoutCode == 0
                              ? TILEDG4_INDEX_START + TILEDG4_ENTRY_SIZE * *count
                              : header->dataOffset;
    int32_t result = tileArraysAllocate(tiles, *count);
    if (result != FLT_SUCCESS) return result;
    result = readIndex(file, tiles, *count);
    if (result != FLT_SUCCESS) {
        tileArraysFree(tiles);
        return result;
    }
    uint32_t orientation =
        tiledG4ViewPerspective(header) == 1 ? FAX_ORIENT_0_270 : FAX_ORIENT_90_270;
    describeImage(desc, header->width, header->height, header->resolution, orientation,
                  (int32_t)dataOffset);
    return FLT_SUCCESS;
}

int32_t tiledG4Load(LoadRequest *request, int32_t file, const TiledG4Header *header)
{
    TileArrays tiles;
    uint32_t count = 0;
    FaxImageDesc desc;
    int32_t result = tiledG4LocateTiles(file, header, &desc, &tiles, &count);
    if (result != FLT_SUCCESS) return result;
    FaxTileLayout layout = {FAX_TILE_SIZE, FAX_TILE_SIZE, tiles.offsets, tiles.sizes,
                            (int32_t)count};
    RasterDesc *raster = request->raster;
    result =
        FaxDecodeTiles(request, file, &desc, &layout, request->info, raster, request->loadParam1,
                       raster->rasterParam, request->loadParam2, tiles.flags);
    tileArraysFree(&tiles);
    return result == FAX_OK ? FLT_SUCCESS : result;
}
