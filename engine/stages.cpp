#include "stages.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

#include "header_records.h"
#include "host_module.h"
#include "orient.h"
#include "pavofax.h"
#include "preview.h"

namespace pavo {

namespace {

// Rows further apart than columns by a whole number of times, within this share, are repeated
// that many times: a fax's 204 x 98 dpi is 2.08.
constexpr double WHOLE_RATIO_WITHIN = 0.05;
// Below this the proportions are near enough to be written as they are, with a word.
constexpr double LEAST_REPEATED_RATIO = 1.5;

std::string resolutionText(const Resolution &r)
{
    return r.isSquare() ? dpiNumber(r.x) + " dpi" : dpiNumber(r.x) + " x " + dpiNumber(r.y) + " dpi";
}

std::string pageWords(int32_t page) { return page >= 0 ? "page " + std::to_string(page + 1) + ": " : ""; }

// An image the codec decoded only in part: refused when strict, otherwise told and written.
Failure judgeIncomplete(bool incomplete, const PageRoute &route, const ConvertOptions &options,
                        Outcome &outcome)
{
    if (!incomplete) return {};
    const std::string text = pavohost::resultText(FAX_INCOMPLETE);
    if (options.strict) return {route.input, route.page, text};
    if (outcome.status == Outcome::Done) outcome.status = Outcome::Incomplete;
    outcome.warnings.push_back({route.input, pageWords(route.page) + text});
    return {};
}

// Sizes beyond the kind's limits are refused; a width tiled G4 cannot store is padded with
// white, and a view perspective it cannot keep is dropped, each with a warning.
Problem fitForOutput(Bitmap &image, const PageRoute &route, std::vector<Notice> &warnings)
{
    const pavohost::ModuleKind *kind = route.to.module;
    if (!kind) return {};
    if (Problem problem = pavohost::sizeProblem(*kind, image.width, image.height); !problem.empty())
        return problem;
    if (kind->wholeBytes && image.width % 8) {
        // The header counts whole bytes per row. The rows have room for the white bits (they
        // are padded to 4 bytes), but a decoder may have left anything there.
        int32_t padded = (image.width + 7) / 8 * 8;
        clearRowTails(image);
        warnings.push_back({route.output, "the width " + std::to_string(image.width) +
                                              " is padded with white to " + std::to_string(padded) +
                                              ": " + std::string(kind->family) +
                                              " stores whole bytes per row"});
        image.width = padded;
    }
    if (!kind->viewPerspective && image.viewPerspective != 1)
        warnings.push_back({route.output, std::string(kind->family) +
                                              " keeps no view perspective; the image is written "
                                              "as stored (--auto-orient turns it upright)"});
    return {};
}

// A resolution the output cannot store is clamped to what it can, with a warning, or with
// strict refused. An unknown one is what the kind reads back a blank field as, where it has no
// way to say "unknown".
Problem fitResolution(Bitmap &image, const PageRoute &route, const ConvertOptions &options,
                      std::vector<Notice> &warnings)
{
    const KindInfo &kind = route.to;
    Resolution &r = image.resolution;
    if (!r.known()) {
        if (kind.module && kind.module->unknownDpi) r = Resolution::square(kind.module->unknownDpi);
        return {};
    }
    if (kind.oneResolution && !r.isSquare()) {
        std::vector<std::string> told;
        if (Problem problem = fitOneResolution(image, kind, options.strict, options.workers, told);
            !problem.empty())
            return problem;
        for (std::string &text : told)
            warnings.push_back({route.output, std::move(text)});
    }
    const std::optional<ResolutionRange> &range = kind.resolution;
    auto within = [&](double dpi) { return dpi >= range->least && dpi <= range->high; };
    if (!range || (within(r.x) && within(r.y))) return {};
    Resolution clamped{std::clamp(r.x, range->least, range->high),
                       std::clamp(r.y, range->least, range->high)};
    std::string text = "the resolution of " + resolutionText(r) + " is beyond what " +
                       std::string(kind.name) + " stores (" + dpiNumber(range->low) + " to " +
                       dpiNumber(range->high) + " dpi)";
    if (options.strict) return text;
    warnings.push_back({route.output, text + "; written as " + resolutionText(clamped)});
    r = clamped;
    return {};
}

Problem repeatRows(Bitmap &image, int32_t copies)
{
    if ((int64_t)image.height * copies > INT32_MAX) return "the image is too tall";
    Bitmap repeated;
    if (Problem problem = allocateBitmap(repeated, image.width, image.height * copies);
        !problem.empty())
        return problem;
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t k = 0; k < copies; ++k)
            std::memcpy(repeated.row(y * copies + k), image.row(y), (size_t)image.bytesPerLine);
    repeated.resolution = {image.resolution.x, image.resolution.y * copies};
    repeated.viewPerspective = image.viewPerspective;
    repeated.incomplete = image.incomplete;
    repeated.calsRecords = std::move(image.calsRecords);
    repeated.headerSets = std::move(image.headerSets);
    image = std::move(repeated);
    return {};
}

} // namespace

int32_t rowCopiesFor(const KindInfo &kind, const Resolution &r)
{
    if (!kind.oneResolution || !r.known() || r.isSquare()) return 1;
    const double ratio = r.x / r.y;
    if (ratio < LEAST_REPEATED_RATIO) return 1;
    const double whole = std::round(ratio);
    return std::fabs(ratio / whole - 1) <= WHOLE_RATIO_WITHIN ? (int32_t)whole : 1;
}

Problem fitOneResolution(Bitmap &image, const KindInfo &to, bool strict, uint32_t,
                         std::vector<std::string> &warnings)
{
    const std::string family = to.module ? std::string(to.module->family) : std::string(to.name);
    Resolution &r = image.resolution;
    const Resolution given = r;
    if (int32_t copies = rowCopiesFor(to, given); copies > 1) {
        // As fax tools stretch a fax of standard resolution: what is left of the difference is
        // the fax's own rounding (8 dots a millimetre across, 3.85 lines down).
        if (Problem problem = repeatRows(image, copies); !problem.empty()) return problem;
        warnings.push_back(family + " holds one resolution: the image's is " +
                           resolutionText(given) + ", so each row is written " +
                           std::to_string(copies) + " times, at " + dpiNumber(given.x) + " dpi");
        r = Resolution::square(r.x);
        return {};
    }
    // Proportions that differ by less than a pixel of the image's height (a preview's sides are
    // rounded each to whole pixels) are the image's own.
    if (std::fabs(image.height * r.x / r.y - image.height) < 1) {
        r = Resolution::square(r.x);
        return {};
    }
    std::string text = family + " holds one resolution, and the image's is " + resolutionText(r);
    if (strict) return text + " (--dpi N gives it one)";
    // Rows closer together than columns print taller at the density across, and the reverse.
    const double change = r.y / r.x - 1;
    const int percent = (int)std::lround(std::fabs(change) * 100);
    warnings.push_back(text + ": written at " + dpiNumber(r.x) + " dpi, " +
                       (percent ? std::to_string(percent) + "% " : "slightly ") +
                       (change > 0 ? "taller" : "shorter") + " in print than the image");
    r = Resolution::square(r.x);
    return {};
}

Failure finishBitmap(Bitmap &image, const PageRoute &route, const ConvertOptions &options,
                     Outcome &outcome)
{
    if (Failure failure = judgeIncomplete(image.incomplete, route, options, outcome)) return failure;
    if (options.dpi) image.resolution = Resolution::square(*options.dpi);
    if (options.autoOrient && image.viewPerspective != 1) {
        Bitmap upright;
        if (Problem problem = turnUpright(image, upright, options.workers); !problem.empty())
            return {route.input, route.page, problem};
        upright.calsRecords = std::move(image.calsRecords);
        image = std::move(upright);
    }
    image.headerSets = options.headerSets;
    // TIFF and PNG keep the records in places of their own: the sets go over them here.
    if (route.to.carriesRecords)
        if (Problem problem =
                recordsWithSets(image.calsRecords, options.headerSets, image, image.calsRecords);
            !problem.empty())
            return {route.output, -1, problem};
    if (Problem problem = fitForOutput(image, route, outcome.warnings); !problem.empty())
        return {route.output, -1, problem};
    if (Problem problem = fitResolution(image, route, options, outcome.warnings); !problem.empty())
        return {route.output, -1, problem};
    return {};
}

Failure finishGrey(GreyImage &grey, Bitmap &bilevel, const PageRoute &route,
                   const ConvertOptions &options, Outcome &outcome)
{
    if (Failure failure = judgeIncomplete(grey.incomplete, route, options, outcome)) return failure;
    if (options.dpi) grey.resolution = Resolution::square(*options.dpi);
    if (options.autoOrient) orientGrey(grey);
    if (route.to.writeGrey && !options.threshold) return {};
    if (Problem problem = thresholdGrey(grey, bilevel); !problem.empty())
        return {route.input, route.page, problem};
    if (Problem problem = fitForOutput(bilevel, route, outcome.warnings); !problem.empty())
        return {route.output, -1, problem};
    if (Problem problem = fitResolution(bilevel, route, options, outcome.warnings);
        !problem.empty())
        return {route.output, -1, problem};
    return {};
}

} // namespace pavo
