/* The Type 2 ODA/ODIF document as bytes: BER tags and length forms, the offsets of the values a
 * save fills into its copies of the prelude and the attributes, the tiling marker, and the sizes
 * of the pieces the readers take from the file. Every integer in the document is big-endian. */
#ifndef PAVOCALS_CALS_DOCUMENT_LAYOUT_H
#define PAVOCALS_CALS_DOCUMENT_LAYOUT_H

#include <stdint.h>

#include "pavofax.h"

/* Tags. */
#define CALS_DOC_TAG_PROFILE 0xA0 /* document profile; also the first byte of a bare document */
#define CALS_DOC_TAG_LAYOUT 0xA2  /* a layout object; also [2] inside the content attributes */
#define CALS_DOC_TAG_CONTENT 0xA3 /* the content portion, running to the end of the file */
#define CALS_DOC_TAG_PRESENTATION 0xA6 /* opens the angle and density codes of a layout object */
#define CALS_DOC_TAG_TILING 0xA8       /* holds the tiling marker */
#define CALS_DOC_TAG_SET 0x31          /* the content attributes */
#define CALS_DOC_TAG_SEQUENCE 0x30     /* the tile sequence */
#define CALS_DOC_TAG_OCTETS_CONSTRUCTED 0x24 /* the tile sequence as another writer may tag it */
#define CALS_DOC_TAG_OCTETS 0x04             /* one tile's coded data */
#define CALS_DOC_TAG_WIDTH 0x80              /* [0] of the content attributes */
#define CALS_DOC_TAG_HEIGHT 0x81             /* [1] of the content attributes */
#define CALS_DOC_TAG_FIRST_ANGLE 0x80
#define CALS_DOC_TAG_SECOND_ANGLE 0x81

/* Length forms: a byte below 0x80 is the length itself; 0x80 opens an indefinite length closed
 * by two zero bytes; 0x80 + k is followed by k length bytes. */
#define BER_LENGTH_INDEFINITE 0x80
#define BER_LENGTH_LONG 0x80       /* set in the first length byte of every form but the short */
#define BER_LENGTH_COUNT_MASK 0x7F /* the number of length bytes of a long form */
#define BER_LENGTH_LONG_1 0x81
#define BER_LENGTH_LONG_2 0x82
#define BER_LENGTH_LONG_4 0x84
#define BER_END_OF_CONTENTS_SIZE 2
#define BER_LONG_1_HEADER_SIZE 3 /* tag, 81, one length byte */

/* The prelude: document profile, two layout objects and the content portion's header. */
#define CALS_TYPE2_PRELUDE_SIZE 299
#define CALS_PRELUDE_WIDTH 21           /* document profile, [0] */
#define CALS_PRELUDE_HEIGHT 27          /* document profile, [0] */
#define CALS_PRELUDE_DENSITY 46         /* document profile, INTEGER density code */
#define CALS_PRELUDE_LAYOUT_WIDTH 273   /* second layout object, [0] */
#define CALS_PRELUDE_LAYOUT_HEIGHT 279  /* second layout object, [1] */
#define CALS_PRELUDE_CONTENT_LENGTH 295 /* the content portion's 4 length bytes, filled last */

/* The content attributes: the SET that ends with the tile-type list's header. */
#define CALS_TYPE2_ATTRIBUTES_SIZE 62
#define CALS_ATTR_SET_LENGTH 2     /* V + 56 */
#define CALS_ATTR_LAYOUT_LENGTH 21 /* V + 37, the [2] element */
#define CALS_ATTR_WIDTH 30
#define CALS_ATTR_HEIGHT 36
#define CALS_ATTR_LIST_LENGTH 58 /* V */
/* The attributes' own bytes inside the SET (6 to 61) and inside the [2] element (25 to 61); both
 * lengths add the list's V bytes that follow. */
#define CALS_ATTR_SET_LENGTH_BASE 56
#define CALS_ATTR_LAYOUT_LENGTH_BASE 37

/* Each tile's entry in the tile-type list: INTEGER 2. */
#define CALS_TILE_TYPE_SIZE 3

/* Headers the save writes with 4-byte lengths: the sequence's and each tile element's. The codec
 * leaves a gap of CALS_TILE_HEADER_SIZE bytes before each tile for its header. */
#define CALS_SEQUENCE_HEADER_SIZE 6
#define CALS_TILE_HEADER_SIZE 6
#define CALS_LONG_4_HEADER_SIZE 6

/* File positions are 32-bit signed and every tile takes at least 9 bytes of the file (its entry
 * in the tile-type list and its element header), so no writable grid has more tiles. */
#define CALS_TYPE2_TILE_MAX (INT32_MAX / (CALS_TILE_TYPE_SIZE + CALS_TILE_HEADER_SIZE))

/* Two [0] elements of one zero byte each inside the [8] element: the tiling marker. */
#define CALS_TILING_MARKER_SIZE 6

/* The pieces the readers take from the file. An element header is read 8 bytes at a time so a
 * 4-byte long length and the start of the content arrive together. The window starts at the
 * content portion's tag and must reach the tiling marker of a written document (at 56 of it);
 * matches may begin in its first 184 bytes, so that every element they read lies within it. */
#define CALS_ELEMENT_READ_SIZE 8
#define CALS_WINDOW_SIZE 256
#define CALS_WINDOW_SCAN 184
#define CALS_SEQUENCE_PIECE_SIZE 128
#define CALS_COMPACT_SEQUENCE_READ 6
/* The fourth layout object's content after its first 8 bytes, read for the angle and density
 * codes. */
#define CALS_LAYOUT_SCAN_MAX 256
/* At most this many layout objects come before the content portion. */
#define CALS_LAYOUT_OBJECT_MAX 5
#define CALS_ORIENTATION_LAYOUT_OBJECT 4

/* A bare document's defaults, where its layout objects say nothing. */
#define CALS_BARE_RESOLUTION 200
#define CALS_BARE_ORIENTATION FAX_ORIENT_90_270

#ifdef __cplusplus
extern "C" {
#endif

extern const uint8_t CALS_TYPE2_PRELUDE[CALS_TYPE2_PRELUDE_SIZE];
extern const uint8_t CALS_TYPE2_ATTRIBUTES[CALS_TYPE2_ATTRIBUTES_SIZE];
extern const uint8_t CALS_TILING_MARKER[CALS_TILING_MARKER_SIZE];

#ifdef __cplusplus
}
#endif

#endif
