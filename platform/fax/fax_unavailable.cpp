// The codec entry points before the coding exists: every call says the codec is not available.
#include "pavofax.h"

extern "C" {

int32_t FaxDecodeImage(void *, int32_t, FaxImageDesc *, ImageInfo *, RasterDesc *raster, uint32_t,
                       uint32_t, uint32_t)
{
    // The failure goes into the raster as well as the return value; a null raster is accepted, and
    // the pixels are left as they were.
    if (raster) raster->codecResult = FAX_ERR_UNAVAILABLE;
    return FAX_ERR_UNAVAILABLE;
}

// Same C symbol as the working decoder in fax_tiles.cpp, so a binary links one or the other.
int32_t FaxDecodeTiles(void *, int32_t, FaxImageDesc *, FaxTileLayout *, ImageInfo *,
                       RasterDesc *raster, uint32_t, uint32_t, uint32_t, uint8_t *)
{
    if (raster) raster->codecResult = FAX_ERR_UNAVAILABLE;
    return FAX_ERR_UNAVAILABLE;
}

int32_t FaxEncodeImage(void *, int32_t, RasterDesc *, int32_t, int32_t, uint32_t, uint32_t,
                       uint32_t, int32_t, int32_t, int32_t, int32_t)
{
    return FAX_ERR_UNAVAILABLE;
}

// Unlike the decoders, leaves codecResult alone; the layout and flags stay unwritten too.
int32_t FaxEncodeTiles(void *, int32_t, RasterDesc *, FaxTileLayout *, uint8_t *, int32_t, int32_t,
                       int32_t, uint32_t, uint32_t, uint32_t, int32_t, int32_t)
{
    return FAX_ERR_UNAVAILABLE;
}
}
