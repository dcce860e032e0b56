/*
 * Turns the text of an IIIF image path into an ImageRequest, works out which pixels and output
 * size that request means for a given image, and builds the info.json text. parseImageRequest
 * splits and decodes the path, then hands one part to each of four parameter parsers, none of
 * which knows the image's size. planRequest takes the result together with that size and the
 * Bounds, and may still refuse a request that parsed well. Refusals travel as a status and a
 * reason inside the returned struct, so callers look at status before the other fields. The
 * functions share no state, and scaleFactors supplies both lists that infoJson writes.
 */
#include "iiif_request.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "json_text.h"

namespace pavo::iiif {

namespace {

// The request inside stays at its defaults, which would read as a valid full/max request, so
// status has to be checked first.
ParsedRequest refused(int32_t status, std::string reason)
{
    ParsedRequest parsed;
    parsed.status = status;
    parsed.reason = std::move(reason);
    return parsed;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Empty parts are kept and there is at least one part: ",200" gives "" and "200", which is how
// parseSize tells a height from a width. The views point into the caller's text and must not
// outlive it.
std::vector<std::string_view> split(std::string_view text, char at)
{
    std::vector<std::string_view> parts;
    size_t from = 0;
    for (;;) {
        const size_t found = text.find(at, from);
        parts.push_back(text.substr(from, found == std::string_view::npos ? found : found - from));
        if (found == std::string_view::npos) return parts;
        from = found + 1;
    }
}

// A whole number of digits alone (no sign, no spaces), at most 18 of them.
bool wholeNumber(std::string_view text, int64_t &value)
{
    // 18 digits reach at most 10^18 - 1, below the int64_t limit of about 9.22 x 10^18, so the sum
    // further down cannot overflow.
    if (text.empty() || text.size() > 18) return false;
    // The digits are checked in a pass of their own, so value is left untouched when the text is
    // refused.
    for (char c : text)
        if (c < '0' || c > '9') return false;
    value = 0;
    for (char c : text)
        value = value * 10 + (c - '0');
    return true;
}

// A decimal number: digits, with at most one point between or after them ("1.5", "10", "0.25",
// ".5"); no sign, no exponent.
bool decimalNumber(std::string_view text, double &value)
{
    // The character check comes before strtod because strtod alone would also take signs, leading
    // spaces, exponents, hex, "inf" and "nan".
    if (text.empty() || text.size() > 32) return false;
    int points = 0, digits = 0;
    for (char c : text) {
        if (c == '.')
            ++points;
        else if (c >= '0' && c <= '9')
            ++digits;
        else
            return false;
    }
    // A lone "." has a point but no digit and is refused here, while "5." passes.
    if (points > 1 || digits == 0) return false;
    // strtod needs a terminating NUL, which a string_view into the middle of a path does not have.
    std::string copy(text);
    char *end = nullptr;
    value = std::strtod(copy.c_str(), &end);
    return end && *end == 0 && std::isfinite(value);
}

bool parseRegion(std::string_view text, ImageRequest &request, std::string &reason)
{
    if (text == "full") {
        request.region = RegionForm::Full;
        return true;
    }
    if (text == "square") {
        request.region = RegionForm::Square;
        return true;
    }
    const bool percent = text.substr(0, 4) == "pct:";
    const auto parts = split(percent ? text.substr(4) : text, ',');
    // Set ahead of the checks so that the early returns below carry it; on success the caller
    // ignores it.
    reason = "the region is not full, square, x,y,w,h or pct:x,y,w,h";
    if (parts.size() != 4) return false;
    for (size_t i = 0; i < 4; ++i) {
        if (percent) {
            if (!decimalNumber(parts[i], request.regionValues[i])) return false;
        } else {
            int64_t whole = 0;
            if (!wholeNumber(parts[i], whole)) return false;
            // A double holds whole numbers exactly up to 2^53, far above any int32_t image side,
            // so the later comparison with the image's size loses nothing.
            request.regionValues[i] = (double)whole;
        }
    }
    request.region = percent ? RegionForm::Percent : RegionForm::Pixels;
    // x and y may be 0 and cannot be negative, since neither number reader accepts a sign. Whether
    // the region meets the image is left to planRequest.
    if (request.regionValues[2] <= 0 || request.regionValues[3] <= 0) {
        reason = "the region's width and height must be above 0";
        return false;
    }
    return true;
}

bool parseSize(std::string_view text, ImageRequest &request, std::string &reason)
{
    reason = "the size is not max, w,, ,h, pct:n, w,h or !w,h (each may follow ^)";
    // ^ is taken off before !, so "^!200,100" is an upscaling fit, while "!^200,100" fails because
    // "^200" is not a whole number.
    request.upscale = !text.empty() && text[0] == '^';
    if (request.upscale) text.remove_prefix(1);
    if (text == "max") {
        request.size = SizeForm::Max;
        return true;
    }
    if (text.substr(0, 4) == "pct:") {
        request.size = SizeForm::Percent;
        if (!decimalNumber(text.substr(4), request.sizePercent)) return false;
        if (request.sizePercent <= 0) {
            reason = "a size of 0";
            return false;
        }
        return true;
    }
    const bool fit = !text.empty() && text[0] == '!';
    if (fit) text.remove_prefix(1);
    const auto parts = split(text, ',');
    if (parts.size() != 2) return false;
    // "200," has a width alone, ",200" a height alone, "200,100" both, and "," neither, which is
    // refused below.
    const bool hasWidth = !parts[0].empty(), hasHeight = !parts[1].empty();
    if ((hasWidth && !wholeNumber(parts[0], request.sizeWidth)) ||
        (hasHeight && !wholeNumber(parts[1], request.sizeHeight)))
        return false;
    // The ! form needs both sides of its box, so "!200," is refused rather than read as a width.
    if (fit || (hasWidth && hasHeight)) {
        if (!hasWidth || !hasHeight) return false;
        request.size = fit ? SizeForm::Fit : SizeForm::Exact;
    } else if (hasWidth) {
        request.size = SizeForm::Width;
    } else if (hasHeight) {
        request.size = SizeForm::Height;
    } else {
        return false;
    }
    if ((hasWidth && request.sizeWidth == 0) || (hasHeight && request.sizeHeight == 0)) {
        reason = "a size of 0";
        return false;
    }
    return true;
}

// Gives a status instead of a bool because there are two ways to fail: 400 for text that is no
// rotation, such as "361", and 501 for a valid angle that is not carried out, such as "22.5".
int32_t parseRotation(std::string_view text, ImageRequest &request, std::string &reason)
{
    request.mirror = !text.empty() && text[0] == '!';
    if (request.mirror) text.remove_prefix(1);
    double degrees = 0;
    if (!decimalNumber(text, degrees) || degrees > 360) {
        reason = "the rotation is not a number of degrees from 0 to 360";
        return 400;
    }
    // Exact comparison works because these whole numbers have exact doubles, so "90.0" matches 90
    // as well. 360 is accepted and stored as 0.
    for (int32_t quarter : {0, 90, 180, 270, 360})
        if (degrees == quarter) {
            request.rotation = quarter % 360;
            return 200;
        }
    reason = "rotations are by 0, 90, 180 or 270 degrees only";
    return 501;
}

int32_t parseQualityFormat(std::string_view text, ImageRequest &request, std::string &reason)
{
    // Splits at the last dot, so "a.b.png" has the quality "a.b" and is refused for its quality,
    // not its format.
    const size_t dot = text.rfind('.');
    if (dot == std::string_view::npos) {
        reason = "the last parameter is not quality.format";
        return 400;
    }
    const std::string_view quality = text.substr(0, dot), format = text.substr(dot + 1);
    if (quality == "default")
        request.quality = Quality::Default;
    else if (quality == "gray")
        request.quality = Quality::Gray;
    else if (quality == "bitonal")
        request.quality = Quality::Bitonal;
    else if (quality == "color") {
        reason = "the image is bilevel: its qualities are default, gray and bitonal";
        return 501;
    } else {
        reason = "the quality is not default, color, gray or bitonal";
        return 400;
    }
    if (format == "png")
        request.format = Format::Png;
    else if (format == "jpg")
        request.format = Format::Jpg;
    else if (format == "tif" || format == "gif" || format == "pdf" || format == "jp2" ||
             format == "webp") {
        reason = "the formats are png and jpg";
        return 501;
    } else {
        reason = "the format is not one of the image formats";
        return 400;
    }
    return 200;
}

// Halves go away from zero. The callers cap their percentages at 1e6 first, which keeps the
// product near 2 x 10^13 at most, well within int64_t.
int64_t rounded(double value) { return (int64_t)std::llround(value); }

} // namespace

// One pass over the text, so "%2521" becomes "%21" and stays so. When it returns false, out holds
// whatever was decoded before the bad escape.
bool percentDecode(std::string_view text, std::string &out)
{
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Two characters must follow the %: in "%41" the last index is 2 and passes, in "%4" it
        // would be past the end.
        if (i + 2 >= text.size()) return false;
        const int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return false;
        out += (char)(high * 16 + low);
        i += 2;
    }
    return true;
}

ParsedRequest parseImageRequest(std::string_view path)
{
    // Splitting comes before decoding, so an encoded slash (%2F) stays within its parameter and
    // does not add a fifth part.
    const auto raw = split(path, '/');
    if (raw.size() != 4) return refused(400, "the request is not region/size/rotation/quality.format");
    std::string parts[4];
    for (size_t i = 0; i < 4; ++i)
        if (!percentDecode(raw[i], parts[i]) || parts[i].empty())
            return refused(400, "the request is not region/size/rotation/quality.format");
    ParsedRequest parsed;
    std::string reason;
    if (!parseRegion(parts[0], parsed.request, reason)) return refused(400, reason);
    if (!parseSize(parts[1], parsed.request, reason)) return refused(400, reason);
    // A malformed quality or format is a 400 before a rotation that is merely not done.
    ImageRequest probe = parsed.request;
    // Quality and format are parsed into the copy, with a reason of their own, so both results are
    // known before the choice of which failure to report.
    std::string later;
    const int32_t rotation = parseRotation(parts[2], parsed.request, reason);
    const int32_t last = parseQualityFormat(parts[3], probe, later);
    // The order of these four tests decides the answer. For "full/max/45/default.xyz" the rotation
    // gives 501 and the format 400, and the 400 is returned.
    if (rotation == 400) return refused(400, reason);
    if (last == 400) return refused(400, later);
    if (rotation != 200) return refused(rotation, reason);
    if (last != 200) return refused(last, later);
    parsed.request.quality = probe.quality;
    parsed.request.format = probe.format;
    return parsed;
}

// Fixes the region first, clipped to the image, then the output size from that region and the
// bounds. Expects width and height of at least 1, because the scales divide by the region's sides.
// A refusal over the size leaves the region filled in and outWidth and outHeight at 0.
RequestPlan planRequest(const ImageRequest &request, int32_t width, int32_t height,
                        const Bounds &bounds)
{
    RequestPlan plan;
    auto refuse = [&](std::string reason) {
        plan.status = 400;
        plan.reason = std::move(reason);
        return plan;
    };
    int64_t x = 0, y = 0, w = width, h = height;
    const double *v = request.regionValues;
    switch (request.region) {
    case RegionForm::Full: break;
    case RegionForm::Square: {
        const int64_t side = std::min(width, height);
        // An odd remainder leaves the extra pixel on the far side: 1000 x 601 gives a side of 601
        // and x = 399 / 2 = 199.
        x = (width - side) / 2;
        y = (height - side) / 2;
        w = h = side;
        break;
    }
    case RegionForm::Pixels:
        // Compared as doubles before the casts, so a huge x or y is refused here and the int64_t
        // values below lie inside the image.
        if (v[0] >= width || v[1] >= height) return refuse("the region lies outside the image");
        x = (int64_t)v[0];
        y = (int64_t)v[1];
        // A region that runs over the edge is cut, not refused: x = 900 and w = 300 in a width of
        // 1000 leaves 100. The cap of 1e15 bounds the value before its cast.
        w = std::min<int64_t>((int64_t)std::min(v[2], 1e15), width - x);
        h = std::min<int64_t>((int64_t)std::min(v[3], 1e15), height - y);
        break;
    case RegionForm::Percent: {
        x = rounded(std::min(v[0], 1e6) * width / 100);
        y = rounded(std::min(v[1], 1e6) * height / 100);
        if (x >= width || y >= height) return refuse("the region lies outside the image");
        // The far edge is rounded from x + w instead of rounding the width by itself, so
        // neighbouring regions meet. In a width of 5, 0 to 50 percent ends at round(2.5) = 3, and
        // a region from 50 percent starts at 3.
        const int64_t right = std::min<int64_t>(width, rounded(std::min(v[0] + v[2], 1e6) * width / 100));
        const int64_t bottom = std::min<int64_t>(height, rounded(std::min(v[1] + v[3], 1e6) * height / 100));
        w = right - x;
        h = bottom - y;
        // A sliver can round away to nothing: 0.01 percent of 1000 pixels from x = 0 ends at
        // round(0.1) = 0.
        if (w < 1 || h < 1) return refuse("the region holds no pixel");
        break;
    }
    }
    plan.x = (int32_t)x;
    plan.y = (int32_t)y;
    plan.width = (int32_t)w;
    plan.height = (int32_t)h;

    // The size, in doubles until it is known to be within the bounds.
    const double rw = (double)w, rh = (double)h;
    double outW = rw, outH = rh;
    const bool up = request.upscale;
    auto tooLarge = [&] { return "the size is larger than the region; ^ asks for upscaling"; };
    switch (request.size) {
    case SizeForm::Max: {
        // The largest scale that meets the three limits; the area's term is a square root because
        // area grows with the square of the scale. With the default bounds, 10000 x 10000 gives
        // sqrt(67108864 / 10^8) = 0.8192, hence 8192 x 8192.
        double scale = std::min({(double)bounds.maxWidth / rw, (double)bounds.maxHeight / rh,
                                 std::sqrt((double)bounds.maxArea / (rw * rh))});
        if (!up) scale = std::min(scale, 1.0);
        // Rounds down so as not to pass a limit; the 1e-9 keeps a product such as 8191.9999999999
        // from dropping to 8191. A very thin region keeps at least one pixel on its short side.
        outW = std::max(1.0, std::floor(rw * scale + 1e-9));
        outH = std::max(1.0, std::floor(rh * scale + 1e-9));
        break;
    }
    case SizeForm::Width:
        if (!up && request.sizeWidth > w) return refuse(tooLarge());
        outW = (double)request.sizeWidth;
        // The other side follows the region's proportions: 3000 x 2000 at "600," gives 400. It may
        // round to 0, which is refused after the switch.
        outH = std::round(rh * outW / rw);
        break;
    case SizeForm::Height:
        if (!up && request.sizeHeight > h) return refuse(tooLarge());
        outH = (double)request.sizeHeight;
        outW = std::round(rw * outH / rh);
        break;
    case SizeForm::Percent:
        if (!up && request.sizePercent > 100) return refuse(tooLarge());
        outW = std::round(rw * request.sizePercent / 100);
        outH = std::round(rh * request.sizePercent / 100);
        break;
    case SizeForm::Exact:
        // One side above the region's is enough to refuse. The proportions are not kept in this
        // form.
        if (!up && (request.sizeWidth > w || request.sizeHeight > h)) return refuse(tooLarge());
        outW = (double)request.sizeWidth;
        outH = (double)request.sizeHeight;
        break;
    case SizeForm::Fit: {
        const double across = (double)request.sizeWidth / rw, down = (double)request.sizeHeight / rh;
        double scale = std::min(across, down);
        if (!up) scale = std::min(scale, 1.0);
        // std::min returns one of its arguments unchanged, so the equality is exact and shows
        // which side of the box binds. For 3000 x 2000 in "!600,600", across is 0.2 and down 0.3,
        // giving 600 x 400. The inner min keeps rounding from passing the box.
        if (scale == across) {
            outW = (double)request.sizeWidth;
            outH = std::min((double)request.sizeHeight, std::round(rh * scale));
        } else if (scale == down) {
            outH = (double)request.sizeHeight;
            outW = std::min((double)request.sizeWidth, std::round(rw * scale));
        } else {
            // Reached when the scale was held at 1 because the box is larger than the region both
            // ways: without ^ the region keeps its own size instead of being refused.
            outW = rw;
            outH = rh;
        }
        break;
    }
    }
    if (outW < 1 || outH < 1) return refuse("the size holds no pixel");
    // Tested while still in doubles, since a requested side can have 18 digits; past this point
    // both sides fit the int32_t casts.
    if (outW > bounds.maxWidth || outH > bounds.maxHeight || outW * outH > (double)bounds.maxArea)
        return refuse("the size is above the limits of info.json (maxWidth, maxHeight, maxArea)");
    plan.outWidth = (int32_t)outW;
    plan.outHeight = (int32_t)outH;
    return plan;
}

std::vector<int32_t> scaleFactors(int32_t width, int32_t height)
{
    std::vector<int32_t> factors{1};
    // 1500 x 1000 gives 1, 2, 4, because 512 x 2 = 1024 is still short of 1500 and 512 x 4 = 2048
    // is not. Stopping at 31 entries holds the last factor to 2^30, inside int32_t, and the
    // products are taken in 64 bits.
    while (factors.size() < 31 &&
           ((int64_t)width > (int64_t)TILE_SIZE * factors.back() ||
            (int64_t)height > (int64_t)TILE_SIZE * factors.back()))
        factors.push_back(factors.back() * 2);
    return factors;
}

std::string infoJson(const std::string &id, const ImageSize &size, const Bounds &bounds,
                     bool levelZero)
{
    const std::vector<int32_t> factors = scaleFactors(size.width, size.height);
    std::string json = "{\n  \"@context\": \"http://iiif.io/api/image/3/context.json\",\n";
    json += "  \"id\": " + jsonString(id, JsonHighBytes::AsTheyAre) + ",\n";
    json += "  \"type\": \"ImageService3\",\n  \"protocol\": \"http://iiif.io/api/image\",\n";
    json += std::string("  \"profile\": \"") + (levelZero ? "level0" : "level2") + "\",\n";
    json += "  \"width\": " + std::to_string(size.width) + ",\n";
    json += "  \"height\": " + std::to_string(size.height) + ",\n";
    if (!levelZero) {
        json += "  \"maxWidth\": " + std::to_string(bounds.maxWidth) + ",\n";
        json += "  \"maxHeight\": " + std::to_string(bounds.maxHeight) + ",\n";
        json += "  \"maxArea\": " + std::to_string(bounds.maxArea) + ",\n";
    }
    // The whole image at each scale factor but the first, smallest first; the export has the
    // smallest alone.
    json += "  \"sizes\": [";
    bool first = true;
    // The test reads i before lowering it, so with three factors and a bound of 1 the body sees 2,
    // then 1, and leaves out the full size at 0. With levelZero the bound is size - 1, and the
    // body runs once, for the last factor.
    for (size_t i = factors.size(); i-- > (levelZero ? factors.size() - 1 : 1);) {
        const int32_t s = factors[i];
        json += std::string(first ? "\n" : ",\n") + "    {\"width\": " +
                std::to_string((size.width + s - 1) / s) +
                ", \"height\": " + std::to_string((size.height + s - 1) / s) + "}";
        first = false;
    }
    // An image that fits in one tile has the single factor 1, so a level-2 service lists no sizes
    // and the array closes on the line where it opened.
    json += first ? "],\n" : "\n  ],\n";
    json += "  \"tiles\": [\n    {\"width\": " + std::to_string(TILE_SIZE) +
            ", \"height\": " + std::to_string(TILE_SIZE) + ", \"scaleFactors\": [";
    for (size_t i = 0; i < factors.size(); ++i)
        json += (i ? ", " : "") + std::to_string(factors[i]);
    json += "]}\n  ],\n";
    json += "  \"preferredFormats\": [\"png\"]";
    if (levelZero) json += ",\n  \"extraFormats\": [\"png\"]";
    if (!levelZero) {
        json += ",\n  \"extraQualities\": [\"gray\", \"bitonal\"],\n";
        json += "  \"extraFeatures\": [\"mirroring\", \"sizeUpscaling\"]";
    }
    return json + "\n}\n";
}

} // namespace pavo::iiif
