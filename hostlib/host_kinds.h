// The module's three kinds of file as a host names and limits them: the name a user gives
// ("cals1", "cals2", "tiledg4"), the format code fltSave takes and fltInfo reports, and what
// each can hold, so that no host writes these numbers again.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pavohost {

struct ModuleKind {
    std::string_view name;   // as on a command line or in a creation option
    int32_t formatCode;      // FMT_CALS_TYPE1, FMT_CALS_TYPE2, FMT_TILED_G4
    std::string_view family; // for messages: "CALS", "tiled G4"
    int32_t maxWidth;        // pixels
    int32_t maxHeight;
    int32_t maxDpi;       // the highest resolution stored as it is; 0: every value is rounded
                          // to one of the format's density bands instead
    int32_t unknownDpi;   // what a file written without a resolution reads back as; 0: none
    bool wholeBytes;      // rows are stored in whole bytes: a width is padded to a multiple of 8
    bool viewPerspective; // the file keeps a view perspective
};

// Cals1, Cals2, TiledG4, in that order.
std::span<const ModuleKind> moduleKinds();
const ModuleKind *moduleKindNamed(std::string_view name);
const ModuleKind *moduleKindOfCode(int32_t formatCode);

// The highest resolution any of the kinds stores as it is (tiled G4's 16-bit field): the top of
// the range a host takes for a resolution given to any of them. The CALS kinds take every
// resolution and round it to a density band.
int32_t highestDpi();

// Empty when a width x height image fits the kind, else "tiled G4 holds at most 65528 x 65535
// pixels" and the like.
std::string sizeProblem(const ModuleKind &kind, int64_t width, int64_t height);

} // namespace pavohost
