/* The C face's header as a C host compiles it: C11, no C++ in sight. */
#include "pavoengine.h"

#include <stddef.h>

/* What a C host writes first: options of the library's defaults, an output by name. */
int32_t cFaceDefaultsFromC(PavoOptions *options, PavoOutput *output, const char *path)
{
    options->size = (uint32_t)sizeof *options;
    output->size = (uint32_t)sizeof *output;
    output->path = path;
    output->fd = -1;
    output->name = NULL;
    return pavoDefaultOptions(options);
}
