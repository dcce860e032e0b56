/*
 * Routes an opened input to its reader and wraps the read in size and memory checks. The reader is
 * picked from the input's first bytes, with PDF tested separately, and every page read goes
 * through one dispatcher. The full read and the preview read each hand it a callback that receives
 * the header, so a page can be refused once its dimensions are known. The preview also uses that
 * callback to size the buffer that a decoder may reduce into. Describing a file passes no callback
 * and keeps only the headers.
 */
#include "read_image.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "image_io.h"
#include "pdf_input.h"

namespace pavo {

namespace {

constexpr const char *PDF_NAME = "pdf";
constexpr const char *PDF_FORMAT = "PDF";

// The reader of the input's kind: an outside kind's, told from its first bytes, or the
// module's, which tells its own kinds apart. A PDF has its own reader, beside the table of the
// kinds the command writes.
const KindInfo &readerOf(const Input &input)
{
    const KindInfo *outside = recogniseOutsideKind(input.head, input.headSize);
    // Cals1 stands in for the whole module here: an input that no outside kind claims, unknown
    // files included, goes to the module's reader.
    return outside ? *outside : kindInfo(Kind::Cals1);
}

bool isPdf(const Input &input) { return isPdfInput(input.head, input.headSize); }

Kind kindRead(const KindInfo &reader, const ImageHeader &header)
{
    // One module reader serves several kinds, so its answer depends on formatCode and is
    // meaningful only once the header has been filled.
    return reader.module ? moduleKindOf(header.formatCode) : reader.kind;
}

Problem readPage(const Input &input, ImageHeader &header, Bitmap &image, const ReadOptions &options)
{
    // Tested first because readerOf knows nothing of PDF and would still return some reader for
    // it.
    if (isPdf(input)) return readPdf(input, header, image, options);
    return readerOf(input).read(input, header, image, options);
}

} // namespace

Problem countPages(const Input &input, int32_t &pages)
{
    pages = 1;
    if (isPdf(input)) return countPdfPages(input, pages);
    if (readerOf(input).kind == Kind::Tiff && !readerOf(input).module)
        return countTiffPages(input, pages);
    return {};
}

Problem readImage(const Input &input, Bitmap &image, Kind &kind, const Limits &limits,
                  const MemoryPlan &memory, uint32_t workers, int32_t page)
{
    const KindInfo &reader = readerOf(input);
    bool pdf = isPdf(input);
    AdmitImage admit = [&](const ImageHeader &header) {
        // Set before the checks, so the caller's kind may have changed even when the image is then
        // refused.
        if (!pdf) kind = kindRead(reader, header);
        if (Problem problem = checkSize(header.width, header.height, limits); !problem.empty())
            return problem;
        return admitImage(memory, header.width, header.height, header.working);
    };
    ImageHeader header;
    // Holds the address of admit, which must therefore outlive the read.
    ReadOptions options{&admit, memory.job, workers, page};
    Problem problem = readPage(input, header, image, options);
    if (problem.empty()) image.calsRecords = std::move(header.calsRecords);
    return problem;
}

Problem readPreview(const Input &input, GreyImage &grey, Kind &kind,
                    const PreviewRequest &request, const Limits &limits, const MemoryPlan &memory,
                    uint32_t workers, int32_t page)
{
    const KindInfo &reader = readerOf(input);
    PreviewPlan plan;
    GreyImage boxes;
    // Handed to the reader still empty; the callback fills in its factor and pixels, so both are
    // usable only after admission.
    GreyTarget target;
    AdmitImage admit = [&](const ImageHeader &header) {
        kind = kindRead(reader, header);
        if (Problem problem = checkSize(header.width, header.height, limits); !problem.empty())
            return problem;
        plan = planPreview(request, header.width, header.height);
        // The boxes, and as much again for the resample or the turn that follows them.
        const uint64_t greyBytes = (uint64_t)plan.boxWidth * (uint64_t)plan.boxHeight;
        // For example, 10 x 7 at a scale of 1/4 gives 3 x 2 boxes, so greyBytes is 6 and 12 is
        // added to the header's own working need.
        const uint64_t working = header.working + 2 * greyBytes;
        // The module's kinds never make the bitmap: the codec reduces as it decodes.
        Problem problem = reader.module ? admitImage(memory, 1, 1, working)
                                        : admitImage(memory, header.width, header.height, working);
        if (!problem.empty()) return problem;
        boxes.width = plan.boxWidth;
        boxes.height = plan.boxHeight;
        // Allocated only after admission succeeds. The target points into this buffer, so it must
        // not be resized while the reader runs.
        boxes.pixels.resize(greyBytes);
        target.factor = plan.factor;
        target.pixels = boxes.pixels.data();
        return Problem();
    };
    ImageHeader header;
    Bitmap whole;
    ReadOptions options{&admit, memory.job, workers, page, &target};
    if (Problem problem = readPage(input, header, whole, options); !problem.empty())
        return problem;
    // Set when the reader has already reduced into boxes; otherwise the pixels are in whole and
    // are reduced now, using the plan made at admission.
    if (target.done) {
        boxes.incomplete = target.incomplete;
    } else {
        reduceBitmap(whole, plan.factor, boxes);
        boxes.incomplete = whole.incomplete;
        // Drops the full bitmap before the resample needs memory of its own.
        whole = Bitmap();
    }
    resampleToPlan(boxes, plan, workers);
    boxes.dpi = previewDpi(std::max(header.dpi, 0), header.width, plan.outWidth);
    // A value outside 1 to 8, such as 0 or 9, falls back to 1.
    boxes.viewPerspective =
        header.viewPerspective >= 1 && header.viewPerspective <= 8 ? header.viewPerspective : 1;
    // The caller's image is replaced only here, so a failed read leaves it untouched.
    grey = std::move(boxes);
    return {};
}

Problem describeFile(const std::string &path, std::vector<Description> &pages)
{
    // Declared before the input so that it is destroyed after it.
    JobMemory job; // standard input, read whole, counts against the budget
    Input input;
    if (Problem problem = openInput(path, input, &job); !problem.empty()) return problem;
    const KindInfo &reader = readerOf(input);
    bool pdf = isPdf(input);
    std::vector<ImageHeader> headers;
    if (pdf) {
        if (Problem problem = describePdfPages(input, headers); !problem.empty()) return problem;
    } else {
        int32_t count = 1;
        if (Problem problem = countPages(input, count); !problem.empty()) return problem;
        for (int32_t page = 0; page < count; ++page) {
            ImageHeader header;
            Bitmap none;
            ReadOptions options;
            options.page = page;
            if (Problem problem = readPage(input, header, none, options); !problem.empty())
                return problem;
            headers.push_back(header);
        }
    }
    // Cleared only once every header has been read, so an earlier failure leaves the caller's list
    // as it was.
    pages.clear();
    for (ImageHeader &header : headers) {
        // Header sizes are wider than the 32-bit fields below, so this test must precede the
        // casts.
        if (header.width > INT32_MAX || header.height > INT32_MAX)
            return checkSize(header.width, header.height, Limits{});
        Description description;
        // A PDF has no kind of its own, so Pbm is only a filler; kindName tells the two apart.
        description.kind = pdf ? Kind::Pbm : kindRead(reader, header);
        description.kindName = pdf ? PDF_NAME : std::string(kindName(description.kind));
        description.formatName = pdf             ? PDF_FORMAT
                                 : reader.module ? header.formatName
                                                 : std::string(reader.formatName);
        description.formatCode = header.formatCode;
        description.width = (int32_t)header.width;
        description.height = (int32_t)header.height;
        description.dpi = header.dpi;
        description.viewPerspective = header.viewPerspective;
        description.calsRecords = std::move(header.calsRecords);
        pages.push_back(description);
    }
    return {};
}

} // namespace pavo
