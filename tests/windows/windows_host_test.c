/* A Windows host of the module: loads pavocals.dll, finds its entry points by ordinal only, and
 * identifies, loads and saves each kind of file, among them fixtures the Linux build wrote;
 * the files it writes are loaded again by the Linux build. Beside that, a large image's stream
 * coded and decoded on two threads, and the Win32 kernel services against the contract the
 * POSIX ones keep.
 *
 * Usage: windows_host_test FIXTURE_DIR OUTPUT_DIR
 * FIXTURE_DIR holds picture.pbm and the picture as picture.cal, picture-type2.cal and
 * picture.tg4; OUTPUT_DIR must exist and receives the files written here. */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "pavocals.h"
#include "pavofax.h"
#include "pavokern.h"

// The calling convention matters on 32-bit Windows, where a __stdcall callee pops its own
// arguments; calling it as __cdecl would unbalance the stack.
typedef int32_t(__stdcall *DllMainFunc)(void *, uint32_t, void *);

// Both counters are raised in check alone; main prints them and derives the exit status from
// failures.
static int checks;
static int failures;

// Counts one expectation and prints the message if it does not hold. A failure does not stop the
// run, so the code after a check still executes and the message arguments are evaluated even when
// the check passes.
static void check(int ok, const char *format, ...)
{
    ++checks;
    if (ok) return;
    ++failures;
    va_list args;
    va_start(args, format);
    printf("FAIL: ");
    vprintf(format, args);
    printf("\n");
    va_end(args);
}

// Filled by findEntryPoints; identify, load and save call through these, so none of them may run
// before it has succeeded.
static FltInfoFunc fltInfo_;
static FltLoadFunc fltLoad_;
static FltSaveFunc fltSave_;

static char fixtureDir[MAX_PATH];
static char outputDir[MAX_PATH];

// Always terminates the result, given a size above 0; a path too long for the buffer is cut short
// rather than written past its end.
static void joinPath(char *out, size_t size, const char *dir, const char *name)
{
    snprintf(out, size, "%s\\%s", dir, name);
}

/* A whole file through the kernel services; the caller frees the bytes. */
static uint8_t *readWhole(const char *path, int32_t *length)
{
    *length = -1;
    int32_t file = KernOpen(path, KERN_OPEN_READ, KERN_PERM_READ);
    if (file == KERN_NO_FILE) return NULL;
    int32_t size = KernSeek(file, 0, KERN_SEEK_END);
    KernSeek(file, 0, KERN_SEEK_SET);
    // The spare byte gives an empty file a real allocation, so it comes back as non-null bytes
    // with length 0, and it leaves readPicture room for a terminator. A failed seek gives a
    // negative size and ends as NULL.
    uint8_t *bytes = size >= 0 ? malloc((size_t)size + 1) : NULL;
    // A short read counts as a failure: the caller gets either the entire file or NULL with a
    // length of -1.
    if (bytes && KernRead(file, bytes, (uint32_t)size) == size) {
        *length = size;
    } else {
        free(bytes);
        bytes = NULL;
    }
    KernClose(file);
    return bytes;
}

static int writeWhole(const char *path, const void *bytes, int32_t length)
{
    // Opening an existing file does not truncate it, so without the delete a shorter file would
    // keep the tail of the longer one before it. The cut files of testBadInput depend on this.
    DeleteFileA(path);
    int32_t file = KernOpen(path, KERN_OPEN_READ_WRITE | KERN_OPEN_CREATE, KERN_PERM_WRITE);
    if (file == KERN_NO_FILE) return 0;
    int ok = KernWrite(file, bytes, (uint32_t)length) == length;
    KernClose(file);
    return ok;
}

/* The picture of the fixtures: a raw PBM with the command's "# DPI dpi, view perspective N". */
typedef struct Picture {
    int32_t width, height, dpi, viewPerspective;
    // Rows here are packed to whole bytes, without the 4-byte padding of a RasterDesc; code that
    // moves pixels between the two must step each with its own row length.
    int32_t rowBytes;
    uint8_t *rows;
} Picture;

// Returns 1 with picture->rows allocated for the caller to free, or 0 with nothing left allocated.
// On 0 some of the number fields may already be set.
static int readPicture(const char *path, Picture *picture)
{
    int32_t length;
    uint8_t *bytes = readWhole(path, &length);
    if (bytes == NULL) return 0;
    // sscanf needs a terminated string; the terminator goes into the spare byte readWhole
    // allocates.
    bytes[length] = 0;
    // %n does not count towards sscanf's result and is stored only if matching gets that far, so a
    // value still 0 means that the end of the header was not reached.
    int used = 0;
    if (sscanf((const char *)bytes, "P4\n# %d dpi, view perspective %d\n%d %d\n%n", &picture->dpi,
               &picture->viewPerspective, &picture->width, &picture->height, &used) != 4 ||
        used == 0) {
        free(bytes);
        return 0;
    }
    // Rounds up to whole bytes: a width of 10 gives 17 / 8 = 2.
    picture->rowBytes = (picture->width + 7) / 8;
    int32_t size = picture->rowBytes * picture->height;
    // What follows the header must be exactly the pixel rows; a file with fewer or more bytes is
    // refused, which also keeps the copy below within the buffer.
    if (length - used != size) {
        free(bytes);
        return 0;
    }
    picture->rows = malloc((size_t)size);
    memcpy(picture->rows, bytes + used, (size_t)size);
    free(bytes);
    return 1;
}

/* A host's raster for the picture's size, rows padded to 4 bytes as ImageInfo counts them. */
static RasterDesc newRaster(const Picture *picture, int fill)
{
    RasterDesc raster;
    memset(&raster, 0, sizeof raster);
    raster.width = picture->width;
    raster.height = picture->height;
    raster.viewPerspective = picture->viewPerspective;
    raster.resolution = picture->dpi;
    // Rounds up to whole 32-bit units: a width of 33 gives 64 / 32 * 4 = 8 bytes, where the packed
    // picture row takes 5.
    raster.bytesPerLine = (picture->width + 31) / 32 * 4;
    // Zeroed memory gives the padding bytes a fixed value and leaves an unfilled raster blank, so
    // a load that wrote nothing cannot match a picture that has set pixels. The caller frees
    // raster.bits.
    raster.bits = calloc((size_t)raster.bytesPerLine, (size_t)picture->height);
    // The copy goes row by row because the two row lengths differ; the padding at the end of each
    // raster row stays zero.
    if (fill)
        for (int32_t y = 0; y < picture->height; ++y)
            memcpy(raster.bits + (size_t)y * raster.bytesPerLine,
                   picture->rows + (size_t)y * picture->rowBytes, (size_t)picture->rowBytes);
    return raster;
}

// Compares only the picture's packed bytes of each row, so padding in the raster is ignored. The
// raster must have been made for the same picture, since its dimensions are not compared.
static int samePixels(const Picture *picture, const RasterDesc *raster)
{
    for (int32_t y = 0; y < picture->height; ++y)
        if (memcmp(raster->bits + (size_t)y * raster->bytesPerLine,
                   picture->rows + (size_t)y * picture->rowBytes, (size_t)picture->rowBytes))
            return 0;
    return 1;
}

static int sameFiles(const char *a, const char *b)
{
    int32_t lengthA, lengthB;
    uint8_t *bytesA = readWhole(a, &lengthA);
    uint8_t *bytesB = readWhole(b, &lengthB);
    // The null tests come first: a file that could not be read makes the result 0, even if both
    // are missing and both lengths are -1.
    int same = bytesA && bytesB && lengthA == lengthB && !memcmp(bytesA, bytesB, (size_t)lengthA);
    free(bytesA);
    free(bytesB);
    return same;
}

// fltInfo takes an open handle rather than a path, so opening and closing are done here. If the
// open fails, FLT_ERR_OPEN comes from this function and info is not touched.
static int32_t identify(const char *path, ImageInfo *info)
{
    int32_t file = KernOpen(path, KERN_OPEN_READ, KERN_PERM_READ);
    if (file == KERN_NO_FILE) return FLT_ERR_OPEN;
    InfoRequest request = {file, info};
    int32_t result = fltInfo_(&request);
    KernClose(file);
    return result;
}

// Unlike identify, this hands over the path itself, so a missing file or a NULL name is judged by
// fltLoad. The ImageInfo is scratch space, dropped on return; callers look at the result and at
// raster->codecResult.
static int32_t load(const char *path, RasterDesc *raster, uint32_t workers)
{
    ImageInfo info;
    memset(&info, 0, sizeof info);
    LoadRequest request = {path, raster, workers, 0, &info};
    return fltLoad_(&request);
}

// The file kind follows from formatCode, not from the path's extension. The raster goes by
// address, which is why testKinds looks at its perspective again afterwards.
static int32_t save(const char *path, RasterDesc *raster, int32_t formatCode)
{
    SaveRequest request = {path, raster, 1, formatCode, 0, 0, 0};
    return fltSave_(&request);
}

// Compares 16-bit units with ASCII characters up to and including the terminator, so a name that
// is merely a prefix of the other does not match.
static int sameName(const uint16_t *name, const char *ascii)
{
    for (;; ++name, ++ascii) {
        // The cast keeps a char above 0x7F from being sign-extended before the comparison.
        if (*name != (uint8_t)*ascii) return 0;
        if (*ascii == 0) return 1;
    }
}

/* Ordinal 1 is DllMain, 100 to 102 the entry points, and nothing answers at 2 to 99. */
static int findEntryPoints(HMODULE module)
{
    // MAKEINTRESOURCEA puts the ordinal in the place of the name pointer, which GetProcAddress
    // recognises by its high bits being zero.
    FARPROC main = GetProcAddress(module, MAKEINTRESOURCEA(1));
    check(main != NULL, "DllMain at ordinal 1");
    check(main == GetProcAddress(module, "DllMain"), "ordinal 1 is the export named DllMain");
    // The 98 lookups are summed into one check: 2 to 99 inclusive is 99 - 2 + 1 = 98, and each
    // NULL adds 1.
    int empty = 0;
    for (int ordinal = 2; ordinal <= 99; ++ordinal)
        empty += GetProcAddress(module, MAKEINTRESOURCEA(ordinal)) == NULL;
    check(empty == 98, "ordinals 2 to 99 find nothing (%d of 98 empty)", empty);
    check(GetProcAddress(module, MAKEINTRESOURCEA(103)) == NULL, "nothing at ordinal 103");
    // The step through void (*)(void) is the usual way to convert between unrelated function
    // pointer types without a compiler warning; the call itself is made with the proper type.
    fltInfo_ = (FltInfoFunc)(void (*)(void))GetProcAddress(module, MAKEINTRESOURCEA(100));
    fltLoad_ = (FltLoadFunc)(void (*)(void))GetProcAddress(module, MAKEINTRESOURCEA(101));
    fltSave_ = (FltSaveFunc)(void (*)(void))GetProcAddress(module, MAKEINTRESOURCEA(102));
    check(fltInfo_ && fltLoad_ && fltSave_, "fltInfo, fltLoad, fltSave at ordinals 100-102");
    if (main) {
        DllMainFunc dllMain = (DllMainFunc)(void (*)(void))main;
        // Reasons 0 to 3 are process detach, process attach, thread attach and thread detach. They
        // are called directly while the DLL stays loaded, so a detach comes before an attach here
        // and the module must still work for all the tests that follow.
        for (uint32_t reason = 0; reason <= 3; ++reason)
            check(dllMain(module, reason, NULL) == 1, "DllMain returns 1 for reason %u", reason);
    }
    printf("entry points found by ordinal: 1, 100, 101, 102; 2 to 99 empty\n");
    // Only the three flt pointers decide whether the run goes on; a missing DllMain is recorded as
    // a failure but does not end it.
    return fltInfo_ && fltLoad_ && fltSave_;
}

typedef struct Kind {
    const char *fixture;
    const char *output; /* written here, under a name that is not ASCII */
    // The same name as output, in UTF-16, so that the file can be looked up without relying on the
    // module's own conversion. The two must be kept alike.
    const wchar_t *wideOutput;
    int32_t formatCode;
    const char *formatName;
    int32_t viewPerspective; /* as fltInfo reports it; tiled G4 files keep none */
} Kind;

// The narrow names are passed on as UTF-8, so the compiler has to read this source, and store its
// narrow strings, as UTF-8. testKinds takes the number of rows from the array's size.
static const Kind kinds[] = {
    {"picture.cal", "Zeichnung-größe-図面.cal", L"Zeichnung-größe-図面.cal", FMT_CALS_TYPE1,
     "CALS Raster", -1},
    {"picture-type2.cal", "Zeichnung-größe-図面-type2.cal", L"Zeichnung-größe-図面-type2.cal",
     FMT_CALS_TYPE2, "CCITT G4,Tiled", -1},
    {"picture.tg4", "Zeichnung-größe-図面.tg4", L"Zeichnung-größe-図面.tg4", FMT_TILED_G4,
     "CCITT G4", 1},
};

// Takes each kind through the full circle: identify and load the fixture, save the picture afresh,
// compare the two files, then load the new one. The output files are left in place.
static void testKinds(const Picture *picture)
{
    for (size_t k = 0; k < sizeof kinds / sizeof kinds[0]; ++k) {
        const Kind *kind = &kinds[k];
        char fixture[MAX_PATH], output[MAX_PATH];
        joinPath(fixture, sizeof fixture, fixtureDir, kind->fixture);
        joinPath(output, sizeof output, outputDir, kind->output);
        // A table value above 0 is expected as it stands; -1 means the picture's own. For the
        // tiled G4 row this gives 1 whatever the picture says.
        int32_t vp = kind->viewPerspective > 0 ? kind->viewPerspective : picture->viewPerspective;

        ImageInfo info;
        memset(&info, 0, sizeof info);
        int32_t result = identify(fixture, &info);
        check(result == FLT_SUCCESS, "fltInfo %s: %d", kind->fixture, result);
        check(info.formatCode == kind->formatCode && sameName(info.formatName, kind->formatName),
              "%s is format %d", kind->fixture, info.formatCode);
        check(info.width == picture->width && info.height == picture->height, "%s: %d x %d",
              kind->fixture, info.width, info.height);
        check(info.xResolution == picture->dpi && info.yResolution == picture->dpi, "%s: %d dpi",
              kind->fixture, info.xResolution);
        check(info.viewPerspective == vp, "%s: view perspective %d", kind->fixture,
              info.viewPerspective);
        // Size in padded rows: 100 x 10 pixels would be 131 / 32 * 4 = 16 bytes a row, 160 in all.
        check(info.imageSize == (uint32_t)((picture->width + 31) / 32 * 4 * picture->height),
              "%s: image size %u", kind->fixture, info.imageSize);

        // One worker and several: the codec's threads run under Windows too.
        for (uint32_t workers = 1; workers <= 4; workers += 3) {
            // A blank raster for each pass, so that pixels left by the run with 1 worker cannot
            // make the run with 4 pass.
            RasterDesc raster = newRaster(picture, 0);
            result = load(fixture, &raster, workers);
            check(result == FLT_SUCCESS && raster.codecResult == FAX_OK,
                  "fltLoad %s with %u workers: %d, codec %d", kind->fixture, workers, result,
                  raster.codecResult);
            check(samePixels(picture, &raster), "%s with %u workers: the picture's pixels",
                  kind->fixture, workers);
            free(raster.bits);
        }

        // The same raster gives the same bytes as on Linux.
        RasterDesc raster = newRaster(picture, 1);
        result = save(output, &raster, kind->formatCode);
        check(result == FLT_SUCCESS, "fltSave %s: %d", kind->output, result);
        // Saving must leave the caller's raster as it was, also for tiled G4, whose file does not
        // keep the perspective.
        check(raster.viewPerspective == picture->viewPerspective, "the raster's perspective");
        wchar_t wide[MAX_PATH];
        // %hs and %ls state the width of each string outright; a plain %s in a wide format means
        // different things in different C runtimes.
        swprintf(wide, MAX_PATH, L"%hs\\%ls", outputDir, kind->wideOutput);
        check(GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES,
              "%s exists under its UTF-16 name", kind->output);
        check(sameFiles(output, fixture), "%s is byte for byte %s", kind->output, kind->fixture);
        free(raster.bits);

        raster = newRaster(picture, 0);
        result = load(output, &raster, 0);
        check(result == FLT_SUCCESS && samePixels(picture, &raster), "%s loads back: %d",
              kind->output, result);
        free(raster.bits);
        printf("%-18s format %3d, %d x %d, %d dpi, view perspective %d: loaded; saved again "
               "as %s, byte for byte the same\n",
               kind->fixture, info.formatCode, info.width, info.height, info.xResolution,
               info.viewPerspective, kind->output);
    }
}

/* An image of 2^25 pixels, whose stream the codec codes and decodes on two threads unless told
 * one worker: saved as CALS Type 1, then loaded on one worker and on several, the same pixels
 * each way. Strokes across the rows and bars that repeat down them, so that the rows handed
 * between the threads differ and some repeat the row above. */
static void testLargeStream(void)
{
    // 8192 x 4096 is 33,554,432 pixels, or 4 MiB. The width is a multiple of 32, so the packed row
    // and the padded raster row are both 1024 bytes.
    Picture picture = {8192, 4096, 200, 1, 8192 / 8, NULL};
    picture.rows = calloc((size_t)picture.rowBytes, (size_t)picture.height);
    for (int32_t y = 0; y < picture.height; ++y) {
        uint8_t *row = picture.rows + (size_t)y * picture.rowBytes;
        // Sets four single pixels a quarter of the width apart, moved 3 to the right on each row
        // and wrapped at the edge. Row 1 has them at 3, 2051, 4099 and 6147; pixel 3 is bit 0x10
        // of byte 0, the leftmost pixel being the top bit.
        for (int32_t k = 0, x = (y * 3) % picture.width; k < 4;
             ++k, x = (x + picture.width / 4) % picture.width)
            row[x / 8] |= (uint8_t)(0x80 >> (x % 8));
        // Every third band of 64 rows gets a bar of 32 bytes, or 256 pixels. Band 3 starts at byte
        // 24; the remainder by 992 keeps the bar inside the row should the image be made taller.
        if ((y / 64) % 3 == 0) memset(row + (y / 64) * 8 % (picture.rowBytes - 32), 0xff, 32);
    }
    char path[MAX_PATH];
    joinPath(path, sizeof path, outputDir, "large.cal");
    RasterDesc raster = newRaster(&picture, 1);
    // There is no fixture to compare this file with; the test rests on the pixels surviving the
    // round trip.
    int32_t result = save(path, &raster, FMT_CALS_TYPE1);
    check(result == FLT_SUCCESS, "fltSave of %d x %d: %d", picture.width, picture.height, result);
    free(raster.bits);
    for (uint32_t workers = 1; workers <= 4; workers += 3) {
        raster = newRaster(&picture, 0);
        result = load(path, &raster, workers);
        check(result == FLT_SUCCESS && raster.codecResult == FAX_OK,
              "fltLoad of the large stream with %u workers: %d, codec %d", workers, result,
              raster.codecResult);
        check(samePixels(&picture, &raster), "the large stream with %u workers: its pixels",
              workers);
        free(raster.bits);
    }
    DeleteFileA(path);
    free(picture.rows);
    printf("%d x %d as CALS Type 1: saved, and loaded on 1 and 4 workers, the same pixels\n",
           picture.width, picture.height);
}

/* Damaged and missing files give their codes through the DLL boundary, and close their files. */
static void testBadInput(const Picture *picture)
{
    char path[MAX_PATH], fixture[MAX_PATH];
    // One raster serves all the loads below, because only result codes are checked here and never
    // pixels.
    RasterDesc raster = newRaster(picture, 0);
    ImageInfo info;
    // A recognisable fill: formatCode reads as 0x5A5A5A5A for as long as nothing has written to
    // it.
    memset(&info, 0x5A, sizeof info);

    joinPath(path, sizeof path, outputDir, "missing.cal");
    check(load(path, &raster, 0) == FLT_ERR_OPEN, "a missing file: FLT_ERR_OPEN");
    check(load(NULL, &raster, 0) == FLT_ERR_NO_NAME, "no name: FLT_ERR_NO_NAME");
    joinPath(path, sizeof path, outputDir, "no such folder\\x.cal");
    check(save(path, &raster, FMT_CALS_TYPE1) == FLT_ERR_CREATE, "no folder: FLT_ERR_CREATE");

    joinPath(fixture, sizeof fixture, fixtureDir, "picture.cal");
    int32_t length;
    // This one buffer supplies all the damaged files below, so the fixture must be longer than
    // 6000 bytes for the cut to fall inside its stream.
    uint8_t *bytes = readWhole(fixture, &length);
    joinPath(path, sizeof path, outputDir, "short.cal");
    writeWhole(path, bytes, 30);
    check(identify(path, &info) == FLT_ERR_READ, "30 bytes: fltInfo FLT_ERR_READ");
    check(info.formatCode == 0x5A5A5A5A, "a failed fltInfo leaves ImageInfo untouched");
    check(load(path, &raster, 0) == FLT_ERR_READ, "30 bytes: fltLoad FLT_ERR_READ");
    // The 2048-byte CALS header stays whole and 3952 bytes of the stream remain. A stream that
    // ends early still counts as a successful load; the shortfall shows in codecResult alone.
    writeWhole(path, bytes, 6000);
    check(load(path, &raster, 0) == FLT_SUCCESS && raster.codecResult == FAX_INCOMPLETE,
          "a cut Type 1 stream loads incomplete (codec %d)", raster.codecResult);
    // Overwrites exactly the header and keeps the full length, so the file fails for its content
    // and not for being short.
    memset(bytes, 'x', 2048);
    writeWhole(path, bytes, length);
    check(load(path, &raster, 0) == FLT_ERR_FORMAT, "junk: FLT_ERR_FORMAT");
    free(bytes);

    joinPath(fixture, sizeof fixture, fixtureDir, "picture.tg4");
    bytes = readWhole(fixture, &length);
    joinPath(path, sizeof path, outputDir, "short.tg4");
    writeWhole(path, bytes, length / 2);
    // For tiled G4 the codec's result is itself the return value, unlike Type 1 above, where
    // fltLoad returns FLT_SUCCESS beside it.
    check(load(path, &raster, 0) == FAX_INCOMPLETE, "a cut tiled G4 file: codec result 2");
    free(bytes);
    free(raster.bits);
    printf("bad input: missing, unnamed, uncreatable, truncated and junk files give their codes\n");
}

static void testKernelFiles(void)
{
    char path[MAX_PATH], other[MAX_PATH];
    // Neither flag truncates, so a test that counts on a new file has to delete the old one first.
    const int32_t saveFlags = KERN_OPEN_READ_WRITE | KERN_OPEN_CREATE;

    check(KernOpen(NULL, KERN_OPEN_READ, KERN_PERM_READ) == KERN_NO_FILE, "a null name");
    joinPath(path, sizeof path, outputDir, "kern-missing");
    check(KernOpen(path, KERN_OPEN_READ, KERN_PERM_READ) == KERN_NO_FILE, "a missing file");
    check(KernOpen(path, KERN_OPEN_READ_WRITE, KERN_PERM_WRITE) == KERN_NO_FILE &&
              GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES,
          "nothing is created without 0x100");
    // The bytes 0xFF and 0xFE cannot occur anywhere in valid UTF-8.
    check(KernOpen("\xff\xfe bad", KERN_OPEN_READ, KERN_PERM_READ) == KERN_NO_FILE,
          "a name that is not UTF-8");

    // Every byte value passes unchanged: no text mode turns 0x0A into 0x0D 0x0A.
    uint8_t all[256], back[300];
    for (int i = 0; i < 256; ++i)
        all[i] = (uint8_t)i;
    joinPath(path, sizeof path, outputDir, "kern-bytes");
    DeleteFileA(path);
    int32_t file = KernOpen(path, saveFlags, KERN_PERM_WRITE);
    check(file > 0, "created, handle %d", file);
    check(KernWrite(file, all, 256) == 256, "256 bytes written");
    check(KernSeek(file, 0, KERN_SEEK_CUR) == 256, "origin 1 with 0 gives the position");
    // The checks from here on share one file position: 256 - 56 = 200, which leaves 56 bytes for
    // the read of 100 that follows. Moving or removing a step changes what the later ones should
    // see.
    check(KernSeek(file, -56, KERN_SEEK_CUR) == 200, "a negative offset from the position");
    check(KernRead(file, back, 100) == 56 && back[0] == 200 && back[55] == 255,
          "a read stops at the end of the file");
    check(KernRead(file, back, 4) == 0, "a read at the end gives 0");
    check(KernSeek(file, -1, KERN_SEEK_SET) == -1, "a seek before 0 fails");
    check(KernSeek(file, 0, KERN_SEEK_CUR) == 256, "and leaves the position");
    // Seeking far past the end does not lengthen the file; the end is later found at 301. One byte
    // further would be 2^31, which an int32_t cannot hold.
    check(KernSeek(file, INT32_MAX, KERN_SEEK_SET) == INT32_MAX, "2 GiB - 1 is addressable");
    check(KernSeek(file, 1, KERN_SEEK_CUR) == -1, "2 GiB is past 32-bit positions");
    check(KernSeek(file, 5, 7) == -1, "an unknown origin");
    check(KernSeek(file, 0, KERN_SEEK_SET) == 0 && KernRead(file, back, 300) == 256 &&
              memcmp(back, all, 256) == 0,
          "the bytes read back as written");
    // Writes the single byte 7 at offset 300 of a 256-byte file, making it 301 bytes long with a
    // gap from 256 to 299.
    check(KernSeek(file, 300, KERN_SEEK_SET) == 300 && KernWrite(file, all + 7, 1) == 1,
          "a write past the end");
    check(KernSeek(file, 0, KERN_SEEK_END) == 301, "the file grew to 301 bytes");
    // Reads offsets 280 to 300: twenty zeros from the gap, then the 7 as back[20].
    check(KernSeek(file, 280, KERN_SEEK_SET) == 280 && KernRead(file, back, 21) == 21 &&
              back[0] == 0 && back[19] == 0 && back[20] == 7,
          "zeros between the old end and the write");
    check(KernClose(file) == 0, "closed");
    // No open may come between the two closes: handle numbers are reused, and the second close
    // could then hit another file.
    check(KernClose(file) == -1 && KernRead(file, back, 1) == -1, "a closed handle is no file");
    check(KernRead(0, back, 1) == -1 && KernWrite(-1, back, 1) == -1 &&
              KernSeek(99999, 0, KERN_SEEK_SET) == -1 && KernClose(5000) == -1,
          "handles that were never given out");

    // Read only: the handle reads and cannot write. Read and write without truncating: an
    // existing file keeps its length and tail.
    file = KernOpen(path, KERN_OPEN_READ, KERN_PERM_READ);
    check(KernWrite(file, all, 2) != 2, "a read-only handle does not write");
    check(KernRead(file, back, 2) == 2 && back[1] == 1, "but reads");
    KernClose(file);
    file = KernOpen(path, saveFlags, KERN_PERM_WRITE);
    // Replaces just the first byte. The 1 at offset 1 and the 7 at offset 300 must survive, which
    // shows that opening did not truncate.
    check(KernWrite(file, "\xAB", 1) == 1, "an existing file opened for writing");
    KernClose(file);
    int32_t length;
    uint8_t *bytes = readWhole(path, &length);
    check(bytes && length == 301 && bytes[0] == 0xAB && bytes[1] == 1 && bytes[300] == 7,
          "not truncated: %d bytes", length);
    free(bytes);

    // Permission 0x080 alone makes a writable file; 0x100 alone a read-only one, which its
    // creating handle still writes but no later open for writing gets.
    joinPath(other, sizeof other, outputDir, "kern-read-only");
    // Windows does not delete a read-only file, so one left by an interrupted run must have the
    // attribute cleared first.
    SetFileAttributesA(other, FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(other);
    file = KernOpen(other, saveFlags, KERN_PERM_READ);
    check(file != KERN_NO_FILE && KernWrite(file, all, 10) == 10, "the creating handle writes");
    KernClose(file);
    DWORD attributes = GetFileAttributesA(other);
    check(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY),
          "created read-only");
    file = KernOpen(other, saveFlags, KERN_PERM_WRITE);
    check(file == KERN_NO_FILE, "a read-only file opened for writing: no file");
    if (file != KERN_NO_FILE) KernClose(file);
    uint8_t pixels[4] = {0x81};
    // An image of 8 x 1 pixels in one padded row of 4 bytes; it is a valid raster, so the refusal
    // below comes from the file.
    RasterDesc tiny = {8, 1, 0, 1, 200, pixels, 4, 0};
    check(save(other, &tiny, FMT_CALS_TYPE1) == FLT_ERR_CREATE,
          "fltSave over a read-only file: FLT_ERR_CREATE");
    file = KernOpen(other, KERN_OPEN_READ, KERN_PERM_READ);
    check(file != KERN_NO_FILE, "a read-only file opens for reading");
    KernClose(file);
    check((GetFileAttributesA(path) & FILE_ATTRIBUTE_READONLY) == 0, "0x080: writable");
    // Lets the file be deleted or replaced afterwards; it stays in the output folder.
    SetFileAttributesA(other, FILE_ATTRIBUTE_NORMAL);

    // A name beyond ASCII reaches the file system as UTF-16.
    joinPath(path, sizeof path, outputDir, "données-データ.bin");
    file = KernOpen(path, saveFlags, KERN_PERM_WRITE);
    check(file != KERN_NO_FILE && KernWrite(file, all, 3) == 3, "a UTF-8 name is created");
    KernClose(file);
    wchar_t wide[MAX_PATH];
    // Converted here by Windows itself, which makes the lookup independent of the kernel services.
    // The length of -1 includes the terminator.
    MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, MAX_PATH);
    check(GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES, "found under its UTF-16 name");

    // A transfer of many megabytes in one call.
    size_t big = 24u << 20;
    uint8_t *data = malloc(big), *again = malloc(big);
    // Each byte takes bits 13 to 20 of the product, which are the same whether size_t has 32 or 64
    // bits, so both builds write the same pattern.
    for (size_t i = 0; i < big; ++i)
        data[i] = (uint8_t)(i * 2654435761u >> 13);
    joinPath(path, sizeof path, outputDir, "kern-big");
    DeleteFileA(path);
    file = KernOpen(path, saveFlags, KERN_PERM_WRITE);
    check(KernWrite(file, data, (uint32_t)big) == (int32_t)big, "24 MiB written at once");
    check(KernSeek(file, 0, KERN_SEEK_SET) == 0 &&
              KernRead(file, again, (uint32_t)big) == (int32_t)big && memcmp(data, again, big) == 0,
          "24 MiB read back at once");
    KernClose(file);
    DeleteFileA(path);
    free(data);
    free(again);
    printf("kernel files: flags, permissions, positions, short reads, bad handles, UTF-8 names\n");
}

/* The handle table is bounded: when it is full an open fails cleanly, and every handle is
 * given back on close. */
static void testHandleTable(void)
{
    // Above the 1024 the table holds, so that the last 76 opens have to fail.
    enum { MANY = 1100 };
    static int32_t files[MANY];
    char path[MAX_PATH];
    // Opens the file that testKernelFiles leaves behind, so that test has to run first.
    joinPath(path, sizeof path, outputDir, "kern-bytes");
    int opened = 0;
    for (int i = 0; i < MANY; ++i) {
        files[i] = KernOpen(path, KERN_OPEN_READ, KERN_PERM_READ);
        if (files[i] != KERN_NO_FILE) ++opened;
    }
    // The exact count also needs the table to be empty at the start: a handle leaked by an earlier
    // test would lower it.
    check(opened == 1024, "the table holds 1024 files (%d opened)", opened);
    int distinct = 1;
    // Rising numbers prove more than that the handles differ: an empty table is handed out from
    // the lowest entry up. The loop counts on the successful opens all coming before the failed
    // ones.
    for (int i = 1; i < opened; ++i)
        distinct &= files[i] > files[i - 1];
    check(distinct, "each open gets its own handle");
    uint8_t byte = 0;
    check(KernRead(files[opened - 1], &byte, 1) == 1, "the last handle reads");
    for (int i = 0; i < MANY; ++i)
        if (files[i] != KERN_NO_FILE) KernClose(files[i]);
    int32_t file = KernOpen(path, KERN_OPEN_READ, KERN_PERM_READ);
    check(file == 1, "after closing them all the first handle is free again (%d)", file);
    KernClose(file);
    printf("handle table: 1024 files at once, full table refuses, handles come back\n");
}

static void testMemory(void)
{
    uint32_t *block = KernCalloc(4096, sizeof(uint32_t));
    int zero = block != NULL;
    // Ends at the first element that is not zero, and does not run at all if the allocation
    // failed.
    for (int i = 0; zero && i < 4096; ++i)
        zero = block[i] == 0;
    check(zero, "KernCalloc zero-fills");
    KernFree(block);
    // The product is 2^32, which wraps to 0 in 32 bits; multiplied without a check it would ask
    // for an empty block and seem to succeed.
    check(KernCalloc(0x10000, 0x10000) == NULL, "KernCalloc refuses a product past 32 bits");
    void *some = KernAlloc(64);
    check(some != NULL, "KernAlloc");
    KernFree(some);
}

int main(int argc, char **argv)
{
    // Exit status 2 is kept for wrong usage; 1 stands for failed checks or a setup that did not
    // work.
    if (argc != 3) {
        fprintf(stderr, "usage: windows_host_test FIXTURE_DIR OUTPUT_DIR\n");
        return 2;
    }
    snprintf(fixtureDir, sizeof fixtureDir, "%s", argv[1]);
    snprintf(outputDir, sizeof outputDir, "%s", argv[2]);
    // The build's pointer size is worth printing, since a process can load only a DLL of its own
    // bitness.
    printf("windows host test, %d-bit\n", (int)sizeof(void *) * 8);

    HMODULE module = LoadLibraryW(L"pavocals.dll");
    check(module != NULL, "LoadLibraryW(pavocals.dll): error %lu", GetLastError());
    // Without the three entry points every later test would call through a null pointer, so the
    // run ends here.
    if (module == NULL || !findEntryPoints(module)) {
        printf("%d checks, %d failed\n", checks, failures);
        return 1;
    }

    char path[MAX_PATH];
    joinPath(path, sizeof path, fixtureDir, "picture.pbm");
    Picture picture;
    if (!readPicture(path, &picture)) {
        printf("FAIL: cannot read %s\n", path);
        return 1;
    }
    // The order counts: testHandleTable reads a file that testKernelFiles creates, and its count
    // of 1024 also shows up handles the earlier tests left open.
    testKinds(&picture);
    testLargeStream();
    testBadInput(&picture);
    testKernelFiles();
    testHandleTable();
    testMemory();
    free(picture.rows);

    // Every file the module and this test opened is closed again.
    int32_t file = KernOpen(path, KERN_OPEN_READ, KERN_PERM_READ);
    // The first handle is free again only if whoever held it has closed it; path still names
    // picture.pbm, which is known to open.
    check(file == 1, "no handle is left open (the next open gets %d)", file);
    KernClose(file);
    // The entry point pointers are dead from here on, so no test may be added below this line.
    FreeLibrary(module);

    printf("%d checks, %d failed\n", checks, failures);
    return failures ? 1 : 0;
}
