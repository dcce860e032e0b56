// pdf_read.h in the command: each call forwarded to the PDF reader module, opened on the first
// document.
#include <dlfcn.h>

#include "host_module.h"
#include "pdf_read_calls.h"

namespace pavo::pdf {

namespace {

struct Reader {
    const ReaderCalls *calls = nullptr;
    Problem problem;
};

Reader openReader()
{
    Reader reader;
    std::string tried;
    for (const std::string &path : pavohost::ownLibraryPaths(READER_MODULE)) {
        // Kept open for the process: documents and their closers live in it.
        void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            tried = dlerror();
            continue;
        }
        auto entry = reinterpret_cast<ReaderEntry>(dlsym(module, READER_ENTRY));
        const ReaderCalls *calls = entry ? entry() : nullptr;
        if (calls && calls->size == sizeof(ReaderCalls)) {
            reader.calls = calls;
            return reader;
        }
        tried = path + " is not this command's PDF reader";
    }
    reader.problem = "cannot load the PDF reader (" + tried + ")";
    return reader;
}

// Opened once, on first use, whichever thread comes first.
const Reader &reader()
{
    static const Reader opened = openReader();
    return opened;
}

} // namespace

void DocumentCloser::operator()(Document *document) const
{
    // A document exists only once the reader has opened it.
    if (document) reader().calls->close(document);
}

Problem openDocument(FILE *stream, const std::string &name, const std::string &password,
                     DocumentHandle &document)
{
    const Reader &r = reader();
    return r.calls ? r.calls->openStream(stream, name, password, document) : r.problem;
}

Problem openDocument(const uint8_t *bytes, size_t size, const std::string &name,
                     const std::string &password, DocumentHandle &document)
{
    const Reader &r = reader();
    return r.calls ? r.calls->openBytes(bytes, size, name, password, document) : r.problem;
}

int32_t pageCount(const Document &document) { return reader().calls->pageCount(document); }

Problem examinePage(Document &document, int32_t page, PageImage &image)
{
    return reader().calls->examinePage(document, page, image);
}

Problem pageImageBytes(Document &document, int32_t page, const PageImage &image, uint64_t limit,
                       const ByteSink &sink)
{
    return reader().calls->pageImageBytes(document, page, image, limit, sink);
}

std::string pageCalsHeader(Document &document, int32_t page)
{
    return reader().calls->pageCalsHeader(document, page);
}

std::vector<std::string> documentNotes(const Document &document)
{
    return reader().calls->documentNotes(document);
}

} // namespace pavo::pdf
