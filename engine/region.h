// Region reads: the pixels of a rectangle of a page, seen upright, without decoding more of the
// file than the rectangle needs where its kind allows it. What is read is kept in one cache,
// bounded by a memory budget and keyed by the file's identity (device, inode, size, time of its
// last change), so that a file changed in place is read afresh. Safe from any number of threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bitmap.h"
#include "box_levels.h"
#include "kinds.h"

namespace pavo::region {

// A file as the cache knows it.
struct FileIdentity {
    uint64_t device = 0, inode = 0, size = 0;
    int64_t changed = 0; // nanoseconds
    bool operator==(const FileIdentity &) const = default;
};
// The identity of a named regular file; false when there is none.
bool identify(const std::string &path, FileIdentity &identity);

struct Rect {
    int32_t x = 0, y = 0, width = 0, height = 0;
};

// A page as it is stored and how it is seen.
struct Page {
    int32_t width = 0, height = 0; // stored
    int32_t viewPerspective = 1;
    Resolution resolution; // stored
    int32_t pages = 1;     // of its file
    Kind kind = Kind::Pbm;
    int32_t uprightWidth() const { return viewPerspective >= 5 ? height : width; }
    int32_t uprightHeight() const { return viewPerspective >= 5 ? width : height; }
};

struct Cache;
// `seekSpacing`: the rows between a Type 1 stream's checkpoints, and the rows of its bands.
std::shared_ptr<Cache> makeCache(uint64_t budgetBytes, uint32_t workers,
                                 int32_t seekSpacing = 256);

// What the cache holds and has done, for the tests and the benchmarks.
struct CacheCounts {
    uint64_t bytes = 0;    // held now
    uint64_t pieces = 0;   // pieces held now
    uint64_t decoded = 0;  // pieces decoded since it was made
    uint64_t rowsDecoded = 0; // rows of pixels decoded since it was made (a tile's 512 each)
    uint64_t tilesDecoded = 0;
    uint64_t seekIndexes = 0; // Type 1 seek indexes built
    uint64_t seekBytes = 0;   // what the last of them holds
};
CacheCounts counts(Cache &cache);

// The facts of a file's page (from 0). `missing` is set when there is no such file or page.
Problem describePage(Cache &cache, const std::string &path, int32_t page, Page &facts,
                     bool &missing);

// The rectangle `upright` (in the page's upright pixels, inside it) into `bits`, upright. A
// damaged file gives the rows it has, the rest white, and a warning.
Problem readRegion(Cache &cache, const std::string &path, int32_t page, const Rect &upright,
                   Bitmap &bits, std::vector<std::string> &warnings);

// A page's counted levels (box_levels.h), upright, of boxes of 8 up to a largest factor, for
// answers at a low resolution: made once from the whole page, kept in the cache, and then any
// tile of theirs is a few additions away. `incomplete`: the page was damaged.
struct CountedLevels {
    int32_t width = 0, height = 0; // the page, upright
    std::vector<boxes::Level> levels;
    bool incomplete = false;
    const boxes::Level *level(int32_t factor) const
    {
        for (const boxes::Level &level : levels)
            if (level.factor == factor) return &level;
        return nullptr;
    }
};
Problem readLevels(Cache &cache, const std::string &path, int32_t page, int32_t largest,
                   std::shared_ptr<const CountedLevels> &levels, std::vector<std::string> &warnings);

// How a region read decodes a page's kind: by tiles (Type 2, tiled G4), by bands of a Type 1
// stream through its seek index, or whole (every other kind, and pages after the first).
enum class Access { Whole, Tiles, Stream };
Access accessOf(const Page &page, int32_t pageIndex);

// The rectangle of the stored page that an upright rectangle shows.
Rect storedRect(const Page &page, const Rect &upright);

} // namespace pavo::region
