// The kinds of file the engine reads and writes, in one table: each kind's name on the command
// line, its extensions, how it is recognised, read and written, what `info` calls it, and what
// it can hold. A new kind is a row here and its reader and writer; nothing else asks which kind
// a file is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bitmap.h"
#include "grey_image.h"
#include "host_kinds.h"
#include "input.h"
#include "memory.h"
#include "reading.h"

namespace pavo {

enum class Kind { Cals1, Cals2, TiledG4, Pbm, Png, Tiff, Pdf, Jpeg, Iiif };

// The resolutions a kind stores, in dots per inch: whole numbers from `low` to `high`, and those
// below down to `least` that it holds in finer units (a preview's fractions of a dot per inch).
struct ResolutionRange {
    double low, high;
    double least = low;
};

// Where a writer writes: the open temporary file (or a stream) and its name.
struct WriteTarget {
    int fd;
    const std::string &name;
    JobMemory *job;   // what the writer's buffers count against
    uint32_t workers; // the codec's and the deflate's workers (0: one per core)
    std::vector<std::string> *warnings = nullptr; // what a writer tells without failing
    int quality = 0;                              // a JPEG's
    bool pdfa = false;                            // a PDF is PDF/A-2b
};

// Where a kind that is a folder of files writes (the IIIF tiles): the folder, made and empty,
// and the URL its info.json names it by.
struct FolderTarget {
    const std::string &folder;
    const std::string &id;
    uint32_t workers; // 0: one per core
};

// The G4 data of one page, carried into an output untouched (g4_copy.h).
struct CopiedPage;

// A kind's bit in KindInfo::takesG4From.
constexpr uint32_t kindBit(Kind kind) { return 1u << (uint32_t)kind; }

struct KindInfo {
    Kind kind = Kind::Pbm;
    std::string_view name = {};           // given to --to
    std::string_view batchExtension = {}; // a converted file's in a folder, with its dot
    std::string_view extensions[2] = {};  // an output's that ask for it (case does not matter)
    std::string_view formatName = {};     // what `info` calls it; the module names its own kinds
    const pavohost::ModuleKind *module = nullptr; // the module's kinds only: code and limits

    // Reading. The outside kinds are told from a file's first bytes (the module tells its own
    // kinds apart, from a named file only); a kind without a reader is written only.
    bool (*recognise)(const uint8_t *head, size_t size) = nullptr;
    Problem (*read)(const Input &, ImageHeader &, Bitmap &, const ReadOptions &) = nullptr;
    // The pages of a document; null: one.
    Problem (*countPages)(const Input &, int32_t &pages) = nullptr;
    // Every page's header at once, for `info`; null: page by page through read.
    Problem (*describePages)(const Input &, std::vector<ImageHeader> &pages) = nullptr;
    // The page's G4 data as it is stored, when a copy can take it (g4_copy.h); null: none.
    bool (*findG4)(const Input &, int32_t page, const Limits &, CopiedPage &) = nullptr;

    // Writing. A bilevel image; null for a kind that holds grey previews only.
    Problem (*write)(const WriteTarget &target, const Bitmap &image) = nullptr;
    // A grey preview as it is; null for a kind that holds none (it takes one thresholded).
    Problem (*writeGrey)(const WriteTarget &target, const GreyImage &image) = nullptr;
    // The G4 data of a page copied untouched, when acceptsCopy (null: always) says it can take
    // this page's; null for a kind that takes none.
    Problem (*writeCopied)(const WriteTarget &target, CopiedPage &page,
                           const std::vector<HeaderSet> &sets) = nullptr;
    bool (*acceptsCopy)(const CopiedPage &page) = nullptr;
    // A folder of files in place of one file, of a page turned upright; null for a file kind.
    Problem (*writeFolder)(const FolderTarget &target, const Bitmap &upright) = nullptr;

    // What it holds. None for CALS: it rounds every value to one of its density bands.
    std::optional<ResolutionRange> resolution = {};
    bool oneResolution = false;    // one density for both sides (CALS, tiled G4)
    bool toStandardOutput = false; // can be written to a pipe (needs no seeking)
    bool document = false;         // holds several pages: several inputs make one file
    bool setsHeader = false;       // --header sets its records (CALS, TIFF, PNG, PDF)
    bool carriesRecords = false;   // keeps a CALS header's records of its own (TIFF, PNG)
    uint32_t takesG4From = 0;      // the input kinds whose G4 data it takes untouched
};

const KindInfo &kindInfo(Kind kind);
// The kind of an input: an outside kind's row told from its first bytes, or the module's
// (Cals1's row stands for all three until fltInfo has said which).
const KindInfo &readerOf(const Input &input);

// What a file the engine does not read is, told from its first bytes, for the refusal to say
// ("a JPEG 2000 image"); empty for anything else.
std::string_view foreignKindOf(const uint8_t *head, size_t size);

// The name given to --to: "cals1", "cals2", "tiledg4", "pbm", "png", "tiff", "pdf", "jpeg".
std::string_view kindName(Kind kind);
std::optional<Kind> kindFromName(std::string_view name);
// The kind an output's extension asks for (case does not matter), if any. Type 2 files carry
// the same extensions as Type 1, so an extension alone always means Type 1.
std::optional<Kind> kindFromExtension(std::string_view path);
// The choices, for the messages that list them.
std::string kindNames();
std::string knownExtensions();

// The kind of a file the module identified by its format code.
Kind moduleKindOf(int32_t formatCode);

inline bool isModuleKind(Kind kind) { return kindInfo(kind).module != nullptr; }

} // namespace pavo
