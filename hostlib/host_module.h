// The module as a C++ host reaches it: loaded with dlopen, called only through its exports
// fltInfo, fltLoad and fltSave, with the kernel services it was linked with for the files a host
// opens for fltInfo. Also the texts a host shows for the module's and the codec's result codes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pavocals.h"
#include "pavokern.h"

namespace pavohost {

struct ModuleLink {
    void *handle = nullptr; // stays loaded for the life of the process
    FltInfoFunc info = nullptr;
    FltLoadFunc load = nullptr;
    FltSaveFunc save = nullptr;
    // Looked up through the module's handle: a file handle is only meaningful to the kernel
    // library that made it, which is the one the module was linked with.
    decltype(&KernOpen) kernOpen = nullptr;
    decltype(&KernClose) kernClose = nullptr;
    // Empty when the module is usable; otherwise one of
    //   "cannot load the module (REASONS); set PAVOCALS_MODULE to the path of libpavocals.so",
    //   the loader's reasons joined by "; ",
    //   "the module lacks fltInfo, fltLoad or fltSave",
    //   "the module was loaded without the kernel services".
    std::string problem;
};

// Where a host looks: $PAVOCALS_MODULE alone when it is set, else the host's own list in order.
std::vector<std::string> moduleCandidates(std::vector<std::string> hostPaths);

// Where a host's own library `file` is looked for: beside the shared library that holds this code
// (a host that is a library: the Python package's engine, the GDAL plugin), then in the lib
// folder and the install's library folder below the prefix of that library or of the program
// (<prefix>/bin/pavocals: <prefix>/lib/file), each also in its pavocals/ folder, where an install
// keeps a library that only the project's own hosts open (the PDF reader).
std::vector<std::string> ownLibraryPaths(const std::string &file);

// Tries each path in turn (RTLD_NOW | RTLD_LOCAL) and takes the first that loads.
ModuleLink linkModule(const std::vector<std::string> &paths);

// The process's one link, made on first use from moduleCandidates(hostPaths()); later calls
// return the same link and do not call hostPaths.
const ModuleLink &sharedModule(const std::function<std::vector<std::string>()> &hostPaths);

// The reason for a result code of the module or of the codec, in words; an unknown code reads
// "failed with result code N".
std::string resultText(int32_t code);

// Why a record cannot stand in a CALS header (a CALS_RECORDS_* code of the header records
// library), in words that follow the record's name: "cannot be set: ...", "finds no blank
// record left in the header".
std::string recordsResultText(int32_t code);

// A failed fltLoad of a file that fltInfo took for its kind (formatCode): the header was whole,
// so the failure lies in what follows it, which the module's own words do not say.
std::string loadFailureText(int32_t formatCode, int32_t code);

// The format name fltInfo reported, as text (anything beyond ASCII as '?').
std::string formatNameText(const ImageInfo &info);

// fltInfo on a named file: FLT_SUCCESS with info filled, FLT_ERR_OPEN when the file cannot be
// opened, or the module's own code. The link must have no problem.
int32_t identifyFile(const ModuleLink &link, const char *path, ImageInfo &info);

} // namespace pavohost
