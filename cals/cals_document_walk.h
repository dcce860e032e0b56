/* Steps shared by the bare-document reader and the Type 2 loader as they walk the document
 * from its start to the tiles. Every length taken from the file is bounded here before it moves
 * the file or indexes a buffer. */
#ifndef PAVOCALS_CALS_DOCUMENT_WALK_H
#define PAVOCALS_CALS_DOCUMENT_WALK_H

#include <stdint.h>

#include "cals_document_layout.h"

/* Reads up to count bytes and reports how many arrived (0 on a failed read): the pieces that
 * may reach the end of a short document are judged by the bytes their scan needs, not by the
 * size asked for. */
int32_t calsReadSome(int32_t file, uint8_t *buffer, int32_t count);

/* Moves the file by offset from its current position; a target before the file's start or past
 * what a 32-bit position holds is FLT_ERR_FORMAT, so no length from the file can wrap a seek. */
int32_t calsSeekBy(int32_t file, int64_t offset);

/* The length of the element whose tag is at header[0], in one of the forms the readers take for
 * layout objects and tiles (short, or long of 1, 2 or 4 bytes), and the size of its tag and
 * length bytes. FLT_ERR_FORMAT for any other form, FLT_ERR_READ when fewer than available bytes
 * hold the length. */
int32_t calsElementLength(const uint8_t *header, int32_t available, uint32_t *length,
                          int32_t *headerSize);

/* Passes over at most five layout objects and leaves the file at the content portion's tag (or
 * after the fifth object). When fourth is given, the fourth object's content after its first 8
 * bytes is read into it (at most CALS_LAYOUT_SCAN_MAX bytes) and *fourthSize gets its size, or
 * -1 when there is no fourth object. */
int32_t calsPassLayoutObjects(int32_t file, uint8_t *fourth, int32_t *fourthSize);

/* Whether the tiling marker begins at window[at], and where the tile-type list then begins: right
 * after the marker, or after the end-of-contents bytes of an indefinite [8] element. */
static inline int calsTilingMarkerAt(const uint8_t *window, int32_t size, int32_t at)
{
    if (at + CALS_TILING_MARKER_SIZE > size) return 0;
    for (int32_t i = 0; i < CALS_TILING_MARKER_SIZE; ++i)
        if (window[at + i] != CALS_TILING_MARKER[i]) return 0;
    return 1;
}
static inline int32_t calsTileListStart(const uint8_t *window, int32_t size, int32_t marker)
{
    int32_t after = marker + CALS_TILING_MARKER_SIZE;
    if (after + BER_END_OF_CONTENTS_SIZE <= size && window[after] == 0 && window[after + 1] == 0)
        return after + BER_END_OF_CONTENTS_SIZE;
    return after;
}

#endif
