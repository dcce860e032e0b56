/* What a decode is told about an image: every format's load describes its image so. */
#ifndef PAVOCALS_FAX_IMAGE_H
#define PAVOCALS_FAX_IMAGE_H

#include <stdint.h>
#include <string.h>

#include "pavocals.h"
#include "pavofax.h"

/* One resolution for both directions; the coded data starts at dataOffset. */
static inline void describeImage(FaxImageDesc *desc, int32_t width, int32_t height,
                                 int32_t resolution, uint32_t orientationFlags, int32_t dataOffset)
{
    memset(desc, 0, sizeof *desc);
    desc->formatCode = FMT_FAX_G4;
    desc->width = width;
    desc->height = height;
    desc->bitsPerPixel = 1;
    desc->xResolution = resolution;
    desc->yResolution = resolution;
    desc->dataOffset = dataOffset;
    desc->orientationFlags = orientationFlags;
}

#endif
