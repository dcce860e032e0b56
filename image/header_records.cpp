/*
 * Moves CALS header records between the forms the command needs: raw header bytes, lines of one
 * text, single chunk texts, and JSON or plain lines for display. In memory a record is a string
 * filled up to CALS_RECORD_BYTES, and partsOf has the records library find its keyword, value and
 * role. A --header argument is checked by parseHeaderSet without a header at hand and applied
 * later by carryHeaderRecords or recordsWithSets, where it can still be refused for want of a
 * blank record.
 */
#include "header_records.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cals_header_records.h"
#include "json_text.h"
#include "pavocals.h"
#include "shown_bytes.h"

namespace pavo {

namespace {

constexpr const char *PNG_RECORD_PREFIX = "CALS record ";
constexpr char LINE_BREAK = '\n';

// The offsets in the parts count from the start of this string, since the record is passed as
// number 0, so callers can use them directly in substr and compare. A negative role means a
// keyword outside the reader's table.
CalsRecordParts partsOf(const std::string &record)
{
    CalsRecordParts parts;
    calsSplitRecord((const uint8_t *)record.data(), (int32_t)record.size(), 0, &parts);
    return parts;
}

// Cuts as well as fills: a text longer than a record would lose its end silently, so callers bound
// or check the length first.
std::string padded(std::string text)
{
    text.resize(CALS_RECORD_BYTES, CALS_PAD_BYTE);
    return text;
}

bool fitsRecord(const std::string &text)
{
    if (text.size() > CALS_RECORD_BYTES) return false;
    for (unsigned char c : text)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

std::string escaped(const std::string &text, bool quoted)
{
    return quoted ? "\"" + shownBytes(text, '"') + "\"" : shownBytes(text);
}

const char *setProblem(int32_t result)
{
    switch (result) {
    case CALS_RECORDS_BAD_KEYWORD:
        return "is no keyword: one word of printable ASCII, without spaces, commas, colons or "
               "semicolons";
    case CALS_RECORDS_FIXED:
        return "cannot be set: the image's size, resolution and view perspective and the "
               "output's kind write it (--dpi sets the resolution)";
    case CALS_RECORDS_BAD_VALUE:
        return "does not fit a record: the keyword, \": \" and the value must be at most 128 "
               "printable ASCII characters";
    case CALS_RECORDS_FULL: return "finds no blank record left in the header";
    }
    return "cannot be set";
}

} // namespace

Problem headerSetProblem(const HeaderSet &set, int32_t result)
{
    return "--header " + escaped(set.first, true) + " " + setProblem(result);
}

std::string unprintableWarning(int32_t count)
{
    return std::to_string(count) +
           " header record(s) of the input not carried: bytes other than printable ASCII";
}

Problem parseHeaderSet(const std::string &argument, HeaderSet &set)
{
    // The first = ends the key, so a value may hold more of them: srcdocid=A=B sets srcdocid to
    // A=B.
    size_t equals = argument.find('=');
    if (equals == std::string::npos)
        return "--header takes KEY=VALUE, such as srcdocid=DOC-1 (" + escaped(argument, true) +
               " has no =)";
    set.first = argument.substr(0, equals);
    set.second = argument.substr(equals + 1);
    // The reader's keywords are matched exactly, but other readers may not heed case: a record
    // of RTYPE beside the rtype the output writes would be two answers to one question.
    std::string lower = set.first;
    for (char &c : lower)
        c = (char)std::tolower((unsigned char)c);
    // Refuses only other spellings of known keywords: RTYPE becomes rtype, which has a role, while
    // a key whose lower-case form has none goes on to the library's check.
    if (lower != set.first && calsKeywordRole(lower.data(), (int32_t)lower.size()) >= 0)
        return "--header " + escaped(set.first, true) + " is the record " + lower +
               " in other letters: keywords are written as the reader knows them (--header " +
               lower + "=...)";
    int32_t result = calsCheckRecord(set.first.c_str(), set.second.c_str());
    if (result == CALS_RECORDS_OK) return {};
    return headerSetProblem(set, result);
}

CalsRecords splitHeader(const uint8_t *bytes, size_t size)
{
    CalsRecords records;
    // Gives CALS_HEADER_RECORDS strings however short the file is. With 300 bytes, records 0 and 1
    // are full, record 2 takes the 44 bytes left and the other 13 are all padding.
    for (size_t at = 0; at < CALS_HEADER_BYTES; at += CALS_RECORD_BYTES) {
        size_t have = at < size ? std::min<size_t>(CALS_RECORD_BYTES, size - at) : 0;
        records.push_back(padded(std::string((const char *)bytes + at, have)));
    }
    return records;
}

CalsRecords moduleFileRecords(int32_t formatCode, const uint8_t *bytes, size_t size)
{
    if (formatCode == FMT_TILED_G4 || size == 0 || bytes[0] == CALS_BARE_DOCUMENT_BYTE) return {};
    CalsRecords records = splitHeader(bytes, size);
    if (partsOf(records.front()).role < 0) return {};
    return records;
}


bool recordsAreDefault(const CalsRecords &records)
{
    for (const std::string &record : records)
        if (!calsRecordsAreDefault((const uint8_t *)record.data(), 1)) return false;
    return true;
}

std::string recordText(const std::string &record)
{
    return record.substr(0, (size_t)partsOf(record).textLength);
}

bool recordValue(const CalsRecords &records, const std::string &keyword, std::string &value)
{
    // The first match wins, even when its value is empty. Without a match, value keeps what it
    // held.
    for (const std::string &record : records) {
        CalsRecordParts parts = partsOf(record);
        if (record.compare((size_t)parts.keywordStart, (size_t)parts.keywordLength, keyword) == 0 &&
            (size_t)parts.keywordLength == keyword.size()) {
            value = record.substr((size_t)parts.valueStart, (size_t)parts.valueLength);
            return true;
        }
    }
    return false;
}

int32_t unprintableRecords(const CalsRecords &records)
{
    int32_t count = 0;
    for (const std::string &record : records) {
        CalsRecordParts parts = partsOf(record);
        if (parts.keywordLength > 0 && !parts.printable) count++;
    }
    return count;
}

std::string recordsAsLines(const CalsRecords &records)
{
    bool typed = false;
    for (const std::string &record : records)
        if (partsOf(record).role == CALS_KEY_TYPE) typed = true;
    if (!typed) return {};
    size_t last = records.size();
    while (last > 0 && recordText(records[last - 1]).empty())
        last--;
    std::string text;
    for (size_t i = 0; i < last; i++) {
        if (i) text += LINE_BREAK;
        // An unprintable record leaves its line empty instead of being skipped, so the records
        // after it keep their places: with record 1 unprintable, record 2 is still on the third
        // line.
        if (partsOf(records[i]).printable) text += recordText(records[i]);
    }
    return text;
}

bool recordsFromLines(const std::string &text, CalsRecords &records)
{
    // Collected aside, so that records stays as it was when the text is refused.
    CalsRecords read;
    bool typed = false;
    size_t at = 0;
    // The test is <= so that a break at the very end yields one more empty line. Sixteen lines
    // ending in a break thus count as seventeen and are refused; an empty text gives one blank
    // record and fails for want of a type record.
    while (at <= text.size()) {
        size_t end = text.find(LINE_BREAK, at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (read.size() == CALS_HEADER_RECORDS || !fitsRecord(line)) return false;
        read.push_back(padded(line));
        if (partsOf(read.back()).role == CALS_KEY_TYPE) typed = true;
        at = end + 1;
    }
    if (!typed) return false;
    read.resize(CALS_HEADER_RECORDS, padded(""));
    records = std::move(read);
    return true;
}

bool recordsFromDocumentName(const std::string &name, CalsRecords &records)
{
    if (calsCheckRecord("srcdocid", name.c_str()) != CALS_RECORDS_OK) return false;
    records = {padded("srcdocid" CALS_KEYWORD_SEPARATOR + name)};
    return true;
}

std::string pngRecordKeyword(int32_t number)
{
    char keyword[32];
    snprintf(keyword, sizeof keyword, "%s%02d", PNG_RECORD_PREFIX, number + 1);
    return keyword;
}

int32_t pngRecordNumber(const std::string &keyword)
{
    // Compares with the very keywords written, so "CALS record 1" without its zero and "CALS
    // record 17" both give -1.
    for (int32_t number = 0; number < CALS_HEADER_RECORDS; number++)
        if (keyword == pngRecordKeyword(number)) return number;
    return -1;
}

bool recordFromText(const std::string &text, std::string &record)
{
    if (!fitsRecord(text)) return false;
    record = padded(text);
    return true;
}

Problem carryHeaderRecords(uint8_t *header, const CalsRecords &records,
                           const std::vector<HeaderSet> &sets, std::vector<std::string> *warnings)
{
    std::string carried;
    // Each record has to take exactly CALS_RECORD_BYTES here, as the library is told only their
    // count; one short record would shift all that follow.
    for (const std::string &record : records)
        carried += padded(record.substr(0, CALS_RECORD_BYTES));
    int32_t unprintable = unprintableRecords(records);
    int32_t dropped = 0;
    calsCarryRecords(header, (const uint8_t *)carried.data(),
                     (int32_t)(carried.size() / CALS_RECORD_BYTES), &dropped);
    // Sets come after the carried records, so they have the last word. A refusal returns with
    // header already changed by the carrying and by any earlier sets, and with no warnings added.
    for (const HeaderSet &set : sets) {
        int32_t result = calsSetRecord(header, set.first.c_str(), set.second.c_str());
        if (result != CALS_RECORDS_OK) return headerSetProblem(set, result);
    }
    if (warnings && unprintable) warnings->push_back(unprintableWarning(unprintable));
    if (warnings && dropped)
        warnings->push_back(std::to_string(dropped) +
                            " header record(s) of the input not carried: no blank record left");
    return {};
}


Problem recordsWithSets(const CalsRecords &records, const std::vector<HeaderSet> &sets,
                       const Bitmap &facts, CalsRecords &result)
{
    if (sets.empty()) {
        result = records;
        return {};
    }
    uint8_t header[CALS_HEADER_BYTES];
    if (records.empty()) {
        int32_t view = facts.viewPerspective >= 1 && facts.viewPerspective <= 8
                           ? facts.viewPerspective
                           : 1;
        int32_t dpi = (int32_t)std::lround(facts.resolution.x);
        if (calsFormatHeader(header, 1, facts.width, facts.height, view, dpi) != CALS_RECORDS_OK)
            return "--header: the image is larger than a CALS header can say (at most " +
                   std::to_string(CALS_PEL_COUNT_MAX) + " pixels each way)";
    } else {
        // The input's records where they stood, so that converting back keeps their places.
        std::string whole;
        // Makes up exactly the bytes memcpy takes: a short list is filled with blank records, and
        // records past the sixteenth are left out.
        for (size_t i = 0; i < CALS_HEADER_RECORDS; i++)
            whole += padded(i < records.size() ? records[i].substr(0, CALS_RECORD_BYTES) : "");
        memcpy(header, whole.data(), sizeof header);
    }
    for (const HeaderSet &set : sets) {
        // Hides the parameter result inside the loop. The caller's records are written only once
        // every set has taken, so a refusal leaves them as they were.
        int32_t result = calsSetRecord(header, set.first.c_str(), set.second.c_str());
        if (result != CALS_RECORDS_OK) return headerSetProblem(set, result);
    }
    result = splitHeader(header, sizeof header);
    return {};
}

Problem pdfPageRecords(const CalsRecords &records, const std::vector<HeaderSet> &sets,
                       const Bitmap &facts, std::string &lines)
{
    lines.clear();
    CalsRecords kept;
    if (Problem problem = recordsWithSets(records, sets, facts, kept); !problem.empty())
        return problem;
    if (!recordsAreDefault(kept)) lines = recordsAsLines(kept);
    return {};
}

void recordsDocumentFacts(const CalsRecords &records, std::string &title, std::string &identifier)
{
    // value can be overwritten even when the answer is false, for instance with NONE, so it may be
    // used only after a true.
    auto said = [&](const char *keyword, std::string &value) {
        return recordValue(records, keyword, value) && !value.empty() && value != CALS_VALUE_NONE;
    };
    std::string value;
    identifier = said("srcdocid", value) ? value : "";
    // Groups as (identifier.empty() && said(...)) ? value : identifier. With srcdocid NONE and
    // figid FIG-2 the identifier is empty and the title FIG-2; with both NONE the title takes the
    // empty identifier, not the NONE left in value.
    title = identifier.empty() && said("figid", value) ? value : identifier;
}

RecordPieces recordPieces(const std::string &record)
{
    CalsRecordParts parts = partsOf(record);
    // Every byte up to the padding at the end, a NUL and what follows it included: a record is
    // shown as the file holds it.
    auto unpadded = [&](size_t from) {
        size_t end = record.find_last_not_of(' ');
        // The second test covers a keyword with nothing after it. If the last byte that is no
        // space were at 6 and the value started at 8, the length 6 + 1 - 8 would wrap to a huge
        // number and substr would return the padding.
        return end == std::string::npos || end < from ? std::string()
                                                      : record.substr(from, end + 1 - from);
    };
    RecordPieces pieces;
    pieces.text = unpadded(0);
    pieces.known = parts.role >= 0;
    if (pieces.known) {
        pieces.keyword = record.substr((size_t)parts.keywordStart, (size_t)parts.keywordLength);
        pieces.value = unpadded((size_t)parts.valueStart);
    }
    return pieces;
}

std::string recordsJson(const CalsRecords &records)
{
    if (records.empty()) return "null";
    std::string out = "[";
    for (const std::string &record : records) {
        RecordPieces pieces = recordPieces(record);
        if (out.size() > 1) out += ",";
        out += pieces.known ? "{\"keyword\":" + jsonString(pieces.keyword) +
                                  ",\"value\":" + jsonString(pieces.value) + "}"
                            : "{\"text\":" + jsonString(pieces.text) + "}";
    }
    return out + "]";
}

std::vector<std::string> describeRecords(const CalsRecords &records)
{
    std::vector<std::string> lines;
    // Blank records get a line too, so a line's place in the list is the record's place in the
    // header.
    for (const std::string &record : records) {
        RecordPieces pieces = recordPieces(record);
        if (pieces.text.empty())
            lines.push_back("(blank)");
        else if (pieces.known)
            lines.push_back(pieces.keyword + ": " + escaped(pieces.value, false));
        else
            lines.push_back(escaped(pieces.text, true));
    }
    return lines;
}

} // namespace pavo
