#include "tile_grid.h"

#include <stddef.h>

#include "pavocals.h"
#include "pavokern.h"

namespace {

constexpr uint32_t BYTES_PER_TILE = sizeof(uint32_t) + sizeof(uint32_t) + sizeof(uint8_t);

} // namespace

int32_t tileArraysAllocate(TileArrays *arrays, uint32_t count)
{
    // The offsets first: the block's alignment serves both 32-bit arrays.
    auto *block = (uint8_t *)KernCalloc(count, BYTES_PER_TILE);
    if (!block) {
        *arrays = TileArrays{nullptr, nullptr, nullptr};
        return FLT_ERR_NO_MEMORY;
    }
    arrays->offsets = (uint32_t *)block;
    arrays->sizes = (uint32_t *)(block + sizeof(uint32_t) * (size_t)count);
    arrays->flags = block + 2 * sizeof(uint32_t) * (size_t)count;
    return FLT_SUCCESS;
}

void tileArraysFree(TileArrays *arrays)
{
    if (arrays->offsets) KernFree(arrays->offsets);
    *arrays = TileArrays{nullptr, nullptr, nullptr};
}
