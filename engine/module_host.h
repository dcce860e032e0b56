// The module as this command hosts it, through the host layer: loaded on first use, reached
// only through fltInfo, fltLoad and fltSave.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bitmap.h"
#include "image_io.h"

namespace pavo {

// fltInfo on the input, which must be a named file, for the header (the module's format code
// and name included); then, with an admission, fltLoad into a fresh bitmap, the workers going
// to the codec as loadParam1.
Problem readModuleFile(const Input &input, ImageHeader &header, Bitmap &image,
                       const ReadOptions &options);

// fltSave of the bitmap as the module's kind formatCode; saveParam1 is workers.
Problem saveModuleFile(const std::string &path, const Bitmap &image, int32_t formatCode,
                       uint32_t workers);

} // namespace pavo
