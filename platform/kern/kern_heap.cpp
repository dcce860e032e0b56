// The kernel's memory services over the C heap, the same for the POSIX and the Win32 kernel.
#include <cstdint>
#include <cstdlib>

#include "pavokern.h"

extern "C" {

void *KernAlloc(uint32_t size) { return malloc(size ? size : 1); }

void *KernCalloc(uint32_t count, uint32_t size)
{
    uint64_t total = (uint64_t)count * size;
    if (total > UINT32_MAX) return nullptr;
    return calloc(total ? (size_t)total : 1, 1);
}

void KernFree(void *block) { free(block); }

} // extern "C"
