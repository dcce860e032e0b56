// Turning a bitmap upright from its view perspective, read as TIFF's Orientation: 1 top-left,
// 2 top-right, 3 bottom-right, 4 bottom-left, 5 left-top, 6 right-top, 7 right-bottom,
// 8 left-bottom (where row 0 and column 0 are to be seen).
#pragma once

#include "bitmap.h"

namespace pavo {

// The upright image, with view perspective 1; perspectives 5 to 8 swap width and height. The
// work is shared among `threads` workers (0: one per core, at most 8).
Problem turnUpright(const Bitmap &stored, Bitmap &upright, uint32_t threads = 0);

} // namespace pavo
