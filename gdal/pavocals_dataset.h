// Reading: a file the module identifies, as one Byte band of 0 (white) and 1 (black) with a
// two-entry colour table, NBITS=1, the way GDAL's CALS driver presents Type 1 files.
#pragma once

#include "gdal_priv.h"
#include "memory_file.h"

namespace pavogdal {

constexpr const char *DRIVER_NAME = "PAVOCALS";

int identifyPavocals(GDALOpenInfo *openInfo);
GDALDataset *openPavocals(GDALOpenInfo *openInfo);
// A file this driver has just written, opened by this driver whatever its kind; `written` holds
// the saved bytes of a virtual path, read in its place.
GDALDataset *openWritten(const char *path, MemoryFile written);

} // namespace pavogdal
