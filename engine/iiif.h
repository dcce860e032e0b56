// The IIIF Image API 3.0 over the engine's images, with no HTTP in it: a request's path
// ({region}/{size}/{rotation}/{quality}.{format}) parsed and checked, an image's info.json, and
// the answer to a request as the bytes of a PNG or JPEG with its status. A server (or anything
// else) puts it on the wire; the pixels come from region reads (region.h), so a tile decodes
// only what it covers.
//
// Every call here is safe from any number of threads at once on one Service.
//
// Statuses: 200 done; 400 a request that is malformed or asks for what no image can give (a
// region outside the image, a size of 0 or above the limits, an upscale without ^); 404 no such
// image or page; 501 a well-formed request this server does not do (rotations other than
// multiples of 90, the quality color, formats other than png and jpg); 500 a file that could
// not be read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bitmap.h"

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

// The tiles' scale factors: 1, 2, 4 ... up to the first at which the whole image fits in one
// tile.
std::vector<int32_t> scaleFactors(int32_t width, int32_t height);

// info.json of a level-2 service (`id` the image's URL, without a trailing slash), or, with
// `levelZero`, of the static export: tiles and sizes only.
std::string infoJson(const std::string &id, const ImageSize &size, const Bounds &bounds,
                     bool levelZero = false);

// The service: the bounds and the caches of region reads (indexes and decoded pieces, bounded
// by cacheBytes), shared by every call made on it.
struct ServiceOptions {
    Bounds bounds;
    uint64_t cacheBytes = uint64_t(256) << 20;
    uint32_t workers = 1; // the codec's and the deflate's, per call
};
struct Service;
std::shared_ptr<Service> makeService(const ServiceOptions &options = {});

struct Response {
    int32_t status = 200;
    std::string contentType; // "image/png", "image/jpeg", "application/ld+json"; empty on failure
    std::string body;        // the bytes; on failure empty
    std::string reason;      // why, when not 200
    std::vector<std::string> warnings; // a damaged file: its rows given, the rest white
};

// The upright size and page count of a file's page (from 0); 404 for no such file or page.
struct ImageFacts {
    int32_t status = 200;
    std::string reason;
    int32_t width = 0, height = 0; // upright
    int32_t pages = 1;
    Resolution resolution; // upright
};
ImageFacts describeImage(Service &service, const std::string &path, int32_t page);

// info.json of a file's page, as infoJson says it, with the service's bounds.
Response answerInfo(Service &service, const std::string &path, int32_t page,
                    const std::string &id);

// The answer to a request's path for a file's page (from 0). Below full size each pixel is the
// share of white in the part of the region it stands for: the previews' box mean (boxes of s x
// s anchored at the region's corner when the size is the region's divided by s, as tiles ask;
// otherwise boxes and an area resample, as a preview's --fit). bitonal gives a 1-bit PNG (or a
// JPEG of black and white); default and gray an 8-bit grey one.
Response answer(Service &service, const std::string &path, int32_t page,
                std::string_view requestPath);

} // namespace pavo::iiif
