// The tiled G4 header from its bytes alone: the 41 bytes read into values and checked, and the
// first bytes of a file judged by the same check, for the module's identification of a file and
// for a host's from the bytes it has read.
#include <string.h>

#include "byte_order.h"
#include "tiledg4.h"

namespace {

// A header that passes the check, in which the bytes a cut-off header lacks are taken from:
// each field's missing bytes then complete it to a value the check takes whenever one exists.
// The tag continues with zeros; the height's high byte 0xFF keeps it from 0 whatever its low
// byte; the width's high byte 1 gives 256 to 511 bytes per row whatever its low byte; the flag
// word's low byte 0 passes exactly when its high byte is 0; the index kind is numbered; every
// reserved byte is 0.
// clang-format off
constexpr uint8_t PASSING_HEADER[] = {0x80, 0x00, 0x00, 0x00, // tag
                                      0xFF, 0xFF,             // height
                                      0x00, 0x01,             // bytes per row
                                      0x00, 0x00, 0x00, 0x00, // 8 to 25, byte 13 among them
                                      0x00, 0x00, 0x00, 0x00, //
                                      0x00, 0x00, 0x00, 0x00, //
                                      0x00, 0x00, 0x00, 0x00, //
                                      0x00, 0x00,             //
                                      0x00, 0x00,             // layout code, byte 27
                                      0x00, 0x00,             // flag word
                                      0x00, 0x00, 0x00, 0x00, // orientation
                                      0x00, 0x00,             // bytes 34 and 35
                                      TILEDG4_INDEX_NUMBERED, // index kind
                                      0x00,                   // byte 37
                                      0x00, 0x00,             // resolution
                                      0x00};                  // byte 40
// clang-format on
static_assert(sizeof PASSING_HEADER == TILEDG4_HEADER_SIZE, "the whole header");

} // namespace

void tiledG4ReadHeader(const uint8_t *bytes, TiledG4Header *header)
{
    header->tag = loadLE32(bytes + TILEDG4_TAG);
    header->height = loadLE16(bytes + TILEDG4_HEIGHT);
    header->width = (int32_t)loadLE16(bytes + TILEDG4_WIDTH) * 8;
    header->dataOffset = loadBE32(bytes + TILEDG4_DATA_OFFSET);
    header->countByte = bytes[TILEDG4_COUNT_BYTE];
    header->indexEnd = loadLE32(bytes + TILEDG4_INDEX_END);
    header->rowsBand = loadLE16(bytes + TILEDG4_ROWS_BAND);
    header->columnsBand = loadLE16(bytes + TILEDG4_COLUMNS_BAND);
    header->reserved22 = loadBE32(bytes + TILEDG4_RESERVED_22);
    header->layoutCode = bytes[TILEDG4_LAYOUT_CODE];
    header->flagWord = loadBE16(bytes + TILEDG4_FLAG_WORD);
    header->orientation = loadLE32(bytes + TILEDG4_ORIENTATION);
    header->reserved34 = loadLE16(bytes + TILEDG4_RESERVED_34);
    header->indexKind = bytes[TILEDG4_INDEX_KIND];
    // The byte-order tag decides the order of this field alone.
    const uint8_t *resolution = bytes + TILEDG4_RESOLUTION;
    uint16_t stored = header->tag == TILEDG4_TAG_BE ? loadBE16(resolution) : loadLE16(resolution);
    header->resolution = stored == 0 ? TILEDG4_DEFAULT_RESOLUTION : stored;
    header->reserved13 = bytes[TILEDG4_RESERVED_13];
    header->reserved27 = bytes[TILEDG4_RESERVED_27];
    header->reserved37 = bytes[TILEDG4_RESERVED_37];
    header->reserved40 = bytes[TILEDG4_RESERVED_40];
}

int32_t tiledG4CheckHeader(const TiledG4Header *header)
{
    if (header->tag != TILEDG4_TAG_LE && header->tag != TILEDG4_TAG_BE) return FLT_ERR_FORMAT;
    if (header->height == 0 || header->width == 0) return FLT_ERR_FORMAT;
    // 8192 bytes per row or more: wider than the 16-bit fields of the file describe and than
    // any writer stores. Read as it stands it would be some other image.
    if (header->width > TILEDG4_MAX_SIDE) return FLT_ERR_FORMAT;
    if (header->layoutCode > TILEDG4_MAX_LAYOUT_CODE) return FLT_ERR_FORMAT;
    if (header->flagWord > TILEDG4_FLAG_WORD_VALUE) return FLT_ERR_FORMAT;
    if (header->indexKind != TILEDG4_INDEX_NUMBERED &&
        header->indexKind != TILEDG4_INDEX_UNNUMBERED)
        return FLT_ERR_FORMAT;
    bool reservedClear = header->reserved13 == 0 && header->reserved27 == 0 &&
                         header->reserved34 == 0 && header->reserved37 == 0 &&
                         header->reserved40 == 0;
    return reservedClear ? FLT_SUCCESS : FLT_ERR_FORMAT;
}

int32_t tiledG4JudgeBytes(const uint8_t *bytes, int32_t size, TiledG4Header *header)
{
    if (size >= TILEDG4_HEADER_SIZE) {
        tiledG4ReadHeader(bytes, header);
        return tiledG4CheckHeader(header);
    }
    // Too short for the header: a tiled G4 file cut off when every field among the bytes could
    // still belong to one, another kind of file otherwise, for the other readers to judge.
    uint8_t completed[TILEDG4_HEADER_SIZE];
    memcpy(completed, PASSING_HEADER, sizeof completed);
    if (size > 0) memcpy(completed, bytes, (size_t)size);
    TiledG4Header cut;
    tiledG4ReadHeader(completed, &cut);
    return tiledG4CheckHeader(&cut) == FLT_SUCCESS ? FLT_ERR_READ : FLT_ERR_FORMAT;
}
