/* The ASCII header's reader and writer, for the identification and the saves. */
#ifndef PAVOCALS_CALS_HEADER_H
#define PAVOCALS_CALS_HEADER_H

#include <stdint.h>

#include "cals.h"
#include "file_reader.h"

/* The header from its first record, of which identification has read firstSize bytes (the
 * reader stands after them), on through record 11. FLT_SUCCESS, FLT_ERR_READ or
 * FLT_ERR_FORMAT. */
int32_t calsReadAsciiHeader(FileReader *reader, const uint8_t *first, int32_t firstSize,
                            CalsHeader *header);

/* Writes the sixteen records for the raster at the file's position (offset 0); kind is
 * CALS_KIND_TYPE1 or CALS_KIND_TYPE2. */
int32_t calsWriteHeader(int32_t file, const RasterDesc *raster, int32_t kind);

#endif
