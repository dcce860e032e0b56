// Walking a Type 2 document to its content portion and through the window there.
#include "cals_document_walk.h"

#include "byte_order.h"
#include "pavocals.h"

namespace {

// Whether the tiling marker begins at window[at], and where the tile-type list then begins: right
// after the marker, or after the end-of-contents bytes of an indefinite [8] element.
bool tilingMarkerAt(const uint8_t *window, int32_t size, int32_t at)
{
    if (at + CALS_TILING_MARKER_SIZE > size) return false;
    for (int32_t i = 0; i < CALS_TILING_MARKER_SIZE; ++i)
        if (window[at + i] != CALS_TILING_MARKER[i]) return false;
    return true;
}

int32_t tileListAfter(const uint8_t *window, int32_t size, int32_t marker)
{
    int32_t after = marker + CALS_TILING_MARKER_SIZE;
    if (after + BER_END_OF_CONTENTS_SIZE <= size && window[after] == 0 && window[after + 1] == 0)
        return after + BER_END_OF_CONTENTS_SIZE;
    return after;
}

// A size of 2 or 4 bytes, big-endian.
int32_t sizeValue(const uint8_t *window, int32_t at, uint8_t length)
{
    return length == 2 ? (int32_t)loadBE16(window + at) : (int32_t)loadBE32(window + at);
}

} // namespace

int32_t calsPassLayoutObjects(FileReader *reader, uint8_t *fourth, int32_t *fourthSize)
{
    if (fourthSize) *fourthSize = -1;
    for (int32_t element = 1; element <= CALS_LAYOUT_OBJECT_MAX; ++element) {
        uint8_t header[CALS_ELEMENT_READ_SIZE];
        int32_t result = readerNeed(reader, header, sizeof header);
        if (result != FLT_SUCCESS) return result;
        uint32_t length;
        int32_t headerSize;
        result = calsPreludeElement(header, &length, &headerSize);
        if (result == CALS_ELEMENT_CONTENT) return readerSkip(reader, -(int32_t)sizeof header);
        if (result != FLT_SUCCESS) return result;
        // What of the content lies beyond the 8 bytes read; negative for an object that ended
        // within them.
        int64_t rest = (int64_t)length + headerSize - (int64_t)sizeof header;
        if (fourth && element == CALS_ORIENTATION_LAYOUT_OBJECT) {
            if (rest < 0 || rest > CALS_LAYOUT_SCAN_MAX) return FLT_ERR_FORMAT;
            result = readerNeed(reader, fourth, (uint32_t)rest);
            if (result != FLT_SUCCESS) return result;
            *fourthSize = (int32_t)rest;
        } else {
            result = readerSkip(reader, rest);
            if (result != FLT_SUCCESS) return result;
        }
    }
    return FLT_SUCCESS;
}

int32_t calsScanWindow(const uint8_t *window, int32_t size, bool readSize, CalsWindowScan *scan)
{
    *scan = CalsWindowScan{-1, 0, 0};
    bool layoutSeen = false;
    bool markerTagSeen = false;
    int32_t scanEnd = size < CALS_WINDOW_SCAN ? size : CALS_WINDOW_SCAN;
    for (int32_t j = 0; j < scanEnd; ++j) {
        uint8_t byte = window[j];
        // The first byte is the content portion's own tag.
        if (byte == CALS_DOC_TAG_LAYOUT && j != 0) layoutSeen = true;
        if (byte == CALS_DOC_TAG_TILING || byte == CALS_DOC_TAG_PRESENTATION) markerTagSeen = true;
        if (readSize && layoutSeen && byte == CALS_DOC_TAG_WIDTH && j + 1 < size &&
            (window[j + 1] == 2 || window[j + 1] == 4)) {
            uint8_t widthLength = window[j + 1];
            int32_t heightTag = j + 2 + widthLength;
            // The height's length byte, then up to 4 bytes of it.
            if (heightTag + 2 > size) return FLT_ERR_READ;
            if (window[heightTag] != CALS_DOC_TAG_HEIGHT) return FLT_ERR_FORMAT;
            uint8_t heightLength = window[heightTag + 1] == 2 ? 2 : 4;
            if (heightTag + 2 + heightLength > size) return FLT_ERR_READ;
            scan->width = sizeValue(window, j + 2, widthLength);
            scan->height = sizeValue(window, heightTag + 2, heightLength);
            // The scan goes on after the height: bytes of a size such as 0x8002 are no element.
            j = heightTag + 1 + heightLength;
            continue;
        }
        if (layoutSeen && markerTagSeen && tilingMarkerAt(window, size, j)) {
            scan->tileListAt = tileListAfter(window, size, j);
            return FLT_SUCCESS;
        }
    }
    return FLT_SUCCESS;
}
