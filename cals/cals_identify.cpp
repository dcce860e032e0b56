// Which of the two beginnings a CALS file has, from the bytes at its start (cals_identify_bytes
// judges them); a bare document is then read on from the file.
#include "cals.h"
#include "cals_document.h"
#include "cals_records.h"
#include "file_reader.h"

int32_t calsIdentify(int32_t file, CalsHeader *header)
{
    FileReader reader;
    int32_t result = readerStart(&reader, file, 0);
    if (result != FLT_SUCCESS) {
        *header = CalsHeader{};
        return result;
    }
    // The eleven records the header reader reads; a bare document's opening lies within them.
    uint8_t start[CALS_START_SIZE];
    int32_t got = readerSome(&reader, start, sizeof start);
    int32_t recordsRead;
    result = calsJudgeBytes(start, got, header, &recordsRead);
    if (result == CALS_CUT_OFF) return FLT_ERR_READ;
    if (result != FLT_SUCCESS || header->kind != CALS_KIND_BARE_ODA) return result;
    return calsReadBareDocument(&reader, start, header);
}
