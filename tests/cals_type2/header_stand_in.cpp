// Until the ASCII header's writer is in the tree, the document tests link this in its place: 2048
// bytes of spaces, then the document prelude for a Type 2 file, and the density bands of the
// "rdensty" record.
#include <cstring>

#include "cals.h"
#include "cals_document.h"
#include "pavokern.h"

int32_t calsDensityBand(int32_t resolution)
{
    if (resolution <= 220) return 200;
    if (resolution <= 270) return 240;
    if (resolution <= 350) return 300;
    if (resolution <= 500) return 400;
    if (resolution <= 900) return 600;
    return 1200;
}

int32_t calsWriteHeader(int32_t file, SaveRequest *request, int32_t *contentStart, int32_t kind)
{
    if (kind != CALS_KIND_TYPE1 && kind != CALS_KIND_TYPE2) return FLT_ERR_PARAMETER;
    char header[CALS_HEADER_SIZE];
    memset(header, ' ', sizeof header);
    if (KernWrite(file, header, sizeof header) != (int32_t)sizeof header) return FLT_ERR_WRITE;
    if (kind == CALS_KIND_TYPE1) return FLT_SUCCESS;
    return calsWriteDocumentPrelude(file, request, contentStart);
}
