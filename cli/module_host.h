// The module as this command hosts it: loaded with dlopen, reached only through fltInfo,
// fltLoad and fltSave.
#pragma once

#include <cstdint>
#include <string>

#include "bitmap.h"
#include "kinds.h"
#include "memory.h"
#include "pavocals.h"

namespace pavo {

// Where the module is looked for: $PAVOCALS_MODULE, else <dir of the executable>/../lib (and
// the install's library folder when that differs).
void setModuleSearch(const std::string &executablePath);

// The reason for a result code of the module or of the codec, in words.
std::string resultText(int32_t code);

// fltInfo on the named file. The problem names the module's reason when it refuses the file.
Problem identifyModuleFile(const std::string &path, ImageInfo &info);

// The kind of a file the module identified.
Kind moduleKindOf(const ImageInfo &info);
// The format name the module reported, as text.
std::string moduleFormatName(const ImageInfo &info);

// fltInfo, then the size checks and the job's admission to the memory budget, then fltLoad into
// a fresh bitmap; the kind fltInfo found is given back. codecThreads goes to the codec as
// loadParam1.
Problem loadModuleFile(const std::string &path, Bitmap &image, Kind &kind, const Limits &limits,
                       const MemoryPlan &memory, uint32_t codecThreads);

// fltSave of the bitmap as one of the module's kinds; saveParam1 is codecThreads.
Problem saveModuleFile(const std::string &path, const Bitmap &image, Kind kind,
                       uint32_t codecThreads);

} // namespace pavo
