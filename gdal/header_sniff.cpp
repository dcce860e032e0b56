#include "header_sniff.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>

#include "cals_header_records.h"
#include "pavocals.h"

namespace pavogdal {

namespace {

// The tiled G4 header: 41 bytes of binary fields at fixed offsets, most of them little-endian.
namespace tiled {
constexpr int HEADER_SIZE = 41;
constexpr int TAG = 0;                             // 32 bits LE: TAG_LE or TAG_BE
constexpr int HEIGHT = 4;                          // 16 bits LE, rows
constexpr int WIDTH = 6;                           // 16 bits LE, bytes per row
constexpr int LAYOUT_CODE = 26;                    // at most MAX_LAYOUT_CODE
constexpr int FLAG_WORD = 28;                      // 16 bits BE, at most FLAG_WORD_VALUE
constexpr int RESERVED_34 = 34;                    // 16 bits, 0
constexpr int INDEX_KIND = 36;                     // INDEX_NUMBERED or INDEX_UNNUMBERED
constexpr int RESERVED_BYTES[] = {13, 27, 37, 40}; // single bytes, 0
constexpr uint32_t TAG_LE = 0x80;
constexpr uint32_t TAG_BE = 0x01;
constexpr int MAX_LAYOUT_CODE = 6;
constexpr int FLAG_WORD_VALUE = 1;
constexpr int INDEX_NUMBERED = 4;
constexpr int INDEX_UNNUMBERED = 6;
// Rows wider than the 16-bit fields describe are another file's bytes, not an image.
constexpr int MAX_WIDTH = 65535;
constexpr int PIXELS_PER_BYTE = 8;
} // namespace tiled

// A bare ODA/ODIF document: the document profile's tag, a one-byte long length, then the first
// layout object or the content portion, of which the module reads an element header at once.
namespace bare {
constexpr uint8_t PROFILE_TAG = 0xA0;
constexpr uint8_t LENGTH_LONG_1 = 0x81;
constexpr int PROFILE_LENGTH = 2;      // the profile's one length byte
constexpr int PROFILE_HEADER_SIZE = 3; // tag, 0x81, the length byte
constexpr int SNIFF_SIZE = 8;          // what the module needs before it looks at the profile
constexpr uint8_t LAYOUT_TAG = 0xA2;
constexpr uint8_t CONTENT_TAG = 0xA3;
constexpr int ELEMENT_READ_SIZE = 8;
} // namespace bare

// A CALS header's records, taken apart by the header records library, as the module reads
// them: what follows each keyword in its record before the module takes the record as read.
namespace cals {
enum class Values { None, RecordType, One, Two };

constexpr int TYPE1 = 1;
constexpr int TYPE2 = 2;
constexpr int INVALID_NUMBER = -1;
} // namespace cals

uint32_t loadLE16(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8; }
uint32_t loadBE16(const uint8_t *p) { return (uint32_t)p[0] << 8 | (uint32_t)p[1]; }
uint32_t loadLE32(const uint8_t *p) { return loadLE16(p) | loadLE16(p + 2) << 16; }

bool isTiledG4(const uint8_t *bytes, int size)
{
    using namespace tiled;
    if (size < HEADER_SIZE) return false;
    uint32_t tag = loadLE32(bytes + TAG);
    if (tag != TAG_LE && tag != TAG_BE) return false;
    uint32_t width = loadLE16(bytes + WIDTH) * PIXELS_PER_BYTE;
    if (loadLE16(bytes + HEIGHT) == 0 || width == 0 || width > MAX_WIDTH) return false;
    if (bytes[LAYOUT_CODE] > MAX_LAYOUT_CODE || loadBE16(bytes + FLAG_WORD) > FLAG_WORD_VALUE)
        return false;
    if (bytes[INDEX_KIND] != INDEX_NUMBERED && bytes[INDEX_KIND] != INDEX_UNNUMBERED) return false;
    if (loadLE16(bytes + RESERVED_34) != 0) return false;
    for (int at : RESERVED_BYTES)
        if (bytes[at] != 0) return false;
    return true;
}

bool beginsBareDocument(const uint8_t *bytes, int size)
{
    using namespace bare;
    if (size < SNIFF_SIZE || bytes[0] != PROFILE_TAG || bytes[1] != LENGTH_LONG_1) return false;
    int next = bytes[PROFILE_LENGTH] + PROFILE_HEADER_SIZE;
    if (next + ELEMENT_READ_SIZE > size) return false; // the file ends there
    return bytes[next] == LAYOUT_TAG || bytes[next] == CONTENT_TAG;
}

// The tokens of one record.
struct Tokens {
    CalsTokens tokens;

    explicit Tokens(const uint8_t *record)
    {
        calsStartTokens(record, SNIFF_CALS_RECORD_SIZE, &tokens);
    }

    bool next(std::string_view &token)
    {
        CalsToken found;
        if (!calsNextToken(&tokens, &found)) return false;
        token = std::string_view(found.text, (size_t)found.length);
        return true;
    }
};

// The values a keyword of the reader's table needs; false for any other token.
bool valuesOf(std::string_view token, cals::Values &values)
{
    switch (calsKeywordRole(token.data(), (int32_t)token.size())) {
    case CALS_KEY_TYPE: values = cals::Values::RecordType; return true;
    case CALS_KEY_ORIENT:
    case CALS_KEY_PELCOUNT: values = cals::Values::Two; return true;
    case CALS_KEY_DENSITY: values = cals::Values::One; return true;
    case CALS_KEY_NOTES:
    case CALS_KEY_DOCUMENT: values = cals::Values::None; return true;
    }
    return false;
}

// Digits with brackets anywhere among them ("[2]" is 2), as the module reads a number.
int numberOf(std::string_view token)
{
    int value = 0;
    for (char c : token) {
        if (c == '[' || c == ']') continue;
        if (c < '0' || c > '9') return cals::INVALID_NUMBER;
        int digit = c - '0';
        if (value > (INT32_MAX - digit) / 10) return cals::INVALID_NUMBER;
        value = value * 10 + digit;
    }
    return value;
}

// Whether the module takes the first record as read: a known keyword with the values it needs.
bool firstRecordReads(const uint8_t *record)
{
    Tokens tokens(record);
    std::string_view word, value;
    if (!tokens.next(word)) return false; // blank: the header ends before it begins
    cals::Values values;
    if (!valuesOf(word, values)) return false;
    switch (values) {
    case cals::Values::None: return true;
    case cals::Values::One: return tokens.next(value);
    case cals::Values::Two: return tokens.next(value) && tokens.next(value);
    case cals::Values::RecordType: {
        if (!tokens.next(value)) return false;
        int type = numberOf(value);
        return type == cals::TYPE1 || type == cals::TYPE2;
    }
    }
    return false;
}

// The record type the whole records among the bytes give, the last one deciding as in the
// module; Type 1 when none does.
int32_t calsKindOf(const uint8_t *bytes, int size)
{
    int32_t kind = FMT_CALS_TYPE1;
    int records = std::min(size / SNIFF_CALS_RECORD_SIZE, SNIFF_CALS_READ_RECORDS);
    for (int i = 0; i < records; ++i) {
        Tokens tokens(bytes + i * SNIFF_CALS_RECORD_SIZE);
        std::string_view word, value;
        if (!tokens.next(word)) continue;
        cals::Values values;
        if (!valuesOf(word, values) || values != cals::Values::RecordType || !tokens.next(value))
            continue;
        int type = numberOf(value);
        if (type == cals::TYPE1) kind = FMT_CALS_TYPE1;
        if (type == cals::TYPE2) kind = FMT_CALS_TYPE2;
    }
    return kind;
}

} // namespace

bool beginsCalsHeader(const uint8_t *bytes, int size)
{
    return size >= SNIFF_CALS_RECORD_SIZE && bytes[0] != bare::PROFILE_TAG &&
           firstRecordReads(bytes);
}

int32_t sniffKind(const uint8_t *bytes, int size)
{
    if (!bytes || size <= 0) return 0;
    // In the module's order: the strict binary header first, then the two CALS beginnings,
    // told apart by the first byte.
    if (isTiledG4(bytes, size)) return FMT_TILED_G4;
    if (bytes[0] == bare::PROFILE_TAG) return beginsBareDocument(bytes, size) ? FMT_CALS_TYPE2 : 0;
    return beginsCalsHeader(bytes, size) ? calsKindOf(bytes, size) : 0;
}

} // namespace pavogdal
