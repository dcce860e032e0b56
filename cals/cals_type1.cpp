// CALS Type 1: the header, then one G4 stream from offset 2048.
#include "cals.h"
#include "cals_header.h"
#include "fax_image.h"

void calsType1Stream(const CalsHeader *header, FaxImageDesc *desc)
{
    describeImage(desc, header->width, header->height, header->resolution,
                  header->orientationFlags, CALS_HEADER_SIZE);
}

int32_t calsLoadType1(LoadRequest *request, int32_t file, const CalsHeader *header)
{
    FaxImageDesc desc;
    calsType1Stream(header, &desc);
    RasterDesc *raster = request->raster;
    if (request->info) request->info->viewPerspective = raster->viewPerspective;
    int32_t result = FaxDecodeImage(request, file, &desc, request->info, raster,
                                    request->loadParam1, raster->rasterParam, request->loadParam2);
    // A damaged stream (codec result 2) still yields an image; the codec notes it in the raster.
    return result >= 1 ? FLT_SUCCESS : result;
}

int32_t calsSaveType1(SaveRequest *request, int32_t file)
{
    RasterDesc *raster = request->raster;
    int32_t viewPerspective = raster->viewPerspective;
    int32_t result = calsWriteHeader(file, raster, CALS_KIND_TYPE1);
    if (result < FLT_SUCCESS) return result;

    // The file's orientation lives in the "rorient" record; the stream itself is coded as the
    // rows lie in memory, which the codec is told by view perspective 1.
    raster->viewPerspective = 1;
    result =
        FaxEncodeImage(request, file, raster, request->bitsPerPixel, request->formatCode,
                       request->saveParam1, request->saveParam2, request->saveParam3, 0, 0, 0, 0);
    raster->viewPerspective = viewPerspective;
    return result;
}
