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

// The records at the start of the open file of the module's kind formatCode (moduleFileRecords).
CalsRecords readHeaderRecords(int fd, int32_t formatCode);

// Over the header of the CALS file the module has just written to fd: the image's records
// carried, then its --header records set. Records that found no room, or were not printable
// ASCII, are told in warnings (when given).
Problem writeHeaderRecords(int fd, const Bitmap &image, std::vector<std::string> *warnings);

} // namespace pavo
