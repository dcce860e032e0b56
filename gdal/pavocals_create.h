// Writing: any one-band source as CALS Type 1, CALS Type 2 or tiled G4, through fltSave.
#pragma once

#include <string>

#include "gdal_priv.h"

namespace pavogdal {

// The creation options, as GDAL lists them: the kinds and the resolutions of the host layer.
std::string creationOptions();

GDALDataset *createCopyPavocals(const char *path, GDALDataset *source, int strict, char **options,
                                GDALProgressFunc progress, void *progressData);

} // namespace pavogdal
