// The page limit of every document read: more pages than this and a PDF or TIFF is refused
// before its pages are walked, so that a hostile page tree or chain of directories costs little.
#pragma once

#include <cstdint>

namespace pavo {

constexpr int32_t MAX_PAGES = 10000;

} // namespace pavo
