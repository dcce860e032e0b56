// The kinds of file the command reads and writes, in one table: each kind's name on the command
// line, its extensions, how it is recognised, read and written, what `info` calls it, and what
// it can hold (the module's kinds' limits come from the host layer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bitmap.h"
#include "host_kinds.h"
#include "memory.h"

namespace pavo {

struct Input;
struct ImageHeader;
struct ReadOptions;

// JPEG is written, never read: grey previews only.
enum class Kind { Cals1, Cals2, TiledG4, Pbm, Png, Tiff, Pdf, Jpeg };

// The resolutions a kind stores as they are, in dots per inch.
struct ResolutionRange {
    int64_t low, high;
};

// Where a writer writes: the open temporary file (or standard output) and its name.
struct WriteTarget {
    int fd;
    const std::string &name;
    JobMemory *job;   // what the writer's buffers count against
    uint32_t workers; // the codec's and the deflate's workers (0: one per core)
    std::vector<std::string> *warnings = nullptr; // what a writer tells without failing
};

struct KindInfo {
    Kind kind;
    std::string_view name;           // given to --to
    std::string_view batchExtension; // a converted file's in a batch, with its dot
    std::string_view extensions[2];  // an output's that ask for the kind (case does not matter)
    // The outside kinds, told from a file's first bytes; the module tells its own kinds apart.
    bool (*recognise)(const uint8_t *head, size_t size);
    Problem (*read)(const Input &, ImageHeader &, Bitmap &, const ReadOptions &);
    Problem (*write)(const WriteTarget &target, const Bitmap &image, Kind kind);
    std::string_view formatName;        // what `info` calls it; the module names its own kinds
    const pavohost::ModuleKind *module; // the module's kinds only: code and limits
    // None for CALS: it rounds every value to one of its density bands.
    std::optional<ResolutionRange> resolution;
    bool toStandardOutput; // can be written to a pipe (needs no seeking)
};

const KindInfo &kindInfo(Kind kind);
// The outside kind a file's first bytes are of; null for anything else, which goes to the module.
const KindInfo *recogniseOutsideKind(const uint8_t *head, size_t size);

// The name given to --to: "cals1", "cals2", "tiledg4", "pbm", "png", "tiff", "pdf", "jpeg".
std::string_view kindName(Kind kind);
std::optional<Kind> kindFromName(std::string_view name);
// The extension a converted file gets in a batch, with its dot.
std::string_view kindExtension(Kind kind);
// The kind an output's extension asks for (case does not matter), if any. Type 2 files carry
// the same extensions as Type 1, so an extension alone always means Type 1.
std::optional<Kind> kindFromExtension(std::string_view path);
// The choices, for the messages that list them.
std::string kindNames();
std::string knownExtensions();

// The kind of a file the module identified by its format code.
Kind moduleKindOf(int32_t formatCode);
// True for the kinds that hold several pages: several inputs and one such output make one
// document.
inline bool isDocumentKind(Kind kind) { return kind == Kind::Pdf || kind == Kind::Tiff; }

// True for the kinds the module writes.
inline bool isModuleKind(Kind kind) { return kindInfo(kind).module != nullptr; }
// True for the kinds that hold grey: a preview is written as it is, not thresholded.
inline bool holdsGrey(Kind kind) { return kind == Kind::Png || kind == Kind::Jpeg; }

} // namespace pavo
