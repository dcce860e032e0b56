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
#include "iiif_request.h"

namespace pavo::iiif {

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

// The static level-0 export of an upright page into `folder` (made, and empty): info.json
// (profile level0, `id` its URL) and every tile of every scale factor as
// {x},{y},{w},{h}/{w},{h}/0/default.png, the layout of vips dzsave --layout iiif3, the level
// that fits one tile also as full/{w},{h}/0/default.png, the URL a client asks for it by. Each
// pixel is the box mean of white of a served tile: full-size tiles are 1-bit PNGs (their means
// are 0 and 255), the others 8-bit grey. Work is shared among `workers` (0: one per core).
Problem exportImage(const Bitmap &upright, const std::string &folder, const std::string &id,
                    uint32_t workers);

} // namespace pavo::iiif
