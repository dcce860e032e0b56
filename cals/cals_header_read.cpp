// The CALS header reader: the first eleven 128-byte records of an ASCII header, from the bytes
// of a file's start, so that the module's identification of a file and a host's from the bytes
// it has read take the records alike.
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

// One record's text, numbered from 1: the first `size` bytes of the record (all 128 but for a
// first record cut short whose text ends at a NUL among them).
int32_t readRecord(const uint8_t *record, int32_t size, int32_t number, CalsHeader *header,
                   bool *notesSeen)
{
    RecordTokens tokens = startRecord(record, size);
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

// A first record that the bytes end inside is a CALS header cut off only when it begins as one
// does; anything else (the start of a file of another kind) is not CALS, whatever its length.
// When its text ends at a NUL among the bytes, the text is all there and is read as a record.
int32_t judgeShortFirstRecord(const uint8_t *first, int32_t size, CalsHeader *header)
{
    if (size <= 0) return CALS_CUT_OFF;
    if (memchr(first, '\0', (size_t)size) != nullptr) {
        bool notesSeen = false;
        int32_t result = readRecord(first, size, 1, header, &notesSeen);
        return result == FLT_SUCCESS ? CALS_CUT_OFF : result;
    }
    RecordTokens tokens = startRecord(first, size);
    Token word;
    if (!nextToken(&tokens, &word)) return CALS_CUT_OFF;
    if (calsKeywordRole(word.text, word.length) >= 0) return CALS_CUT_OFF;
    bool cutOff = word.text + word.length == (const char *)first + size;
    return cutOff && calsBeginsKeyword(word.text, word.length) ? CALS_CUT_OFF : FLT_ERR_FORMAT;
}

} // namespace

int32_t calsReadHeaderBytes(const uint8_t *bytes, int32_t size, CalsHeader *header,
                            int32_t *recordsRead)
{
    *recordsRead = 0;
    if (size < CALS_RECORD_SIZE) return judgeShortFirstRecord(bytes, size, header);
    bool notesSeen = false;
    for (int32_t number = 1; number <= CALS_READ_RECORD_COUNT; number++) {
        if (size < number * CALS_RECORD_SIZE) return CALS_CUT_OFF;
        const uint8_t *record = bytes + (number - 1) * CALS_RECORD_SIZE;
        int32_t result = readRecord(record, CALS_RECORD_SIZE, number, header, &notesSeen);
        if (result != FLT_SUCCESS) return result;
        *recordsRead = number;
    }
    return FLT_SUCCESS;
}
