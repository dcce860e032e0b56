// The module as the GDAL driver hosts it, through the host layer: loaded with dlopen on first
// use from the places a plugin looks, and reached only through fltInfo, fltLoad and fltSave.
#pragma once

#include <cstdint>
#include <string>

#include "host_module.h"

namespace pavogdal {

// Loaded once per process: $PAVOCALS_MODULE, else libpavocals.so beside the plugin or one
// folder up (the build tree), else the install's library folder, else the loader's search.
const pavohost::ModuleLink &moduleLink();

// Why the module cannot be used, in words for a GDAL user; empty when it can.
const std::string &moduleProblem();

// fltInfo on a named file, told in GDAL's debug messages: FLT_SUCCESS with the record filled,
// or the module's code (FLT_ERR_OPEN when the file cannot be opened). The module must be usable.
int32_t identifyFile(const char *path, ImageInfo &info);

// The codec's workers for a load or save: GDAL_NUM_THREADS (a number, or ALL_CPUS), else 0,
// which the codec takes as one per core.
uint32_t codecThreads();

} // namespace pavogdal
