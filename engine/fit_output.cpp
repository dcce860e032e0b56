/*
 * Fits an image to what an output kind can hold, or gives back the reason it cannot be held. Both
 * functions look the kind up with kindInfo, change the image in place and tell of a padding, a
 * dropped view or a clamped resolution in warnings. An empty Problem means that writing can go on.
 */
#include "fit_output.h"

#include <algorithm>
#include <optional>

#include "shown_name.h"

namespace pavo {

Problem fitForOutput(Bitmap &image, Kind to, const std::string &output,
                     std::vector<std::string> &warnings)
{
    const pavohost::ModuleKind *kind = kindInfo(to).module;
    if (!kind) return {};
    if (Problem problem = pavohost::sizeProblem(*kind, image.width, image.height); !problem.empty())
        return problem;
    if (kind->wholeBytes && image.width % 8) {
        // The header counts whole bytes per row. The rows have room for the white bits (they
        // are padded to 4 bytes), but a decoder may have left anything there.
        int32_t padded = (image.width + 7) / 8 * 8;
        // Must run while width is still the old one, since the tails begin there: a width of 1001
        // becomes 1008, and the 7 bits between turn into pixels at the assignment below.
        clearRowTails(image);
        warnings.push_back(shownName(output) + ": the width " + std::to_string(image.width) +
                           " is padded with white to " + std::to_string(padded) + ": " +
                           std::string(kind->family) + " stores whole bytes per row");
        image.width = padded;
    }
    if (!kind->viewPerspective && image.viewPerspective != 1)
        warnings.push_back(shownName(output) + ": " + std::string(kind->family) +
                           " keeps no view perspective; the image is written as stored "
                           "(--auto-orient turns it upright)");
    return {};
}

Problem fitResolution(Bitmap &image, Kind to, bool strict, const std::string &output,
                      std::vector<std::string> &warnings)
{
    const KindInfo &kind = kindInfo(to);
    if (image.dpi <= 0) {
        // Filled in without a warning, even under strict. Where the kind gives no such value, the
        // dpi stays as it came.
        if (kind.module && kind.module->unknownDpi) image.dpi = kind.module->unknownDpi;
        return {};
    }
    const std::optional<ResolutionRange> &range = kind.resolution;
    if (!range || (image.dpi >= range->low && image.dpi <= range->high)) return {};
    // Both ends of the range are allowed: against 200 to 1200, 1600 dpi becomes 1200.
    auto clamped = (int32_t)std::clamp<int64_t>(image.dpi, range->low, range->high);
    std::string text = "the resolution of " + std::to_string(image.dpi) + " dpi is beyond what " +
                       std::string(kindName(to)) + " stores (" + std::to_string(range->low) +
                       " to " + std::to_string(range->high) + " dpi)";
    if (strict) return text;
    warnings.push_back(shownName(output) + ": " + text + "; written as " + std::to_string(clamped) +
                       " dpi");
    image.dpi = clamped;
    return {};
}

} // namespace pavo
