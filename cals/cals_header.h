/* The ASCII header's reader and writer, for the identification and the saves. */
#ifndef PAVOCALS_CALS_HEADER_H
#define PAVOCALS_CALS_HEADER_H

#include <stdint.h>

#include "cals.h"

/* The header's records from the first `size` bytes of a file, of which nothing past `size` is
 * read: records 1 to 11 in turn, up to the first that refuses the file, into the header (whose
 * kind stays as it is until an "rtype" record sets it). *recordsRead gets the number of records
 * read and taken. FLT_SUCCESS once the eleven are read; for the record that refuses the file
 * FLT_ERR_FORMAT (a keyword outside the reader's table in records 1 to 9, a record type other
 * than 1 or 2) or FLT_ERR_READ (a keyword without the values it needs, a blank record before
 * "notes"); CALS_CUT_OFF when the bytes end before the record that decides. A first record the
 * bytes end inside is judged by how it begins: cut off when it begins as a record of the
 * header does, FLT_ERR_FORMAT otherwise. */
int32_t calsReadHeaderBytes(const uint8_t *bytes, int32_t size, CalsHeader *header,
                            int32_t *recordsRead);

/* Writes the sixteen records for the raster at the file's position (offset 0); kind is
 * CALS_KIND_TYPE1 or CALS_KIND_TYPE2. */
int32_t calsWriteHeader(int32_t file, const RasterDesc *raster, int32_t kind);

#endif
