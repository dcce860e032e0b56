// The kernel services over the Win32 file API; the memory services are kern_heap.cpp.
//
// A file handle of the services is a small positive integer: an index into a table of the
// process's open HANDLEs. A HANDLE is pointer-sized and may not fit in 32 bits, so it is never
// handed out itself.
#include <climits>
#include <cstdint>
#include <cstdlib>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "kern_flags.h"
#include "pavokern.h"

namespace {

// As many files as a POSIX process may usually hold open at once.
constexpr int32_t MAX_FILES = 1024;
// Handle 0 is never given out, so that a host's zeroed request names no open file.
constexpr int32_t FIRST_HANDLE = 1;

// An empty slot holds null, which CreateFileW never returns for an open file.
HANDLE openFiles[MAX_FILES];
SRWLOCK tableLock = SRWLOCK_INIT;

int32_t addFile(HANDLE handle)
{
    int32_t found = KERN_NO_FILE;
    AcquireSRWLockExclusive(&tableLock);
    for (int32_t i = 0; i < MAX_FILES; ++i) {
        if (openFiles[i] == nullptr) {
            openFiles[i] = handle;
            found = i + FIRST_HANDLE;
            break;
        }
    }
    ReleaseSRWLockExclusive(&tableLock);
    return found;
}

HANDLE findFile(int32_t file)
{
    if (file < FIRST_HANDLE || file >= FIRST_HANDLE + MAX_FILES) return nullptr;
    AcquireSRWLockShared(&tableLock);
    HANDLE handle = openFiles[file - FIRST_HANDLE];
    ReleaseSRWLockShared(&tableLock);
    return handle;
}

HANDLE removeFile(int32_t file)
{
    if (file < FIRST_HANDLE || file >= FIRST_HANDLE + MAX_FILES) return nullptr;
    AcquireSRWLockExclusive(&tableLock);
    HANDLE handle = openFiles[file - FIRST_HANDLE];
    openFiles[file - FIRST_HANDLE] = nullptr;
    ReleaseSRWLockExclusive(&tableLock);
    return handle;
}

// Names are UTF-8, so that any file name reaches CreateFileW; a name that is not valid UTF-8
// names no file. The caller frees the result.
wchar_t *wideName(const char *name)
{
    int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);
    if (units <= 0) return nullptr;
    auto *wide = static_cast<wchar_t *>(malloc((size_t)units * sizeof(wchar_t)));
    if (wide == nullptr) return nullptr;
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide, units) != units) {
        free(wide);
        return nullptr;
    }
    return wide;
}

// The flag and permission bits are the C runtime's (_O_RDWR, _O_CREAT, _S_IWRITE, ...), as in
// the POSIX services: every file is readable, and the write permission only says whether a
// created file may be written later.
DWORD desiredAccess(int32_t flags)
{
    DWORD write = (flags & FLAG_APPEND) ? (FILE_GENERIC_WRITE & ~FILE_WRITE_DATA) : GENERIC_WRITE;
    if (flags & KERN_OPEN_READ_WRITE) return GENERIC_READ | write;
    if (flags & FLAG_WRITE_ONLY) return write;
    return GENERIC_READ;
}

DWORD creationDisposition(int32_t flags)
{
    bool create = (flags & KERN_OPEN_CREATE) != 0;
    bool truncate = (flags & FLAG_TRUNCATE) != 0;
    if (create && (flags & FLAG_EXCLUSIVE)) return CREATE_NEW;
    if (create) return truncate ? CREATE_ALWAYS : OPEN_ALWAYS;
    return truncate ? TRUNCATE_EXISTING : OPEN_EXISTING;
}

} // namespace

extern "C" {

int32_t KernOpen(const char *name, int32_t flags, int32_t permission)
{
    if (name == nullptr) return KERN_NO_FILE;
    wchar_t *wide = wideName(name);
    if (wide == nullptr) return KERN_NO_FILE;
    // Shared every way, as POSIX files are: other readers and writers, renames and deletes go
    // on while the file is open.
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    DWORD access = desiredAccess(flags);
    // Windows refuses to open a read-only file for writing, but where the attribute stands for
    // a file mode (Wine) an administrator would get it: refuse it here too.
    if (access != GENERIC_READ) {
        DWORD present = GetFileAttributesW(wide);
        if (present != INVALID_FILE_ATTRIBUTES && (present & FILE_ATTRIBUTE_READONLY)) {
            free(wide);
            return KERN_NO_FILE;
        }
    }
    DWORD attributes =
        (permission & KERN_PERM_WRITE) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    HANDLE handle =
        CreateFileW(wide, access, share, nullptr, creationDisposition(flags), attributes, nullptr);
    free(wide);
    if (handle == INVALID_HANDLE_VALUE) return KERN_NO_FILE;
    int32_t file = addFile(handle);
    if (file == KERN_NO_FILE) CloseHandle(handle); // the table is full
    return file;
}

int32_t KernClose(int32_t file)
{
    HANDLE handle = removeFile(file);
    if (handle == nullptr) return -1;
    return CloseHandle(handle) ? 0 : -1;
}

int32_t KernRead(int32_t file, void *buffer, uint32_t count)
{
    if ((buffer == nullptr && count != 0) || count > INT32_MAX) return -1;
    HANDLE handle = findFile(file);
    if (handle == nullptr) return -1;
    auto *at = static_cast<uint8_t *>(buffer);
    uint32_t done = 0;
    while (done < count) {
        DWORD n = 0;
        if (!ReadFile(handle, at + done, count - done, &n, nullptr)) {
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            return done > 0 ? (int32_t)done : -1;
        }
        if (n == 0) break; // end of file
        done += n;
    }
    return (int32_t)done;
}

int32_t KernWrite(int32_t file, const void *buffer, uint32_t count)
{
    if ((buffer == nullptr && count != 0) || count > INT32_MAX) return -1;
    HANDLE handle = findFile(file);
    if (handle == nullptr) return -1;
    auto *at = static_cast<const uint8_t *>(buffer);
    uint32_t done = 0;
    while (done < count) {
        DWORD n = 0;
        if (!WriteFile(handle, at + done, count - done, &n, nullptr))
            return done > 0 ? (int32_t)done : -1;
        if (n == 0) break;
        done += n;
    }
    return (int32_t)done;
}

int32_t KernSeek(int32_t file, int32_t offset, int32_t origin)
{
    DWORD method;
    switch (origin) {
    case KERN_SEEK_SET: method = FILE_BEGIN; break;
    case KERN_SEEK_CUR: method = FILE_CURRENT; break;
    case KERN_SEEK_END: method = FILE_END; break;
    default: return -1;
    }
    HANDLE handle = findFile(file);
    if (handle == nullptr) return -1;
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER position;
    // A seek before the start fails and leaves the position where it was.
    if (!SetFilePointerEx(handle, distance, &position, method)) return -1;
    // Positions are 32-bit signed; a file beyond 2 GiB cannot be addressed.
    if (position.QuadPart < 0 || position.QuadPart > INT32_MAX) return -1;
    return (int32_t)position.QuadPart;
}

} // extern "C"
