#include "read_image.h"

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
    Problem problem = reader.read(input, header, image, options);
    if (problem.empty()) image.calsRecords = std::move(header.calsRecords);
    return problem;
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
    description.calsRecords = std::move(header.calsRecords);
    return {};
}

} // namespace pavo
