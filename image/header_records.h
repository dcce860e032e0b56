// The CALS header's records in the command: read from a CALS input, carried through the pipeline
// with the image, set by --header, written over the records of a CALS output the module wrote,
// and kept in a TIFF or PNG output so that converting back brings them home. Each record is
// taken apart by the header records library, the one parser the module reads with too.
//
// Where they go outside CALS:
// - TIFF: ImageDescription holds the header, one record a line (LF between them), each without
//   its trailing spaces and the blank records at the end left out; DocumentName holds the value
//   of srcdocid. Read back when the description is at most 16 lines of at most 128 printable
//   ASCII bytes one of which is an rtype (or dtype) record; failing that, a DocumentName that
//   fits a record comes back as srcdocid.
// - PNG: one tEXt chunk a record that is not blank, keyword "CALS record NN" (NN 01 to 16, the
//   record's place), text the record without its trailing spaces.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bitmap.h"

namespace pavo {

// "KEY=VALUE" of --header, checked: a usage error (naming the key) or none.
Problem parseHeaderSet(const std::string &argument, HeaderSet &set);
// Why a record --header sets cannot be set, for the records library's result (CALS_RECORDS_*):
// the words every refusal of it gives, naming the key.
Problem headerSetProblem(const HeaderSet &set, int32_t result);

// The records of a header at a file's start: 16 of 128 bytes, those beyond the file's end blank.
CalsRecords splitHeader(const uint8_t *bytes, size_t size);
// The records at the start of a file of the module's kind formatCode, from its first bytes: a
// CALS file has them unless it is a bare document; a tiled G4 file has none; none either when
// the first record's keyword is none of the reader's table.
CalsRecords moduleFileRecords(int32_t formatCode, const uint8_t *bytes, size_t size);
// True when the records say no more than the module writes of its own (every document record
// NONE, doccls UNCLASS, nothing else): TIFF and PNG then keep none, and give what they gave.
bool recordsAreDefault(const CalsRecords &records);

// A record's text: up to its first NUL, without its trailing spaces.
std::string recordText(const std::string &record);
// The value of the first record of the keyword, and whether there is one.
bool recordValue(const CalsRecords &records, const std::string &keyword, std::string &value);

// The records that are not blank and hold a byte outside printable ASCII: no output carries them.
int32_t unprintableRecords(const CalsRecords &records);
std::string unprintableWarning(int32_t count);

// TIFF's ImageDescription form (above), and back; false when the text is not one. A record
// that is not printable ASCII is a blank line; records without an rtype record give no text.
std::string recordsAsLines(const CalsRecords &records);
bool recordsFromLines(const std::string &text, CalsRecords &records);
// TIFF's DocumentName on its own, as a header of one srcdocid record; false when it does not fit.
bool recordsFromDocumentName(const std::string &name, CalsRecords &records);

// PNG's tEXt keyword for record `number` (0 to 15), and back (-1 for any other keyword).
std::string pngRecordKeyword(int32_t number);
int32_t pngRecordNumber(const std::string &keyword);
// A record from a chunk's text; false when it does not fit a record.
bool recordFromText(const std::string &text, std::string &record);

// Over a whole header (CALS_HEADER_BYTES): the records carried, then the --header records set,
// as a CALS output's header the module wrote gets them.
Problem carryHeaderRecords(uint8_t *header, const CalsRecords &records,
                           const std::vector<HeaderSet> &sets, std::vector<std::string> *warnings);

// The records an output keeps: the input's as they stood, with the --header records set over
// them (over the module's header for an image of these facts when the input had none).
Problem recordsWithSets(const CalsRecords &records, const std::vector<HeaderSet> &sets,
                       const Bitmap &facts, CalsRecords &result);

// The records a PDF page keeps, one a line (recordsAsLines): the input's as they stood, with
// the --header records set over them (over the module's header for the image when the input
// had none); empty when they say no more than the module writes of its own.
Problem pdfPageRecords(const CalsRecords &records, const std::vector<HeaderSet> &sets,
                       const Bitmap &facts, std::string &lines);

// What a PDF's document information takes from the records: the identifier is srcdocid's
// value, the title srcdocid's or, when that says NONE, figid's; empty when they say nothing.
void recordsDocumentFacts(const CalsRecords &records, std::string &title, std::string &identifier);


// A record taken apart as `info` shows it, byte for byte: its text (every byte but the spaces
// that pad its end, NULs and what follows them included), and for a keyword of the reader's
// table that keyword and its value (to the same end).
struct RecordPieces {
    bool known = false;
    std::string keyword, value, text;
};
RecordPieces recordPieces(const std::string &record);

// The records as JSON, as `info --json` and the manifest's lines give them: a known keyword's as
// {"keyword", "value"}, any other as {"text"}; "null" for none.
std::string recordsJson(const CalsRecords &records);

// Every record for `info --verbose`: known keywords as "keyword: value", the others as they
// stand in quotes, each byte outside printable ASCII as \xHH.
std::vector<std::string> describeRecords(const CalsRecords &records);

} // namespace pavo
