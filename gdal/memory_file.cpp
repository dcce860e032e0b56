#include "memory_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "cpl_conv.h"
#include "cpl_string.h"

namespace pavogdal {

namespace {

// The prefix every one of GDAL's virtual file systems has.
constexpr const char *VIRTUAL_PREFIX = "/vsi";
// How much passes through at a time between VSI and the memory file.
constexpr size_t COPY_CHUNK_BYTES = size_t{1} << 20;
constexpr unsigned SEALS = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;

std::string systemError(const char *what)
{
    return std::string(what) + " (" + strerror(errno) + ")";
}

// All of `size` bytes written, through short writes and interruptions.
bool writeAll(int fd, const GByte *bytes, size_t size)
{
    while (size > 0) {
        ssize_t wrote = write(fd, bytes, size);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        bytes += wrote;
        size -= (size_t)wrote;
    }
    return true;
}

// The refusal of a file past the bound, with its size when the file system told it.
std::string tooLarge(const uint64_t *size)
{
    std::string bound = std::to_string(VSI_COPY_MAX_BYTES >> 20) +
                        " MB read into memory from a virtual file system";
    if (!size) return "the file is larger than the " + bound;
    return "the file is " + std::to_string(*size) + " bytes, more than the " + bound;
}

} // namespace

bool isVirtualPath(const char *path) { return STARTS_WITH(path, VIRTUAL_PREFIX); }

MemoryFile::MemoryFile(MemoryFile &&other) noexcept
    : fd(std::exchange(other.fd, -1)), name(std::move(other.name))
{
}

MemoryFile &MemoryFile::operator=(MemoryFile &&other) noexcept
{
    if (this != &other) {
        if (fd >= 0) close(fd);
        fd = std::exchange(other.fd, -1);
        name = std::move(other.name);
    }
    return *this;
}

MemoryFile::~MemoryFile()
{
    if (fd >= 0) close(fd);
}

std::string createMemoryFile(const char *label, MemoryFile &file)
{
    int fd = memfd_create(label, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return systemError("cannot create a file in memory");
    MemoryFile made;
    made.fd = fd;
    made.name = "/proc/self/fd/" + std::to_string(fd);
    file = std::move(made);
    return {};
}

std::string copyIntoMemory(const char *path, VSILFILE *opened, MemoryFile &file)
{
    // The size, where the file system knows it without reading, refuses a large file at once;
    // the count while reading bounds the rest.
    VSIStatBufL stat{};
    bool sized = VSIStatExL(path, &stat, VSI_STAT_SIZE_FLAG) == 0;
    if (sized && (uint64_t)stat.st_size > VSI_COPY_MAX_BYTES) {
        uint64_t size = (uint64_t)stat.st_size;
        return tooLarge(&size);
    }

    VSILFILE *own = opened ? nullptr : VSIFOpenL(path, "rb");
    VSILFILE *from = opened ? opened : own;
    if (!from) return "cannot open the file";
    MemoryFile made;
    std::string why = createMemoryFile("pavocals-source", made);
    std::vector<GByte> chunk;
    uint64_t total = 0;
    if (why.empty() && VSIFSeekL(from, 0, SEEK_SET) != 0) why = "cannot read the file";
    if (why.empty()) chunk.resize(COPY_CHUNK_BYTES);
    while (why.empty()) {
        size_t got = VSIFReadL(chunk.data(), 1, chunk.size(), from);
        total += got;
        if (total > VSI_COPY_MAX_BYTES)
            why = tooLarge(nullptr);
        else if (got > 0 && !writeAll(made.fd, chunk.data(), got))
            why = systemError("cannot hold the file in memory");
        else if (got < chunk.size()) {
            // Not every file system marks the end after a short read; the size tells.
            if (sized && total != (uint64_t)stat.st_size) why = "cannot read the whole file";
            break;
        }
    }
    if (own) VSIFCloseL(own);
    if (!why.empty()) return why;
    sealMemoryFile(made);
    file = std::move(made);
    return {};
}

void sealMemoryFile(const MemoryFile &file)
{
    // A file system without seals still holds the bytes; the seal only guards them.
    (void)fcntl(file.fd, F_ADD_SEALS, SEALS);
}

std::string writeFromMemory(const MemoryFile &file, const char *path)
{
    off_t size = lseek(file.fd, 0, SEEK_END);
    if (size < 0) return systemError("cannot read the saved file");
    void *bytes = nullptr;
    if (size > 0) {
        bytes = mmap(nullptr, (size_t)size, PROT_READ, MAP_SHARED, file.fd, 0);
        if (bytes == MAP_FAILED) return systemError("cannot read the saved file");
    }
    std::string why;
    VSILFILE *to = VSIFOpenL(path, "wb");
    if (!to) {
        why = "cannot create the file";
    } else {
        bool wrote = VSIFWriteL(bytes, 1, (size_t)size, to) == (size_t)size;
        // A zip entry or a remote object is complete only once it is closed.
        if (VSIFCloseL(to) != 0 || !wrote) {
            why = "cannot write the file";
            VSIUnlink(path);
        }
    }
    if (bytes) munmap(bytes, (size_t)size);
    return why;
}

} // namespace pavogdal
