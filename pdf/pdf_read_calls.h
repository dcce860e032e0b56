// The PDF reader as the command reaches it. The reader and libqpdf under it are a module of their
// own, opened on the first PDF the command meets: loading libqpdf and the libraries it needs
// (gnutls and its own) took about 5 ms of every start of the command, PDF or not, a tenth of
// the preview of an E-size drawing. The module hands over one table of the reader's functions;
// the command's pdf_read_loader.cpp forwards the declarations of pdf_read.h to it.
#pragma once

#include <cstdint>

#include "pdf_read.h"

namespace pavo::pdf {

// The module's file, beside the command's other libraries, and the function that gives the table.
constexpr char READER_MODULE[] = "libpavocals_pdfread.so";
constexpr char READER_ENTRY[] = "pavocalsPdfReader";

struct ReaderCalls {
    uint32_t size; // sizeof(ReaderCalls) as the module was built: a stale module is refused
    Problem (*openStream)(FILE *stream, const std::string &name, const std::string &password,
                          DocumentHandle &document);
    Problem (*openBytes)(const uint8_t *bytes, size_t size, const std::string &name,
                         const std::string &password, DocumentHandle &document);
    void (*close)(Document *document);
    int32_t (*pageCount)(const Document &document);
    Problem (*examinePage)(Document &document, int32_t page, PageImage &image);
    Problem (*pageImageBytes)(Document &document, int32_t page, const PageImage &image,
                              uint64_t limit, const ByteSink &sink);
    std::string (*pageCalsHeader)(Document &document, int32_t page);
    std::vector<std::string> (*documentNotes)(const Document &document);
};

using ReaderEntry = const ReaderCalls *(*)();

} // namespace pavo::pdf
