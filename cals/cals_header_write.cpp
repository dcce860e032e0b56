// The CALS header writer: sixteen 128-byte records.
#include <string.h>

#include "cals_header.h"
#include "cals_records.h"
#include "cals_values.h"
#include "pavokern.h"

namespace {

// A record under construction: text from the left, spaces to the end.
struct Record {
    char bytes[CALS_RECORD_SIZE];
    int32_t length;
};

void startRecord(Record *record)
{
    memset(record->bytes, CALS_PAD_BYTE, sizeof record->bytes);
    record->length = 0;
}

void appendText(Record *record, const char *text)
{
    size_t length = strlen(text);
    memcpy(record->bytes + record->length, text, length);
    record->length += (int32_t)length;
}

// value (0 to 10^digits - 1) as exactly `digits` decimal digits with leading zeros.
void appendDigits(Record *record, int32_t value, int32_t digits)
{
    int32_t divisor = 1;
    for (int32_t i = 1; i < digits; i++)
        divisor *= 10;
    for (; divisor > 0; divisor /= 10) {
        record->bytes[record->length++] = (char)('0' + value / divisor);
        value %= divisor;
    }
}

int32_t writeRecord(int32_t file, const Record *record)
{
    int32_t written = KernWrite(file, record->bytes, sizeof record->bytes);
    return written == (int32_t)sizeof record->bytes ? FLT_SUCCESS : FLT_ERR_WRITE;
}

int32_t writeTextRecord(int32_t file, const char *text)
{
    Record record;
    startRecord(&record);
    appendText(&record, text);
    return writeRecord(file, &record);
}

bool fitsPelCount(int32_t value) { return value >= 1 && value <= CALS_PEL_COUNT_MAX; }

// Records 1 to 6: the document identifiers, which we never know, and the classification.
const char *const LEADING_RECORDS[] = {
    "srcdocid: " CALS_VALUE_NONE, "dstdocid: " CALS_VALUE_NONE,
    "txtfilid: " CALS_VALUE_NONE, "figid: " CALS_VALUE_NONE,
    "srcgph: " CALS_VALUE_NONE,   CALS_CLASS_KEYWORD ": " CALS_VALUE_UNCLASSIFIED,
};

int32_t writeOrientRecord(int32_t file, int32_t viewPerspective)
{
    if (viewPerspective < 1 || viewPerspective > 8) return FLT_ERR_PARAMETER;
    CalsAngles angles = calsAnglesFor(viewPerspective);
    Record record;
    startRecord(&record);
    appendText(&record, "rorient: ");
    appendDigits(&record, angles.first, 3);
    appendText(&record, ",");
    appendDigits(&record, angles.second, 3);
    return writeRecord(file, &record);
}

int32_t writePelCountRecord(int32_t file, int32_t width, int32_t height)
{
    Record record;
    startRecord(&record);
    appendText(&record, "rpelcnt: 0");
    appendDigits(&record, width, CALS_PEL_COUNT_DIGITS);
    appendText(&record, ",0");
    appendDigits(&record, height, CALS_PEL_COUNT_DIGITS);
    return writeRecord(file, &record);
}

int32_t writeDensityRecord(int32_t file, int32_t resolution)
{
    Record record;
    startRecord(&record);
    appendText(&record, "rdensty: ");
    appendDigits(&record, calsDensityBand(resolution), 4);
    return writeRecord(file, &record);
}

} // namespace

int32_t calsCheckRaster(const RasterDesc *raster)
{
    // The pel count has room for five digits: a larger (or empty) raster would make a header
    // that no reader takes, so it is refused before anything is written.
    return fitsPelCount(raster->width) && fitsPelCount(raster->height) ? FLT_SUCCESS
                                                                       : FLT_ERR_PARAMETER;
}

int32_t calsWriteHeader(int32_t file, const RasterDesc *raster, int32_t kind)
{
    if (kind != CALS_KIND_TYPE1 && kind != CALS_KIND_TYPE2) return FLT_ERR_PARAMETER;
    if (calsCheckRaster(raster) != FLT_SUCCESS) return FLT_ERR_PARAMETER;

    int32_t result = FLT_SUCCESS;
    for (const char *text : LEADING_RECORDS) {
        result = writeTextRecord(file, text);
        if (result != FLT_SUCCESS) return result;
    }
    result = writeTextRecord(file, kind == CALS_KIND_TYPE1 ? "rtype: 1" : "rtype: 2");
    if (result != FLT_SUCCESS) return result;
    result = writeOrientRecord(file, raster->viewPerspective);
    if (result != FLT_SUCCESS) return result;
    result = writePelCountRecord(file, raster->width, raster->height);
    if (result != FLT_SUCCESS) return result;
    result = writeDensityRecord(file, raster->resolution);
    if (result != FLT_SUCCESS) return result;
    result = writeTextRecord(file, "notes: " CALS_VALUE_NONE);
    if (result != FLT_SUCCESS) return result;
    for (int32_t i = CALS_READ_RECORD_COUNT; i < CALS_RECORD_COUNT; i++) {
        result = writeTextRecord(file, "");
        if (result != FLT_SUCCESS) return result;
    }
    return FLT_SUCCESS;
}
