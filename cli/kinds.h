// The kinds of file the command reads and writes, their names on the command line and their
// extensions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host_kinds.h"

namespace pavo {

enum class Kind { Cals1, Cals2, TiledG4, Pbm, Png, Tiff };

// The name given to --to: "cals1", "cals2", "tiledg4", "pbm", "png", "tiff".
std::string_view kindName(Kind kind);
std::optional<Kind> kindFromName(std::string_view name);
// The extension a converted file gets in a batch, with its dot.
std::string_view kindExtension(Kind kind);
// The kind an output's extension asks for (case does not matter), if any.
std::optional<Kind> kindFromExtension(std::string_view path);
// The choices, for the messages that list them.
std::string kindNames();
std::string knownExtensions();

// True for the kinds the module writes.
bool isModuleKind(Kind kind);
// The module's own description of a kind it writes; null for the outside kinds.
const pavohost::ModuleKind *moduleKindFor(Kind kind);
// The module's format code for a kind it writes.
int32_t moduleFormatCode(Kind kind);

// The resolutions a kind stores as they are, in dots per inch. CALS has none: it rounds every
// value to one of its density bands.
struct ResolutionRange {
    int64_t low, high;
};
std::optional<ResolutionRange> resolutionRange(Kind kind);

// The outside kinds, told from the first bytes of a file; anything else goes to the module.
std::optional<Kind> sniffOutsideKind(const uint8_t *head, size_t size);

} // namespace pavo
