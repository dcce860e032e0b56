// The tiled G4 load: the tile index becomes tile positions, which the codec decodes.
#include "byte_order.h"
#include "pavofax.h"
#include "pavokern.h"
#include "tiledg4.h"

namespace {

// While the index is placed, tileFlags also records which slots an entry has reached; the
// codec sees only the mark.
constexpr uint8_t SLOT_MARKED = 0x01;
constexpr uint8_t SLOT_TAKEN = 0x02;

struct TileArrays {
    uint32_t *offsets;
    uint32_t *sizes;
    uint8_t *flags;
};

int32_t allocateTiles(TileArrays *tiles, uint32_t count)
{
    tiles->offsets = (uint32_t *)KernCalloc(count, sizeof(uint32_t));
    if (!tiles->offsets) return FLT_ERR_NO_MEMORY;
    tiles->sizes = (uint32_t *)KernAlloc(count * sizeof(uint32_t));
    if (!tiles->sizes) {
        KernFree(tiles->offsets);
        return FLT_ERR_NO_MEMORY;
    }
    tiles->flags = (uint8_t *)KernAlloc(count);
    if (!tiles->flags) {
        KernFree(tiles->offsets);
        KernFree(tiles->sizes);
        return FLT_ERR_NO_MEMORY;
    }
    for (uint32_t k = 0; k < count; ++k) {
        tiles->sizes[k] = 0;
        tiles->flags[k] = 0;
    }
    return FLT_SUCCESS;
}

void freeTiles(TileArrays *tiles)
{
    KernFree(tiles->offsets);
    KernFree(tiles->sizes);
    KernFree(tiles->flags);
}

// Entries are numbered by their tile, modulo 256, or all 0. The numbering counts as used from
// the first nonzero number on; before that an entry describes the tile of its own position.
// A repeated number goes 256 slots further on when that slot is still free, which gives each
// tile of a numbered index of up to 512 entries its own slot; otherwise the later entry wins.
int32_t readIndex(int32_t file, TileArrays *tiles, uint32_t count)
{
    KernSeek(file, TILEDG4_INDEX_START, KERN_SEEK_SET);
    bool numbered = false;
    uint32_t offset = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t entry[TILEDG4_ENTRY_SIZE];
        if (KernRead(file, entry, sizeof entry) != (int32_t)sizeof entry) return FLT_ERR_READ;
        uint32_t number = entry[TILEDG4_ENTRY_NUMBER];
        // The index names a tile the image does not have.
        if (number >= count) return FLT_ERR_READ;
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

int32_t tiledG4Load(LoadRequest *request, uint8_t *header, int32_t file)
{
    uint16_t width = loadNative16(header + TILEDG4_WIDTH);
    uint16_t height = loadNative16(header + TILEDG4_HEIGHT);
    uint32_t count = tiledG4TileCount(width, height);
    // Layout code 0 leaves no reserved entries, whatever the data offset field says.
    uint32_t dataOffset = header[TILEDG4_LAYOUT_CODE] == 0
                              ? TILEDG4_INDEX_START + TILEDG4_ENTRY_SIZE * count
                              : loadNative32(header + TILEDG4_DATA_OFFSET);

    TileArrays tiles;
    int32_t result = allocateTiles(&tiles, count);
    if (result != FLT_SUCCESS) return result;
    result = readIndex(file, &tiles, count);
    if (result != FLT_SUCCESS) {
        freeTiles(&tiles);
        return result;
    }

    FaxImageDesc desc = {};
    desc.formatCode = FMT_FAX_G4;
    desc.width = width;
    desc.height = height;
    desc.bitsPerPixel = 1;
    desc.xResolution = loadNative16(header + TILEDG4_RESOLUTION);
    desc.yResolution = desc.xResolution;
    desc.dataOffset = (int32_t)dataOffset;
    desc.orientationFlags = loadNative32(header + TILEDG4_ORIENTATION) == TILEDG4_UPRIGHT
                                ? FAX_ORIENT_0_270
                                : FAX_ORIENT_90_270;
    FaxTileLayout layout = {FAX_TILE_SIZE, FAX_TILE_SIZE, tiles.offsets, tiles.sizes,
                            (int32_t)count};
    RasterDesc *raster = request->raster;
    result =
        FaxDecodeTiles(request, file, &desc, &layout, request->info, raster, request->loadParam1,
                       raster->rasterParam, request->loadParam2, tiles.flags);
    freeTiles(&tiles);
    return result == FAX_OK ? FLT_SUCCESS : result;
}
