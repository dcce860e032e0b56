/* Steps both readers of the Type 2 document take on the way from its start to the tiles. Every
 * length taken from the file is bounded here before it moves the reader or indexes a buffer. */
#ifndef PAVOCALS_CALS_DOCUMENT_WALK_H
#define PAVOCALS_CALS_DOCUMENT_WALK_H

#include <stdint.h>

#include "cals_document_layout.h"
#include "file_reader.h"

/* The length of the element whose tag is at header[0], in one of the forms the readers take for
 * layout objects and tiles (short, or long of 1, 2 or 4 bytes), and the size of its tag and
 * length bytes. FLT_ERR_FORMAT for any other form, FLT_ERR_READ when fewer than available bytes
 * hold the length. */
int32_t calsElementLength(const uint8_t *header, int32_t available, uint32_t *length,
                          int32_t *headerSize);

/* What opens a step of the walk from the document profile to the content portion, from the
 * CALS_ELEMENT_READ_SIZE bytes of the element header there: FLT_SUCCESS for a layout object,
 * with its length and the size of its tag and length bytes; CALS_ELEMENT_CONTENT for the content
 * portion's tag; FLT_ERR_FORMAT for any other tag or a length form the readers do not take. */
#define CALS_ELEMENT_CONTENT 2
int32_t calsPreludeElement(const uint8_t *header, uint32_t *length, int32_t *headerSize);

/* Passes over at most five layout objects and leaves the reader at the content portion's tag (or
 * after the fifth object). When fourth is given, the fourth object's content after its first 8
 * bytes is read into it (at most CALS_LAYOUT_SCAN_MAX bytes) and *fourthSize gets its size, or
 * -1 when there is no fourth object. */
int32_t calsPassLayoutObjects(FileReader *reader, uint8_t *fourth, int32_t *fourthSize);

/* What a scan of the window at the content portion found. */
typedef struct CalsWindowScan {
    int32_t tileListAt; /* where the tile-type list begins in the window, -1 without a marker */
    int32_t width;      /* the content attributes' size, when asked for; 0 when not found */
    int32_t height;
} CalsWindowScan;

/* Scans the first CALS_WINDOW_SCAN bytes of a window that starts at the content portion's tag,
 * for the tiling marker once a layout tag (past the window's first byte) and an [8] or
 * presentation tag have been passed, and with readSize for the width and height elements that
 * follow the layout tag. FLT_SUCCESS, or for a size element cut off by the window's end or not
 * followed by the height, FLT_ERR_READ or FLT_ERR_FORMAT. */
int32_t calsScanWindow(const uint8_t *window, int32_t size, bool readSize, CalsWindowScan *scan);

#endif
