#include "mem_kern.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "kern_flags.h"
#include "pavokern.h"

namespace {

struct Handle {
    std::string name;
    int64_t position = 0;
    bool writable = false;
};

struct State {
    std::mutex lock;
    std::map<std::string, std::vector<uint8_t>> files;
    std::map<int32_t, Handle> handles;
    std::map<void *, uint32_t> blocks;
    int32_t nextHandle = 3;
    memkern::Counts counts;
    int allocCountdown = 0, readCountdown = 0, writeCountdown = 0, seekCountdown = 0;
    bool failOpen = false;
};

State &state()
{
    static State s;
    return s;
}

// True when the countdown reaches this call.
bool strikes(int &countdown)
{
    if (countdown <= 0) return false;
    return --countdown == 0;
}

void *allocate(uint64_t size, bool zero)
{
    State &s = state();
    std::lock_guard guard(s.lock);
    ++s.counts.allocations;
    if (strikes(s.allocCountdown) || size > UINT32_MAX) return nullptr;
    void *block = zero ? calloc(size ? size : 1, 1) : malloc(size ? size : 1);
    if (block == nullptr) return nullptr;
    if (!zero) memset(block, 0xA5, size); // undefined content, made visible
    s.blocks[block] = (uint32_t)size;
    return block;
}

} // namespace

namespace memkern {

void reset()
{
    State &s = state();
    std::lock_guard guard(s.lock);
    for (auto &[block, size] : s.blocks)
        free(block);
    s.files.clear();
    s.handles.clear();
    s.blocks.clear();
    s.nextHandle = 3;
    s.counts = Counts{};
    s.allocCountdown = s.readCountdown = s.writeCountdown = s.seekCountdown = 0;
    s.failOpen = false;
}

void setFile(const std::string &name, std::vector<uint8_t> bytes)
{
    State &s = state();
    std::lock_guard guard(s.lock);
    s.files[name] = std::move(bytes);
}

bool hasFile(const std::string &name)
{
    State &s = state();
    std::lock_guard guard(s.lock);
    return s.files.count(name) != 0;
}

std::vector<uint8_t> file(const std::string &name)
{
    State &s = state();
    std::lock_guard guard(s.lock);
    auto it = s.files.find(name);
    return it == s.files.end() ? std::vector<uint8_t>{} : it->second;
}

void removeFile(const std::string &name)
{
    State &s = state();
    std::lock_guard guard(s.lock);
    s.files.erase(name);
}

int openHandles()
{
    State &s = state();
    std::lock_guard guard(s.lock);
    return (int)s.handles.size();
}

int liveAllocations()
{
    State &s = state();
    std::lock_guard guard(s.lock);
    return (int)s.blocks.size();
}

Counts counts()
{
    State &s = state();
    std::lock_guard guard(s.lock);
    return s.counts;
}

void failAllocation(int k)
{
    State &s = state();
    std::lock_guard guard(s.lock);
    s.allocCountdown = k;
}

void shortRead(int k)
{
    State &s = state();
    std::lock_guard guard(s.lock);
    s.readCountdown = k;
}

void shortWrite(int k)
{
    State &s = state();
    std::lock_guard guard(s.lock);
    s.writeCountdown = k;
}

void failSeek(int k)
{
    State &s = state();
    std::lock_guard guard(s.lock);
    s.seekCountdown = k;
}

void failOpen(bool fail)
{
    State &s = state();
    std::lock_guard guard(s.lock);
    s.failOpen = fail;
}

int32_t position(int32_t handle)
{
    State &s = state();
    std::lock_guard guard(s.lock);
    auto it = s.handles.find(handle);
    return it == s.handles.end() ? -1 : (int32_t)it->second.position;
}

} // namespace memkern

extern "C" {

int32_t KernOpen(const char *name, int32_t flags, int32_t)
{
    State &s = state();
    std::lock_guard guard(s.lock);
    if (name == nullptr || s.failOpen) return KERN_NO_FILE;
    auto it = s.files.find(name);
    if (it == s.files.end()) {
        if (!(flags & KERN_OPEN_CREATE)) return KERN_NO_FILE;
        s.files[name] = {};
    } else if (flags & FLAG_TRUNCATE) {
        it->second.clear();
    }
    int32_t handle = s.nextHandle++;
    s.handles[handle] = Handle{name, 0, (flags & (KERN_OPEN_READ_WRITE | FLAG_WRITE_ONLY)) != 0};
    ++s.counts.opens;
    return handle;
}

int32_t KernClose(int32_t file)
{
    State &s = state();
    std::lock_guard guard(s.lock);
    if (s.handles.erase(file) == 0) {
        ++s.counts.badHandles;
        return -1;
    }
    ++s.counts.closes;
    return 0;
}

int32_t KernRead(int32_t file, void *buffer, uint32_t count)
{
    State &s = state();
    std::lock_guard guard(s.lock);
    ++s.counts.reads;
    auto it = s.handles.find(file);
    if (it == s.handles.end()) {
        ++s.counts.badHandles;
        return -1;
    }
    Handle &h = it->second;
    const std::vector<uint8_t> &bytes = s.files[h.name];
    uint64_t want = count;
    if (strikes(s.readCountdown)) want /= 2;
    uint64_t available = h.position < (int64_t)bytes.size() ? bytes.size() - h.position : 0;
    uint64_t n = want < available ? want : available;
    if (n) memcpy(buffer, bytes.data() + h.position, n);
    h.position += (int64_t)n;
    return (int32_t)n;
}

int32_t KernWrite(int32_t file, const void *buffer, uint32_t count)
{
    State &s = state();
    std::lock_guard guard(s.lock);
    ++s.counts.writes;
    auto it = s.handles.find(file);
    if (it == s.handles.end()) {
        ++s.counts.badHandles;
        return -1;
    }
    Handle &h = it->second;
    if (!h.writable) return -1;
    std::vector<uint8_t> &bytes = s.files[h.name];
    uint64_t n = count;
    if (strikes(s.writeCountdown)) n /= 2;
    if (h.position + n > bytes.size()) bytes.resize(h.position + n, 0);
    if (n) memcpy(bytes.data() + h.position, buffer, n);
    h.position += (int64_t)n;
    return (int32_t)n;
}

int32_t KernSeek(int32_t file, int32_t offset, int32_t origin)
{
    State &s = state();
    std::lock_guard guard(s.lock);
    ++s.counts.seeks;
    auto it = s.handles.find(file);
    if (it == s.handles.end()) {
        ++s.counts.badHandles;
        return -1;
    }
    Handle &h = it->second;
    int64_t base = origin == KERN_SEEK_SET   ? 0
                   : origin == KERN_SEEK_CUR ? h.position
                   : origin == KERN_SEEK_END ? (int64_t)s.files[h.name].size()
                                             : -1;
    if (base < 0 || strikes(s.seekCountdown)) return -1;
    int64_t target = base + offset;
    if (target < 0 || target > INT32_MAX) return -1;
    h.position = target;
    return (int32_t)target;
}

void *KernAlloc(uint32_t size) { return allocate(size, false); }

void *KernCalloc(uint32_t count, uint32_t size) { return allocate((uint64_t)count * size, true); }

void KernFree(void *block)
{
    State &s = state();
    std::lock_guard guard(s.lock);
    ++s.counts.frees;
    auto it = s.blocks.find(block);
    if (it == s.blocks.end()) {
        ++s.counts.badFrees;
        return;
    }
    free(block);
    s.blocks.erase(it);
}

} // extern "C"
