// The CALS header's records as bytes: the one tokeniser and keyword table of the reader, and
// the record edits the hosts make to a header the module wrote.
#include "cals_header_records.h"

#include <string.h>

#include "cals_values.h"

namespace {

struct Keyword {
    const char *word;
    int32_t role;
};

// Keywords match exactly, case included. Beside the eleven the writer writes are spellings
// other writers use for them; their records are document records to the reader.
const Keyword KEYWORDS[] = {
    {"srcdocid", CALS_KEY_DOCUMENT},    {"dstdocid", CALS_KEY_DOCUMENT},
    {"txtfilid", CALS_KEY_DOCUMENT},    {"figid", CALS_KEY_DOCUMENT},
    {"srcgph", CALS_KEY_DOCUMENT},      {"doccls", CALS_KEY_DOCUMENT},
    {"rtype", CALS_KEY_TYPE},           {"rorient", CALS_KEY_ORIENT},
    {"rpelcnt", CALS_KEY_PELCOUNT},     {"rdensty", CALS_KEY_DENSITY},
    {"notes", CALS_KEY_NOTES},          {"rdensity", CALS_KEY_DENSITY},
    {"dtype", CALS_KEY_TYPE},           {"srcgrph", CALS_KEY_DOCUMENT},
    {"specversion", CALS_KEY_DOCUMENT}, {"moduleid", CALS_KEY_DOCUMENT},
    {"txtdocid", CALS_KEY_DOCUMENT},    {"didid", CALS_KEY_DOCUMENT},
    {"dstdocis", CALS_KEY_DOCUMENT},    {"txtfileid", CALS_KEY_DOCUMENT},
    {"scrgph", CALS_KEY_DOCUMENT},
};

bool isSeparator(char c) { return c != '\0' && strchr(CALS_SEPARATORS, c) != nullptr; }

bool isPrintable(unsigned char c) { return c >= 0x20 && c <= 0x7e; }

bool isFixedRole(int32_t role)
{
    return role == CALS_KEY_TYPE || role == CALS_KEY_ORIENT || role == CALS_KEY_PELCOUNT ||
           role == CALS_KEY_DENSITY;
}

uint8_t *recordAt(uint8_t *header, int32_t number) { return header + number * CALS_RECORD_BYTES; }

bool sameKeyword(const CalsRecordParts &parts, const uint8_t *record, const uint8_t *keyword,
                 size_t length)
{
    return (size_t)parts.keywordLength == length &&
           memcmp(record + parts.keywordStart, keyword, length) == 0;
}

bool isBlank(const uint8_t *header, int32_t number)
{
    CalsRecordParts parts;
    calsSplitRecord(header, CALS_HEADER_BYTES, number, &parts);
    return parts.keywordLength == 0;
}

// The first record of the keyword that `taken` does not mark (taken may be null); -1 for none.
int32_t keywordSlot(uint8_t *header, const uint8_t *keyword, size_t length, const bool *taken)
{
    for (int32_t number = 0; number < CALS_HEADER_RECORDS; number++) {
        if (taken && taken[number]) continue;
        CalsRecordParts parts;
        calsSplitRecord(header, CALS_HEADER_BYTES, number, &parts);
        if (parts.keywordLength > 0 &&
            sameKeyword(parts, recordAt(header, number), keyword, length))
            return number;
    }
    return -1;
}

// The first blank record (no keyword) that `taken` does not mark; -1 for none.
int32_t blankSlot(const uint8_t *header, const bool *taken)
{
    for (int32_t number = 0; number < CALS_HEADER_RECORDS; number++)
        if (!(taken && taken[number]) && isBlank(header, number)) return number;
    return -1;
}

void putRecord(uint8_t *record, const char *parts[], int32_t count)
{
    memset(record, CALS_PAD_BYTE, CALS_RECORD_BYTES);
    size_t at = 0;
    for (int32_t i = 0; i < count; i++) {
        size_t length = strlen(parts[i]);
        memcpy(record + at, parts[i], length);
        at += length;
    }
}

// The texts of the records the writer fills itself.
const char *const LEADING_RECORDS[] = {
    "srcdocid" CALS_KEYWORD_SEPARATOR CALS_VALUE_NONE,
    "dstdocid" CALS_KEYWORD_SEPARATOR CALS_VALUE_NONE,
    "txtfilid" CALS_KEYWORD_SEPARATOR CALS_VALUE_NONE,
    "figid" CALS_KEYWORD_SEPARATOR CALS_VALUE_NONE,
    "srcgph" CALS_KEYWORD_SEPARATOR CALS_VALUE_NONE,
    CALS_CLASS_KEYWORD CALS_KEYWORD_SEPARATOR CALS_VALUE_UNCLASSIFIED,
};
const char *const NOTES_RECORD = "notes" CALS_KEYWORD_SEPARATOR CALS_VALUE_NONE;
// Each pair of the pel count is written as "0" and then this many digits.
const int32_t ANGLE_DIGITS = 3;
const int32_t DENSITY_DIGITS = 4;

// value (0 to 10^digits - 1) as exactly `digits` decimal digits with leading zeros, at *at.
void putDigits(uint8_t *record, size_t *at, int32_t value, int32_t digits)
{
    int32_t divisor = 1;
    for (int32_t i = 1; i < digits; i++)
        divisor *= 10;
    for (; divisor > 0; divisor /= 10) {
        record[(*at)++] = (uint8_t)('0' + value / divisor);
        value %= divisor;
    }
}

void putText(uint8_t *record, size_t *at, const char *text)
{
    size_t length = strlen(text);
    memcpy(record + *at, text, length);
    *at += length;
}

bool fitsPelCount(int32_t value) { return value >= 1 && value <= CALS_PEL_COUNT_MAX; }

} // namespace

int32_t calsFormatHeader(uint8_t *header, int32_t rtype, int32_t width, int32_t height,
                         int32_t viewPerspective, int32_t resolution)
{
    if ((rtype != 1 && rtype != 2) || !fitsPelCount(width) || !fitsPelCount(height) ||
        viewPerspective < 1 || viewPerspective > 8)
        return CALS_RECORDS_BAD_VALUE;
    memset(header, CALS_PAD_BYTE, CALS_HEADER_BYTES);
    int32_t number = 0;
    for (const char *text : LEADING_RECORDS) {
        const char *parts[] = {text};
        putRecord(recordAt(header, number++), parts, 1);
    }
    size_t at = 0;
    uint8_t *record = recordAt(header, number++);
    putText(record, &at, "rtype" CALS_KEYWORD_SEPARATOR);
    putDigits(record, &at, rtype, 1);

    CalsAngles angles = calsAnglesFor(viewPerspective);
    record = recordAt(header, number++);
    at = 0;
    putText(record, &at, "rorient" CALS_KEYWORD_SEPARATOR);
    putDigits(record, &at, angles.first, ANGLE_DIGITS);
    putText(record, &at, ",");
    putDigits(record, &at, angles.second, ANGLE_DIGITS);

    record = recordAt(header, number++);
    at = 0;
    putText(record, &at, "rpelcnt" CALS_KEYWORD_SEPARATOR "0");
    putDigits(record, &at, width, CALS_PEL_COUNT_DIGITS);
    putText(record, &at, ",0");
    putDigits(record, &at, height, CALS_PEL_COUNT_DIGITS);

    record = recordAt(header, number++);
    at = 0;
    putText(record, &at, "rdensty" CALS_KEYWORD_SEPARATOR);
    putDigits(record, &at, calsDensityBand(resolution), DENSITY_DIGITS);

    const char *notes[] = {NOTES_RECORD};
    putRecord(recordAt(header, number), notes, 1);
    // The five records after notes stay blank.
    return CALS_RECORDS_OK;
}

void calsStartTokens(const uint8_t *record, int32_t size, CalsTokens *tokens)
{
    const char *text = (const char *)record;
    const void *nul = memchr(text, '\0', (size_t)size);
    tokens->next = text;
    tokens->end = nul ? (const char *)nul : text + size;
}

int32_t calsNextToken(CalsTokens *tokens, CalsToken *token)
{
    const char *p = tokens->next;
    while (p < tokens->end && isSeparator(*p))
        p++;
    if (p == tokens->end) {
        tokens->next = p;
        return 0;
    }
    const char *start = p;
    while (p < tokens->end && !isSeparator(*p))
        p++;
    tokens->next = p;
    token->text = start;
    token->length = (int32_t)(p - start);
    return 1;
}

int32_t calsKeywordRole(const char *text, int32_t length)
{
    for (const Keyword &keyword : KEYWORDS)
        if (strlen(keyword.word) == (size_t)length &&
            memcmp(text, keyword.word, (size_t)length) == 0)
            return keyword.role;
    return -1;
}

int32_t calsBeginsKeyword(const char *text, int32_t length)
{
    for (const Keyword &keyword : KEYWORDS)
        if (strlen(keyword.word) > (size_t)length &&
            memcmp(text, keyword.word, (size_t)length) == 0)
            return 1;
    return 0;
}

int32_t calsSplitRecord(const uint8_t *header, int32_t size, int32_t number, CalsRecordParts *parts)
{
    memset(parts, 0, sizeof *parts);
    parts->role = -1;
    parts->printable = 1;
    if (number < 0 || number >= CALS_HEADER_RECORDS || size <= number * CALS_RECORD_BYTES) return 0;
    const uint8_t *record = header + number * CALS_RECORD_BYTES;
    int32_t available = size - number * CALS_RECORD_BYTES;
    if (available > CALS_RECORD_BYTES) available = CALS_RECORD_BYTES;

    CalsTokens tokens;
    calsStartTokens(record, available, &tokens);
    int32_t length = (int32_t)(tokens.end - (const char *)record);
    while (length > 0 && record[length - 1] == CALS_PAD_BYTE)
        length--;
    parts->textLength = length;
    for (int32_t i = 0; i < length; i++)
        if (!isPrintable(record[i])) parts->printable = 0;
    tokens.end = (const char *)record + length;

    CalsToken keyword;
    if (!calsNextToken(&tokens, &keyword)) return 1;
    parts->keywordStart = (int32_t)(keyword.text - (const char *)record);
    parts->keywordLength = keyword.length;
    parts->role = calsKeywordRole(keyword.text, keyword.length);
    const char *value = tokens.next;
    while (value < tokens.end && isSeparator(*value))
        value++;
    parts->valueStart = (int32_t)(value - (const char *)record);
    parts->valueLength = (int32_t)(tokens.end - value);
    return 1;
}

int32_t calsCheckRecord(const char *keyword, const char *value)
{
    size_t keywordLength = strlen(keyword);
    if (keywordLength == 0) return CALS_RECORDS_BAD_KEYWORD;
    for (size_t i = 0; i < keywordLength; i++)
        if (!isPrintable((unsigned char)keyword[i]) || isSeparator(keyword[i]))
            return CALS_RECORDS_BAD_KEYWORD;
    if (isFixedRole(calsKeywordRole(keyword, (int32_t)keywordLength))) return CALS_RECORDS_FIXED;
    size_t valueLength = strlen(value);
    for (size_t i = 0; i < valueLength; i++)
        if (!isPrintable((unsigned char)value[i])) return CALS_RECORDS_BAD_VALUE;
    if (keywordLength + strlen(CALS_KEYWORD_SEPARATOR) + valueLength > CALS_RECORD_BYTES)
        return CALS_RECORDS_BAD_VALUE;
    return CALS_RECORDS_OK;
}

int32_t calsSetRecord(uint8_t *header, const char *keyword, const char *value)
{
    int32_t result = calsCheckRecord(keyword, value);
    if (result != CALS_RECORDS_OK) return result;
    int32_t slot = keywordSlot(header, (const uint8_t *)keyword, strlen(keyword), nullptr);
    if (slot < 0) slot = blankSlot(header, nullptr);
    if (slot < 0) return CALS_RECORDS_FULL;
    const char *parts[] = {keyword, CALS_KEYWORD_SEPARATOR, value};
    putRecord(recordAt(header, slot), parts, 3);
    return CALS_RECORDS_OK;
}

int32_t calsRecordsAreDefault(const uint8_t *records, int32_t count)
{
    for (int32_t i = 0; i < count; i++) {
        const uint8_t *record = records + (size_t)i * CALS_RECORD_BYTES;
        CalsRecordParts parts;
        calsSplitRecord(record, CALS_RECORD_BYTES, 0, &parts);
        if (parts.keywordLength == 0 && parts.textLength == 0) continue;
        if (parts.keywordLength == 0 || parts.role < 0) return 0;
        if (isFixedRole(parts.role)) continue;
        const char *value = (const char *)record + parts.valueStart;
        bool isClass = sameKeyword(parts, record, (const uint8_t *)CALS_CLASS_KEYWORD,
                                   strlen(CALS_CLASS_KEYWORD));
        const char *expected = isClass ? CALS_VALUE_UNCLASSIFIED : CALS_VALUE_NONE;
        if ((size_t)parts.valueLength != strlen(expected) ||
            memcmp(value, expected, (size_t)parts.valueLength) != 0)
            return 0;
    }
    return 1;
}

int32_t calsCarryRecords(uint8_t *header, const uint8_t *records, int32_t count, int32_t *dropped)
{
    bool taken[CALS_HEADER_RECORDS] = {};
    bool deferred[CALS_HEADER_RECORDS] = {};
    int32_t lost = 0;
    // First each record over its keyword's, or in its own place when that is blank, so that a
    // header like ours comes out as it went in; then the rest in the blank records left.
    for (int32_t pass = 0; pass < 2; pass++) {
        for (int32_t i = 0; i < count; i++) {
            const uint8_t *record = records + (size_t)i * CALS_RECORD_BYTES;
            CalsRecordParts parts;
            calsSplitRecord(record, CALS_RECORD_BYTES, 0, &parts);
            if (parts.keywordLength == 0 || isFixedRole(parts.role) || !parts.printable) continue;
            // Records past the sixteenth have no place of their own and take a blank one at once.
            bool own = i < CALS_HEADER_RECORDS;
            if (pass == 1 && !(own && deferred[i])) continue;
            int32_t slot = -1;
            if (pass == 0) {
                slot = keywordSlot(header, record + parts.keywordStart, (size_t)parts.keywordLength,
                                   taken);
                if (slot < 0 && own && !taken[i] && isBlank(header, i)) slot = i;
                if (slot < 0 && own) {
                    deferred[i] = true;
                    continue;
                }
            }
            if (slot < 0) slot = blankSlot(header, taken);
            if (slot < 0) {
                lost++;
                continue;
            }
            // The text as it stood, padded with spaces: what followed a NUL is no part of it.
            uint8_t *to = recordAt(header, slot);
            memset(to, CALS_PAD_BYTE, CALS_RECORD_BYTES);
            memcpy(to, record, (size_t)parts.textLength);
            taken[slot] = true;
        }
    }
    if (dropped) *dropped = lost;
    return CALS_RECORDS_OK;
}
