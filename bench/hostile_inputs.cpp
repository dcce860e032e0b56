// Writes the hostile and damaged files of the command's tests into a folder, for
// bench/hostile.sh: hostile_inputs DIR, or hostile_inputs DIR TIFF_PAGES PDF_PAGES for the two
// documents of many pages.
#include <cstdio>
#include <cstdlib>

#include "hostile_inputs.h"

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 4) {
        fprintf(stderr, "usage: hostile_inputs DIR [TIFF_PAGES PDF_PAGES]\n");
        return 2;
    }
    auto names = argc == 2 ? hostile::writeAll(argv[1])
                           : hostile::writeDocuments(argv[1], (uint32_t)atoi(argv[2]),
                                                     (uint32_t)atoi(argv[3]));
    for (const std::string &name : names)
        printf("%s\n", name.c_str());
    return 0;
}
