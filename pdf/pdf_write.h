// A PDF document of G4 images, written front to back to a descriptor (or a sink of bytes): one
// page per image, each its own size, the image's coded bytes passed through as they come (a
// file's body copied, or the codec's output) so that memory never holds a page's coding. Only
// the objects' offsets are kept for the cross-reference table.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "bitmap.h"

namespace pavo {

// The document information, in Info and, for PDF/A or a document whose pages carry CALS header
// records, in the XMP metadata; empty fields are left out. UTF-8.
struct PdfDocumentInfo {
    std::string title;      // dc:title
    std::string subject;    // dc:description
    std::string identifier; // dc:identifier (XMP only: Info has no such entry)
    std::string keywords;   // pdf:Keywords
};

struct PdfOptions {
    bool pdfa = false; // PDF/A-2b: XMP metadata and a grey output intent
    std::string outputProfile; // PDF/A: the output intent's ICC profile (greyIccProfile)
    PdfDocumentInfo info;
    std::string producer; // "pavocals 1.2.3"
    time_t created = 0;   // CreationDate and ModDate
};

// One page's image as stored: its rows top to bottom as coded, and how it is to be seen.
struct PdfImage {
    int32_t width = 0;
    int32_t height = 0;
    Resolution resolution;       // none: the page is sized as at 200 dpi
    int32_t viewPerspective = 1; // 1 to 8, as TIFF's Orientation; shown upright on the page
    bool blackIs1 = false;       // the coded black runs are the image's white (min-is-black)
};

// Hands the coded bytes on in order; false when the file could not take them.
using PdfPut = std::function<bool(const uint8_t *data, size_t size)>;
// Produces the image's G4 stream into put; empty or the reason it failed.
using PdfCoding = std::function<Problem(const PdfPut &put)>;

struct PdfWriter {
    int fd = -1;
    PdfPut sink; // takes the bytes in place of fd when set
    PdfOptions options;
    uint64_t offset = 0;                 // bytes written
    std::vector<uint64_t> objectOffsets; // by object number; 0 until written
    std::vector<uint32_t> pages;         // the page objects, in order
    std::vector<std::string> calsHeaders; // each page's, as pdfAddPage was given it
    std::string pending;                 // written at the next flush
    uint64_t hash[2] = {};               // of every byte, for the trailer's /ID
    bool failed = false;
    int error = 0;
};

// The header; nothing else is written before the first page.
Problem pdfBegin(PdfWriter &writer, int fd, const PdfOptions &options);
// The same, every byte handed to sink in order (a host that keeps the document in memory); a
// sink that returns false fails the write as a full disk would.
Problem pdfBegin(PdfWriter &writer, PdfPut sink, const PdfOptions &options);
// A page of the image; `length` is the coded size when known beforehand (a copied body), else 0
// and the size follows the stream. `calsHeader`: the CALS header's records the page carries, one
// a line (recordsAsLines), or empty; any page's make the document's XMP metadata, which holds
// every page's.
Problem pdfAddPage(PdfWriter &writer, const PdfImage &image, uint64_t length,
                   const PdfCoding &coding, const std::string &calsHeader = {});
// The page tree, catalog, information, metadata, cross-reference table and trailer.
Problem pdfFinish(PdfWriter &writer);

// The six numbers of the content matrix that shows the image upright on a page of the upright
// size in units (width and height swapped for 5 to 8); exposed for tests.
void pdfImageMatrix(int32_t viewPerspective, double uprightWidth, double uprightHeight,
                    double matrix[6]);

// A grey ICC profile (D50, gamma 2.2) made with lcms2, for the PDF/A output intent, dated
// `created`; empty when lcms2 cannot make one.
std::string greyIccProfile(time_t created);

} // namespace pavo
