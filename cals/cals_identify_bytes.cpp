// Which of the two beginnings a CALS file has, judged from the bytes of its start alone: the
// opening of a bare ODA/ODIF document, or the ASCII header's records. The module's
// identification judges the bytes it reads by this, and so does a host judging the bytes it has.
#include "cals.h"
#include "cals_document_walk.h"
#include "cals_header.h"
#include "cals_records.h"

namespace {

// The document profile's tag and its length in the long form of one byte, then the element
// header of the first layout object or of the content portion, which the walk reads at once.
int32_t judgeBareOpening(const uint8_t *bytes, int32_t size)
{
    if (size < CALS_SNIFF_SIZE) return CALS_CUT_OFF;
    if (bytes[1] != BER_LENGTH_LONG_1) return FLT_ERR_FORMAT;
    int32_t first = bytes[2] + BER_LONG_1_HEADER_SIZE;
    if (size < first + CALS_ELEMENT_READ_SIZE) return CALS_CUT_OFF;
    uint32_t length;
    int32_t headerSize;
    return calsPreludeElement(bytes + first, &length, &headerSize) == FLT_ERR_FORMAT
               ? FLT_ERR_FORMAT
               : FLT_SUCCESS;
}

} // namespace

int32_t calsJudgeBytes(const uint8_t *bytes, int32_t size, CalsHeader *header, int32_t *recordsRead)
{
    *header = CalsHeader{};
    // A header without an "rtype" record is in practice a Type 1 file.
    header->kind = CALS_KIND_TYPE1;
    *recordsRead = 0;
    if (size >= 1 && bytes[0] == CALS_BARE_DOCUMENT_BYTE) {
        header->kind = CALS_KIND_BARE_ODA;
        return judgeBareOpening(bytes, size);
    }
    return calsReadHeaderBytes(bytes, size, header, recordsRead);
}
