// The module's formats as a table of drivers: identify a file, describe it, load it, save to it.
#pragma once

#include <stdint.h>

#include "cals.h"
#include "pavocals.h"
#include "tiledg4.h"

// A file's header as the driver that identified it parsed it, handed on to that driver's load.
struct FileHeader {
    int32_t formatCode;
    union {
        CalsHeader cals;
        TiledG4Header tiledG4;
    };
};

// What ImageInfo reports of an image, besides its format.
struct ImageSummary {
    int32_t width;
    int32_t height;
    int32_t resolution;
    int32_t viewPerspective;
};

struct FormatDriver {
    int32_t formatCode;
    const uint16_t *name; // zero-terminated 16-bit characters, as ImageInfo holds it
    // FLT_SUCCESS with the header filled and its formatCode set; FLT_ERR_FORMAT when the file is
    // not of this driver's kind; any other code is a failure of a file of this kind. Null for a
    // format that another driver's identification recognises too.
    int32_t (*identify)(int32_t file, FileHeader *header);
    void (*info)(const FileHeader *header, ImageSummary *summary);
    int32_t (*load)(LoadRequest *request, int32_t file, const FileHeader *header);
    // FLT_SUCCESS when a save could write this raster; the checks that need no file, made
    // before the file is opened so that a refused save creates none.
    int32_t (*checkRaster)(const RasterDesc *raster);
    int32_t (*save)(SaveRequest *request, int32_t file);
};

// Tries the drivers in turn from the file's start; the first that claims the file decides.
int32_t identifyFile(int32_t file, FileHeader *header);

// The driver of a format code, or null.
const FormatDriver *driverFor(int32_t formatCode);
