/* What the viewer page calls in the module's WebAssembly build: a file's facts, its decode into a
 * 1-bit raster in the module's memory, and grey tiles of that raster. The page registers the
 * file's bytes with the memory kernel (kern_memory.h) first; the module then opens them by name
 * through the kernel as it opens any file. */
#ifndef PAVOCALS_WEB_H
#define PAVOCALS_WEB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A file's facts, as int32 fields the page reads from the module's memory in this order. */
typedef struct WebInfo {
    int32_t result;          /* fltInfo's result */
    int32_t formatCode;      /* FMT_* */
    int32_t width;           /* stored pixels per row */
    int32_t height;          /* stored rows */
    int32_t xResolution;     /* dots per inch */
    int32_t yResolution;
    int32_t viewPerspective; /* 1 to 8 */
    int32_t bytesPerLine;    /* of the raster webLoad makes */
    char formatName[32];     /* the module's name of the kind, NUL-terminated */
} WebInfo;

/* A decode's outcome. */
typedef struct WebLoad {
    int32_t result;      /* fltLoad's result */
    int32_t codecResult; /* the codec's: FAX_OK, or FAX_INCOMPLETE for a damaged stream */
} WebLoad;

/* Grey tiles are at most this many output pixels on a side; a multiple of 8, so that every
 * tile's first source column starts a byte whatever the factor. */
#define WEB_MAX_TILE 1024

/* Fills *info for the registered file `name`; returns info->result. */
int32_t webInfo(const char *name, WebInfo *info);

/* Decodes `name` (whose facts webInfo gave) into a new raster of info->height rows of
 * info->bytesPerLine bytes, on the calling thread; fills *load. Returns the raster, which the
 * page frees with webFreeRaster, or null when nothing loaded. A damaged file returns its raster
 * with what decoded and load->codecResult FAX_INCOMPLETE. */
uint8_t *webLoad(const char *name, const WebInfo *info, WebLoad *load);
void webFreeRaster(uint8_t *bits);

/* The tile (tileX, tileY) of the raster reduced by `factor` (each output pixel the share of
 * white of a factor x factor box, as grey_reduce.h makes it), tiles being tileSize output pixels
 * square: writes its pixels as opaque RGBA, tileSize per row, into rgba and returns its width in
 * the low 16 bits and its height in the high 16 (tiles at the right and bottom are smaller), or
 * 0 when the tile lies outside the image or an argument is out of range. */
int32_t webGreyTile(const uint8_t *bits, int32_t width, int32_t height, int32_t bytesPerLine,
                    int32_t factor, int32_t tileSize, int32_t tileX, int32_t tileY,
                    uint32_t *rgba);

/* The CALS header's records at the start of a file of kind formatCode (size bytes at bytes),
 * as `pavocals info --verbose` shows them: one line per record, in order, each "keyword: value"
 * for a keyword the reader knows, the whole text quoted for any other, "(blank)" for a blank
 * one, with a backslash (and in quoted text a quote) and every byte outside printable ASCII
 * escaped (\\, \", \xNN). Lines end with a newline. Writes at most `capacity` bytes and a
 * NUL into out and returns the length, or -1 when the file has no header records (a tiled G4
 * file, a bare document, a first record the reader does not know) or out is too small. */
#define WEB_RECORDS_BYTES 8448 /* room for 16 records of 128 bytes each escaped as \xNN */
int32_t webRecords(const uint8_t *bytes, int32_t size, int32_t formatCode, char *out,
                   int32_t capacity);

/* The file (size bytes at bytes, whose facts webInfo gave) as a one-page PDF, as `pavocals
 * convert FILE OUT.pdf` writes it: a CALS Type 1 body passed through as it is, any other kind
 * coded by the codec from its decoded raster `bits` (webLoad's; may be null for CALS Type 1),
 * the page sized from the resolution and the image shown upright by the page's matrix, the
 * header's records kept in the metadata and giving the document's title and identifier;
 * `created` is the creation time in seconds since 1970. Returns the document, held by the
 * module until webFreePdf, and its size in *pdfSize; or null, with webPdfProblem() saying
 * why. */
uint8_t *webPdf(const uint8_t *bytes, int32_t size, const WebInfo *info, const uint8_t *bits,
                double created, int32_t *pdfSize);
const char *webPdfProblem(void);
void webFreePdf(void);

/* Decodes a drawing the module makes itself, so that the browser compiles the decoder's code
 * in full before a file is chosen; returns the codec's result. */
int32_t webWarmUp(void);

#ifdef __cplusplus
}
#endif

#endif
