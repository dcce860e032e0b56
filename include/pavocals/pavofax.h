/* The fax codec services: CCITT Group 4 (ITU-T T.6) decoding from an open file, or from bytes
 * in memory, into the host's raster and encoding of the raster into the file, or into a sink of
 * bytes. The host platform supplies them; platform/fax is our implementation. */
#ifndef PAVOFAX_H
#define PAVOFAX_H

#include <stdint.h>

#include "pavocals.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What a decode is told about the image; cleared to zero before any field is set. */
typedef struct FaxImageDesc {
    uint32_t reserved0;        /* stays 0 */
    int32_t formatCode;        /* FMT_FAX_G4 for every decode */
    int32_t width;             /* pixels */
    int32_t height;            /* rows */
    int32_t bitsPerPixel;      /* 1 */
    int32_t xResolution;       /* dots per inch */
    int32_t yResolution;       /* dots per inch */
    int32_t dataOffset;        /* file offset of the coded data; base of tileOffsets */
    uint32_t orientationFlags; /* 0 or one of FAX_ORIENT_* */
    uint32_t reserved[262];
} FaxImageDesc;

#ifdef __cplusplus
static_assert(sizeof(FaxImageDesc) == 1084, "FaxImageDesc is 271 32-bit words");
#else
_Static_assert(sizeof(FaxImageDesc) == 1084, "FaxImageDesc is 271 32-bit words");
#endif

/* Orientation flags of FaxImageDesc.orientationFlags. */
#define FAX_ORIENT_0_270 0x001u
#define FAX_ORIENT_270_270 0x010u
#define FAX_ORIENT_90_270 0x020u
#define FAX_ORIENT_180_270 0x080u
#define FAX_ORIENT_90_90 0x100u
#define FAX_ORIENT_180_90 0x200u
#define FAX_ORIENT_270_90 0x400u

#define FAX_TILE_SIZE 512

/* Tiles are 512 x 512, row-major over the grid of ceil(width/512) x ceil(height/512). */
typedef struct FaxTileLayout {
    int32_t tileWidth;
    int32_t tileHeight;
    uint32_t *tileOffsets; /* decode: from dataOffset; encode: absolute; may be null on encode */
    uint32_t *tileSizes;   /* bytes of each tile's coded data; 0 for a tile the file lacks */
    int32_t tileCount;
} FaxTileLayout;

/* Codec results. 1 and 2 are successes of a decode; the failures are distinct from the
 * module's FLT_ERR_* codes so a host can tell who failed. */
#define FAX_OK 1              /* the image is complete */
#define FAX_INCOMPLETE 2      /* the data ended or broke before the last row; the rest is white */
#define FAX_ERR_RASTER (-101) /* null bits, bytesPerLine too small, or a size below 1 */
#define FAX_ERR_NO_MEMORY (-102)   /* an allocation failed */
#define FAX_ERR_READ (-103)        /* a read of the coded data failed */
#define FAX_ERR_WRITE (-104)       /* a write of the coded data was short */
#define FAX_ERR_UNAVAILABLE (-105) /* this codec cannot do the operation */
#define FAX_ERR_LAYOUT (-106)      /* the tile layout does not describe the image */

/* The tile mark: a tile stored as 512 rows of 64 bytes, uncompressed. */
#define FAX_TILE_RAW 1

/* loadParam1: the decode's workers. A stream's decode stays on the caller's thread at 0 (the
 * default) and 1; 2 or more let an image of 2^25 pixels or more write its pixels on a second
 * thread, and every value but 1 lets it reduce its rows (loadParam2) on a second thread. Tiles
 * are decoded on loadParam1 workers, 0 for one per core. loadParam2: 0 for the
 * image's pixels in the raster; otherwise a grey preview in boxes of loadParam2 x loadParam2
 * (up to 2^31 - 1), and the raster describes the grey image the decode fills instead of the
 * pixels: its bits the grey pixels, ceil(width / loadParam2) x ceil(height / loadParam2) of them
 * for the image's width and height, its bytesPerLine their rows' stride (at least the grey
 * width), its width and height at least the image's. Each grey pixel is the share of white in
 * its box of the image, 0 to 255, rounded to nearest, boxes at the right and bottom edges
 * averaged over the pixels they hold; rows the data lacks are white. The codec keeps one grey
 * row of counters for the decode; no row of the image is ever held. A module load forwards its
 * loadParam2 here unread, so that a host previews a CALS or tiled G4 file through fltLoad. */
int32_t FaxDecodeImage(void *request, int32_t file, FaxImageDesc *desc, ImageInfo *info,
                       RasterDesc *raster, uint32_t loadParam1, uint32_t rasterParam,
                       uint32_t loadParam2);
int32_t FaxDecodeTiles(void *request, int32_t file, FaxImageDesc *desc, FaxTileLayout *layout,
                       ImageInfo *info, RasterDesc *raster, uint32_t loadParam1,
                       uint32_t rasterParam, uint32_t loadParam2, uint8_t *tileFlags);
int32_t FaxEncodeImage(void *request, int32_t file, RasterDesc *raster, int32_t bitsPerPixel,
                       int32_t formatCode, uint32_t saveParam1, uint32_t saveParam2,
                       uint32_t saveParam3, int32_t zero1, int32_t zero2, int32_t zero3,
                       int32_t zero4);
int32_t FaxEncodeTiles(void *request, int32_t file, RasterDesc *raster, FaxTileLayout *layout,
                       uint8_t *tileFlags, int32_t tileGap, int32_t bitsPerPixel,
                       int32_t formatCode, uint32_t saveParam1, uint32_t saveParam2,
                       uint32_t saveParam3, int32_t zero1, int32_t zero2);

/* The same streams over bytes the host holds, for hosts that have no kernel file to give: a
 * TIFF's strip read into memory, a stream handed over by a script. Neither service touches a
 * file; both take their memory from the kernel services. */

/* Decodes the G4 stream in data[0 .. size - 1] for desc's width x height (its other fields are
 * not read) into the raster, and records the result in the raster's codecResult. Nothing past
 * data + size is ever read: a stream that needs more is cut short there. Returns FAX_OK when
 * every row decoded, FAX_INCOMPLETE when the bytes ended or broke before the last row (the rows
 * before are kept, the rest is white), FAX_ERR_RASTER, FAX_ERR_NO_MEMORY, or FAX_ERR_READ for
 * null data with a size above 0. `workers` as FaxDecodeImage's loadParam1: 0 and 1 keep the decode
 * on the caller's thread. */
int32_t FaxDecodeBytes(const uint8_t *data, uint32_t size, const FaxImageDesc *desc,
                       RasterDesc *raster, uint32_t workers);

/* The sink of FaxEncodeBytes: takes the next `size` bytes (1 to 64 KiB) of the stream; returns 1
 * when it took them, 0 to stop the encode. Called on the encode's calling thread, in order. */
typedef int32_t (*FaxPutBytes)(void *context, const uint8_t *data, uint32_t size);

/* Codes the raster as one G4 stream, as FaxEncodeImage writes it, into put(context, ...).
 * `workers` as FaxEncodeImage's saveParam1: 1 keeps the encode on the caller's thread. Returns
 * FAX_OK, FAX_ERR_RASTER, FAX_ERR_NO_MEMORY, or FAX_ERR_WRITE when put is null or stopped the
 * encode (put is then not called again). */
int32_t FaxEncodeBytes(const RasterDesc *raster, FaxPutBytes put, void *context, uint32_t workers);

/* Grey previews of streams the host holds, where one image is several decodes (the strips of a
 * TIFF) and a box may take rows of two of them: the host carries the reduction from one decode
 * to the next. FaxReduceBegin readies one for a width x height image in factor x factor boxes
 * into the host's `grey`, ceil(width / factor) x ceil(height / factor) pixels, rows greyStride
 * bytes apart, grey pixels as loadParam2's above; it sets *reduction (null on a failure) and
 * returns FAX_OK, FAX_ERR_RASTER (no `reduction`, a size or factor below 1, no grey image, or a
 * stride below its width) or FAX_ERR_NO_MEMORY. The reduction holds one grey row of counters
 * from the kernel services and nothing else.
 *
 * FaxReduceBytes decodes data[0 .. size - 1] as FaxDecodeBytes does, for desc's width (the
 * image's; another is FAX_ERR_RASTER) x height, and gathers its rows into the reduction after
 * those of the decodes before, from row 0 on; rows past the image's height are dropped. Returns
 * as FaxDecodeBytes; a null reduction is FAX_ERR_RASTER. One reduction takes one decode at a
 * time; reductions of different images may decode at once.
 *
 * FaxReduceEnd writes the grey row of a band the decodes left unfinished (the host stopped
 * before the last rows) and frees the reduction; null is ignored. */
typedef struct FaxReduction FaxReduction;
int32_t FaxReduceBegin(int32_t width, int32_t height, int32_t factor, uint8_t *grey,
                       int32_t greyStride, FaxReduction **reduction);
int32_t FaxReduceBytes(const uint8_t *data, uint32_t size, const FaxImageDesc *desc,
                       FaxReduction *reduction, uint32_t workers);
void FaxReduceEnd(FaxReduction *reduction);


/* A sentence for a codec result, for hosts that report failures to people. */
static inline const char *faxResultText(int32_t code)
{
    switch (code) {
    case FAX_OK: return "complete";
    case FAX_INCOMPLETE: return "the image is incomplete: the coded data ends or breaks early";
    case FAX_ERR_RASTER: return "the raster cannot hold the image";
    case FAX_ERR_NO_MEMORY: return "out of memory in the codec";
    case FAX_ERR_READ: return "could not read the coded data";
    case FAX_ERR_WRITE: return "could not write the coded data";
    case FAX_ERR_UNAVAILABLE: return "the G4 codec is not available";
    case FAX_ERR_LAYOUT: return "the tile layout does not match the image";
    default: return 0;
    }
}

#ifdef __cplusplus
}
#endif

#endif
