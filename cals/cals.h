/* CALS raster files: the 2048-byte ASCII header, Type 1 (one G4 stream) and Type 2 (an
 * ODA/ODIF document of 512 x 512 tiles). */
#ifndef PAVOCALS_CALS_H
#define PAVOCALS_CALS_H

#include <stdint.h>

#include "pavocals.h"
#include "pavofax.h"

/* Sixteen 128-byte ASCII records; a Type 1 stream or a Type 2 document follows. */
#define CALS_RECORD_SIZE 128
#define CALS_RECORD_COUNT 16
#define CALS_HEADER_SIZE 2048

/* Reads the ASCII header, or a bare ODA/ODIF document when the file begins with 0xA0, into
 * desc and *kind. FLT_SUCCESS, FLT_ERR_READ or FLT_ERR_FORMAT. */
int32_t calsReadHeader(int32_t file, FaxImageDesc *desc, int32_t *kind);

/* Writes the sixteen records at the file's position (offset 0) and, for CALS_KIND_TYPE2, the
 * document prelude, content attributes and tile-type list; *contentStart (when given) gets the
 * position right after the prelude. */
int32_t calsWriteHeader(int32_t file, SaveRequest *request, int32_t *contentStart, int32_t kind);

int32_t calsSaveType1(SaveRequest *request, int32_t file);
int32_t calsLoadType2(LoadRequest *request, FaxImageDesc *desc, int32_t file, int32_t kind);
int32_t calsSaveType2(SaveRequest *request, int32_t file);

#endif
