// The viewer's Save as PDF: the command's PDF writer, its document kept in the module's memory
// through a byte sink, so that the page's file comes out as `pavocals convert FILE OUT.pdf`
// writes it.
#include <cstring>
#include <ctime>
#include <emscripten/emscripten.h>
#include <string>
#include <vector>

#include "cals_header_records.h"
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

} // namespace

namespace pavo {

// The browser build has no lcms2, so it offers no PDF/A; a writer asked for it fails here.
std::string greyIccProfile() { return {}; }

} // namespace pavo

namespace pavohost {

// The one piece of the host layer's output files that the writer uses; the page has no files
// to replace, so the rest is not built.
std::string systemReason(int error) { return std::strerror(error); }

} // namespace pavohost

extern "C" {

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
    PdfWriter writer;
    pdfBegin(
        writer,
        [](const uint8_t *data, size_t length) {
            document.insert(document.end(), data, data + length);
            return true;
        },
        options);
    PdfImage image{info->width, info->height, info->xResolution > 0 ? info->xResolution : 0,
                   info->viewPerspective, false};
    Problem failed;
    if (info->formatCode == FMT_CALS_TYPE1 && size > CALS_TYPE1_BODY) {
        // As the command does, the coded bytes are copied and never decoded again.
        auto length = (uint64_t)(size - CALS_TYPE1_BODY);
        document.reserve((size_t)length + CALS_HEADER_BYTES);
        failed = pdfAddPage(writer, image, length, [&](const PdfPut &put) -> Problem {
            return put(bytes + CALS_TYPE1_BODY, (size_t)length) ? "" : "write";
        });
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
        failed = pdfAddPage(writer, image, 0, [&](const PdfPut &put) -> Problem {
            CodedSink sink{&put};
            int32_t coded = FaxEncodeBytes(&raster, putCoded, &sink, CODE_WORKERS);
            if (coded == FAX_ERR_WRITE) return "write";
            if (coded != FAX_OK)
                return std::string("could not code the image: ") + faxResultText(coded);
            return {};
        });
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
