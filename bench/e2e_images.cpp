// Writes the end-to-end benchmark's pictures as raw PBM, the same drawings and text pages the
// codec benchmark codes in memory, so that both benchmarks time the same images.
//   e2e_images drawing|text WIDTH HEIGHT SEED DPI VIEW_PERSPECTIVE OUT.pbm
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "test_images.h"

int main(int argc, char **argv)
{
    if (argc != 8) {
        std::fprintf(stderr,
                     "usage: %s drawing|text WIDTH HEIGHT SEED DPI VIEW_PERSPECTIVE OUT.pbm\n",
                     argv[0]);
        return 2;
    }
    const bool drawing = std::strcmp(argv[1], "drawing") == 0;
    const int32_t width = std::atoi(argv[2]), height = std::atoi(argv[3]);
    const auto seed = (uint32_t)std::strtoul(argv[4], nullptr, 10);
    const int dpi = std::atoi(argv[5]), perspective = std::atoi(argv[6]);
    if ((!drawing && std::strcmp(argv[1], "text") != 0) || width < 1 || height < 1) {
        std::fprintf(stderr, "%s: no such picture or size\n", argv[0]);
        return 2;
    }
    const testimg::Image image = drawing ? testimg::lineDrawing(width, height, seed)
                                         : testimg::textPage(width, height, seed);
    FILE *out = std::fopen(argv[7], "wb");
    if (!out) {
        std::perror(argv[7]);
        return 1;
    }
    // The comment is the one the command writes and reads back.
    std::fprintf(out, "P4\n# %d dpi, view perspective %d\n%d %d\n", dpi, perspective, width,
                 height);
    const size_t rowBytes = ((size_t)width + 7) / 8;
    for (int32_t y = 0; y < height; ++y)
        std::fwrite(image.bits.data() + (size_t)y * image.bytesPerLine, 1, rowBytes, out);
    if (std::fclose(out) != 0) {
        std::perror(argv[7]);
        return 1;
    }
    return 0;
}
