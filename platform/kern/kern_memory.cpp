// The kernel services over registered byte buffers (kern_memory.h); the memory services are
// kern_heap.cpp.
#include "kern_memory.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "kern_flags.h"
#include "pavokern.h"

namespace {

struct Buffer {
    char name[KERN_MEMORY_MAX_NAME + 1];
    const uint8_t *bytes;
    uint32_t size;
    uint32_t generation; // raised when the slot is forgotten, so that old handles see it gone
    bool used;
};

struct OpenFile {
    int32_t buffer;
    uint32_t generation;
    uint32_t position;
    bool used;
};

Buffer buffers[KERN_MEMORY_MAX_FILES];
OpenFile openFiles[KERN_MEMORY_MAX_OPEN];

int32_t findBuffer(const char *name)
{
    for (int32_t i = 0; i < KERN_MEMORY_MAX_FILES; ++i)
        if (buffers[i].used && std::strcmp(buffers[i].name, name) == 0) return i;
    return -1;
}

// The buffer behind an open handle, or null for a bad handle or a forgotten buffer.
OpenFile *openFile(int32_t file)
{
    if (file < 0 || file >= KERN_MEMORY_MAX_OPEN || !openFiles[file].used) return nullptr;
    return &openFiles[file];
}

const Buffer *bufferOf(const OpenFile *open)
{
    const Buffer &b = buffers[open->buffer];
    return b.used && b.generation == open->generation ? &b : nullptr;
}

} // namespace

extern "C" {

int32_t KernMemoryRegister(const char *name, const uint8_t *bytes, uint32_t size)
{
    if (name == nullptr || std::strlen(name) > KERN_MEMORY_MAX_NAME) return 0;
    if ((bytes == nullptr && size != 0) || size > INT32_MAX) return 0;
    int32_t slot = findBuffer(name);
    if (slot >= 0) {
        ++buffers[slot].generation; // a replaced buffer is gone for the handles open on it
    } else {
        for (int32_t i = 0; i < KERN_MEMORY_MAX_FILES && slot < 0; ++i)
            if (!buffers[i].used) slot = i;
        if (slot < 0) return 0;
    }
    Buffer &b = buffers[slot];
    std::strcpy(b.name, name);
    b.bytes = bytes;
    b.size = size;
    b.used = true;
    return 1;
}

int32_t KernMemoryForget(const char *name)
{
    if (name == nullptr) return 0;
    int32_t slot = findBuffer(name);
    if (slot < 0) return 0;
    buffers[slot].used = false;
    ++buffers[slot].generation;
    return 1;
}

int32_t KernOpen(const char *name, int32_t flags, int32_t /*permission*/)
{
    if (name == nullptr) return KERN_NO_FILE;
    if (flags & (KERN_OPEN_READ_WRITE | KERN_OPEN_CREATE | FLAG_WRITE_ONLY | FLAG_TRUNCATE |
                 FLAG_APPEND | FLAG_EXCLUSIVE))
        return KERN_NO_FILE;
    int32_t slot = findBuffer(name);
    if (slot < 0) return KERN_NO_FILE;
    for (int32_t f = 0; f < KERN_MEMORY_MAX_OPEN; ++f)
        if (!openFiles[f].used) {
            openFiles[f] = OpenFile{slot, buffers[slot].generation, 0, true};
            return f;
        }
    return KERN_NO_FILE;
}

int32_t KernClose(int32_t file)
{
    OpenFile *open = openFile(file);
    if (open == nullptr) return -1;
    open->used = false;
    return 0;
}

int32_t KernRead(int32_t file, void *buffer, uint32_t count)
{
    OpenFile *open = openFile(file);
    if (open == nullptr || (buffer == nullptr && count != 0) || count > INT32_MAX) return -1;
    const Buffer *b = bufferOf(open);
    if (b == nullptr) return -1;
    uint32_t left = open->position < b->size ? b->size - open->position : 0;
    uint32_t n = count < left ? count : left;
    if (n) std::memcpy(buffer, b->bytes + open->position, n);
    open->position += n;
    return (int32_t)n;
}

int32_t KernWrite(int32_t /*file*/, const void * /*buffer*/, uint32_t /*count*/) { return -1; }

int32_t KernSeek(int32_t file, int32_t offset, int32_t origin)
{
    OpenFile *open = openFile(file);
    if (open == nullptr) return -1;
    const Buffer *b = bufferOf(open);
    if (b == nullptr) return -1;
    int64_t base;
    switch (origin) {
    case KERN_SEEK_SET: base = 0; break;
    case KERN_SEEK_CUR: base = open->position; break;
    case KERN_SEEK_END: base = b->size; break;
    default: return -1;
    }
    // As a file: a position past the end may be sought (reads there give nothing), one before
    // the start may not.
    int64_t position = base + offset;
    if (position < 0 || position > INT32_MAX) return -1;
    open->position = (uint32_t)position;
    return (int32_t)position;
}

} // extern "C"
