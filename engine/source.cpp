/*
 * Opens an input, chooses the reader for it, and gets a page's pixels, grey preview or description
 * through that reader. openSource fills the Source that readBitmap and readPreview dereference, so
 * it has to succeed before either is called. Both hand reader.read a callback that takes the
 * ImageHeader, records the kind, checks the size and asks for the memory; a problem it returns
 * stands for a refusal. describeFile opens a Source of its own and turns ImageHeaders into
 * Descriptions.
 */
#include "source.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "outcome.h"
#include "stages.h"

namespace pavo {

namespace {

// One module row serves several kinds, so its own `kind` cannot tell them apart; the header's
// format code does.
Kind kindRead(const KindInfo &reader, const ImageHeader &header)
{
    return reader.module ? moduleKindOf(header.formatCode) : reader.kind;
}

// The size against the limits, then the job against the budget, with what the stages after the
// read will add to the page's raster.
Problem admitPage(const ImageHeader &header, const Limits &limits, const MemoryPlan &memory,
                  uint64_t working, bool holdsRaster)
{
    if (Problem problem = checkSize(header.width, header.height, limits); !problem.empty())
        return problem;
    if (!holdsRaster)
        return admitImage(memory.job, header.width, header.height, 0, working, memory.codecWrites,
                          false);
    // Counts the further rasters: one for a turn, and one for each repeat of the rows beyond the
    // first. At 204 x 98 dpi the ratio 2.08 rounds to 2, so an output of one resolution adds 1,
    // and with a turn `later` is 2. Where no rows are repeated rowCopiesFor gives 1, which adds
    // nothing.
    int32_t later = memory.turns ? 1 : 0;
    if (memory.output) later += rowCopiesFor(*memory.output, header.resolution) - 1;
    return admitImage(memory.job, header.width, header.height, later, working,
                      memory.codecWrites);
}

} // namespace

Problem openSource(const std::string &name, Source &source, JobMemory *job,
                   const std::string &password)
{
    if (Problem problem = openInput(name, source.input, job); !problem.empty()) return problem;
    // Set before countPages below, which is handed this input and may need the password to count.
    source.input.password = password;
    source.reader = &readerOf(source.input);
    // The module would take such a file for a damaged one of its own.
    if (source.reader->module)
        if (std::string_view foreign = foreignKindOf(source.input.head, source.input.headSize);
            !foreign.empty())
            return std::string(foreign) + ", not a kind pavocals reads (CALS, tiled G4, PBM, "
                                          "PNG, TIFF, PDF)";
    // Stands for the kinds that have no countPages.
    source.pages = 1;
    if (source.reader->countPages) return source.reader->countPages(source.input, source.pages);
    return {};
}

Problem readBitmap(const Source &source, int32_t page, Bitmap &image, Kind &kind,
                   const Limits &limits, const MemoryPlan &memory, uint32_t workers)
{
    const KindInfo &reader = *source.reader;
    // Sets `kind` before anything can be refused, so the caller has it even when the admission
    // fails.
    AdmitImage admit = [&](const ImageHeader &header) {
        kind = kindRead(reader, header);
        return admitPage(header, limits, memory, header.working, true);
    };
    ImageHeader header;
    ReadOptions options{&admit, memory.job, workers, page, nullptr, &limits};
    Problem problem = reader.read(source.input, header, image, options);
    // The records arrive in the header, not in the image, and are moved over only after a good
    // read.
    if (problem.empty()) image.calsRecords = std::move(header.calsRecords);
    return problem;
}

Problem readPreview(const Source &source, int32_t page, GreyImage &grey, Kind &kind,
                    const PreviewRequest &request, const Limits &limits,
                    const MemoryPlan &memory, uint32_t workers)
{
    const KindInfo &reader = *source.reader;
    PreviewPlan plan;
    GreyImage boxes;
    GreyTarget target;
    // The plan depends on the page's size, known only from the header, so the boxes are planned,
    // admitted and allocated in here, before the reader needs somewhere to write.
    AdmitImage admit = [&](const ImageHeader &header) {
        kind = kindRead(reader, header);
        if (Problem problem = checkSize(header.width, header.height, limits); !problem.empty())
            return problem;
        plan = planPreview(request, header.width, header.height);
        // The boxes, and as much again for the resample or the turn that follows them, and the
        // reduction's count of each box of a row (4 bytes a box: 4 GiB for a row of 2^30
        // boxes, which the boxes of a 2^31 x 2 image at --fit 256 are).
        const uint64_t greyBytes = (uint64_t)plan.boxWidth * (uint64_t)plan.boxHeight;
        const uint64_t counts = sizeof(uint32_t) * (uint64_t)plan.boxWidth;
        // For 1000 x 800 boxes this adds 2 * 800,000 + 4 * 1000 = 1,604,000 bytes to the header's
        // own working memory.
        const uint64_t working = header.working + 2 * greyBytes + counts;
        // The module's kinds never make the bitmap: the codec reduces as it decodes.
        MemoryPlan whole = memory;
        // Only the grey image is turned or fitted after a preview, and the doubled greyBytes stand
        // for that; left set, these would reserve further full-size rasters.
        whole.turns = false;
        whole.output = nullptr;
        if (Problem problem = admitPage(header, limits, whole, working, !reader.module);
            !problem.empty())
            return problem;
        boxes.width = plan.boxWidth;
        boxes.height = plan.boxHeight;
        boxes.pixels.resize(greyBytes);
        target.factor = plan.factor;
        // Points into the vector's storage, so boxes.pixels must not be resized until the read is
        // over.
        target.pixels = boxes.pixels.data();
        return Problem();
    };
    ImageHeader header;
    Bitmap read;
    ReadOptions options{&admit, memory.job, workers, page, &target, &limits};
    if (Problem problem = reader.read(source.input, header, read, options); !problem.empty())
        return problem;
    // `done` tells that the reader filled the boxes itself; otherwise the page is in `read` and is
    // reduced here by the same factor.
    if (target.done) {
        boxes.incomplete = target.incomplete;
    } else {
        reduceBitmap(read, plan.factor, boxes);
        boxes.incomplete = read.incomplete;
        // Drops the full raster before the resample asks for memory of its own.
        read = Bitmap();
    }
    resampleToPlan(boxes, plan, workers);
    boxes.resolution = previewResolution(header.resolution, header.width, header.height,
                                         plan.outWidth, plan.outHeight);
    // A value outside 1 to 8, such as 0 or 9, becomes 1, the view that needs no turn.
    boxes.viewPerspective =
        header.viewPerspective >= 1 && header.viewPerspective <= 8 ? header.viewPerspective : 1;
    grey = std::move(boxes);
    return {};
}

Problem describeFile(const std::string &path, std::vector<Description> &pages,
                     std::vector<std::string> *notes, const std::string &password)
{
    JobMemory job; // standard input, read whole, counts against the budget
    Source source;
    if (Problem problem = openSource(path, source, &job, password); !problem.empty())
        return problem;
    // Handed over before any page is read, so the caller has the notes even if a later step fails.
    if (notes) *notes = std::move(source.input.notes);
    const KindInfo &reader = *source.reader;
    std::vector<ImageHeader> headers;
    std::vector<Problem> problems;
    // Every page at once where the kind can; where a page fails that way, page by page, so that
    // the good ones are told beside the bad.
    if (!reader.describePages || !reader.describePages(source.input, headers).empty()) {
        // A failed describePages may have left some headers behind.
        headers.clear();
        for (int32_t page = 0; page < source.pages; ++page) {
            ImageHeader header;
            Bitmap none;
            ReadOptions options;
            options.page = page;
            Problem problem = reader.read(source.input, header, none, options);
            if (source.pages == 1 && !problem.empty()) return problem;
            // A bad page still gets an empty header, which keeps headers and problems in step by
            // index.
            headers.push_back(problem.empty() ? std::move(header) : ImageHeader{});
            problems.push_back(problem.empty() ? problem : failureText({path, page, problem}));
        }
    }
    // After describePages succeeds `problems` is empty, and this gives each header an empty one.
    problems.resize(headers.size());
    pages.clear();
    for (size_t k = 0; k < headers.size(); ++k) {
        ImageHeader &header = headers[k];
        Description description;
        // Has to come before the casts to int32_t below, which a side of 2^31 would not survive.
        if (problems[k].empty() && (header.width > INT32_MAX || header.height > INT32_MAX))
            problems[k] = checkSize(header.width, header.height, Limits{});
        if (!problems[k].empty()) {
            // With a single page its problem is the whole file's, and `pages` stays empty.
            if (headers.size() == 1) return problems[k];
            description.problem = problems[k];
            pages.push_back(description);
            continue;
        }
        description.kind = kindRead(reader, header);
        description.formatName = reader.module ? header.formatName : std::string(reader.formatName);
        description.formatCode = header.formatCode;
        description.width = (int32_t)header.width;
        description.height = (int32_t)header.height;
        description.resolution = header.resolution;
        description.viewPerspective = header.viewPerspective;
        description.calsRecords = std::move(header.calsRecords);
        description.box = header.box;
        // The whole image's size is capped, not refused: 2^31 is told as 2147483647.
        description.imageWidth = (int32_t)std::min<int64_t>(header.imageWidth, INT32_MAX);
        description.imageHeight = (int32_t)std::min<int64_t>(header.imageHeight, INT32_MAX);
        pages.push_back(description);
    }
    return {};
}

} // namespace pavo
