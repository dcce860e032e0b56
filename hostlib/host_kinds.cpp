#include "host_kinds.h"

#include <algorithm>
#include <array>

#include "pavocals.h"

namespace pavohost {

namespace {

// The CALS pel count gives five digits to each side.
constexpr int32_t CALS_MAX_SIDE = 99999;
// The tiled G4 header holds the rows and, read back, the width in pixels in 16 bits each (the
// width as whole bytes: 65528 is the last multiple of 8), and the resolution in 16 bits.
constexpr int32_t TILEDG4_MAX_WIDTH = 65528;
constexpr int32_t TILEDG4_MAX_ROWS = 65535;
constexpr int32_t TILEDG4_MAX_DPI = 65535;
// The tiled G4 header has no way to say "unknown"; 200 dpi is what it reads a blank field as.
constexpr int32_t TILEDG4_UNKNOWN_DPI = 200;

constexpr std::array<ModuleKind, 3> KINDS{{
    {"cals1", FMT_CALS_TYPE1, "CALS", CALS_MAX_SIDE, CALS_MAX_SIDE, 0, 0, false, true},
    {"cals2", FMT_CALS_TYPE2, "CALS", CALS_MAX_SIDE, CALS_MAX_SIDE, 0, 0, false, true},
    {"tiledg4", FMT_TILED_G4, "tiled G4", TILEDG4_MAX_WIDTH, TILEDG4_MAX_ROWS, TILEDG4_MAX_DPI,
     TILEDG4_UNKNOWN_DPI, true, false},
}};

} // namespace

std::span<const ModuleKind> moduleKinds() { return KINDS; }

const ModuleKind *moduleKindNamed(std::string_view name)
{
    for (const ModuleKind &kind : KINDS)
        if (kind.name == name) return &kind;
    return nullptr;
}

const ModuleKind *moduleKindOfCode(int32_t formatCode)
{
    for (const ModuleKind &kind : KINDS)
        if (kind.formatCode == formatCode) return &kind;
    return nullptr;
}

int32_t highestDpi()
{
    int32_t highest = 0;
    for (const ModuleKind &kind : KINDS)
        highest = std::max(highest, kind.maxDpi);
    return highest;
}

std::string sizeProblem(const ModuleKind &kind, int64_t width, int64_t height)
{
    if (width <= kind.maxWidth && height <= kind.maxHeight) return {};
    return std::string(kind.family) + " holds at most " + std::to_string(kind.maxWidth) + " x " +
           std::to_string(kind.maxHeight) + " pixels";
}

} // namespace pavohost
