// The CALS header reader: the first eleven 128-byte records of an ASCII header.
#include <string.h>

#include "cals_header.h"
#include "cals_header_records.h"
#include "cals_records.h"
#include "cals_values.h"

namespace {

// The tokeniser and the keyword table are those of the header records, which the hosts share.
using RecordTokens = CalsTokens;
using Token = CalsToken;

RecordTokens startRecord(const uint8_t *record, int32_t size)
{
    RecordTokens tokens;
    calsStartTokens(record, size, &tokens);
    return tokens;
}

bool nextToken(RecordTokens *tokens, Token *token) { return calsNextToken(tokens, token) != 0; }

constexpr int32_t INVALID_NUMBER = -1;

// Digits with brackets anywhere among them ("[200]" is 200). Anything else, or a value too
// large for 32 bits, makes the token invalid.
int32_t readNumber(const Token &token)
{
    int32_t value = 0;
    for (int32_t i = 0; i < token.length; i++) {
        char c = token.text[i];
        if (c == '[' || c == ']') continue;
        if (c < '0' || c > '9') return INVALID_NUMBER;
        int32_t digit = c - '0';
        if (value > (INT32_MAX - digit) / 10) return INVALID_NUMBER;
        value = value * 10 + digit;
    }
    return value;
}

int32_t readRtype(RecordTokens *tokens, CalsHeader *header)
{
    Token value;
    if (!nextToken(tokens, &value)) return FLT_ERR_READ;
    switch (readNumber(value)) {
    case 1: header->kind = CALS_KIND_TYPE1; return FLT_SUCCESS;
    case 2: header->kind = CALS_KIND_TYPE2; return FLT_SUCCESS;
    default: return FLT_ERR_FORMAT;
    }
}

int32_t readRorient(RecordTokens *tokens, CalsHeader *header)
{
    Token first, second;
    if (!nextToken(tokens, &first) || !nextToken(tokens, &second)) return FLT_ERR_READ;
    header->orientationFlags |= calsOrientationFlag(readNumber(first), readNumber(second));
    return FLT_SUCCESS;
}

int32_t readRpelcnt(RecordTokens *tokens, CalsHeader *header)
{
    Token width, height;
    // The width is kept even when the height turns out to be missing; the caller discards both.
    if (!nextToken(tokens, &width)) return FLT_ERR_READ;
    header->width = readNumber(width);
    if (!nextToken(tokens, &height)) return FLT_ERR_READ;
    header->height = readNumber(height);
    return FLT_SUCCESS;
}

int32_t readRdensty(RecordTokens *tokens, CalsHeader *header)
{
    Token value;
    if (!nextToken(tokens, &value)) return FLT_ERR_READ;
    header->resolution = readNumber(value);
    return FLT_SUCCESS;
}

// One whole record, numbered from 1.
int32_t readRecord(const uint8_t *record, int32_t number, CalsHeader *header, bool *notesSeen)
{
    RecordTokens tokens = startRecord(record, CALS_RECORD_SIZE);
    Token word;
    if (!nextToken(&tokens, &word)) {
        // Blank records are padding once the last record with content ("notes") has passed.
        return *notesSeen ? FLT_SUCCESS : FLT_ERR_READ;
    }
    switch (calsKeywordRole(word.text, word.length)) {
    case CALS_KEY_TYPE: return readRtype(&tokens, header);
    case CALS_KEY_ORIENT: return readRorient(&tokens, header);
    case CALS_KEY_PELCOUNT: return readRpelcnt(&tokens, header);
    case CALS_KEY_DENSITY: return readRdensty(&tokens, header);
    case CALS_KEY_NOTES: *notesSeen = true; return FLT_SUCCESS;
    case CALS_KEY_DOCUMENT: return FLT_SUCCESS;
    default: return number <= CALS_STRICT_RECORD_COUNT ? FLT_ERR_FORMAT : FLT_SUCCESS;
    }
}

// A file that ends inside its first record is a cut-off CALS file only when that record begins
// as one does; anything else (a short file of another kind) is not CALS, whatever its length.
int32_t judgeShortFirstRecord(const uint8_t *first, int32_t size)
{
    RecordTokens tokens = startRecord(first, size);
    Token word;
    if (!nextToken(&tokens, &word)) return FLT_ERR_READ;
    if (calsKeywordRole(word.text, word.length) >= 0) return FLT_ERR_READ;
    bool cutOff = word.text + word.length == (const char *)first + size;
    return cutOff && calsBeginsKeyword(word.text, word.length) ? FLT_ERR_READ : FLT_ERR_FORMAT;
}

} // namespace

int32_t calsReadAsciiHeader(FileReader *reader, const uint8_t *first, int32_t firstSize,
                            CalsHeader *header)
{
    if (firstSize < CALS_RECORD_SIZE) return judgeShortFirstRecord(first, firstSize);
    bool notesSeen = false;
    int32_t result = readRecord(first, 1, header, &notesSeen);
    uint8_t record[CALS_RECORD_SIZE];
    for (int32_t number = 2; result == FLT_SUCCESS && number <= CALS_READ_RECORD_COUNT; number++) {
        result = readerNeed(reader, record, sizeof record);
        if (result == FLT_SUCCESS) result = readRecord(record, number, header, &notesSeen);
    }
    return result;
}
