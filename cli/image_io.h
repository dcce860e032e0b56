// Readers and writers of the outside kinds: PBM by hand, PNG through libpng, TIFF through
// libtiff. Each reader checks the size against the limits, and admits its job to the memory
// budget with what it and the rest of the conversion will need, before it takes pixel memory;
// with headerOnly it fills in the size, resolution and view perspective and reads no pixels.
#pragma once

#include <string>

#include "bitmap.h"
#include "input.h"
#include "memory.h"

namespace pavo {

struct ReadOptions {
    Limits limits;
    bool headerOnly = false;
    MemoryPlan memory;
    uint32_t codecThreads = 1; // the codec's workers for G4 strips (0: its default)
};

Problem readPbm(const Input &input, Bitmap &image, const ReadOptions &options);
Problem readPng(const Input &input, Bitmap &image, const ReadOptions &options);
Problem readTiff(const Input &input, Bitmap &image, const ReadOptions &options);

// Each writer writes to the open file descriptor from its current position and leaves it open.
// PBM is written raw (P4); a comment carries the resolution and the view perspective, which
// other readers pass over.
Problem writePbm(int fd, const Bitmap &image);
// 1-bit greyscale, with pHYs for the resolution and an eXIf Orientation for the view
// perspective when it is not 1; deflated on `threads` workers (0: one per core, up to 8).
Problem writePng(int fd, const Bitmap &image, JobMemory *job, uint32_t threads = 0);
// Bilevel G4 with the fax convention (min-is-white), one strip, coded by our codec on
// `codecThreads` workers (0: its default). The file must allow seeking.
Problem writeTiff(int fd, const std::string &name, const Bitmap &image, uint32_t codecThreads);

// "No such file or directory" and the like, for the errno of a failed call.
std::string systemReason(int error);

} // namespace pavo
