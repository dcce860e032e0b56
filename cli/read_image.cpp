#include "read_image.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "image_io.h"

namespace pavo {

namespace {

// The reader of the input's kind: an outside kind's, told from its first bytes, or the
// module's, which tells its own kinds apart.
const KindInfo &readerOf(const Input &input)
{
    const KindInfo *outside = recogniseOutsideKind(input.head, input.headSize);
    return outside ? *outside : kindInfo(Kind::Cals1);
}

Kind kindRead(const KindInfo &reader, const ImageHeader &header)
{
    return reader.module ? moduleKindOf(header.formatCode) : reader.kind;
}

} // namespace

Problem readImage(const Input &input, Bitmap &image, Kind &kind, const Limits &limits,
                  const MemoryPlan &memory, uint32_t workers)
{
    const KindInfo &reader = readerOf(input);
    AdmitImage admit = [&](const ImageHeader &header) {
        kind = kindRead(reader, header);
        if (Problem problem = checkSize(header.width, header.height, limits); !problem.empty())
            return problem;
        return admitImage(memory, header.width, header.height, header.working);
    };
    ImageHeader header;
    ReadOptions options{&admit, memory.job, workers};
    return reader.read(input, header, image, options);
}

Problem readPreview(const Input &input, GreyImage &grey, Kind &kind,
                    const PreviewRequest &request, const Limits &limits, const MemoryPlan &memory,
                    uint32_t workers)
{
    const KindInfo &reader = readerOf(input);
    PreviewPlan plan;
    GreyImage boxes;
    GreyTarget target;
    AdmitImage admit = [&](const ImageHeader &header) {
        kind = kindRead(reader, header);
        if (Problem problem = checkSize(header.width, header.height, limits); !problem.empty())
            return problem;
        plan = planPreview(request, header.width, header.height);
        // The boxes, and as much again for the resample or the turn that follows them.
        const uint64_t greyBytes = (uint64_t)plan.boxWidth * (uint64_t)plan.boxHeight;
        const uint64_t working = header.working + 2 * greyBytes;
        // The module's kinds never make the bitmap: the codec reduces as it decodes.
        Problem problem = reader.module ? admitImage(memory, 1, 1, working)
                                        : admitImage(memory, header.width, header.height, working);
        if (!problem.empty()) return problem;
        boxes.width = plan.boxWidth;
        boxes.height = plan.boxHeight;
        boxes.pixels.resize(greyBytes);
        target.factor = plan.factor;
        target.pixels = boxes.pixels.data();
        return Problem();
    };
    ImageHeader header;
    Bitmap whole;
    ReadOptions options{&admit, memory.job, workers, &target};
    if (Problem problem = reader.read(input, header, whole, options); !problem.empty())
        return problem;
    if (target.done) {
        boxes.incomplete = target.incomplete;
    } else {
        reduceBitmap(whole, plan.factor, boxes);
        boxes.incomplete = whole.incomplete;
        whole = Bitmap();
    }
    resampleToPlan(boxes, plan);
    boxes.dpi = previewDpi(std::max(header.dpi, 0), header.width, plan.outWidth);
    boxes.viewPerspective =
        header.viewPerspective >= 1 && header.viewPerspective <= 8 ? header.viewPerspective : 1;
    grey = std::move(boxes);
    return {};
}

Problem describeFile(const std::string &path, Description &description)
{
    JobMemory job; // standard input, read whole, counts against the budget
    Input input;
    if (Problem problem = openInput(path, input, &job); !problem.empty()) return problem;
    const KindInfo &reader = readerOf(input);
    ImageHeader header;
    Bitmap none;
    if (Problem problem = reader.read(input, header, none, ReadOptions{}); !problem.empty())
        return problem;
    if (header.width > INT32_MAX || header.height > INT32_MAX)
        return checkSize(header.width, header.height, Limits{});
    description.kind = kindRead(reader, header);
    description.formatName = reader.module ? header.formatName : std::string(reader.formatName);
    description.formatCode = header.formatCode;
    description.width = (int32_t)header.width;
    description.height = (int32_t)header.height;
    description.dpi = header.dpi;
    description.viewPerspective = header.viewPerspective;
    return {};
}

} // namespace pavo
