/* CALS raster files: the 2048-byte ASCII header, Type 1 (one G4 stream) and Type 2 (an
 * ODA/ODIF document of 512 x 512 tiles, with the ASCII header or bare). What the module's driver
 * table calls. */
#ifndef PAVOCALS_CALS_H
#define PAVOCALS_CALS_H

#include <stdint.h>

#include "pavocals.h"
#include "pavofax.h"
#include "cals_header_records.h"

/* Sixteen 128-byte ASCII records; a Type 1 stream or a Type 2 document follows. */
#define CALS_RECORD_SIZE CALS_RECORD_BYTES
#define CALS_RECORD_COUNT CALS_HEADER_RECORDS
#define CALS_HEADER_SIZE CALS_HEADER_BYTES

/* What identification found: from the ASCII header's records, or from a bare document. */
typedef struct CalsHeader {
    int32_t kind;              /* CALS_KIND_*; a header without "rtype" is Type 1 */
    int32_t width;             /* pixels; 0 when the header gives none, -1 for an invalid value */
    int32_t height;            /* the same */
    int32_t resolution;        /* dots per inch, both directions; the same */
    uint32_t orientationFlags; /* FAX_ORIENT_* as the angles gave them, or 0 */
    int32_t tileListStart;     /* a bare document's tile-type list: its file position */
} CalsHeader;

/* What the judges of a file's first bytes give when the bytes end before what decides: more of
 * the file is needed, and a file that ends there is cut off (FLT_ERR_READ). */
#define CALS_CUT_OFF (-100)

/* Which of the two beginnings the first `size` bytes of a file have, judged without the file
 * and without reading past `size`. A first byte 0xA0 begins a bare document (header->kind
 * CALS_KIND_BARE_ODA): its opening is judged, the profile's tag and one-byte length and then a
 * layout object or the content portion, and the rest of the document is read from the file.
 * Anything else must be the ASCII header, whose records are read as calsReadHeaderBytes reads
 * them (*recordsRead: how many were read and taken). The header is cleared first.
 * FLT_SUCCESS, FLT_ERR_READ, FLT_ERR_FORMAT or CALS_CUT_OFF. */
int32_t calsJudgeBytes(const uint8_t *bytes, int32_t size, CalsHeader *header,
                       int32_t *recordsRead);

/* Reads the header at the file's start: a bare document when the first byte is 0xA0, else the
 * ASCII header. FLT_SUCCESS, FLT_ERR_READ or FLT_ERR_FORMAT. */
int32_t calsIdentify(int32_t file, CalsHeader *header);

/* The view perspective the orientation flags of a header stand for. */
int32_t calsViewPerspective(uint32_t orientationFlags);

/* FLT_SUCCESS when the raster's size fits the header's pel count (1 to 99999 each way), else
 * FLT_ERR_PARAMETER; for both kinds, and needs no file, so a refused save creates none. */
int32_t calsCheckRaster(const RasterDesc *raster);

int32_t calsLoadType1(LoadRequest *request, int32_t file, const CalsHeader *header);
int32_t calsSaveType1(SaveRequest *request, int32_t file);
/* For CALS_KIND_TYPE2 and CALS_KIND_BARE_ODA; FLT_ERR_PARAMETER for any other kind. */
int32_t calsLoadType2(LoadRequest *request, int32_t file, const CalsHeader *header);
int32_t calsSaveType2(SaveRequest *request, int32_t file);

/* What a load decodes, for a host that decodes part of an image itself (a region of a page)
 * through the drivers and the codec as a library. */
/* The Type 1 stream of a header read by calsIdentify: the image and its data offset. */
void calsType1Stream(const CalsHeader *header, FaxImageDesc *desc);
/* The tile count of a Type 2 image, as the loader keeps it (16 bits); 0 for none. */
uint32_t calsTileCount(const CalsHeader *header);
/* Walks a Type 2 document (header kind CALS_KIND_TYPE2 or CALS_KIND_BARE_ODA, the file as
 * calsIdentify left it) to its tiles: fills `desc` as the loader hands it to the codec and the
 * layout's arrays (tileCount entries each, the caller's) with each tile's offset from the data
 * offset and its length. The results of calsLoadType2 before its decode. */
int32_t calsLocateTiles(int32_t file, const CalsHeader *header, FaxImageDesc *desc,
                        FaxTileLayout *layout);

#endif
