/* The ASCII records of the CALS header: the texts the writer puts in them and the keywords the
 * reader knows. Each record is 128 bytes of text padded with spaces. */
#ifndef PAVOCALS_CALS_RECORDS_H
#define PAVOCALS_CALS_RECORDS_H

#include <stdint.h>

#include "cals.h"
#include "cals_header_records.h"

/* The reader reads only the first eleven records; the five after "notes" are padding. */
#define CALS_READ_RECORD_COUNT 11
/* An unknown first keyword in records 1 to 9 means the file has no CALS header; records 10 and
 * 11 are where other writers put their own additions. */
#define CALS_STRICT_RECORD_COUNT 9
/* rorient is record 8 (from 0: 7), after the document records and rtype. */
#define CALS_ORIENT_RECORD 7

/* The bytes a bare document must have for its reader to begin: the profile's tag and length,
 * and then some. */
#define CALS_SNIFF_SIZE 8

/* The bytes of a file's start that identification reads and judges: the records the header
 * reader reads. A bare document's opening (the profile's tag, its one length byte of at most
 * 255 and the element header after the profile) lies within them. */
#define CALS_START_SIZE (CALS_READ_RECORD_COUNT * CALS_RECORD_SIZE)

#endif
