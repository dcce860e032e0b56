// The IIIF request parser from any bytes: whatever the path, nothing may crash, and a request
// it takes must plan, against images of several sizes and bounds, to a region inside the image
// and a size within the bounds; an image's info.json must hold its id escaped, with no raw
// control character.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "iiif_request.h"

namespace {

void fault(const char *what)
{
    fprintf(stderr, "fault: %s\n", what);
    abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace pavo::iiif;
    const std::string text(reinterpret_cast<const char *>(data), size);
    const ParsedRequest parsed = parseImageRequest(text);
    if (parsed.status != 200 && parsed.status != 400 && parsed.status != 501)
        fault("a status the parser does not give");
    if (parsed.status != 200 && parsed.reason.empty()) fault("a refusal without a reason");
    if (parsed.status == 200) {
        const ImageRequest &request = parsed.request;
        if (request.rotation % 90 != 0 || request.rotation < 0 || request.rotation > 270)
            fault("a rotation that is no quarter turn");
        const int32_t sizes[][2] = {{1, 1}, {1200, 800}, {8800, 6800}, {3, 70000}};
        const Bounds bounds[] = {Bounds{}, Bounds{100, 100, 5000}, Bounds{1, 1, 1}};
        for (auto [width, height] : sizes)
            for (const Bounds &bound : bounds) {
                const RequestPlan plan = planRequest(request, width, height, bound);
                if (plan.status != 200) {
                    if (plan.status != 400 || plan.reason.empty()) fault("a plan refused oddly");
                    continue;
                }
                if (plan.x < 0 || plan.y < 0 || plan.width < 1 || plan.height < 1 ||
                    (int64_t)plan.x + plan.width > width || (int64_t)plan.y + plan.height > height)
                    fault("a region outside the image");
                if (plan.outWidth < 1 || plan.outHeight < 1 || plan.outWidth > bound.maxWidth ||
                    plan.outHeight > bound.maxHeight ||
                    (int64_t)plan.outWidth * plan.outHeight > bound.maxArea)
                    fault("a size outside the bounds");
                if (!request.upscale && (plan.outWidth > plan.width || plan.outHeight > plan.height))
                    fault("an upscale not asked for");
            }
    }
    const std::string info = infoJson(text, {1200, 800}, Bounds{});
    for (unsigned char c : info)
        if (c < 0x20 && c != '\n') fault("a control character in info.json");
    return 0;
}
