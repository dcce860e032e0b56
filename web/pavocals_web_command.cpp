// The viewer's calls into the command's own pieces, so that the page says and writes what the
// command does: the header's records as `pavocals info --verbose` shows them, and Save as PDF,
// the command's PDF writer keeping its document in the module's memory through a byte sink, as
// `pavocals convert FILE OUT.pdf` writes it.
#include <cstring>
#include <ctime>
#include <emscripten/emscripten.h>
#include <string>
#include <vector>

#include "cals_header_records.h"
#include "header_records.h"
#include "pavocals.h"
#include "pavocals_web.h"
#include "pavofax.h"
#include "pdf_write.h"

namespace {

// The page's thread is the only one there is.
constexpr uint32_t CODE_WORKERS = 1;
// A CALS Type 1 file is its header and then one G4 stream to its end: the image's bytes as a
// PDF takes them.
constexpr int32_t CALS_TYPE1_BODY = CALS_HEADER_BYTES;

// Every record escaped at its longest (each byte as \xNN, in quotes), with its newline, and a NUL.
constexpr int32_t MOST_ESCAPED_BYTES = 4;
static_assert(WEB_RECORDS_BYTES >=
                  CALS_HEADER_RECORDS * (CALS_RECORD_BYTES * MOST_ESCAPED_BYTES + 3) + 1,
              "room for every record as info --verbose shows it");

// The last document made, held until the page has copied it out, and why the last one failed.
std::vector<uint8_t> document;
std::string problem;

struct CodedSink {
    const pavo::PdfPut *put;
};

int32_t putCoded(void *context, const uint8_t *data, uint32_t size)
{
    return (*static_cast<CodedSink *>(context)->put)(data, size) ? 1 : 0;
}

// The records at a file's start, as the command reads them: a CALS file has them unless it is a
// bare document; a tiled G4 file has none; none either when the first record's keyword is none
// the reader knows.
pavo::CalsRecords headerRecords(const uint8_t *bytes, int32_t size, int32_t formatCode)
{
    if (formatCode == FMT_TILED_G4 || size < 1 || bytes[0] == CALS_BARE_DOCUMENT_BYTE) return {};
    pavo::CalsRecords records = pavo::splitHeader(bytes, (size_t)size);
    CalsRecordParts first;
    calsSplitRecord((const uint8_t *)records.front().data(), CALS_RECORD_BYTES, 0, &first);
    if (first.role < 0) return {};
    return records;
}

} // namespace

namespace pavohost {

// The one piece of the host layer's output files that the writer uses; the page has no files
// to replace, so the rest is not built.
std::string systemReason(int error) { return std::strerror(error); }

} // namespace pavohost

extern "C" {

EMSCRIPTEN_KEEPALIVE int32_t webRecords(const uint8_t *bytes, int32_t size, int32_t formatCode,
                                        char *out, int32_t capacity)
{
    pavo::CalsRecords records = headerRecords(bytes, size, formatCode);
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
    PdfOptions options;
    options.producer = std::string("pavocals ") + PAVOCALS_VERSION;
    options.created = created > 0 ? (time_t)created : 0;
    PdfImage image{info->width, info->height, info->xResolution > 0 ? info->xResolution : 0,
                   info->viewPerspective, false};
    // The page keeps the header's records, and the document's information takes its title and
    // identifier from them, as the command's does.
    Bitmap facts;
    facts.width = image.width;
    facts.height = image.height;
    facts.dpi = image.dpi;
    facts.viewPerspective = image.viewPerspective;
    std::string lines;
    if (Problem failed =
            pdfPageRecords(headerRecords(bytes, size, info->formatCode), {}, facts, lines);
        !failed.empty()) {
        problem = failed;
        return nullptr;
    }
    if (!lines.empty()) {
        CalsRecords kept;
        recordsFromLines(lines, kept);
        recordsDocumentFacts(kept, options.info.title, options.info.identifier);
    }
    PdfWriter writer;
    pdfBegin(
        writer,
        [](const uint8_t *data, size_t length) {
            document.insert(document.end(), data, data + length);
            return true;
        },
        options);
    Problem failed;
    if (info->formatCode == FMT_CALS_TYPE1 && size > CALS_TYPE1_BODY) {
        // As the command does, the coded bytes are copied and never decoded again.
        auto length = (uint64_t)(size - CALS_TYPE1_BODY);
        document.reserve((size_t)length + CALS_HEADER_BYTES);
        failed = pdfAddPage(
            writer, image, length,
            [&](const PdfPut &put) -> Problem {
                return put(bytes + CALS_TYPE1_BODY, (size_t)length) ? "" : "write";
            },
            lines);
    } else if (bits == nullptr) {
        failed = "the image is not decoded";
    } else {
        RasterDesc raster{};
        raster.width = info->width;
        raster.height = info->height;
        raster.viewPerspective = 1;
        raster.resolution = image.dpi;
        raster.bits = const_cast<uint8_t *>(bits); // the codec only reads what it encodes
        raster.bytesPerLine = info->bytesPerLine;
        failed = pdfAddPage(
            writer, image, 0,
            [&](const PdfPut &put) -> Problem {
                CodedSink sink{&put};
                int32_t coded = FaxEncodeBytes(&raster, putCoded, &sink, CODE_WORKERS);
                if (coded == FAX_ERR_WRITE) return "write";
                if (coded != FAX_OK)
                    return std::string("could not code the image: ") + faxResultText(coded);
                return {};
            },
            lines);
    }
    if (failed.empty()) failed = pdfFinish(writer);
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
