// The kernel services over POSIX files; the memory services are kern_heap.cpp.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kern_flags.h"
#include "pavokern.h"

namespace {

// The flag and permission bits follow the host platform's C runtime, where every file is
// readable and the write permission only says whether a created file may be written.
int posixFlags(int32_t flags)
{
    int result = O_RDONLY;
    if (flags & KERN_OPEN_READ_WRITE)
        result = O_RDWR;
    else if (flags & FLAG_WRITE_ONLY)
        result = O_WRONLY;
    if (flags & KERN_OPEN_CREATE) result |= O_CREAT;
    if (flags & FLAG_TRUNCATE) result |= O_TRUNC;
    if (flags & FLAG_EXCLUSIVE) result |= O_EXCL;
    if (flags & FLAG_APPEND) result |= O_APPEND;
    return result | O_CLOEXEC;
}

mode_t posixMode(int32_t permission)
{
    mode_t mode = S_IRUSR | S_IRGRP | S_IROTH;
    if (permission & KERN_PERM_WRITE) mode |= S_IWUSR | S_IWGRP | S_IWOTH;
    return mode; // the process's umask narrows it further
}

} // namespace

extern "C" {

int32_t KernOpen(const char *name, int32_t flags, int32_t permission)
{
    if (name == nullptr) return KERN_NO_FILE;
    int fd;
    do {
        fd = open(name, posixFlags(flags), posixMode(permission));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 || fd > INT32_MAX) {
        if (fd >= 0) close(fd);
        return KERN_NO_FILE;
    }
    return (int32_t)fd;
}

int32_t KernClose(int32_t file)
{
    if (file < 0) return -1;
    return close(file) == 0 ? 0 : -1;
}

int32_t KernRead(int32_t file, void *buffer, uint32_t count)
{
    if (file < 0 || (buffer == nullptr && count != 0) || count > INT32_MAX) return -1;
    auto *at = static_cast<uint8_t *>(buffer);
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = read(file, at + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return done > 0 ? (int32_t)done : -1;
        }
        if (n == 0) break; // end of file
        done += (uint32_t)n;
    }
    return (int32_t)done;
}

int32_t KernWrite(int32_t file, const void *buffer, uint32_t count)
{
    if (file < 0 || (buffer == nullptr && count != 0) || count > INT32_MAX) return -1;
    auto *at = static_cast<const uint8_t *>(buffer);
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = write(file, at + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return done > 0 ? (int32_t)done : -1;
        }
        if (n == 0) break;
        done += (uint32_t)n;
    }
    return (int32_t)done;
}

int32_t KernSeek(int32_t file, int32_t offset, int32_t origin)
{
    int whence;
    switch (origin) {
    case KERN_SEEK_SET: whence = SEEK_SET; break;
    case KERN_SEEK_CUR: whence = SEEK_CUR; break;
    case KERN_SEEK_END: whence = SEEK_END; break;
    default: return -1;
    }
    off_t position = lseek(file, (off_t)offset, whence);
    // Positions are 32-bit signed; a file beyond 2 GiB cannot be addressed.
    if (position < 0 || position > INT32_MAX) return -1;
    return (int32_t)position;
}

} // extern "C"
