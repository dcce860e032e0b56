// The PDF reader module's one export: the table of pdf_read.cpp's functions. The module is built
// with hidden symbols, so that its own calls stay inside it.
#include "pdf_read_calls.h"

namespace {

using namespace pavo::pdf;

Problem openStream(FILE *stream, const std::string &name, const std::string &password,
                   DocumentHandle &document)
{
    return openDocument(stream, name, password, document);
}

Problem openBytes(const uint8_t *bytes, size_t size, const std::string &name,
                  const std::string &password, DocumentHandle &document)
{
    return openDocument(bytes, size, name, password, document);
}

void close(Document *document) { DocumentCloser{}(document); }

constexpr ReaderCalls CALLS{sizeof(ReaderCalls), openStream,    openBytes,
                            close,               pageCount,     examinePage,
                            pageImageBytes,      pageCalsHeader, documentNotes};

} // namespace

extern "C" __attribute__((visibility("default"))) const ReaderCalls *pavocalsPdfReader()
{
    return &CALLS;
}
