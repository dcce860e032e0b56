// The CALS header writer: sixteen 128-byte records, formatted by the header records library so
// that a host writing a CALS file of its own writes the same bytes.
#include "cals_header.h"
#include "cals_records.h"
#include "pavokern.h"

int32_t calsCheckRaster(const RasterDesc *raster)
{
    // The pel count has room for five digits: a larger (or empty) raster would make a header
    // that no reader takes, so it is refused before anything is written.
    return raster->width >= 1 && raster->width <= CALS_PEL_COUNT_MAX && raster->height >= 1 &&
                   raster->height <= CALS_PEL_COUNT_MAX
               ? FLT_SUCCESS
               : FLT_ERR_PARAMETER;
}

int32_t calsWriteHeader(int32_t file, const RasterDesc *raster, int32_t kind)
{
    if (kind != CALS_KIND_TYPE1 && kind != CALS_KIND_TYPE2) return FLT_ERR_PARAMETER;
    if (calsCheckRaster(raster) != FLT_SUCCESS) return FLT_ERR_PARAMETER;
    // A view perspective no record holds is refused when its record comes, the seven before it
    // written, as the writer has always done.
    bool badView = raster->viewPerspective < 1 || raster->viewPerspective > 8;
    uint8_t header[CALS_HEADER_SIZE];
    if (calsFormatHeader(header, kind == CALS_KIND_TYPE1 ? 1 : 2, raster->width, raster->height,
                         badView ? 1 : raster->viewPerspective,
                         raster->resolution) != CALS_RECORDS_OK)
        return FLT_ERR_PARAMETER;
    int32_t records = badView ? CALS_ORIENT_RECORD : CALS_RECORD_COUNT;
    // One write a record, so that a short write keeps whole records before it.
    for (int32_t number = 0; number < records; number++) {
        int32_t written = KernWrite(file, header + number * CALS_RECORD_SIZE, CALS_RECORD_SIZE);
        if (written != CALS_RECORD_SIZE) return FLT_ERR_WRITE;
    }
    return badView ? FLT_ERR_PARAMETER : FLT_SUCCESS;
}
