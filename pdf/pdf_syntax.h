// The bytes of a PDF file as the command writes it: the header, the keywords around objects and
// streams, the cross-reference table's rows and the limits the format sets on a page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pavo::pdf {

// 1.7 for /UserUnit (1.6) and PDF/A-2, which is based on it. The second line's four bytes above
// 127 mark the file as binary for the programs that sniff it.
constexpr std::string_view HEADER = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
// What every PDF starts with, whatever its version.
constexpr std::string_view SIGNATURE = "%PDF-";
constexpr std::string_view STREAM_BEGIN = "stream\n";
// The end of line before "endstream" is not counted in /Length.
constexpr std::string_view STREAM_END = "\nendstream\nendobj\n";
constexpr std::string_view END_OBJECT = "endobj\n";
constexpr std::string_view END_OF_FILE = "%%EOF\n";

// Object 0 heads every table, as the free list's end; each row is exactly 20 bytes.
constexpr std::string_view XREF_FREE_HEAD = "0000000000 65535 f \n";
constexpr size_t XREF_ROW_BYTES = 20;
constexpr uint64_t XREF_MAX_OFFSET = 9999999999; // ten digits

// A page may be at most 14400 units on a side; larger ones scale the unit with /UserUnit.
constexpr double MAX_PAGE_UNITS = 14400;
constexpr double POINTS_PER_INCH = 72;
// Pages of images that give no resolution.
constexpr int32_t DEFAULT_DPI = 200;

// Fixed numbers: the catalog and the page tree are named before their contents are known.
constexpr uint32_t CATALOG_OBJECT = 1;
constexpr uint32_t PAGES_OBJECT = 2;
constexpr uint32_t FIRST_FREE_OBJECT = 3;

// The CALS header's records of each page, in the XMP metadata: one property of our own
// namespace, an ordered array with an item a page (empty for a page without records), each
// item the records one a line as TIFF's ImageDescription holds them.
constexpr std::string_view XMP_CALS_NAMESPACE = "http://pavocals.org/ns/cals/1.0/";
constexpr std::string_view XMP_CALS_PREFIX = "pavocals";
constexpr std::string_view XMP_CALS_PROPERTY = "pavocals:CALSHeaders";
// How much of the CALS property of the catalog's metadata the reader keeps.
constexpr uint64_t XMP_MAX_BYTES = 4 << 20;

// A number as PDF writes a real: at most six decimals, no trailing zeros, no exponent.
std::string number(double value);
// A text string: literal and escaped when it is printable ASCII, else UTF-16BE with its byte
// order mark in hexadecimal, from the UTF-8 given.
std::string textString(std::string_view utf8);
// A code point as UTF-8.
inline void appendUtf8(std::string &out, char32_t point)
{
    if (point < 0x80) {
        out += (char)point;
    } else if (point < 0x800) {
        out += (char)(0xC0 | point >> 6);
        out += (char)(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        out += (char)(0xE0 | point >> 12);
        out += (char)(0x80 | (point >> 6 & 0x3F));
        out += (char)(0x80 | (point & 0x3F));
    } else {
        out += (char)(0xF0 | point >> 18);
        out += (char)(0x80 | (point >> 12 & 0x3F));
        out += (char)(0x80 | (point >> 6 & 0x3F));
        out += (char)(0x80 | (point & 0x3F));
    }
}

// Text for XML character data and attribute values.
std::string xmlText(std::string_view utf8);
// XML character data back to text: the five named entities and character references, the
// latter as UTF-8; anything else as it stands.
std::string xmlUnescaped(std::string_view xml);

} // namespace pavo::pdf
