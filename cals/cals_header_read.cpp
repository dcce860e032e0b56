// The CALS header reader: the first eleven 128-byte records of an ASCII header, or the bare
// ODA/ODIF document branch when the file begins with 0xA0.
#include <string.h>

#include "cals.h"
#include "cals_document.h"
#include "cals_records.h"
#include "pavokern.h"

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

RecordTokens startRecord(const uint8_t *record)
{
    const char *text = (const char *)record;
    // The text stops at the first NUL, or after the whole record when there is none.
    const void *nul = memchr(text, '\0', CALS_RECORD_SIZE);
    const char *end = nul ? (const char *)nul : text + CALS_RECORD_SIZE;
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

bool tokenIs(const Token &token, const char *word)
{
    size_t length = strlen(word);
    return (size_t)token.length == length && memcmp(token.text, word, length) == 0;
}

bool tokenIsOneOf(const Token &token, const char *const *words, size_t count)
{
    for (size_t i = 0; i < count; i++)
        if (tokenIs(token, words[i])) return true;
    return false;
}

// The keywords whose values the reader does not need, and spellings other writers use for
// them; their records are passed over.
const char *const IGNORED_KEYWORDS[] = {
    "srcdocid",    "dstdocid", "txtfilid", "figid", "srcgph",   "doccls",    "srcgrph",
    "specversion", "moduleid", "txtdocid", "didid", "dstdocis", "txtfileid", "scrgph",
};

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

int32_t readRtype(RecordTokens *tokens, int32_t *kind)
{
    Token value;
    if (!nextToken(tokens, &value)) return FLT_ERR_READ;
    switch (readNumber(value)) {
    case 1: *kind = CALS_KIND_TYPE1; return FLT_SUCCESS;
    case 2: *kind = CALS_KIND_TYPE2; return FLT_SUCCESS;
    default: return FLT_ERR_FORMAT;
    }
}

int32_t readRorient(RecordTokens *tokens, FaxImageDesc *desc)
{
    Token first, second;
    if (!nextToken(tokens, &first) || !nextToken(tokens, &second)) return FLT_ERR_READ;
    desc->orientationFlags |= calsOrientationFlag(readNumber(first), readNumber(second));
    return FLT_SUCCESS;
}

int32_t readRpelcnt(RecordTokens *tokens, FaxImageDesc *desc)
{
    Token width, height;
    // The width is kept even when the height turns out to be missing; the caller discards both.
    if (!nextToken(tokens, &width)) return FLT_ERR_READ;
    desc->width = readNumber(width);
    if (!nextToken(tokens, &height)) return FLT_ERR_READ;
    desc->height = readNumber(height);
    return FLT_SUCCESS;
}

int32_t readRdensty(RecordTokens *tokens, FaxImageDesc *desc)
{
    Token value;
    if (!nextToken(tokens, &value)) return FLT_ERR_READ;
    desc->xResolution = readNumber(value);
    desc->yResolution = desc->xResolution;
    return FLT_SUCCESS;
}

// One record, numbered from 1.
int32_t readRecord(const uint8_t *record, int32_t number, FaxImageDesc *desc, int32_t *kind,
                   bool *notesSeen)
{
    RecordTokens tokens = startRecord(record);
    Token keyword;
    if (!nextToken(&tokens, &keyword)) {
        // Blank records are padding once the last record with content ("notes") has passed.
        return *notesSeen ? FLT_SUCCESS : FLT_ERR_READ;
    }
    if (tokenIs(keyword, "rtype") || tokenIs(keyword, "dtype")) return readRtype(&tokens, kind);
    if (tokenIs(keyword, "rorient")) return readRorient(&tokens, desc);
    if (tokenIs(keyword, "rpelcnt")) return readRpelcnt(&tokens, desc);
    if (tokenIs(keyword, "rdensty") || tokenIs(keyword, "rdensity"))
        return readRdensty(&tokens, desc);
    if (tokenIs(keyword, "notes")) {
        *notesSeen = true;
        return FLT_SUCCESS;
    }
    if (tokenIsOneOf(keyword, IGNORED_KEYWORDS, sizeof IGNORED_KEYWORDS / sizeof *IGNORED_KEYWORDS))
        return FLT_SUCCESS;
    return number <= CALS_STRICT_RECORD_COUNT ? FLT_ERR_FORMAT : FLT_SUCCESS;
}

int32_t readAsciiHeader(int32_t file, FaxImageDesc *desc, int32_t *kind)
{
    KernSeek(file, 0, KERN_SEEK_SET);
    bool notesSeen = false;
    uint8_t record[CALS_RECORD_SIZE];
    for (int32_t number = 1; number <= CALS_READ_RECORD_COUNT; number++) {
        if (KernRead(file, record, sizeof record) != (int32_t)sizeof record) return FLT_ERR_READ;
        int32_t result = readRecord(record, number, desc, kind, &notesSeen);
        if (result != FLT_SUCCESS) return result;
    }
    return FLT_SUCCESS;
}

} // namespace

uint32_t calsOrientationFlag(int32_t first, int32_t second)
{
    if (second == 270) {
        switch (first) {
        case 0: return FAX_ORIENT_0_270;
        case 90: return FAX_ORIENT_90_270;
        case 180: return FAX_ORIENT_180_270;
        case 270: return FAX_ORIENT_270_270;
        default: return 0;
        }
    }
    switch (first) {
    case 90: return FAX_ORIENT_90_90;
    case 180: return FAX_ORIENT_180_90;
    case 270: return FAX_ORIENT_270_90;
    default: return 0;
    }
}

int32_t calsReadHeader(int32_t file, FaxImageDesc *desc, int32_t *kind)
{
    memset(desc, 0, sizeof *desc);
    desc->bitsPerPixel = 1;

    uint8_t first[CALS_SNIFF_SIZE];
    KernSeek(file, 0, KERN_SEEK_SET);
    if (KernRead(file, first, sizeof first) != (int32_t)sizeof first) return FLT_ERR_READ;
    if (first[0] == CALS_BARE_DOCUMENT_BYTE) return calsReadBareDocument(file, first, desc, kind);
    return readAsciiHeader(file, desc, kind);
}
