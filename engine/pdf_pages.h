// PDF pages of G4 images as every face writes them: each page's CALS header records kept (with
// the records --header sets over them), the document's title and identifier taken from the first
// page that has any, and each image's G4 stream copied from its input as it stands or coded by
// the codec from its pixels. It needs the image model, the PDF writer and the codec alone, so
// that the browser's viewer builds it as the command does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bitmap.h"
#include "pdf_write.h"

namespace pavo {

// A CALS Type 1 file is its ASCII header of sixteen 128-byte records and then one G4 stream to
// the end of the file: the span of that stream in a file of `fileSize` bytes; false when the
// file has none.
bool cals1Body(uint64_t fileSize, uint64_t &offset, uint64_t &size);

// A document being written, and what its pages have given it so far.
struct PdfDocumentRun {
    PdfWriter writer;
    bool factsTaken = false; // the title and identifier, from the first page with records
};

// One page: its image's facts, the image's G4 stream made by `coding` (`length` its size when
// known beforehand, as for a copy; else 0), and the page's records. Records of bytes no page
// keeps are told in `warnings`, when given.
Problem addPdfPage(PdfDocumentRun &run, const PdfImage &image, uint64_t length,
                   const PdfCoding &coding, const CalsRecords &records,
                   const std::vector<HeaderSet> &sets, std::vector<std::string> *warnings);

// The image coded as one G4 stream into put, upright as stored (the page's matrix turns it).
Problem codeBitmap(const Bitmap &image, const PdfPut &put, uint32_t workers);

// A page of a file of the module's kinds held in memory, whose facts and decoded raster the
// caller has (the viewer's): a Type 1 body copied as it stands, any other kind coded from the
// raster.
Problem addModuleFilePage(PdfDocumentRun &run, const uint8_t *bytes, uint64_t size,
                          int32_t formatCode, const Bitmap &image, uint32_t workers);

} // namespace pavo
