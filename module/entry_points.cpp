// The module's exported entry points: they own the file of a load or save, identify the file
// once, and hand it to the driver of its format.
#include "format_drivers.h"
#include "image_info.h"
#include "pavocals.h"
#include "pavokern.h"

namespace {

int32_t loadOpenFile(LoadRequest *request, int32_t file)
{
    FileHeader header;
    int32_t result = identifyFile(file, &header);
    if (result != FLT_SUCCESS) return result;
    return driverFor(header.formatCode)->load(request, file, &header);
}

} // namespace

extern "C" {

// A null record would be a crash; it is refused before anything is read, written or opened.
PAVOCALS_EXPORT int32_t fltInfo(InfoRequest *request)
{
    if (request == nullptr || request->info == nullptr) return FLT_ERR_PARAMETER;
    FileHeader header;
    int32_t result = identifyFile(request->file, &header);
    if (result != FLT_SUCCESS) return result;
    const FormatDriver *driver = driverFor(header.formatCode);
    ImageSummary summary;
    driver->info(&header, &summary);
    fillImageInfo(request->info, driver, &summary);
    return FLT_SUCCESS;
}

PAVOCALS_EXPORT int32_t fltLoad(LoadRequest *request)
{
    if (request == nullptr) return FLT_ERR_PARAMETER;
    if (request->fileName == nullptr) return FLT_ERR_NO_NAME;
    if (request->raster == nullptr) return FLT_ERR_PARAMETER;
    int32_t file = KernOpen(request->fileName, KERN_OPEN_READ, KERN_PERM_READ);
    if (file == KERN_NO_FILE) return FLT_ERR_OPEN;
    int32_t result = loadOpenFile(request, file);
    KernClose(file);
    return result;
}

PAVOCALS_EXPORT int32_t fltSave(SaveRequest *request)
{
    if (request == nullptr) return FLT_ERR_PARAMETER;
    if (request->bitsPerPixel != 1) return FLT_ERR_BITS;
    if (request->raster == nullptr) return FLT_ERR_PARAMETER;
    // What can be refused without the file is refused before it is opened, so that a refused
    // save leaves no empty file behind.
    const FormatDriver *driver = driverFor(request->formatCode);
    if (driver == nullptr) return FLT_ERR_UNSUPPORTED;
    int32_t result = driver->checkRaster(request->raster);
    if (result != FLT_SUCCESS) return result;
    // Never truncated: a save that fails part-way leaves what it wrote, and an existing longer
    // file keeps its tail.
    int32_t file =
        KernOpen(request->fileName, KERN_OPEN_READ_WRITE | KERN_OPEN_CREATE, KERN_PERM_WRITE);
    if (file == KERN_NO_FILE) return FLT_ERR_CREATE;
    result = driver->save(request, file);
    KernClose(file);
    return result;
}

PAVOCALS_EXPORT int32_t PAVOCALS_DLLMAIN_CALL DllMain(void *, uint32_t, void *) { return 1; }

} // extern "C"
