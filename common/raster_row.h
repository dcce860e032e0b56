/* Rows of a bilevel raster: 1 bit per pixel, most significant bit first. */
#ifndef PAVOCALS_RASTER_ROW_H
#define PAVOCALS_RASTER_ROW_H

#include <stdint.h>

/* The bits of a row's last byte that hold pixels: all eight when the width is a multiple of 8.
 * The others are padding, which no reader may take for pixels. */
static inline uint8_t rowTailMask(int32_t width)
{
    return (uint8_t)(0xFF00u >> (width % 8 ? width % 8 : 8));
}

#endif
