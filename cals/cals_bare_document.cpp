// The reader of a bare ODA/ODIF document (no ASCII header, first byte 0xA0): size from the
// content attributes, orientation and density from a fourth layout object when there is one,
// and where the tile-type list begins, for the loader.
#include <string.h>

#include "cals_document.h"
#include "cals_document_walk.h"
#include "cals_records.h"
#include "cals_values.h"

namespace {

bool oneByteElement(const uint8_t *bytes, int32_t size, int32_t at, uint8_t tag)
{
    return at + 3 <= size && bytes[at] == tag && bytes[at + 1] == 1;
}

// The density element: [0] constructed of length 6 opening with INTEGER c.
bool densityElement(const uint8_t *bytes, int32_t size, int32_t at)
{
    static const uint8_t opening[4] = {0xA0, 0x06, 0x02, 0x01};
    return at + 5 <= size && memcmp(bytes + at, opening, sizeof opening) == 0;
}

// The fourth layout object says nothing before its first A6 byte; from there on the flags
// follow the last pair of angles and the first density element with a code of 1 to 5 decides.
void scanPresentation(const uint8_t *bytes, int32_t size, CalsHeader *header)
{
    int32_t k = 0;
    while (k < size && bytes[k] != CALS_DOC_TAG_PRESENTATION)
        ++k;
    CalsAngles angles = {0, 0};
    for (; k < size; ++k) {
        if (oneByteElement(bytes, size, k, CALS_DOC_TAG_FIRST_ANGLE))
            angles.first = calsFirstAngle(bytes[k + 2]);
        if (oneByteElement(bytes, size, k, CALS_DOC_TAG_SECOND_ANGLE))
            angles.second = calsSecondAngle(bytes[k + 2]);
        header->orientationFlags = calsOrientationFlag(angles.first, angles.second);
        if (densityElement(bytes, size, k) && header->resolution == CALS_BARE_RESOLUTION) {
            uint8_t code = bytes[k + 4];
            if (code >= 1 && code <= 5) header->resolution = CALS_DENSITY_BASE / code;
        }
    }
}

// The window starts at the content portion's tag and holds the size and the tiling marker.
int32_t readContentWindow(FileReader *reader, CalsHeader *header)
{
    int32_t windowStart = readerTell(reader);
    uint8_t window[CALS_WINDOW_SIZE];
    int32_t got = readerSome(reader, window, sizeof window);
    CalsWindowScan scan;
    int32_t result = calsScanWindow(window, got, true, &scan);
    if (result != FLT_SUCCESS) return result;
    header->width = scan.width;
    header->height = scan.height;
    if (scan.tileListAt >= 0) {
        header->tileListStart = windowStart + scan.tileListAt;
    } else {
        // Without the marker the tile-type list is taken to follow the window, which a
        // document that ended within it cannot have.
        if (got < CALS_WINDOW_SIZE) return FLT_ERR_READ;
        header->tileListStart = windowStart + got;
    }
    return header->width == 0 || header->height == 0 ? FLT_ERR_FORMAT : FLT_SUCCESS;
}

} // namespace

int32_t calsReadBareDocument(FileReader *reader, const uint8_t *start, CalsHeader *header)
{
    header->kind = CALS_KIND_BARE_ODA;
    header->resolution = CALS_BARE_RESOLUTION;
    header->orientationFlags = CALS_BARE_ORIENTATION;
    // The profile's length has the form 81: tag, 81 and one length byte.
    int32_t result = readerSeek(reader, start[2] + BER_LONG_1_HEADER_SIZE);
    if (result != FLT_SUCCESS) return result;

    uint8_t fourth[CALS_LAYOUT_SCAN_MAX];
    int32_t fourthSize = -1;
    result = calsPassLayoutObjects(reader, fourth, &fourthSize);
    if (result != FLT_SUCCESS) return result;
    if (fourthSize >= 0) scanPresentation(fourth, fourthSize, header);
    return readContentWindow(reader, header);
}
