/* A host of the module: identifies IN, loads it and saves it as CALS Type 1 under OUT.
 *   cc host.c -o host $(pkg-config --cflags --libs pavocals) -ldl
 *   ./host /usr/local/lib/libpavocals.so IN OUT
 * Exit status: 0 done, 1 failed, 2 usage, 3 IN was damaged (the rest of the image is white). */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pavocals.h"
#include "pavofax.h"
#include "pavokern.h"

static int fail(const char *file, int32_t code)
{
    const char *text = fltResultText(code) ? fltResultText(code) : faxResultText(code);
    fprintf(stderr, "host: %s: %s (%d)\n", file, text ? text : "failed", (int)code);
    return 1;
}

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: host MODULE IN OUT\n");
        return 2;
    }
    const char *in = argv[2], *out = argv[3];
    void *module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        fprintf(stderr, "host: %s\n", dlerror());
        return 1;
    }
    FltInfoFunc info = (FltInfoFunc)dlsym(module, "fltInfo");
    FltLoadFunc load = (FltLoadFunc)dlsym(module, "fltLoad");
    FltSaveFunc save = (FltSaveFunc)dlsym(module, "fltSave");
    if (!info || !load || !save) return fail(argv[1], FLT_ERR_UNSUPPORTED);

    /* fltInfo reads a file the host opened; the module uses the same kernel library. */
    ImageInfo image = {0};
    int32_t file = KernOpen(in, KERN_OPEN_READ, KERN_PERM_READ);
    if (file == KERN_NO_FILE) return fail(in, FLT_ERR_OPEN);
    InfoRequest identify = {file, &image};
    int32_t result = info(&identify);
    KernClose(file);
    if (result != FLT_SUCCESS) return fail(in, result);

    /* The host owns the raster: 1 bit per pixel, rows of at least (width + 7) / 8 bytes. A host
     * sets its own limit before it takes memory for what a file claims. */
    if (image.width < 1 || image.height < 1 ||
        (uint64_t)image.width * (uint64_t)image.height > (uint64_t)1 << 32)
        return fail(in, FLT_ERR_PARAMETER);
    RasterDesc raster = {0};
    raster.width = image.width;
    raster.height = image.height;
    raster.viewPerspective = image.viewPerspective;
    raster.resolution = image.xResolution;
    raster.bytesPerLine = (int32_t)(((int64_t)image.width + 7) / 8);
    raster.bits = calloc((size_t)image.height, (size_t)raster.bytesPerLine);
    if (!raster.bits) return fail(in, FLT_ERR_NO_MEMORY);

    /* Damaged coded data still loads: the tiled kinds return 2, CALS Type 1 notes it in the
     * raster. Either way the rows that could not be decoded are white. */
    LoadRequest loading = {in, &raster, 0, 0, &image};
    result = load(&loading);
    int incomplete = result == FAX_INCOMPLETE || raster.codecResult == FAX_INCOMPLETE;
    if (result != FLT_SUCCESS && !incomplete) {
        free(raster.bits);
        return fail(in, result);
    }
    if (incomplete) fprintf(stderr, "host: %s: %s\n", in, faxResultText(FAX_INCOMPLETE));

    /* fltSave never truncates: over a longer old file it would leave the old tail. Save under
     * a new name in the same folder and rename it when it is whole. */
    char temporary[4096];
    int fd = -1;
    if (snprintf(temporary, sizeof temporary, "%s.XXXXXX", out) < (int)sizeof temporary)
        fd = mkstemp(temporary);
    if (fd < 0) {
        free(raster.bits);
        return fail(out, FLT_ERR_CREATE);
    }
    fchmod(fd, 0644);
    close(fd);
    SaveRequest saving = {temporary, &raster, 1, FMT_CALS_TYPE1, 0, 0, 0};
    result = save(&saving);
    if (result == FLT_SUCCESS && rename(temporary, out) != 0) result = FLT_ERR_CREATE;
    free(raster.bits);
    if (result != FLT_SUCCESS) {
        remove(temporary);
        return fail(out, result);
    }
    printf("%s: format %d, %d x %d, %d dpi, view perspective %d -> %s\n", in,
           (int)image.formatCode, (int)image.width, (int)image.height, (int)image.xResolution,
           (int)image.viewPerspective, out);
    return incomplete ? 3 : 0;
}
