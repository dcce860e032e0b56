// The G4 copy: a page's coded bytes carried into an output untouched, so that a conversion that
// changes no pixel decodes and codes nothing. Each input kind that can give its G4 data as it is
// stored finds it here (a CALS Type 1 body, a TIFF's one G4 strip, a PDF page's G4 image), and
// each output kind that takes it writes it from here; the kind table says which takes which.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bitmap.h"
#include "input.h"
#include "kinds.h"
#include "pdf_input.h"

namespace pavo {

// Takes the coded bytes in order; false when they could not be written (the writer tells why).
using G4Sink = std::function<bool(const uint8_t *data, size_t size)>;

struct CopiedPage {
    Kind from = Kind::Cals1; // the input's kind
    int32_t width = 0;
    int32_t height = 0;
    Resolution resolution;
    int32_t viewPerspective = 1;
    bool blackIs1 = false; // the coded black runs are the image's white (min-is-black)
    CalsRecords records;   // those the input carried
    // Where the bytes are: a span of the input's file, or a PDF page held open.
    const Input *input = nullptr;
    uint64_t offset = 0, size = 0;
    std::optional<PdfG4Page> pdfPage;
    bool readFailed = false; // the last copy failed in reading the input, not in writing
};

// The finders of the kind table, one for each input kind that has them; false when the page's
// data cannot be copied (another coding, beyond the limits): the page is read the usual way.
bool findCals1Body(const Input &input, int32_t page, const Limits &limits, CopiedPage &found);
bool findTiffStrip(const Input &input, int32_t page, const Limits &limits, CopiedPage &found);
bool findPdfPage(const Input &input, int32_t page, const Limits &limits, CopiedPage &found);

// The page's coded bytes handed to sink, in order, through a buffer counted against job.
Problem copyG4(CopiedPage &page, JobMemory *job, const G4Sink &sink);

// The writers of the kind table. CALS Type 1: the header the module would write for the page,
// the page's records carried into it and `sets` set over them, then the data; a page whose black
// is not the coded black is no Type 1 body, and is not taken. TIFF: the data as its one strip.
bool cals1TakesCopy(const CopiedPage &page);
// The page's records with `sets` set over them, for an output that keeps them in places of its
// own (TIFF).
Problem setCopiedRecords(CopiedPage &page, const std::vector<HeaderSet> &sets);
Problem writeCopiedCals1(const WriteTarget &target, CopiedPage &page,
                         const std::vector<HeaderSet> &sets);
Problem writeCopiedTiff(const WriteTarget &target, CopiedPage &page,
                        const std::vector<HeaderSet> &sets);

} // namespace pavo
