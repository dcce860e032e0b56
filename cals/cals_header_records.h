/* The records of a CALS header as bytes: a 128-byte record split into its keyword and value by
 * the reader's rules, the keywords the reader knows, a record formatted, and the document
 * records of a written header replaced or added; and which of the module's kinds a file's first
 * bytes begin. Pure bytes in and out, no kernel services, so that the module's reader and every
 * host (the command, the GDAL plugin, Python through the small shared library of these
 * functions) read a header and tell a file's kind the same way.
 *
 * A header is CALS_HEADER_BYTES bytes: CALS_HEADER_RECORDS records of CALS_RECORD_BYTES. */
#ifndef PAVOCALS_CALS_HEADER_RECORDS_H
#define PAVOCALS_CALS_HEADER_RECORDS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CALS_RECORD_BYTES 128
#define CALS_HEADER_RECORDS 16
#define CALS_HEADER_BYTES (CALS_RECORD_BYTES * CALS_HEADER_RECORDS)

/* Separators between tokens of a record. A carriage return is deliberately not one. */
#define CALS_SEPARATORS " ,:;\t\n"
/* What a formatted record puts between its keyword and its value. */
#define CALS_KEYWORD_SEPARATOR ": "
#define CALS_PAD_BYTE ' '
/* The values the writer gives the document records: none known, and unclassified (doccls). */
#define CALS_VALUE_NONE "NONE"
#define CALS_VALUE_UNCLASSIFIED "UNCLASS"
#define CALS_CLASS_KEYWORD "doccls"

/* Record 9's value is "0WWWWW,0HHHHH": five digits per dimension. */
#define CALS_PEL_COUNT_DIGITS 5
#define CALS_PEL_COUNT_MAX 99999

/* Byte that begins an ODA/ODIF document (a BER context tag); no ASCII header starts with it, so
 * a file that begins with it has no header records. */
#define CALS_BARE_DOCUMENT_BYTE 0xA0

/* Which of the module's kinds a file's first bytes begin, by the rules fltInfo identifies a
 * file by, and the same code: the tiled G4 header's check on its 41 bytes first, then the CALS
 * reader, for which a first byte 0xA0 begins a bare ODA/ODIF document and anything else must be
 * the ASCII header. Nothing past `size` is read, and nothing is allocated. The answer is
 *   FMT_TILED_G4, FMT_CALS_TYPE1 or FMT_CALS_TYPE2 (pavocals.h) when the bytes tell the kind:
 *     a tiled G4 header the check takes; a bare document whose opening the reader takes (the
 *     profile's tag and one-byte length, then a layout object or the content portion); an
 *     ASCII header whose first record reads, Type 2 when the last "rtype" the reader reads says
 *     so. fltInfo identifies the file as that kind or refuses it: it reads a bare document on
 *     to its tiles, and refuses a header whose records after the first it refuses;
 *   0 when they show the file is none of the kinds: fltInfo refuses it, whatever follows;
 *   CALS_IDENTIFY_MORE when they could begin a file of one of the kinds and more of them tell
 *     whether; CALS_IDENTIFY_TYPE_MORE when they begin an ASCII header (its first record reads)
 *     and more of them tell Type 1 from Type 2.
 * CALS_IDENTIFY_BYTES bytes always suffice: with as many the answer is never negative, and a
 * whole file shorter than that which leaves it negative is one fltInfo refuses as cut off
 * (FLT_ERR_READ). A null pointer with a size, or a negative size: 0. */
#define CALS_IDENTIFY_BYTES 1408 /* the eleven records the header reader reads */
#define CALS_IDENTIFY_MORE (-1)
#define CALS_IDENTIFY_TYPE_MORE (-2)

/* What a keyword of the reader's table stands for. */
enum {
    CALS_KEY_DOCUMENT = 0, /* a document record (srcdocid ... doccls, and other spellings) */
    CALS_KEY_NOTES,        /* notes: a document record that ends the records with content */
    CALS_KEY_TYPE,         /* rtype, dtype: written from the kind */
    CALS_KEY_ORIENT,       /* rorient: written from the view perspective */
    CALS_KEY_PELCOUNT,     /* rpelcnt: written from the raster's size */
    CALS_KEY_DENSITY       /* rdensty, rdensity: written from the resolution */
};

/* Results of the functions that change a header. */
#define CALS_RECORDS_OK 1
#define CALS_RECORDS_BAD_KEYWORD (-1) /* empty, or holds a separator or a byte not printable */
#define CALS_RECORDS_FIXED (-2)       /* the image's own record: rtype, rorient, rpelcnt, rdensty */
#define CALS_RECORDS_BAD_VALUE (-3)   /* not printable ASCII, or the record would pass 128 bytes */
#define CALS_RECORDS_FULL (-4)        /* a new keyword, and no blank record left for it */

/* A token of a record: its start and length in bytes. */
typedef struct CalsToken {
    const char *text;
    int32_t length;
} CalsToken;

/* A record's text and the tokenising position within it; tokens never reach past `end`. */
typedef struct CalsTokens {
    const char *next;
    const char *end;
} CalsTokens;

/* The first `size` bytes of a record (128 but for a file that ends inside its first one). The
 * text ends at the first NUL or after the last byte. */
void calsStartTokens(const uint8_t *record, int32_t size, CalsTokens *tokens);
/* The next longest run of bytes other than the separators; 0 when none is left. */
int32_t calsNextToken(CalsTokens *tokens, CalsToken *token);

/* The role (CALS_KEY_*) of a keyword of the reader's table, matched exactly (case included), or
 * -1 for any other token. */
int32_t calsKeywordRole(const char *text, int32_t length);
/* 1 when the token is the beginning of one of the table's keywords (and shorter). */
int32_t calsBeginsKeyword(const char *text, int32_t length);

/* One record taken apart; offsets count from the record's first byte. */
typedef struct CalsRecordParts {
    int32_t textLength;   /* to the first NUL (or 128), without the trailing spaces */
    int32_t keywordStart; /* the first token; keywordLength 0 for a blank record */
    int32_t keywordLength;
    int32_t valueStart;  /* the rest of the text after the keyword and the separators */
    int32_t valueLength; /* behind it (0 when there is none) */
    int32_t role;        /* CALS_KEY_*, or -1 for a keyword outside the reader's table */
    int32_t printable;   /* 1 when every byte of the text is printable ASCII (0x20 to 0x7E) */
} CalsRecordParts;

/* Splits record `number` (0 to 15) of a header of which `size` bytes are at hand; a record
 * cut short by the end of those bytes is split as far as it goes. 0 when the record lies wholly
 * beyond them, else 1. Never reads outside header[0 .. min(size, 2048)). */
int32_t calsSplitRecord(const uint8_t *header, int32_t size, int32_t number,
                        CalsRecordParts *parts);

/* CALS_RECORDS_OK when "keyword: value" can stand as a record the writer would write: the
 * keyword one token of printable ASCII, the value printable ASCII, at most 128 bytes in all;
 * CALS_RECORDS_FIXED for a keyword the writer fills from the image. */
int32_t calsCheckRecord(const char *keyword, const char *value);

/* Sets "keyword: value" in a whole header: over the first record of that keyword, else in the
 * first blank record. */
int32_t calsSetRecord(uint8_t *header, const char *keyword, const char *value);

/* Carries `count` records of another header (each 128 bytes, one after the other) into a whole
 * header, in order: blank ones, the image's own (rtype, rorient, rpelcnt, rdensty) and those
 * whose text is not printable ASCII are passed over; each other one goes over the first record
 * of its keyword not yet carried over, else into its own place when that is blank, else (after
 * all the others) into the first blank record left. The number of records
 * that found no room is stored in *dropped (may be null). CALS_RECORDS_OK. */
int32_t calsCarryRecords(uint8_t *header, const uint8_t *records, int32_t count, int32_t *dropped);

/* 1 when `count` records (128 bytes each) say no more than the writer writes of its own: each
 * is blank, the image's own, or a document record of the reader's table with the writer's value
 * (NONE, or UNCLASS for doccls); else 0. */
int32_t calsRecordsAreDefault(const uint8_t *records, int32_t count);

/* The sixteen records the module's writer writes for an image, into a whole header: the
 * document records NONE (doccls UNCLASS), "rtype" 1 or 2, "rorient" the angles of the view
 * perspective (1 to 8), "rpelcnt" the size (1 to 99999 each way), "rdensty" the density band
 * of the resolution (0 for none given), "notes" NONE and five blank records. The module writes
 * every header through this, so that a host writing a file of its own writes the same bytes.
 * CALS_RECORDS_OK, or CALS_RECORDS_BAD_VALUE (nothing written) for values no header holds. */
int32_t calsFormatHeader(uint8_t *header, int32_t rtype, int32_t width, int32_t height,
                         int32_t viewPerspective, int32_t resolution);

/* Which of the module's kinds the first `size` bytes of a file begin (see CALS_IDENTIFY_BYTES
 * above): a format code, 0, CALS_IDENTIFY_MORE or CALS_IDENTIFY_TYPE_MORE. */
int32_t calsIdentifyBytes(const uint8_t *bytes, int32_t size);

#ifdef __cplusplus
}
#endif

#endif
