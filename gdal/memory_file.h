// GDAL's virtual files (/vsimem/, /vsizip/, /vsitar/, /vsicurl/ ...) for a module that opens
// files only by name through its kernel services: the bytes held in an anonymous file in memory,
// which the module opens as /proc/self/fd/N. Nothing is written to disk.
#pragma once

#include <cstdint>
#include <string>

#include "cpl_vsi.h"

namespace pavogdal {

// The largest virtual file copied into memory: ample for any drawing's coded data, and a bound
// on the memory an open of a mistaken name in an archive or on a server can take.
constexpr uint64_t VSI_COPY_MAX_BYTES = uint64_t{1} << 30;

// A path the module cannot open itself, which GDAL reads through one of its virtual file
// systems. A plain local path goes to the module as it is.
bool isVirtualPath(const char *path);

// An anonymous file in memory, closed with the record; `name` opens it in this process.
struct MemoryFile {
    int fd = -1;
    std::string name;

    MemoryFile() = default;
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;
    MemoryFile(MemoryFile &&other) noexcept;
    MemoryFile &operator=(MemoryFile &&other) noexcept;
    ~MemoryFile();

    bool isOpen() const { return fd >= 0; }
};

// An empty memory file, for the module's save to write. Empty text on success, else the reason.
std::string createMemoryFile(const char *label, MemoryFile &file);

// The whole of the virtual file `path`, read once through VSI (from `opened`, GDAL's handle on
// it, when given) into a new memory file, sealed against change. Empty text on success, else the
// reason; a file larger than VSI_COPY_MAX_BYTES is refused before its bytes are read.
std::string copyIntoMemory(const char *path, VSILFILE *opened, MemoryFile &file);

// No more writes, growth or shrinking: what the module reads later is what was saved or copied.
void sealMemoryFile(const MemoryFile &file);

// The memory file's bytes written through VSI to `path`, replacing it. On a failure the target
// is removed where its file system allows, so no partial file stands under its name. Empty text
// on success, else the reason.
std::string writeFromMemory(const MemoryFile &file, const char *path);

} // namespace pavogdal
