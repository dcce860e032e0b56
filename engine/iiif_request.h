// The IIIF Image API 3.0's request paths and info.json, as text alone: a path parsed and
// checked, a request planned against an image's size, and the info.json of an image. Nothing
// here reads a file, so that the parser is fuzzed by itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pavo::iiif {

// The tiles that info.json offers, and the export writes.
constexpr int32_t TILE_SIZE = 512;

// What a server gives at most; info.json says them.
struct Bounds {
    int32_t maxWidth = 32768;
    int32_t maxHeight = 32768;
    int64_t maxArea = int64_t(1) << 26;
};

enum class RegionForm { Full, Square, Pixels, Percent };
enum class SizeForm { Max, Width, Height, Percent, Exact, Fit };
enum class Quality { Default, Gray, Bitonal };
enum class Format { Png, Jpg };

// A request as its path says it, before it meets an image.
struct ImageRequest {
    RegionForm region = RegionForm::Full;
    double regionValues[4] = {0, 0, 0, 0}; // x, y, w, h: pixels, or percent for pct:
    SizeForm size = SizeForm::Max;
    bool upscale = false;                 // ^
    int64_t sizeWidth = 0, sizeHeight = 0; // w and h where the form has them
    double sizePercent = 0;                // pct:n
    int32_t rotation = 0;                  // 0, 90, 180 or 270, clockwise
    bool mirror = false;                   // ! : flipped across before the rotation
    Quality quality = Quality::Default;
    Format format = Format::Png;
};

struct ParsedRequest {
    int32_t status = 200; // 200, 400 or 501
    std::string reason;   // why, when not 200
    ImageRequest request;
};

// Parses "{region}/{size}/{rotation}/{quality}.{format}" (no leading slash). Each parameter is
// percent-decoded once (clients may send %21 for ! and %2C for ,).
ParsedRequest parseImageRequest(std::string_view path);

// A request against an image of width x height (as seen upright): the region in its pixels and
// the size of the result before the rotation.
struct RequestPlan {
    int32_t status = 200; // 200 or 400
    std::string reason;
    int32_t x = 0, y = 0, width = 0, height = 0; // the region
    int32_t outWidth = 0, outHeight = 0;         // before the rotation
};
RequestPlan planRequest(const ImageRequest &request, int32_t width, int32_t height,
                        const Bounds &bounds);

// What info.json says of an image: its size upright.
struct ImageSize {
    int32_t width = 0;
    int32_t height = 0;
};

// `text` with each %XX decoded, once; false for a % that is not followed by two hex digits.
// The parameters of a request and a server's identifiers are decoded by it alike.
bool percentDecode(std::string_view text, std::string &out);

// The tiles' scale factors: 1, 2, 4 ... up to the first at which the whole image fits in one
// tile.
std::vector<int32_t> scaleFactors(int32_t width, int32_t height);

// info.json of a level-2 service (`id` the image's URL, without a trailing slash), or, with
// `levelZero`, of the static export: its tiles, and as its one size the level in one tile.
std::string infoJson(const std::string &id, const ImageSize &size, const Bounds &bounds,
                     bool levelZero = false);

} // namespace pavo::iiif
