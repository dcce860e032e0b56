/* The grid of 512 x 512 tiles that the tiled formats cut an image into, and the per-tile arrays
 * a load or save hands the codec. */
#ifndef PAVOCALS_TILE_GRID_H
#define PAVOCALS_TILE_GRID_H

#include <stdint.h>

#include "pavofax.h"

/* ceil(width / 512) x ceil(height / 512), in 64 bits so that no size of a raster can wrap it;
 * 0 when either side is below 1. */
static inline uint64_t tileGridCount(int32_t width, int32_t height)
{
    if (width < 1 || height < 1) return 0;
    uint64_t across = ((uint64_t)width + FAX_TILE_SIZE - 1) / FAX_TILE_SIZE;
    uint64_t down = ((uint64_t)height + FAX_TILE_SIZE - 1) / FAX_TILE_SIZE;
    return across * down;
}

/* Each tile's offset, size and flag byte, all zero at first. */
typedef struct TileArrays {
    uint32_t *offsets;
    uint32_t *sizes;
    uint8_t *flags;
} TileArrays;

#ifdef __cplusplus
extern "C" {
#endif

/* One block from the kernel services holds all three arrays, so a failure leaves nothing to
 * free. FLT_SUCCESS or FLT_ERR_NO_MEMORY (also when count tiles cannot be held in 32 bits). */
int32_t tileArraysAllocate(TileArrays *arrays, uint32_t count);
void tileArraysFree(TileArrays *arrays);

#ifdef __cplusplus
}
#endif

#endif
