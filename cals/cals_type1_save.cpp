// The CALS Type 1 save: the header, then one G4 stream from offset 2048.
#include "cals.h"

int32_t calsSaveType1(SaveRequest *request, int32_t file)
{
    RasterDesc *raster = request->raster;
    int32_t viewPerspective = raster->viewPerspective;
    int32_t result = calsWriteHeader(file, request, nullptr, CALS_KIND_TYPE1);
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
