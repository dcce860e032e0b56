// The module as the GDAL driver hosts it: loaded with dlopen on first use and reached only
// through fltInfo, fltLoad and fltSave, with the kernel services the module itself was loaded
// with for opening a file that fltInfo reads.
#pragma once

#include <cstdint>
#include <string>

#include "pavocals.h"
#include "pavokern.h"

namespace pavogdal {

struct ModuleLink {
    FltInfoFunc info = nullptr;
    FltLoadFunc load = nullptr;
    FltSaveFunc save = nullptr;
    decltype(&KernOpen) kernOpen = nullptr;
    decltype(&KernClose) kernClose = nullptr;
    std::string problem; // empty when the module is usable
};

// Loaded once per process: $PAVOCALS_MODULE, else libpavocals.so beside the plugin or one
// folder up (the build tree), else the install's library folder, else the loader's search.
const ModuleLink &moduleLink();

// The reason for a result code of the module or of the codec, in words.
std::string resultText(int32_t code);

// fltInfo on a named file: FLT_SUCCESS with the record filled, or the module's code
// (FLT_ERR_OPEN when the file cannot be opened, 0 when the module cannot be loaded).
int32_t identifyFile(const char *path, ImageInfo &info);

// The format name fltInfo reported, as text.
std::string formatNameOf(const ImageInfo &info);

// The codec's workers for a load or save: GDAL_NUM_THREADS (a number, or ALL_CPUS), else 0,
// which the codec takes as one per core.
uint32_t codecThreads();

} // namespace pavogdal
