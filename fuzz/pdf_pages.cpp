// The PDF page reader from bytes: every page classified, and the bytes of each page found fit
// read within a bound. Whatever the file, nothing may crash, leak or run past the bound, and what
// a fit page reports must be something the command can act on.
#include <cstdio>
#include <cstdlib>

#include "pdf_read.h"

namespace {

// A page's bytes are read up to this many; a fuzzed file is small, a bomb is not.
constexpr uint64_t BYTES_READ = uint64_t(1) << 22;
// So many pages are looked at; the reader allows more, but their checks are the same.
constexpr int32_t PAGES_LOOKED_AT = 16;

void fault(const char *what)
{
    fprintf(stderr, "fault: %s\n", what);
    abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace pavo::pdf;
    DocumentHandle document;
    if (!openDocument(data, size, "fuzz.pdf", "", document).empty()) return 0;
    int32_t pages = pageCount(*document);
    if (pages < 1 || pages > MAX_PAGES) fault("a page count outside the limit");
    for (int32_t page = 0; page < pages && page < PAGES_LOOKED_AT; ++page) {
        PageImage image;
        if (!examinePage(*document, page, image).empty()) continue;
        if (image.width <= 0 || image.height <= 0) fault("a fit page of no pixels");
        if (image.viewPerspective < 1 || image.viewPerspective > 8) fault("a view perspective");
        if (image.dpiAcross < 0 || image.dpiDown < 0) fault("a negative resolution");
        if ((image.dpiAcross == 0) != (image.dpiDown == 0)) fault("a resolution one way only");
        if (image.shownWidth <= 0 || image.shownHeight <= 0 || image.shownX < 0 ||
            image.shownY < 0 || image.shownX + image.shownWidth > image.width ||
            image.shownY + image.shownHeight > image.height)
            fault("a shown part outside the image");
        if (image.box.empty() !=
            (image.shownWidth == image.width && image.shownHeight == image.height))
            fault("a box named that cuts nothing, or a cut without its box");
        // The records beside the image, from metadata that may inflate far beyond them.
        if (pageCalsHeader(*document, page).size() > BYTES_READ) fault("records beyond the bound");
        uint64_t got = 0;
        pageImageBytes(*document, page, image, BYTES_READ, [&](const uint8_t *, size_t n) {
            got += n;
            return true;
        });
        if (got > BYTES_READ) fault("more bytes than the bound");
    }
    return 0;
}
