// Which of the two beginnings a CALS file has: the ASCII header, or the ODA/ODIF document itself.
#include "cals.h"
#include "cals_document.h"
#include "cals_header.h"
#include "cals_records.h"
#include "file_reader.h"

int32_t calsIdentify(int32_t file, CalsHeader *header)
{
    *header = CalsHeader{};
    // A header without an "rtype" record is in practice a Type 1 file.
    header->kind = CALS_KIND_TYPE1;
    FileReader reader;
    int32_t result = readerStart(&reader, file, 0);
    if (result != FLT_SUCCESS) return result;
    uint8_t first[CALS_RECORD_SIZE];
    int32_t got = readerSome(&reader, first, sizeof first);
    if (got >= 1 && first[0] == CALS_BARE_DOCUMENT_BYTE)
        return calsReadBareDocument(&reader, first, got, header);
    return calsReadAsciiHeader(&reader, first, got, header);
}
