// PDF as an input of the command: a page that shows one bilevel image is read into a raster
// (G4 by our codec; G3 by libtiff's decoder; Flate, LZW and RunLength by qpdf's filters), or its
// G4 data carried into the output untouched where the output's kind allows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bitmap.h"
#include "reading.h"
#include "input.h"
#include "pdf_read.h"

namespace pavo {

bool isPdfInput(const uint8_t *head, size_t size);

// The page options.page of the document, as every reader reads (header, admission, pixels).
Problem readPdf(const Input &input, ImageHeader &header, Bitmap &image, const ReadOptions &options);

// How many pages the document has (refused above the page limit).
Problem countPdfPages(const Input &input, int32_t &pages);

// Every page's header, the document opened once; the first page that is not one bilevel image
// is the problem.
Problem describePdfPages(const Input &input, std::vector<ImageHeader> &pages);

// A page whose image is G4 that can be copied as it is stored, the document held open for the
// copy: its facts as a reader gives them (records included) and the coded size.
struct PdfG4Page {
    std::shared_ptr<pdf::Document> document; // the input's, kept with it
    int32_t page = 0;
    pdf::PageImage image;
    ImageHeader header;
    uint64_t limit = 0; // the file's size: the most its coded bytes can be
};
// False when the page is not such an image or is beyond the limits: it is read the usual way.
bool findPdfG4Page(const Input &input, int32_t page, const Limits &limits, PdfG4Page &found);
// The page's coded bytes as stored, piece by piece.
Problem copyPdfG4Page(PdfG4Page &found, const pdf::ByteSink &sink);

} // namespace pavo
