// The header reader's branch for a bare ODA/ODIF document (no ASCII header, first byte 0xA0):
// size from the content attributes, orientation and density from a fourth layout object when
// there is one, and the file left at the tile-type list for the loader.
#include <string.h>

#include "byte_order.h"
#include "cals_document.h"
#include "cals_document_walk.h"
#include "pavokern.h"

namespace {

struct Angles {
    int32_t first = 0;
    int32_t second = 0;
};

int32_t firstAngle(uint8_t code)
{
    switch (code) {
    case 0: return 0;
    case 1: return 90;
    case 2: return 180;
    default: return 270;
    }
}

int32_t secondAngle(uint8_t code) { return code == 1 ? 90 : 270; }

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
void scanPresentation(const uint8_t *bytes, int32_t size, FaxImageDesc *desc)
{
    int32_t k = 0;
    while (k < size && bytes[k] != CALS_DOC_TAG_PRESENTATION)
        ++k;
    Angles angles;
    for (; k < size; ++k) {
        if (oneByteElement(bytes, size, k, CALS_DOC_TAG_FIRST_ANGLE))
            angles.first = firstAngle(bytes[k + 2]);
        if (oneByteElement(bytes, size, k, CALS_DOC_TAG_SECOND_ANGLE))
            angles.second = secondAngle(bytes[k + 2]);
        desc->orientationFlags = calsOrientationFlag(angles.first, angles.second);
        if (densityElement(bytes, size, k) && desc->xResolution == CALS_BARE_RESOLUTION) {
            uint8_t code = bytes[k + 4];
            if (code >= 1 && code <= 5) desc->xResolution = CALS_DENSITY_BASE / code;
        }
    }
}

// A size of 2 or 4 bytes, big-endian.
int32_t sizeValue(const uint8_t *window, int32_t at, uint8_t length)
{
    return length == 2 ? (int32_t)loadBE16(window + at) : (int32_t)loadBE32(window + at);
}

// The window starts at the content portion's tag. Width and height are the [0] and [1]
// elements after the [2] element of the content attributes; the tiling marker counts once the
// [8] element (or an A6 byte) has been passed.
int32_t scanWindow(int32_t file, FaxImageDesc *desc)
{
    uint8_t window[CALS_WINDOW_SIZE];
    int32_t got = calsReadSome(file, window, sizeof window);
    desc->width = 0;
    desc->height = 0;
    bool layoutSeen = false;
    bool markerTagSeen = false;
    int32_t scanEnd = got < CALS_WINDOW_SCAN ? got : CALS_WINDOW_SCAN;
    for (int32_t j = 0; j < scanEnd; ++j) {
        uint8_t byte = window[j];
        if (byte == CALS_DOC_TAG_LAYOUT && j != 0) layoutSeen = true;
        if (byte == CALS_DOC_TAG_TILING || byte == CALS_DOC_TAG_PRESENTATION) markerTagSeen = true;
        if (layoutSeen && byte == CALS_DOC_TAG_WIDTH && j + 1 < got &&
            (window[j + 1] == 2 || window[j + 1] == 4)) {
            uint8_t widthLength = window[j + 1];
            int32_t heightTag = j + 2 + widthLength;
            // The height's length byte, then up to 4 bytes of it.
            if (heightTag + 2 > got) return FLT_ERR_READ;
            if (window[heightTag] != CALS_DOC_TAG_HEIGHT) return FLT_ERR_FORMAT;
            uint8_t heightLength = window[heightTag + 1] == 2 ? 2 : 4;
            if (heightTag + 2 + heightLength > got) return FLT_ERR_READ;
            desc->width = sizeValue(window, j + 2, widthLength);
            desc->height = sizeValue(window, heightTag + 2, heightLength);
            // The scan goes on after the height: bytes of a size such as 0x8002 are no element.
            j = heightTag + 1 + heightLength;
            continue;
        }
        if (layoutSeen && markerTagSeen && calsTilingMarkerAt(window, got, j)) {
            KernSeek(file, calsTileListStart(window, got, j) - got, KERN_SEEK_CUR);
            if (desc->width == 0 || desc->height == 0) return FLT_ERR_FORMAT;
            return FLT_SUCCESS;
        }
    }
    // Without the marker the tile-type list is taken to follow the window, which a document that
    // ended within it cannot have.
    if (got < CALS_WINDOW_SIZE) return FLT_ERR_READ;
    if (desc->width == 0 || desc->height == 0) return FLT_ERR_FORMAT;
    return FLT_SUCCESS;
}

} // namespace

int32_t calsReadBareDocument(int32_t file, const uint8_t first8[8], FaxImageDesc *desc,
                             int32_t *kind)
{
    *kind = CALS_KIND_BARE_ODA;
    desc->xResolution = CALS_BARE_RESOLUTION;
    desc->orientationFlags = FAX_ORIENT_90_270;
    if (first8[1] != BER_LENGTH_LONG_1) return FLT_ERR_FORMAT;
    // The profile's length has the form 81: tag, 81 and one length byte.
    KernSeek(file, first8[2] + BER_LONG_1_HEADER_SIZE, KERN_SEEK_SET);

    uint8_t fourth[CALS_LAYOUT_SCAN_MAX];
    int32_t fourthSize = -1;
    int32_t result = calsPassLayoutObjects(file, fourth, &fourthSize);
    if (result != FLT_SUCCESS) return result;
    if (fourthSize >= 0) scanPresentation(fourth, fourthSize, desc);

    result = scanWindow(file, desc);
    // One resolution for both directions, as the ASCII header gives it.
    desc->yResolution = desc->xResolution;
    return result;
}
