// Writing: any one-band source as CALS Type 1, CALS Type 2 or tiled G4, through fltSave.
#pragma once

#include "gdal_priv.h"

namespace pavogdal {

// The creation options, as GDAL lists them.
extern const char *const CREATION_OPTIONS;

GDALDataset *createCopyPavocals(const char *path, GDALDataset *source, int strict, char **options,
                                GDALProgressFunc progress, void *progressData);

} // namespace pavogdal
