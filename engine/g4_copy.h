// The G4 copy: an input's coded bytes carried into an output untouched where both allow it, so
// that a conversion that changes no pixel decodes and codes nothing. A PDF takes a CALS Type 1
// body, a TIFF's one G4 strip or a PDF page's G4 image as its image; a PDF page's G4 image goes
// into a TIFF's strip or a CALS Type 1 body as well.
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
#include "pdf_write.h"

namespace pavo {

// Where one page's coded bytes come from when they are copied: a span of the input's file, or
// a PDF input's page.
struct CopiedImage {
    PdfImage image;
    uint64_t offset = 0, size = 0;
    CalsRecords records;
    std::optional<PdfG4Page> pdfPage;
};

// The input's G4 bytes as they stand, when they can be a PDF image as they are.
bool findCopiable(const Input &input, const Limits &limits, CopiedImage &copied);
// The copied bytes handed to put, in order.
Problem copyBytes(const Input &input, CopiedImage &copied, JobMemory *job, const PdfPut &put);

// A page's G4 data written into the output as it is stored, with no decode. `write` is the
// pipeline's safe replacement of the output: it calls the writer with the temporary file.
using WriteWith =
    std::function<Problem(const std::function<Problem(int fd, const std::string &)> &)>;
struct PassThrough {
    int32_t page = 0;
    std::optional<int32_t> dpi; // replaces the page's resolution
    Limits limits;
    JobMemory *job = nullptr;
    std::vector<HeaderSet> headerSets;            // set over the page's records (CALS)
    std::vector<std::string> *warnings = nullptr; // what the writer tells, about the output
};
// True when the page's data went (or failed to go) through as it is; `problem` tells which.
// False when the page, the options or the output's kind need the pixels: the caller decodes.
bool passThroughG4(const Input &input, Kind to, const PassThrough &options, const WriteWith &write,
                   Problem &problem);

} // namespace pavo
