// Touches fresh anonymous memory the way the command's raster is made (image/bitmap.cpp: mapped,
// started on a huge page boundary, advised to huge pages) and exits: the kernel's part of a
// conversion, alone, for the decode split's benchmark (bench/decode_split.py) to time beside it.
//   fresh_memory MIB huge|small
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc != 3 || (std::strcmp(argv[2], "huge") != 0 && std::strcmp(argv[2], "small") != 0)) {
        std::fprintf(stderr, "usage: %s MIB huge|small\n", argv[0]);
        return 2;
    }
    constexpr size_t kHugePage = 2u << 20;
    const size_t size = (size_t)std::atoi(argv[1]) << 20;
    void *mapping = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return 1;
    auto *start = static_cast<uint8_t *>(mapping);
    start += (kHugePage - reinterpret_cast<uintptr_t>(mapping) % kHugePage) % kHugePage;
    if (argv[2][0] == 'h') madvise(start, size, MADV_HUGEPAGE);
    std::memset(start, 1, size);
    return start[size / 2] == 1 ? 0 : 1;
}
