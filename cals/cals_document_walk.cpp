// Walking a Type 2 document to its content portion: layout objects, their lengths, and seeks
// that no length from the file can take outside the file.
#include "cals_document_walk.h"

#include "byte_order.h"
#include "pavocals.h"
#include "pavokern.h"

int32_t calsReadSome(int32_t file, uint8_t *buffer, int32_t count)
{
    int32_t got = KernRead(file, buffer, (uint32_t)count);
    return got < 0 ? 0 : got;
}

int32_t calsSeekBy(int32_t file, int64_t offset)
{
    if (offset == 0) return FLT_SUCCESS;
    int64_t target = (int64_t)KernSeek(file, 0, KERN_SEEK_CUR) + offset;
    if (target < 0 || target > INT32_MAX) return FLT_ERR_FORMAT;
    KernSeek(file, (int32_t)offset, KERN_SEEK_CUR);
    return FLT_SUCCESS;
}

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

int32_t calsPassLayoutObjects(int32_t file, uint8_t *fourth, int32_t *fourthSize)
{
    if (fourthSize) *fourthSize = -1;
    for (int32_t element = 1; element <= CALS_LAYOUT_OBJECT_MAX; ++element) {
        uint8_t header[CALS_ELEMENT_READ_SIZE];
        if (KernRead(file, header, sizeof header) != (int32_t)sizeof header) return FLT_ERR_READ;
        if (header[0] == CALS_DOC_TAG_CONTENT) {
            KernSeek(file, -(int32_t)sizeof header, KERN_SEEK_CUR);
            return FLT_SUCCESS;
        }
        if (header[0] != CALS_DOC_TAG_LAYOUT) return FLT_ERR_FORMAT;
        uint32_t length;
        int32_t headerSize;
        int32_t result = calsElementLength(header, sizeof header, &length, &headerSize);
        if (result != FLT_SUCCESS) return result;
        // What of the content lies beyond the 8 bytes read; negative for an object that ended
        // within them.
        int64_t rest = (int64_t)length + headerSize - (int64_t)sizeof header;
        if (fourth && element == CALS_ORIENTATION_LAYOUT_OBJECT) {
            if (rest < 0 || rest > CALS_LAYOUT_SCAN_MAX) return FLT_ERR_FORMAT;
            if (KernRead(file, fourth, (uint32_t)rest) != (int32_t)rest) return FLT_ERR_READ;
            *fourthSize = (int32_t)rest;
        } else {
            result = calsSeekBy(file, rest);
            if (result != FLT_SUCCESS) return result;
        }
    }
    return FLT_SUCCESS;
}
