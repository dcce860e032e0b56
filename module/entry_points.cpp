// The module's exported entry points: they own the file of a load or save, choose the format,
// and turn what the format readers found into the host's ImageInfo.
#include "cals.h"
#include "image_info.h"
#include "pavocals.h"
#include "pavofax.h"
#include "pavokern.h"
#include "tiledg4.h"

namespace {

int32_t loadCalsType1(LoadRequest *request, FaxImageDesc *desc, int32_t file)
{
    desc->formatCode = FMT_FAX_G4;
    desc->dataOffset = CALS_HEADER_SIZE;
    RasterDesc *raster = request->raster;
    if (request->info) request->info->viewPerspective = raster->viewPerspective;
    int32_t result = FaxDecodeImage(request, file, desc, request->info, raster, request->loadParam1,
                                    raster->rasterParam, request->loadParam2);
    // A damaged stream (codec result 2) still yields an image; the codec notes it in the raster.
    return result >= 1 ? FLT_SUCCESS : result;
}

int32_t loadOpenFile(LoadRequest *request, int32_t file)
{
    uint8_t header[TILEDG4_HEADER_SIZE];
    if (KernRead(file, header, sizeof header) != (int32_t)sizeof header) return FLT_ERR_READ;
    if (tiledG4CheckHeader(header) == FLT_SUCCESS) return tiledG4Load(request, header, file);

    FaxImageDesc desc;
    // A CALS header without an "rtype" record is in practice a Type 1 file.
    int32_t kind = CALS_KIND_TYPE1;
    int32_t result = calsReadHeader(file, &desc, &kind);
    if (result != FLT_SUCCESS) return result;
    if (kind == CALS_KIND_TYPE1) return loadCalsType1(request, &desc, file);
    // For a bare document the reader has left the file where the loader goes on.
    return calsLoadType2(request, &desc, file, kind);
}

int32_t saveOpenFile(SaveRequest *request, int32_t file)
{
    switch (request->formatCode) {
    case FMT_CALS_TYPE1: return calsSaveType1(request, file);
    case FMT_TILED_G4: return tiledG4Save(request, file);
    case FMT_CALS_TYPE2: return calsSaveType2(request, file);
    default: return FLT_ERR_UNSUPPORTED;
    }
}

} // namespace

extern "C" {

PAVOCALS_EXPORT int32_t fltInfo(InfoRequest *request)
{
    int32_t file = request->file;
    uint8_t header[TILEDG4_HEADER_SIZE];
    KernSeek(file, 0, KERN_SEEK_SET);
    if (KernRead(file, header, sizeof header) != (int32_t)sizeof header) return FLT_ERR_READ;
    if (tiledG4CheckHeader(header) == FLT_SUCCESS) {
        imageInfoFromTiledG4(request->info, header);
        return FLT_SUCCESS;
    }
    FaxImageDesc desc;
    int32_t kind = CALS_KIND_TYPE1;
    int32_t result = calsReadHeader(file, &desc, &kind);
    if (result != FLT_SUCCESS) return result;
    imageInfoFromCals(request->info, &desc, kind);
    return FLT_SUCCESS;
}

PAVOCALS_EXPORT int32_t fltLoad(LoadRequest *request)
{
    if (request->fileName == nullptr) return FLT_ERR_NO_NAME;
    int32_t file = KernOpen(request->fileName, KERN_OPEN_READ, KERN_PERM_READ);
    if (file == KERN_NO_FILE) return FLT_ERR_OPEN;
    int32_t result = loadOpenFile(request, file);
    KernClose(file);
    return result;
}

PAVOCALS_EXPORT int32_t fltSave(SaveRequest *request)
{
    if (request->bitsPerPixel != 1) return FLT_ERR_BITS;
    // Never truncated: a save that fails part-way leaves what it wrote, and an existing longer
    // file keeps its tail.
    int32_t file =
        KernOpen(request->fileName, KERN_OPEN_READ_WRITE | KERN_OPEN_CREATE, KERN_PERM_WRITE);
    if (file == KERN_NO_FILE) return FLT_ERR_CREATE;
    int32_t result = saveOpenFile(request, file);
    KernClose(file);
    return result;
}

PAVOCALS_EXPORT int32_t PAVOCALS_DLLMAIN_CALL DllMain(void *, uint32_t, void *) { return 1; }

} // extern "C"
