// The CALS header reader: the first eleven 128-byte records of an ASCII header.
#include <string.h>

#include "cals_header.h"
#include "cals_records.h"
#include "cals_values.h"

namespace {

// A record's text and the tokenising position within it; tokens never reach past `end`.
struct RecordTokens {
    const char *next;
    const char *end;
};

struct Token {
    const char *text;
    int32_t length;
};

bool isSeparator(char c) { return c != '\0' && strchr(CALS_SEPARATORS, c) != nullptr; }

// The first `size` bytes of a record (all 128 but for a file that ends inside its first one).
RecordTokens startRecord(const uint8_t *record, int32_t size)
{
    const char *text = (const char *)record;
    // The text stops at the first NUL, or after the whole record when there is none.
    const void *nul = memchr(text, '\0', (size_t)size);
    const char *end = nul ? (const char *)nul : text + size;
    return RecordTokens{text, end};
}

bool nextToken(RecordTokens *tokens, Token *token)
{
    const char *p = tokens->next;
    while (p < tokens->end && isSeparator(*p))
        p++;
    if (p == tokens->end) {
        tokens->next = p;
        return false;
    }
    const char *start = p;
    while (p < tokens->end && !isSeparator(*p))
        p++;
    tokens->next = p;
    token->text = start;
    token->length = (int32_t)(p - start);
    return true;
}

enum class Field { Ignored, Type, Orientation, PelCount, Density, Notes };

struct Keyword {
    const char *word;
    Field field;
};

// Keywords match exactly, case included. The ignored ones are those whose values the reader
// does not need, and spellings other writers use for them.
const Keyword KEYWORDS[] = {
    {"rtype", Field::Type},       {"dtype", Field::Type},        {"rorient", Field::Orientation},
    {"rpelcnt", Field::PelCount}, {"rdensty", Field::Density},   {"rdensity", Field::Density},
    {"notes", Field::Notes},      {"srcdocid", Field::Ignored},  {"dstdocid", Field::Ignored},
    {"txtfilid", Field::Ignored}, {"figid", Field::Ignored},     {"srcgph", Field::Ignored},
    {"doccls", Field::Ignored},   {"srcgrph", Field::Ignored},   {"specversion", Field::Ignored},
    {"moduleid", Field::Ignored}, {"txtdocid", Field::Ignored},  {"didid", Field::Ignored},
    {"dstdocis", Field::Ignored}, {"txtfileid", Field::Ignored}, {"scrgph", Field::Ignored},
};

const Keyword *findKeyword(const Token &token)
{
    for (const Keyword &keyword : KEYWORDS)
        if (strlen(keyword.word) == (size_t)token.length &&
            memcmp(token.text, keyword.word, (size_t)token.length) == 0)
            return &keyword;
    return nullptr;
}

bool beginsKeyword(const Token &token)
{
    for (const Keyword &keyword : KEYWORDS)
        if (strlen(keyword.word) > (size_t)token.length &&
            memcmp(token.text, keyword.word, (size_t)token.length) == 0)
            return true;
    return false;
}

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
    const Keyword *keyword = findKeyword(word);
    if (!keyword) return number <= CALS_STRICT_RECORD_COUNT ? FLT_ERR_FORMAT : FLT_SUCCESS;
    switch (keyword->field) {
    case Field::Type: return readRtype(&tokens, header);
    case Field::Orientation: return readRorient(&tokens, header);
    case Field::PelCount: return readRpelcnt(&tokens, header);
    case Field::Density: return readRdensty(&tokens, header);
    case Field::Notes: *notesSeen = true; return FLT_SUCCESS;
    case Field::Ignored: return FLT_SUCCESS;
    }
    return FLT_SUCCESS;
}

// A file that ends inside its first record is a cut-off CALS file only when that record begins
// as one does; anything else (a short file of another kind) is not CALS, whatever its length.
int32_t judgeShortFirstRecord(const uint8_t *first, int32_t size)
{
    RecordTokens tokens = startRecord(first, size);
    Token word;
    if (!nextToken(&tokens, &word)) return FLT_ERR_READ;
    if (findKeyword(word)) return FLT_ERR_READ;
    bool cutOff = word.text + word.length == (const char *)first + size;
    return cutOff && beginsKeyword(word) ? FLT_ERR_READ : FLT_ERR_FORMAT;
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
