// A stand-in for the module that the command hosts, for the host's own logic: a file that
// begins "FAKE width height dpi perspective behaviour" is identified and loaded as told, and a
// save writes such a line with the request's values. Behaviours: "good", "incomplete" (the
// raster's codecResult is 2, as after a Type 1 decode), "incomplete-tiled" (the load returns
// 2 as well), "unreadable" (the load fails with the codec's read error). A save fails part-way
// when FAKE_SAVE_FAILS is set.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pavocals.h"
#include "pavofax.h"
#include "pavokern.h"

namespace {

struct Claim {
    int width = 0, height = 0, dpi = 0, perspective = 1;
    char behaviour[32] = "";
};

bool readClaim(int32_t file, Claim &claim)
{
    char text[128] = {};
    KernSeek(file, 0, KERN_SEEK_SET);
    if (KernRead(file, text, sizeof text - 1) < 5 || std::strncmp(text, "FAKE ", 5) != 0)
        return false;
    return std::sscanf(text + 5, "%d %d %d %d %31s", &claim.width, &claim.height, &claim.dpi,
                       &claim.perspective, claim.behaviour) == 5;
}

} // namespace

extern "C" {

PAVOCALS_EXPORT int32_t fltInfo(InfoRequest *request)
{
    Claim claim;
    if (!readClaim(request->file, claim)) return FLT_ERR_FORMAT;
    ImageInfo *info = request->info;
    info->formatCode = FMT_CALS_TYPE1;
    const char name[] = "CALS Raster";
    for (size_t i = 0; i < sizeof name; ++i)
        info->formatName[i] = (uint16_t)name[i];
    info->width = claim.width;
    info->height = claim.height;
    info->bitsPerPixel = 1;
    info->xResolution = info->yResolution = claim.dpi;
    info->viewPerspective = claim.perspective;
    return FLT_SUCCESS;
}

PAVOCALS_EXPORT int32_t fltLoad(LoadRequest *request)
{
    int32_t file = KernOpen(request->fileName, KERN_OPEN_READ, KERN_PERM_READ);
    if (file == KERN_NO_FILE) return FLT_ERR_OPEN;
    Claim claim;
    bool read = readClaim(file, claim);
    KernClose(file);
    if (!read) return FLT_ERR_FORMAT;
    RasterDesc *raster = request->raster;
    // A host that allocated for a claim it should have refused is caught here.
    if (raster->width != claim.width || raster->height != claim.height) abort();
    if (std::strcmp(claim.behaviour, "unreadable") == 0) return FAX_ERR_READ;
    // A diagonal stripe, so that the pixels are not all one colour.
    for (int y = 0; y < raster->height; ++y)
        for (int x = 0; x < raster->width; ++x)
            if ((x + y) % 7 < 3)
                raster->bits[(size_t)y * raster->bytesPerLine + x / 8] |=
                    (uint8_t)(0x80 >> (x % 8));
    bool incomplete = std::strncmp(claim.behaviour, "incomplete", 10) == 0;
    raster->codecResult = incomplete ? FAX_INCOMPLETE : FAX_OK;
    if (std::strcmp(claim.behaviour, "incomplete-tiled") == 0) return FAX_INCOMPLETE;
    return FLT_SUCCESS;
}

PAVOCALS_EXPORT int32_t fltSave(SaveRequest *request)
{
    int32_t file =
        KernOpen(request->fileName, KERN_OPEN_READ_WRITE | KERN_OPEN_CREATE, KERN_PERM_WRITE);
    if (file == KERN_NO_FILE) return FLT_ERR_CREATE;
    const RasterDesc *raster = request->raster;
    char text[160];
    int length = std::snprintf(text, sizeof text, "FAKE %d %d %d %d good format=%d threads=%u\n",
                               raster->width, raster->height, raster->resolution,
                               raster->viewPerspective, request->formatCode, request->saveParam1);
    KernWrite(file, text, (uint32_t)length);
    KernClose(file);
    return std::getenv("FAKE_SAVE_FAILS") ? FLT_ERR_WRITE : FLT_SUCCESS;
}

PAVOCALS_EXPORT int32_t DllMain(void *, uint32_t, void *) { return 1; }

} // extern "C"
