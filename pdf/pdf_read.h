// PDF pages through libqpdf: which pages hold one bilevel image and nothing else, what that image
// is (size, placement, coding) and its bytes. It knows nothing of the command's files, memory or
// rasters, so that the fuzz target drives it from bytes alone. No exception leaves it: qpdf's
// are turned into problems here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "page_limit.h"
#include "pdf_syntax.h"

namespace pavo::pdf {

using pavo::MAX_PAGES;

// Empty when all went well, otherwise the reason in words.
using Problem = std::string;

// Told by the first bytes alone, here, so that the command sniffs every input without the reader.
inline bool isPdf(const uint8_t *head, size_t size)
{
    return size >= SIGNATURE.size() && std::memcmp(head, SIGNATURE.data(), SIGNATURE.size()) == 0;
}

enum class Coding {
    G4,      // CCITT K < 0: the bytes are the coded stream as stored
    G3,      // CCITT K >= 0: the bytes are the coded stream as stored
    Samples, // no filter, Flate, LZW or RunLength: the bytes are the rows after qpdf's filters
};

// The one image a page shows, as far as a reader needs to know before its bytes.
struct PageImage {
    int64_t width = 0;
    int64_t height = 0;
    // Pixels per inch along the rows and down the columns, from the placement on the page; 0
    // both when they cannot be told.
    double dpiAcross = 0, dpiDown = 0;
    int32_t viewPerspective = 1; // TIFF's orientation codes, from the placement and /Rotate
    Coding coding = Coding::Samples;
    // CCITT parameters.
    int32_t k = 0;
    bool encodedByteAlign = false;
    bool endOfLine = false;
    // Whether what shows black is a coded black run (CCITT) or a sample of 1 (Samples).
    bool blackIsCodedBlack = true;
    bool oneIsBlack = true;
    // Samples: 1, or 8 for an indexed image of two colours whose every sample is a byte (0 the
    // first colour, anything else the second).
    int32_t bitsPerSample = 1;
    uint64_t storedBytes = 0; // the stream's length in the file
    // The pixels the page shows, as stored (columns from the left, rows from the top): the whole
    // image, unless the page's visible box cuts it, and `box` names that box ("CropBox" within
    // the media box, or "MediaBox").
    int64_t shownX = 0, shownY = 0, shownWidth = 0, shownHeight = 0;
    std::string box;
};

struct Document;
struct DocumentCloser {
    void operator()(Document *document) const;
};
using DocumentHandle = std::unique_ptr<Document, DocumentCloser>;

// Opens a document from a stream it then owns (closed with the document) or from bytes the
// caller keeps until the document is closed. A damaged file is refused, not repaired: a stream
// longer than its file, a cross-reference chain that loops, a file cut short. An encrypted one
// opens with its user or owner password (empty for none); the password is a secret, named in
// no problem.
Problem openDocument(FILE *stream, const std::string &name, const std::string &password,
                     DocumentHandle &document);
Problem openDocument(const uint8_t *bytes, size_t size, const std::string &name,
                     const std::string &password, DocumentHandle &document);

// What an encrypted document is refused with when no password, or a wrong one, is given.
constexpr char NEEDS_PASSWORD[] = "encrypted: give its password with --password";
constexpr char WRONG_PASSWORD[] = "encrypted: the password given does not open it";

int32_t pageCount(const Document &document);

// What the document was read in spite of (a page listed twice), in words, once each.
std::vector<std::string> documentNotes(const Document &document);

// The page's image, or why the page is not one bilevel image. Pages count from 0; the problem
// names the page counting from 1, as a reader of the document does: "page 3: holds text, not
// one bilevel image".
Problem examinePage(Document &document, int32_t page, PageImage &image);

// The image's bytes as the coding says, given to `sink` piece by piece; more than `limit` bytes
// in all is a problem. A sink returning false stops the read (a problem of its own making).
using ByteSink = std::function<bool(const uint8_t *data, size_t size)>;
Problem pageImageBytes(Document &document, int32_t page, const PageImage &image, uint64_t limit,
                       const ByteSink &sink);

// The CALS header records the document's XMP metadata holds for the page (pdf_syntax.h), one a
// line; empty when it holds none, or when the metadata cannot be read: they are facts beside
// the image, and their loss is no reason to refuse the page.
std::string pageCalsHeader(Document &document, int32_t page);

// The same from an XMP packet's text; exposed for tests and the fuzz target.
std::string calsHeaderFromXmp(const std::string &xmp, int32_t page);

} // namespace pavo::pdf
