// The document's element headers from their bytes alone: the length forms the readers take, and
// what opens each step of the walk to the content portion. Both readers of the document and the
// identification from a file's first bytes judge an element by these.
#include "byte_order.h"
#include "cals_document_walk.h"
#include "pavocals.h"

int32_t calsElementLength(const uint8_t *header, int32_t available, uint32_t *length,
                          int32_t *headerSize)
{
    if (available < 2) return FLT_ERR_READ;
    uint8_t form = header[1];
    int32_t size;
    switch (form) {
    case BER_LENGTH_LONG_1: size = 3; break;
    case BER_LENGTH_LONG_2: size = 4; break;
    case BER_LENGTH_LONG_4: size = 6; break;
    default:
        // Indefinite lengths and long lengths of 3 or more than 4 bytes are not taken here.
        if (form >= BER_LENGTH_INDEFINITE) return FLT_ERR_FORMAT;
        size = 2;
    }
    if (available < size) return FLT_ERR_READ;
    switch (form) {
    case BER_LENGTH_LONG_1: *length = header[2]; break;
    case BER_LENGTH_LONG_2: *length = loadBE16(header + 2); break;
    case BER_LENGTH_LONG_4: *length = loadBE32(header + 2); break;
    default: *length = form;
    }
    *headerSize = size;
    return FLT_SUCCESS;
}

int32_t calsPreludeElement(const uint8_t *header, uint32_t *length, int32_t *headerSize)
{
    if (header[0] == CALS_DOC_TAG_CONTENT) return CALS_ELEMENT_CONTENT;
    if (header[0] != CALS_DOC_TAG_LAYOUT) return FLT_ERR_FORMAT;
    return calsElementLength(header, CALS_ELEMENT_READ_SIZE, length, headerSize);
}
