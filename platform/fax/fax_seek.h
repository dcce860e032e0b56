/* Seeking in one G4 stream: an index of decoder checkpoints, each the bit position where a row
 * begins and the row above it (the reference line), every few hundred rows. Built by one decode
 * of the codes (no pixel is made), it lets a later decode start at the checkpoint above the
 * rows it wants, so that a band near the bottom of a drawing decodes only itself, not the rows
 * above it. Beside the codec's services and outside the module's: the module decodes whole
 * images; hosts that serve parts of a page (the engine's region reads) link these.
 *
 * The index is over bytes the host holds (a CALS Type 1 stream read from its file); a decode
 * through it must be given the same bytes. Every call is safe from any number of threads on one
 * index, which is never changed after it is built. Memory comes from the kernel services. */
#ifndef PAVOFAX_SEEK_H
#define PAVOFAX_SEEK_H

#include <stdint.h>

#include "pavofax.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FaxSeekIndex FaxSeekIndex;

/* The rows between checkpoints when the host does not choose. */
#define FAX_SEEK_SPACING 256

/* Indexes the G4 stream data[0 .. size - 1] of a width x height image with a checkpoint at row
 * 0 and every `spacing` rows (1 or more) after it. Sets *index (null on a failure) and returns
 * FAX_OK when every row decoded, FAX_INCOMPLETE when the stream ends or breaks first (the index
 * then covers the rows before: FaxSeekRows), FAX_ERR_RASTER for a size or spacing below 1 or no
 * `index`, FAX_ERR_READ for null data with a size above 0, or FAX_ERR_NO_MEMORY. */
int32_t FaxSeekBuild(const uint8_t *data, uint32_t size, int32_t width, int32_t height,
                     int32_t spacing, FaxSeekIndex **index);

/* The rows of the image that decoded whole when the index was built: the height, or fewer. */
int32_t FaxSeekRows(const FaxSeekIndex *index);
/* The spacing of its checkpoints, and the bytes it holds. */
int32_t FaxSeekSpacing(const FaxSeekIndex *index);
uint64_t FaxSeekBytes(const FaxSeekIndex *index);

/* Decodes the raster's height in rows of the image from row firstRow on into the raster (its
 * width the image's, its rows bytesPerLine apart), starting at the last checkpoint at or above
 * firstRow. Rows the stream lacks are white. FAX_OK when every row asked for decoded,
 * FAX_INCOMPLETE when some are white for lack of data, FAX_ERR_RASTER (no index, a raster that
 * does not fit, rows outside the image), FAX_ERR_READ (null data with a size above 0) or
 * FAX_ERR_NO_MEMORY. */
int32_t FaxSeekDecode(const FaxSeekIndex *index, const uint8_t *data, uint32_t size,
                      int32_t firstRow, RasterDesc *raster);

/* Frees the index; null is ignored. */
void FaxSeekFree(FaxSeekIndex *index);

#ifdef __cplusplus
}
#endif

#endif
