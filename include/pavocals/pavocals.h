/* pavocals: the records, result codes and format codes shared by the module, the platform
 * libraries and every host. The layout of these records is the module's ABI: fields are only
 * ever added at the end. Compiles as C and as C++. */
#ifndef PAVOCALS_H
#define PAVOCALS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
/* The module's .def file is its export table on Windows: it gives each entry point its ordinal,
 * and a dllexport here would add undecorated and decorated names beside them. */
#define PAVOCALS_EXPORT
#elif defined(__GNUC__)
#define PAVOCALS_EXPORT __attribute__((visibility("default")))
#else
#define PAVOCALS_EXPORT
#endif

/* Windows calls DllMain with the __stdcall convention, which differs from the C one on 32-bit
 * x86; the three entry points use the C convention everywhere. */
#if defined(_WIN32)
#define PAVOCALS_DLLMAIN_CALL __stdcall
#else
#define PAVOCALS_DLLMAIN_CALL
#endif

/* Result codes: 1 for success, a negative code for each kind of failure. */
#define FLT_SUCCESS 1
#define FLT_ERR_NO_MEMORY (-1)
#define FLT_ERR_WRITE (-5)
#define FLT_ERR_READ (-7)
#define FLT_ERR_NO_NAME (-8)
#define FLT_ERR_FORMAT (-9)
#define FLT_ERR_OPEN (-10)
#define FLT_ERR_PARAMETER (-13)
#define FLT_ERR_CREATE (-14)
#define FLT_ERR_UNSUPPORTED (-16)
#define FLT_ERR_BITS (-27)

/* Format codes. The first three name the file kinds; FMT_FAX_G4 is what every decode tells
 * the codec. */
#define FMT_CALS_TYPE1 50
#define FMT_FAX_G4 70
#define FMT_TILED_G4 129
#define FMT_CALS_TYPE2 130

/* Header kinds of a CALS file, reported by the header reader and given to the writer. */
#define CALS_KIND_TYPE2 0
#define CALS_KIND_BARE_ODA 1
#define CALS_KIND_TYPE1 2

/* A raster in the host's memory: 1 bit per pixel, most significant bit first, 1 black and
 * 0 white; row r in memory is row r as the file stores it. */
typedef struct RasterDesc {
    int32_t width;
    int32_t height;
    uint32_t rasterParam;
    int32_t viewPerspective; /* 1 to 8, the host's code for the order of rows and columns */
    int32_t resolution;      /* dots per inch */
    /* The host's own fields. */
    uint8_t *bits;        /* first byte of row 0 */
    int32_t bytesPerLine; /* distance from one row to the next, at least (width + 7) / 8 */
    int32_t codecResult;  /* the codec's result of its last decode into this raster */
} RasterDesc;

typedef struct ImageInfo {
    int32_t formatCode;
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    uint32_t imageSize; /* rows rounded up to 4 bytes, times height */
    uint16_t formatName[16];
    int32_t viewPerspective;
    int32_t auxValue;
    int32_t xResolution;
    int32_t yResolution;
} ImageInfo;

typedef struct InfoRequest {
    int32_t file; /* opened by the host, left open */
    ImageInfo *info;
} InfoRequest;

typedef struct LoadRequest {
    const char *fileName;
    RasterDesc *raster;
    uint32_t loadParam1; /* our codec: number of decoding workers, 0 for one per core */
    uint32_t loadParam2;
    ImageInfo *info;
} LoadRequest;

typedef struct SaveRequest {
    const char *fileName;
    RasterDesc *raster;
    int32_t bitsPerPixel;
    int32_t formatCode;
    uint32_t saveParam1; /* our codec: number of encoding workers, 0 for one per core */
    uint32_t saveParam2;
    uint32_t saveParam3;
} SaveRequest;

/* Where the fields lie with 32-bit and with 64-bit pointers: a host and the module that disagree
 * on it would read each other's fields in the wrong places. */
#ifdef __cplusplus
#define PAVOCALS_STATIC_ASSERT(condition, message) static_assert(condition, message)
#else
#define PAVOCALS_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#endif
PAVOCALS_STATIC_ASSERT(sizeof(ImageInfo) == 68, "ImageInfo is 17 32-bit words");
PAVOCALS_STATIC_ASSERT(offsetof(RasterDesc, bits) == 20 + (sizeof(void *) == 8 ? 4 : 0) &&
                           sizeof(RasterDesc) == (sizeof(void *) == 8 ? 40 : 32),
                       "RasterDesc: five 32-bit fields, the pointer to the bits, two more");
PAVOCALS_STATIC_ASSERT(offsetof(InfoRequest, info) == sizeof(void *), "InfoRequest layout");
PAVOCALS_STATIC_ASSERT(offsetof(LoadRequest, info) == 2 * sizeof(void *) + 8, "LoadRequest layout");
PAVOCALS_STATIC_ASSERT(offsetof(SaveRequest, saveParam3) == 2 * sizeof(void *) + 16,
                       "SaveRequest's seven fields follow one another");

PAVOCALS_EXPORT int32_t fltInfo(InfoRequest *request);
PAVOCALS_EXPORT int32_t fltLoad(LoadRequest *request);
PAVOCALS_EXPORT int32_t fltSave(SaveRequest *request);
PAVOCALS_EXPORT int32_t PAVOCALS_DLLMAIN_CALL DllMain(void *module, uint32_t reason,
                                                      void *reserved);

typedef int32_t (*FltInfoFunc)(InfoRequest *);
typedef int32_t (*FltLoadFunc)(LoadRequest *);
typedef int32_t (*FltSaveFunc)(SaveRequest *);

/* A sentence for a result code, for hosts that report failures to people. */
static inline const char *fltResultText(int32_t code)
{
    switch (code) {
    case FLT_SUCCESS: return "success";
    case FLT_ERR_NO_MEMORY: return "out of memory";
    case FLT_ERR_WRITE: return "could not write the file";
    case FLT_ERR_READ: return "the file is truncated or a header record is incomplete";
    case FLT_ERR_NO_NAME: return "no file name given";
    case FLT_ERR_FORMAT: return "not a CALS or tiled G4 file";
    case FLT_ERR_OPEN: return "cannot open the file";
    case FLT_ERR_PARAMETER: return "a value is out of range for this format";
    case FLT_ERR_CREATE: return "cannot create the file";
    case FLT_ERR_UNSUPPORTED: return "unsupported output format";
    case FLT_ERR_BITS: return "only 1 bit per pixel can be saved";
    default: return 0;
    }
}

#ifdef __cplusplus
}
#endif

#endif
