// The viewer's calls into the engine, so that the page says and writes what the command does: the
// header's records as `pavocals info --verbose` shows them, and Save as PDF, the engine's PDF
// pages keeping their document in the module's memory through a byte sink, as `pavocals convert
// FILE OUT.pdf` writes it.
#include <cstring>
#include <ctime>
#include <emscripten/emscripten.h>
#include <string>
#include <vector>

#include "cals_header_records.h"
#include "header_records.h"
#include "pavocals.h"
#include "pavocals_web.h"
#include "pdf_pages.h"

namespace {

// The page's thread is the only one there is.
constexpr uint32_t CODE_WORKERS = 1;

// Every record escaped at its longest (each byte as \xNN, in quotes), with its newline, and a NUL.
constexpr int32_t MOST_ESCAPED_BYTES = 4;
static_assert(WEB_RECORDS_BYTES >=
                  CALS_HEADER_RECORDS * (CALS_RECORD_BYTES * MOST_ESCAPED_BYTES + 3) + 1,
              "room for every record as info --verbose shows it");

// The last document made, held until the page has copied it out, and why the last one failed.
std::vector<uint8_t> document;
std::string problem;

} // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE int32_t webRecords(const uint8_t *bytes, int32_t size, int32_t formatCode,
                                        char *out, int32_t capacity)
{
    pavo::CalsRecords records =
        pavo::moduleFileRecords(formatCode, bytes, size > 0 ? (size_t)size : 0);
    if (records.empty()) return -1;
    std::string text;
    for (const std::string &line : pavo::describeRecords(records))
        text += line + "\n";
    if ((int32_t)text.size() >= capacity) return -1;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return (int32_t)text.size();
}

EMSCRIPTEN_KEEPALIVE uint8_t *webPdf(const uint8_t *bytes, int32_t size, const WebInfo *info,
                                     const uint8_t *bits, double created, int32_t *pdfSize)
{
    using namespace pavo;
    document.clear();
    problem.clear();
    *pdfSize = 0;
    PdfDocumentRun run;
    PdfOptions options;
    options.producer = std::string("pavocals ") + PAVOCALS_VERSION;
    options.created = created > 0 ? (time_t)created : 0;
    pdfBegin(
        run.writer,
        [](const uint8_t *data, size_t length) {
            document.insert(document.end(), data, data + length);
            return true;
        },
        options);
    // The decoded raster, lent: the codec only reads what it codes.
    Bitmap image;
    image.width = info->width;
    image.height = info->height;
    image.bytesPerLine = info->bytesPerLine;
    if (bits)
        image.bits.borrow(const_cast<uint8_t *>(bits),
                          (size_t)info->bytesPerLine * (size_t)info->height);
    if (info->xResolution > 0 && info->yResolution > 0)
        image.resolution = {(double)info->xResolution, (double)info->yResolution};
    image.viewPerspective = info->viewPerspective;
    if (size > 0) document.reserve((size_t)size + CALS_HEADER_BYTES);
    Problem failed = addModuleFilePage(run, bytes, size > 0 ? (uint64_t)size : 0,
                                       info->formatCode, image, CODE_WORKERS);
    if (failed.empty()) failed = pdfFinish(run.writer);
    if (!failed.empty()) {
        problem = failed;
        std::vector<uint8_t>().swap(document);
        return nullptr;
    }
    *pdfSize = (int32_t)document.size();
    return document.data();
}

EMSCRIPTEN_KEEPALIVE const char *webPdfProblem(void) { return problem.c_str(); }

EMSCRIPTEN_KEEPALIVE void webFreePdf(void) { std::vector<uint8_t>().swap(document); }

} // extern "C"
