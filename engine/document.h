// Several inputs into one document: a PDF of one page per input, or a TIFF of one G4 directory
// per input, each page read, written and let go before the next, so that memory is bounded by
// the largest page. A PDF takes a CALS Type 1 body or a TIFF's one G4 strip as its image's
// coded bytes, copied and never decoded; other inputs are read and coded once by our codec.
#pragma once

#include <string>
#include <vector>

#include "convert.h"
#include "pdf_write.h"

namespace pavo {

struct DocumentOptions {
    bool pdfa = false;    // PDF/A-2b
    PdfDocumentInfo info; // the PDF's document information
};

// `to` is Kind::Pdf or Kind::Tiff; the output is a named file. options.pdfa is not read: the
// document's options say it.
Outcome convertDocument(const std::vector<std::string> &inputs, const std::string &output,
                        Kind to, const ConvertOptions &options,
                        const DocumentOptions &document = {});

// The PDF's producer and creation time: SOURCE_DATE_EPOCH, when set, for reproducible files.
PdfOptions pdfOptions(const DocumentOptions &document);

// Codes the image as one G4 stream into put.
Problem codeBitmap(const Bitmap &image, const PdfPut &put, uint32_t workers);

} // namespace pavo
