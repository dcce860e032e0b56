// Documents of pages: a PDF of a page per image, or a TIFF of a G4 directory per image, each page
// written and let go before the next, so that memory is bounded by the largest page. A page's G4
// data goes in as it stands where the document takes it (g4_copy.h); any other page is coded
// once by our codec.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bitmap.h"
#include "g4_copy.h"
#include "image_io.h"
#include "kinds.h"
#include "options.h"
#include "outcome.h"
#include "pdf_pages.h"
#include "pdf_write.h"

namespace pavo {

// One page as the pipeline hands it to a document.
struct DocumentPage {
    std::optional<CopiedPage> copied; // its G4 data as it stands
    Bitmap image;                     // else its image, after the stages
};

struct Document {
    Kind kind = Kind::Pdf;   // Pdf or Tiff
    std::string output;      // what failures of the file name
    size_t count = 0;        // the pages to come: a TIFF's page numbers say "k of n"
    size_t added = 0;
    PdfDocumentRun pdf;
    TiffPagesHandle tiff;
};

// The PDF's producer and creation time (SOURCE_DATE_EPOCH, when set, for reproducible files) and,
// for PDF/A, its output profile.
PdfOptions pdfOptions(bool pdfa);

Failure beginDocument(Document &document, int fd, const std::string &temporary,
                      const ConvertOptions &options);
// The page's failures name its input when reading its data failed, the output otherwise; what
// the page's records tell goes to warnings, about the output.
Failure addDocumentPage(Document &document, DocumentPage &page, const ConvertOptions &options,
                        JobMemory *job, std::vector<Notice> &warnings);
Failure finishDocument(Document &document);

// A PDF of one page, for the kind table: an image, or a page's copied G4 data.
Problem writePdfImage(const WriteTarget &target, const Bitmap &image);
Problem writePdfCopied(const WriteTarget &target, CopiedPage &page,
                       const std::vector<HeaderSet> &sets);

} // namespace pavo
