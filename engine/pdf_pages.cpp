/*
 * Builds each PDF page in two steps: its records are turned into lines, which may also fill the
 * document's title and identifier, and then the writer takes the image's G4 stream from a coding
 * callback. That callback either copies a Type 1 body or runs the codec over the pixels. The run
 * is shared by the pages, so their order decides which one gives the document's facts.
 */
#include "pdf_pages.h"

#include "cals_header_records.h"
#include "header_records.h"
#include "pavocals.h"
#include "pavofax.h"

namespace pavo {

namespace {

struct FaxSink {
    const PdfPut *put;
};

// Carries the codec's plain callback back to the caller's put; 0 tells the codec to stop.
int32_t putCoded(void *context, const uint8_t *data, uint32_t size)
{
    return (*static_cast<FaxSink *>(context)->put)(data, size) ? 1 : 0;
}

// The page's records as the PDF keeps them, one a line, and the document's facts from the first
// page that has any, unless the caller gave them.
Problem keepRecords(PdfDocumentRun &run, const PdfImage &image, const CalsRecords &records,
                    const std::vector<HeaderSet> &sets, std::vector<std::string> *warnings,
                    std::string &lines)
{
    // Only the facts are filled in; this bitmap holds no pixels.
    Bitmap facts;
    facts.width = image.width;
    facts.height = image.height;
    facts.resolution = image.resolution;
    facts.viewPerspective = image.viewPerspective;
    if (Problem problem = pdfPageRecords(records, sets, facts, lines); !problem.empty())
        return problem;
    // Returning before factsTaken is set leaves the title and identifier to a later page.
    if (lines.empty()) return {};
    if (int32_t unprintable = unprintableRecords(records); unprintable && warnings)
        warnings->push_back(unprintableWarning(unprintable));
    if (!run.factsTaken) {
        run.factsTaken = true;
        PdfDocumentInfo &info = run.writer.options.info;
        std::string title, identifier;
        CalsRecords kept;
        // Read back from the finished lines, not from `records`, so that the values in `sets`
        // count too.
        recordsFromLines(lines, kept);
        recordsDocumentFacts(kept, title, identifier);
        if (info.title.empty()) info.title = title;
        if (info.identifier.empty()) info.identifier = identifier;
    }
    return {};
}

} // namespace

bool cals1Body(uint64_t fileSize, uint64_t &offset, uint64_t &size)
{
    // A 2048-byte file is all header and has no stream; one of 2049 bytes gives offset 2048 and
    // size 1.
    if (fileSize <= CALS_HEADER_BYTES) return false;
    offset = CALS_HEADER_BYTES;
    size = fileSize - CALS_HEADER_BYTES;
    return true;
}

Problem addPdfPage(PdfDocumentRun &run, const PdfImage &image, uint64_t length,
                   const PdfCoding &coding, const CalsRecords &records,
                   const std::vector<HeaderSet> &sets, std::vector<std::string> *warnings)
{
    std::string lines;
    // Done first, so that a problem with the records returns before the writer is given the page.
    if (Problem problem = keepRecords(run, image, records, sets, warnings, lines); !problem.empty())
        return problem;
    return pdfAddPage(run.writer, image, length, coding, lines);
}

Problem codeBitmap(const Bitmap &image, const PdfPut &put, uint32_t workers)
{
    RasterDesc raster = rasterOf(image, 1);
    // The sink only points to put, and both outlive the encode call below.
    FaxSink sink{&put};
    int32_t coded = FaxEncodeBytes(&raster, putCoded, &sink, workers);
    // A failed put stopped the encode; the writer tells why.
    if (coded == FAX_ERR_WRITE) return {};
    if (coded != FAX_OK) return std::string("could not code the image: ") + faxResultText(coded);
    return {};
}

Problem addModuleFilePage(PdfDocumentRun &run, const uint8_t *bytes, uint64_t size,
                          int32_t formatCode, const Bitmap &image, uint32_t workers)
{
    PdfImage page{image.width, image.height, image.resolution, image.viewPerspective, false};
    CalsRecords records = moduleFileRecords(formatCode, bytes, (size_t)size);
    uint64_t offset = 0, length = 0;
    // A Type 1 file with no body falls through to the raster, as the other kinds do.
    if (formatCode == FMT_CALS_TYPE1 && cals1Body(size, offset, length))
        return addPdfPage(
            run, page, length,
            [&](const PdfPut &put) -> Problem {
                put(bytes + offset, (size_t)length);
                return {};
            },
            records, {}, nullptr);
    // Checked before addPdfPage, so a missing raster leaves the run untouched.
    if (!image.bits.data()) return "the image is not decoded";
    return addPdfPage(
        run, page, 0, [&](const PdfPut &put) { return codeBitmap(image, put, workers); }, records,
        {}, nullptr);
}

} // namespace pavo
