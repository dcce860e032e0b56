/* The pieces of the Type 2 document that the ASCII header's reader and writer hand over to. */
#ifndef PAVOCALS_CALS_DOCUMENT_H
#define PAVOCALS_CALS_DOCUMENT_H

#include <stdint.h>

#include "pavocals.h"
#include "pavofax.h"

/* The reader's branch for a file whose first byte is 0xA0: first8 holds the file's first 8
 * bytes, desc has been cleared with its bits per pixel set. On success the file stands at the
 * tile-type list. */
int32_t calsReadBareDocument(int32_t file, const uint8_t first8[8], FaxImageDesc *desc,
                             int32_t *kind);

/* The writer's continuation after record 16 (file at offset 2048): prelude, content attributes
 * and tile-type list. */
int32_t calsWriteDocumentPrelude(int32_t file, const SaveRequest *request, int32_t *contentStart);

/* The orientation flag of a pair of angles in degrees (first, second), the same for the "rorient"
 * record and a bare document's angle codes; 0 for a pair that has none. */
uint32_t calsOrientationFlag(int32_t first, int32_t second);

/* The density band a resolution is written as: 200, 240, 300, 400, 600 or 1200 dots per inch.
 * The header's "rdensty" value is this band; the document's density code is 1200 / band. */
int32_t calsDensityBand(int32_t resolution);

#endif
