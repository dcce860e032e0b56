/* The Type 2 document's reader for a file without the ASCII header, and its writer. */
#ifndef PAVOCALS_CALS_DOCUMENT_H
#define PAVOCALS_CALS_DOCUMENT_H

#include <stdint.h>

#include "cals.h"
#include "file_reader.h"

/* A bare document, whose opening identification has judged from the file's first bytes
 * (`start`, the first of them 0xA0): the walk from the profile to the content portion through
 * the reader. Size from the content attributes, orientation and density from a fourth layout
 * object when there is one, and header->tileListStart where the tile-type list begins.
 * FLT_SUCCESS, FLT_ERR_READ or FLT_ERR_FORMAT. */
int32_t calsReadBareDocument(FileReader *reader, const uint8_t *start, CalsHeader *header);

/* After the header's sixteen records (file at offset 2048): prelude, content attributes and
 * tile-type list for the raster; *contentStart (when given) gets the position right after the
 * prelude. FLT_ERR_PARAMETER for a tile grid the document's 32-bit lengths cannot hold. */
int32_t calsWriteDocumentPrelude(int32_t file, const RasterDesc *raster, int32_t *contentStart);

#endif
