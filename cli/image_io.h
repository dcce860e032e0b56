// Readers and writers of the outside kinds: PBM by hand, PNG through libpng, TIFF through
// libtiff. Each reader checks the size against the limits before it takes pixel memory; with
// headerOnly it fills in the size, resolution and view perspective and reads no pixels.
#pragma once

#include <string>

#include "bitmap.h"

namespace pavo {

struct ReadOptions {
    Limits limits;
    bool headerOnly = false;
};

Problem readPbm(const std::string &path, Bitmap &image, const ReadOptions &options);
Problem readPng(const std::string &path, Bitmap &image, const ReadOptions &options);
Problem readTiff(const std::string &path, Bitmap &image, const ReadOptions &options);

// PBM is written raw (P4); a comment carries the resolution and the view perspective, which
// other readers pass over.
Problem writePbm(const std::string &path, const Bitmap &image);
// 1-bit greyscale, with pHYs for the resolution and an eXIf Orientation for the view
// perspective when it is not 1.
Problem writePng(const std::string &path, const Bitmap &image);
// Bilevel G4 with the fax convention (min-is-white), one strip.
Problem writeTiff(const std::string &path, const Bitmap &image);

// "No such file or directory" and the like, for the errno of a failed call.
std::string systemReason(int error);

} // namespace pavo
