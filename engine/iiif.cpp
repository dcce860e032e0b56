/*
 * Answers IIIF requests from cached region reads and returns the encoded bytes with a status. A
 * request is parsed, the page described, and the two combined into a plan in upright page
 * coordinates. The pixels then come by one of three ways: counted box levels for coarse tiles on
 * the grid, the page's own bits at full size, or a region read and reduced to grey. Turning and
 * encoding follow. Calls share nothing but the Service, whose options are set once in makeService
 * and whose cache they all read through.
 */
#include "iiif.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sys/mman.h>
#include <unistd.h>

#include "grey_reduce.h"
#include "image_io.h"
#include "orient.h"
#include "preview.h"
#include "reading.h"
#include "region.h"

namespace pavo::iiif {

// The options are not changed after makeService, so calls on several threads can read them without
// a lock.
struct Service {
    ServiceOptions options;
    std::shared_ptr<region::Cache> cache;
};

std::shared_ptr<Service> makeService(const ServiceOptions &options)
{
    auto service = std::make_shared<Service>();
    service->options = options;
    service->cache = region::makeCache(options.cacheBytes, options.workers);
    return service;
}

ImageFacts describeImage(Service &service, const std::string &path, int32_t page)
{
    ImageFacts facts;
    region::Page stored;
    bool missing = false;
    Problem problem = region::describePage(*service.cache, path, page, stored, missing);
    if (!problem.empty()) {
        // missing separates a file or page that is not there from one that could not be read.
        facts.status = missing ? 404 : 500;
        facts.reason = problem;
        return facts;
    }
    facts.width = stored.uprightWidth();
    facts.height = stored.uprightHeight();
    facts.pages = stored.pages;
    // Views 5 to 8 exchange rows and columns, so the two densities change places as well: 200 x
    // 100 becomes 100 x 200.
    facts.resolution = stored.viewPerspective >= 5
                           ? Resolution{stored.resolution.y, stored.resolution.x}
                           : stored.resolution;
    return facts;
}

Response answerInfo(Service &service, const std::string &path, int32_t page,
                    const std::string &id)
{
    Response response;
    const ImageFacts facts = describeImage(service, path, page);
    if (facts.status != 200) {
        response.status = facts.status;
        response.reason = facts.reason;
        return response;
    }
    response.contentType = "application/ld+json";
    response.body = infoJson(id, {facts.width, facts.height}, service.options.bounds);
    return response;
}

namespace {

// The view perspective whose turn upright is the mirror (across) then the clockwise rotation.
int32_t turnFor(int32_t rotation, bool mirror)
{
    // The order matters: a mirror followed by 90 is view 7, while view 5 is a mirror followed by
    // 270. A rotation of 0 takes the default.
    switch (rotation) {
    case 90: return mirror ? 7 : 6;
    case 180: return mirror ? 4 : 3;
    case 270: return mirror ? 5 : 8;
    default: return mirror ? 2 : 1;
    }
}

// The region's bits reduced to outWidth x outHeight grey: boxes of s x s from the region's
// corner when the size is the region's in boxes of s, else the preview's boxes and resample.
GreyImage reduceRegion(const Bitmap &bits, int32_t outWidth, int32_t outHeight)
{
    // The smallest box that brings both sides within the asked size, rounded up. 1000 x 600 to 250
    // x 150 gives 4, and boxes of 4 fit exactly. To 300 x 180 it is 4 again, but that would make
    // 250 columns, so the resample is used.
    const int32_t s = std::max<int32_t>(
        1, std::max((bits.width + outWidth - 1) / outWidth, (bits.height + outHeight - 1) / outHeight));
    const bool boxes = greyReducedSize(bits.width, s) == outWidth &&
                       greyReducedSize(bits.height, s) == outHeight;
    const int32_t factor = boxes ? s : coveringFactor(bits.width, bits.height, outWidth, outHeight);
    GreyImage grey;
    grey.width = greyReducedSize(bits.width, factor);
    grey.height = greyReducedSize(bits.height, factor);
    grey.pixels.resize((size_t)grey.width * (size_t)grey.height);
    reduceBitmap(bits, factor, grey);
    if (!boxes) {
        // The plan's box size describes what grey holds now, and its out size what resampleToPlan
        // has to make of it.
        PreviewPlan plan;
        plan.factor = factor;
        plan.boxWidth = grey.width;
        plan.boxHeight = grey.height;
        plan.outWidth = outWidth;
        plan.outHeight = outHeight;
        resampleToPlan(grey, plan, 1);
    }
    return grey;
}

// The grey levels of a bitmap at full size: 0 for black, 255 for white, a byte at a time.
GreyImage levelsOf(const Bitmap &bits)
{
    // Built once, on first use, which the language guards between threads. A set bit is black:
    // byte 0xA0 gives 0, 255, 0 and then five times 255.
    static const auto expanded = [] {
        std::array<std::array<uint8_t, 8>, 256> table{};
        for (int b = 0; b < 256; ++b)
            for (int k = 0; k < 8; ++k)
                table[(size_t)b][(size_t)k] = (b & (0x80 >> k)) ? 0 : GREY_WHITE;
        return table;
    }();
    GreyImage grey;
    grey.width = bits.width;
    grey.height = bits.height;
    grey.pixels.resize((size_t)bits.width * (size_t)bits.height);
    const size_t whole = (size_t)bits.width / 8;
    for (int32_t y = 0; y < bits.height; ++y) {
        const uint8_t *row = bits.row(y);
        uint8_t *out = grey.row(y);
        for (size_t i = 0; i < whole; ++i)
            std::memcpy(out + 8 * i, expanded[row[i]].data(), 8);
        // The last pixels of a width that is no multiple of 8: at 19, pixels 16 to 18 come from
        // row[2]. At a multiple of 8 the loop does not run, so no byte past the pixels is read.
        for (int32_t x = (int32_t)whole * 8; x < bits.width; ++x)
            out[x] = expanded[row[whole]][(size_t)(x & 7)];
    }
    return grey;
}

// What a writer writes to a file, into memory.
Problem writeToString(const std::function<Problem(int fd)> &write, std::string &out)
{
    // A file in memory, for writers that want a descriptor. It has no name to remove and is gone
    // once closed.
    const int fd = memfd_create("pavocals-iiif", MFD_CLOEXEC);
    if (fd < 0) return "cannot make room for the image (" + std::string(std::strerror(errno)) + ")";
    Problem problem = write(fd);
    if (problem.empty()) {
        // The size is taken from the file position, so the writer must leave the descriptor at the
        // end of its output. The reads below give their own offsets and need no rewind.
        const off_t size = lseek(fd, 0, SEEK_CUR);
        out.resize((size_t)std::max<off_t>(size, 0));
        size_t got = 0;
        while (got < out.size()) {
            const ssize_t n = pread(fd, out.data() + got, out.size() - got, (off_t)got);
            if (n <= 0) {
                problem = "cannot read the image back";
                break;
            }
            got += (size_t)n;
        }
    }
    close(fd);
    return problem;
}

// The answer's bytes of a grey image as the request's quality and format say.
Problem encodeGrey(GreyImage &grey, const ImageRequest &request, std::string &body)
{
    // Done before the format is chosen, so that a bitonal JPEG is made from black and white levels
    // too. GREY_MIDDLE itself becomes white. The caller's image is changed.
    if (request.quality == Quality::Bitonal)
        for (uint8_t &level : grey.pixels)
            level = level < GREY_MIDDLE ? 0 : GREY_WHITE;
    if (request.format == Format::Jpg)
        return writeToString([&](int fd) { return writeJpeg(fd, grey, 90); }, body);
    if (request.quality == Quality::Bitonal) {
        // The levels are only 0 and GREY_WHITE by now; this packs them into bits for a 1-bit PNG.
        Bitmap bilevel;
        Problem problem = thresholdGrey(grey, bilevel);
        return problem.empty() ? pngInMemory(bilevel, body) : problem;
    }
    return greyPngInMemory(grey, body);
}

} // namespace

Response answer(Service &service, const std::string &path, int32_t page,
                std::string_view requestPath)
{
    Response response;
    // Clears what a success would have set, since contentType may be filled before a later step
    // fails. Warnings gathered so far are kept.
    auto fail = [&](int32_t status, std::string reason) {
        response.status = status;
        response.reason = std::move(reason);
        response.body.clear();
        response.contentType.clear();
        return response;
    };
    // Parsed before the file is touched, so a malformed request costs no read and gets its own
    // status even where the image is missing.
    const ParsedRequest parsed = parseImageRequest(requestPath);
    if (parsed.status != 200) return fail(parsed.status, parsed.reason);
    const ImageFacts facts = describeImage(service, path, page);
    if (facts.status != 200) return fail(facts.status, facts.reason);
    const ImageRequest &request = parsed.request;
    const RequestPlan plan = planRequest(request, facts.width, facts.height, service.options.bounds);
    if (plan.status != 200) return fail(plan.status, plan.reason);

    const int32_t turn = turnFor(request.rotation, request.mirror);
    // A tile of boxes of 8 or more, as a viewer asks at low resolutions, from the page's counted
    // levels: its region on the boxes' grid, ending on it or at the page's edge.
    const int32_t s = std::max((plan.width + plan.outWidth - 1) / plan.outWidth,
                               (plan.height + plan.outHeight - 1) / plan.outHeight);
    const int32_t largest = scaleFactors(facts.width, facts.height).back();
    // For example, on a page 5001 wide, the region 4096,0,905,2048 at 114 x 256 gives s = 8. 905
    // is no multiple of 8, but the region ends at the page's edge, and 905 / 8 rounds up to 114. A
    // region ending inside a box would need part of that box's count, which a level does not hold.
    const bool onGrid =
        s >= 8 && s <= largest && (s & (s - 1)) == 0 && plan.x % s == 0 && plan.y % s == 0 &&
        (plan.width % s == 0 || plan.x + plan.width == facts.width) &&
        (plan.height % s == 0 || plan.y + plan.height == facts.height) &&
        plan.outWidth == (plan.width + s - 1) / s && plan.outHeight == (plan.height + s - 1) / s;
    if (onGrid) {
        std::shared_ptr<const region::CountedLevels> counted;
        // Asked for by the largest factor and not by s, so that tiles of different levels make the
        // same request of the cache.
        if (Problem problem = region::readLevels(*service.cache, path, page, largest, counted,
                                                 response.warnings);
            !problem.empty())
            return fail(500, problem);
        const boxes::Level *level = counted->level(s);
        if (!level) return fail(500, "no level of boxes of " + std::to_string(s));
        GreyImage grey;
        grey.width = plan.outWidth;
        grey.height = plan.outHeight;
        grey.pixels.resize((size_t)grey.width * (size_t)grey.height);
        // The corner is given in boxes: x = 4096 at s = 8 is box 512. The grid test above makes
        // these divisions exact.
        boxes::tileFromLevel(*level, counted->width, counted->height, plan.x / s, plan.y / s, grey);
        // The tile is filled unturned at the plan's size; orientGrey then turns it as if it were
        // stored in that view.
        grey.viewPerspective = turn;
        orientGrey(grey);
        if (Problem problem = encodeGrey(grey, request, response.body); !problem.empty())
            return fail(500, problem);
        response.contentType = request.format == Format::Jpg ? "image/jpeg" : "image/png";
        return response;
    }
    Bitmap bits;
    if (Problem problem = region::readRegion(*service.cache, path, page,
                                             {plan.x, plan.y, plan.width, plan.height}, bits,
                                             response.warnings);
        !problem.empty())
        return fail(500, problem);
    response.contentType = request.format == Format::Jpg ? "image/jpeg" : "image/png";
    Problem problem;
    // At full size the pixels are the page's: turned as bits, and a grey image made of them
    // with no reduction.
    Bitmap turned;
    // An upscale is not full size: it goes through reduceRegion and its resample.
    const bool fullSize = plan.outWidth == plan.width && plan.outHeight == plan.height;
    if (fullSize) {
        bits.viewPerspective = turn;
        if (turn != 1) {
            problem = turnUpright(bits, turned, 1);
            if (!problem.empty()) return fail(500, problem);
        } else {
            turned = std::move(bits);
        }
        // Let go before encoding, so that a turned region is not held twice.
        bits = Bitmap();
        // The bits already are the answer here, so no grey image of eight times the size is made.
        if (request.quality == Quality::Bitonal && request.format == Format::Png) {
            problem = pngInMemory(turned, response.body);
            if (!problem.empty()) return fail(500, problem);
            return response;
        }
    }
    // levelsOf works on bits that are already turned; reduceRegion takes them unturned, since the
    // plan's size is the one before rotation.
    GreyImage grey = fullSize ? levelsOf(turned) : reduceRegion(bits, plan.outWidth, plan.outHeight);
    bits = Bitmap();
    turned = Bitmap();
    // The reduced image is turned only now, when it has fewer pixels. Doing this at full size
    // would turn it twice.
    if (!fullSize) {
        grey.viewPerspective = turn;
        orientGrey(grey);
    }
    problem = encodeGrey(grey, request, response.body);
    if (!problem.empty()) return fail(500, problem);
    return response;
}

} // namespace pavo::iiif
