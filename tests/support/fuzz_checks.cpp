#include "fuzz_checks.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "cals_header_records.h"
#include "cals_values.h"
#include "grey_reduce.h"
#include "mem_kern.h"
#include "pavocals.h"
#include "pavofax.h"
#include "pavokern.h"
#include "raster_row.h"
#include "test_images.h"
#include "tile_grid.h"

namespace fuzzcheck {
namespace {

// What raster.codecResult holds before a call, so that a decode that never ran shows.
constexpr int32_t NOT_DECODED = -12345;

std::string say(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string say(const char *format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// The input read front to back; past its end every value is 0.
struct Input {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    uint8_t u8() { return at < size ? data[at++] : 0; }
    uint16_t u16()
    {
        uint16_t low = u8();
        return (uint16_t)(low | u8() << 8);
    }
    uint32_t u32()
    {
        uint32_t low = u16();
        return low | (uint32_t)u16() << 16;
    }
    const uint8_t *rest() const { return data + (at < size ? at : size); }
    size_t restSize() const { return at < size ? size - at : 0; }
};

// A host's raster over a block of exactly its size, so that a write past it is caught.
struct HostRaster {
    std::unique_ptr<uint8_t[]> bits;
    size_t size = 0;
    RasterDesc desc{};

    HostRaster(int32_t width, int32_t height, int32_t bytesPerLine, int32_t viewPerspective = 1,
               int32_t resolution = 200)
        : size((size_t)bytesPerLine * (size_t)height)
    {
        bits.reset(new uint8_t[size ? size : 1]);
        memset(bits.get(), 0x5A, size);
        desc = RasterDesc{width,      height,       0,          viewPerspective, resolution,
                          bits.get(), bytesPerLine, NOT_DECODED};
    }
};

// Rows rounded up to 4 bytes, as a host sizes a raster from ImageInfo.
int32_t hostBytesPerLine(int32_t width) { return (int32_t)(((uint32_t)width + 31u) / 32u * 4u); }

const uint8_t *row(const HostRaster &r, int32_t y)
{
    return r.bits.get() + (size_t)y * r.desc.bytesPerLine;
}
const uint8_t *row(const RasterDesc &raster, int32_t y)
{
    return raster.bits + (size_t)y * raster.bytesPerLine;
}

// The first pixel within width x height where the two differ, as a sentence; bits beyond the
// width are padding and not compared.
template <class A, class B>
std::string differingPixel(const A &a, const B &b, int32_t width, int32_t height)
{
    const int32_t whole = width / 8;
    const uint8_t lastMask = rowTailMask(width);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t *p = row(a, y), *q = row(b, y);
        if (memcmp(p, q, whole) == 0 && (width % 8 == 0 || ((p[whole] ^ q[whole]) & lastMask) == 0))
            continue;
        for (int32_t x = 0; x < width; ++x)
            if ((p[x / 8] ^ q[x / 8]) & (0x80 >> (x % 8))) return say("pixel %d,%d differs", x, y);
    }
    return "";
}

// The reducer's grey over a decoded raster: what a reducing decode must gather.
std::vector<uint8_t> greyOf(const HostRaster &r, int32_t width, int32_t height, int32_t factor)
{
    GreyReducer reducer;
    std::vector<uint32_t> counts((size_t)greyReducedSize(width, factor));
    greyBegin(&reducer, width, factor, counts.data());
    std::vector<uint8_t> grey((size_t)reducer.outWidth * (size_t)greyReducedSize(height, factor));
    uint8_t *out = grey.data();
    for (int32_t y = 0; y < height; ++y) {
        greyAddRow(&reducer, r.bits.get() + (size_t)y * r.desc.bytesPerLine);
        if (reducer.rowsAdded == factor || y == height - 1) {
            greyEmitRow(&reducer, out);
            out += reducer.outWidth;
        }
    }
    return grey;
}

// A grey image for a reducing decode, described both ways the call takes it: a raster over the
// grey pixels (a load's loadParam2) and a reduction of the host's (FaxReduceBytes), ended when
// it goes.
struct Reducing {
    RasterDesc desc{};
    std::vector<uint8_t> grey;
    FaxReduction *reduction = nullptr;
    int32_t begun = 0;
    Reducing(int32_t width, int32_t height, int32_t factor)
    {
        const int32_t stride = greyReducedSize(width, factor);
        grey.assign((size_t)stride * (size_t)greyReducedSize(height, factor), 0);
        desc.width = width;
        desc.height = height;
        desc.viewPerspective = 1;
        desc.bits = grey.data();
        desc.bytesPerLine = stride;
        desc.codecResult = NOT_DECODED;
        begun = FaxReduceBegin(width, height, factor, grey.data(), stride, &reduction);
    }
    ~Reducing() { FaxReduceEnd(reduction); }
};

// What every call must leave behind: no memory, no open file, no bad free or handle.
std::string leftovers(const char *after)
{
    memkern::Counts counts = memkern::counts();
    if (int n = memkern::liveAllocations()) return say("%s left %d blocks allocated", after, n);
    if (int n = memkern::openHandles()) return say("%s left %d files open", after, n);
    if (counts.badFrees) return say("%s freed %d blocks it did not own", after, counts.badFrees);
    if (counts.badHandles) return say("%s used %d bad handles", after, counts.badHandles);
    return "";
}

// The failures fltInfo and fltLoad can give of their own. Not writing, creating, an unsupported
// kind or a depth other than 1: those are fltSave's refusals, and a load or an identification
// that gives one has taken a wrong path.
bool isLoadFailure(int32_t code)
{
    switch (code) {
    case FLT_ERR_NO_MEMORY:
    case FLT_ERR_READ:
    case FLT_ERR_NO_NAME:
    case FLT_ERR_FORMAT:
    case FLT_ERR_OPEN:
    case FLT_ERR_PARAMETER: return true;
    default: return false;
    }
}

// What a decode can give: the image whole or in part, or a failure it can meet. Not a failed
// write, which only an encode meets, nor "unavailable", which our codec never is.
bool isDecodeResult(int32_t code)
{
    switch (code) {
    case FAX_OK:
    case FAX_INCOMPLETE:
    case FAX_ERR_RASTER:
    case FAX_ERR_NO_MEMORY:
    case FAX_ERR_READ:
    case FAX_ERR_LAYOUT: return true;
    default: return false;
    }
}

bool sameName(const uint16_t *name, const char *expected)
{
    for (size_t i = 0;; ++i) {
        if (name[i] != (uint8_t)expected[i]) return false;
        if (expected[i] == 0) return true;
    }
}

// The orientation flags a decode may be handed, one for each view perspective.
constexpr uint32_t ORIENTATIONS[8] = {0,
                                      FAX_ORIENT_0_270,
                                      FAX_ORIENT_270_270,
                                      FAX_ORIENT_90_270,
                                      FAX_ORIENT_180_270,
                                      FAX_ORIENT_90_90,
                                      FAX_ORIENT_180_90,
                                      FAX_ORIENT_270_90};

FaxImageDesc imageDesc(int32_t width, int32_t height, int32_t dataOffset, uint32_t orientation)
{
    FaxImageDesc desc;
    memset(&desc, 0, sizeof desc);
    desc.formatCode = FMT_FAX_G4;
    desc.width = width;
    desc.height = height;
    desc.bitsPerPixel = 1;
    desc.xResolution = desc.yResolution = 200;
    desc.dataOffset = dataOffset;
    desc.orientationFlags = orientation;
    return desc;
}

int32_t openFile(const char *name, bool forWriting)
{
    return forWriting ? KernOpen(name, KERN_OPEN_READ_WRITE | KERN_OPEN_CREATE, KERN_PERM_WRITE)
                      : KernOpen(name, KERN_OPEN_READ, KERN_PERM_READ);
}

// A decoded picture, encoded again as one stream, must decode to itself, completely.
std::string streamSurvives(HostRaster &decoded)
{
    const RasterDesc &d = decoded.desc;
    SaveRequest save{"again", &decoded.desc, 1, FMT_CALS_TYPE1, 1, 0, 0};
    int32_t file = openFile("again", true);
    int32_t encoded =
        FaxEncodeImage(&save, file, &decoded.desc, 1, FMT_CALS_TYPE1, 1, 0, 0, 0, 0, 0, 0);
    KernClose(file);
    if (encoded < 1)
        return say("encoding a decoded %dx%d picture gave %d", d.width, d.height, encoded);

    HostRaster again(d.width, d.height, (d.width + 7) / 8);
    FaxImageDesc desc = imageDesc(d.width, d.height, 0, 0);
    ImageInfo info{};
    LoadRequest load{"again", &again.desc, 1, 0, &info};
    file = openFile("again", false);
    int32_t result = FaxDecodeImage(&load, file, &desc, &info, &again.desc, 1, 0, 0);
    KernClose(file);
    if (result != FAX_OK) return say("our own stream of a decoded picture decoded with %d", result);
    std::string diff = differingPixel(decoded, again, d.width, d.height);
    if (!diff.empty()) return "our own stream of a decoded picture came back changed: " + diff;
    return leftovers("re-encoding a decoded stream");
}

// A decoded picture, encoded again as tiles (with marks when the input had them), must decode
// to itself, completely.
std::string tilesSurvive(HostRaster &decoded, bool withMarks, int32_t gap)
{
    const RasterDesc &d = decoded.desc;
    int32_t count = (int32_t)tileGridCount(d.width, d.height);
    std::vector<uint32_t> offsets(count), sizes(count);
    std::vector<uint8_t> marks(count);
    FaxTileLayout layout{FAX_TILE_SIZE, FAX_TILE_SIZE, offsets.data(), sizes.data(), count};
    SaveRequest save{"again", &decoded.desc, 1, FMT_TILED_G4, 2, 0, 0};
    int32_t file = openFile("again", true);
    int32_t encoded =
        FaxEncodeTiles(&save, file, &decoded.desc, &layout, withMarks ? marks.data() : nullptr, gap,
                       1, FMT_TILED_G4, 2, 0, 0, 0, 0);
    KernClose(file);
    if (encoded < 1) return say("encoding decoded tiles gave %d", encoded);
    for (int32_t i = 0; i < count; ++i)
        if (offsets[i] < (uint32_t)gap)
            return say("tile %d written at %u, in its gap", i, offsets[i]);

    HostRaster again(d.width, d.height, (d.width + 7) / 8);
    FaxImageDesc desc = imageDesc(d.width, d.height, 0, 0);
    ImageInfo info{};
    LoadRequest load{"again", &again.desc, 1, 0, &info};
    file = openFile("again", false);
    int32_t result = FaxDecodeTiles(&load, file, &desc, &layout, &info, &again.desc, 1, 0, 0,
                                    withMarks ? marks.data() : nullptr);
    KernClose(file);
    if (result != FAX_OK) return say("our own tiles of a decoded picture decoded with %d", result);
    std::string diff = differingPixel(decoded, again, d.width, d.height);
    if (!diff.empty()) return "our own tiles of a decoded picture came back changed: " + diff;
    return leftovers("re-encoding decoded tiles");
}

// Saves the raster (over the image's bits) as one kind, identifies and loads the file, and
// compares. A raster the formats cannot hold must be refused with a clear code instead.
std::string roundTripOne(const testimg::Image &image, RasterDesc raster, int32_t formatCode,
                         uint32_t workers, size_t existing)
{
    memkern::reset();
    const char *name = "round-trip";
    // A save never truncates: what an existing longer file held stays after the new image.
    if (existing) memkern::setFile(name, std::vector<uint8_t>(existing, 0xA5));
    const int32_t viewPerspective = raster.viewPerspective;
    const int32_t resolution = raster.resolution;
    SaveRequest save{name, &raster, 1, formatCode, workers, 0, 0};
    int32_t saved = fltSave(&save);
    if (std::string f = leftovers("fltSave"); !f.empty()) return f;
    if (raster.viewPerspective != viewPerspective)
        return say("fltSave changed the view perspective to %d", raster.viewPerspective);
    // Tiled G4 rows are stored as whole bytes, and a raster narrower than one byte has none; a
    // CALS header names one of eight view perspectives; a row must hold the raster's width.
    bool tiled = formatCode == FMT_TILED_G4;
    bool tooNarrow = raster.width < (tiled ? 8 : 1);
    bool badView = !tiled && (viewPerspective < 1 || viewPerspective > 8);
    // The tiled header's 16-bit field would store another resolution than the raster's.
    bool badResolution = tiled && (resolution < 1 || resolution > 65535);
    if (tooNarrow || badResolution) {
        if (saved != FLT_ERR_PARAMETER)
            return say("saving a %d pixel wide raster at %d dpi gave %d", raster.width, resolution,
                       saved);
        // Refused before the file is opened: none is made.
        if (!existing && memkern::hasFile(name)) return say("a refused save left a file");
        return "";
    }
    bool shortRows = raster.bytesPerLine < (tiled ? raster.width / 8 : (raster.width + 7) / 8);
    if (badView) {
        if (saved != FLT_ERR_PARAMETER)
            return say("saving a raster in view %d gave %d", viewPerspective, saved);
        return "";
    }
    if (shortRows) {
        if (saved != FAX_ERR_RASTER && saved != FLT_ERR_PARAMETER)
            return say("saving rows of %d bytes for %d pixels gave %d", raster.bytesPerLine,
                       raster.width, saved);
        return "";
    }
    if (saved != FLT_SUCCESS) return say("fltSave gave %d", saved);

    ImageInfo info{};
    int32_t file = openFile(name, false);
    InfoRequest identify{file, &info};
    int32_t identified = fltInfo(&identify);
    KernClose(file);
    if (identified != FLT_SUCCESS) return say("fltInfo on our own file gave %d", identified);
    int32_t width = tiled ? image.width & ~7 : image.width;
    int32_t expectedView = tiled ? 1 : viewPerspective;
    int32_t expectedResolution = tiled ? resolution : calsDensityBand(resolution);
    if (info.formatCode != formatCode || info.width != width || info.height != image.height ||
        info.viewPerspective != expectedView || info.xResolution != expectedResolution)
        return say("fltInfo reads format %d, %dx%d, view %d, %d dpi back as %d, %dx%d, view %d, "
                   "%d dpi",
                   formatCode, width, image.height, expectedView, expectedResolution,
                   info.formatCode, info.width, info.height, info.viewPerspective,
                   info.xResolution);

    HostRaster loaded(info.width, info.height, hostBytesPerLine(info.width), info.viewPerspective,
                      info.xResolution);
    LoadRequest load{name, &loaded.desc, workers, 0, &info};
    int32_t result = fltLoad(&load);
    if (std::string f = leftovers("fltLoad"); !f.empty()) return f;
    if (result != FLT_SUCCESS || loaded.desc.codecResult != FAX_OK)
        return say("fltLoad of our own file gave %d (codec %d)", result, loaded.desc.codecResult);
    std::string diff = differingPixel(raster, loaded, width, image.height);
    if (!diff.empty()) return "the picture did not survive: " + diff;
    return "";
}

} // namespace

// The hosts' listing of the header's records over the first bytes, held in a block of exactly
// their size so that a read past them shows: every part lies inside its record's text and the
// text inside the bytes given; records carried into a blank header leave no byte the writer
// never writes (a NUL, a CR, a LF, anything outside printable ASCII).
std::string listHeaderRecords(const uint8_t *data, size_t size)
{
    size_t held = std::min<size_t>(size, CALS_HEADER_BYTES);
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[held ? held : 1]);
    if (held) memcpy(bytes.get(), data, held);
    for (int32_t number = -1; number <= CALS_HEADER_RECORDS; number++) {
        CalsRecordParts parts;
        int32_t found = calsSplitRecord(bytes.get(), (int32_t)held, number, &parts);
        size_t start = (size_t)std::max(number, 0) * CALS_RECORD_BYTES;
        bool inside = number >= 0 && number < CALS_HEADER_RECORDS && start < held;
        if (found != (inside ? 1 : 0)) return say("record %d listed as %d", number, found);
        if (!found) continue;
        size_t available = std::min<size_t>(CALS_RECORD_BYTES, held - start);
        if (parts.textLength < 0 || (size_t)parts.textLength > available ||
            parts.keywordStart < 0 || parts.keywordLength < 0 ||
            parts.keywordStart + parts.keywordLength > parts.textLength || parts.valueStart < 0 ||
            parts.valueLength < 0 || parts.valueStart + parts.valueLength > parts.textLength)
            return say("record %d split outside its text", number);
    }
    std::vector<uint8_t> ours(CALS_HEADER_BYTES, CALS_PAD_BYTE);
    size_t whole = held / CALS_RECORD_BYTES;
    int32_t dropped = -1;
    calsCarryRecords(ours.data(), bytes.get(), (int32_t)whole, &dropped);
    if (dropped < 0 || (size_t)dropped > whole) return say("%d records dropped", dropped);
    for (uint8_t c : ours)
        if (c < 0x20 || c > 0x7e) return say("a carried record holds the byte %u", c);
    return "";
}

// calsIdentifyBytes on the first `size` bytes, held in a block of exactly their size so that a
// read past them shows.
int32_t identifyPrefix(const uint8_t *data, size_t size)
{
    std::unique_ptr<uint8_t[]> held(new uint8_t[size ? size : 1]);
    if (size) memcpy(held.get(), data, size);
    return calsIdentifyBytes(size ? held.get() : nullptr, (int32_t)size);
}

// The identification from the first bytes never contradicts fltInfo on the whole of them
// (`identified`, and `formatCode` when that is success): a kind fltInfo reads is the kind the
// bytes tell, a file they call none of the kinds fltInfo refuses, and a whole file they leave
// open is too short for its kind. Every prefix of the file answers as the whole does or leaves
// it open, once told keeps the answer, and from CALS_IDENTIFY_BYTES on tells.
std::string identifyBytesAgrees(const uint8_t *data, size_t size, int32_t identified,
                                int32_t formatCode)
{
    int32_t whole = identifyPrefix(data, size);
    bool open = whole == CALS_IDENTIFY_MORE || whole == CALS_IDENTIFY_TYPE_MORE;
    if (whole != 0 && !open && whole != FMT_CALS_TYPE1 && whole != FMT_CALS_TYPE2 &&
        whole != FMT_TILED_G4)
        return say("the bytes identified as %d", whole);
    if (identified == FLT_SUCCESS && whole != formatCode)
        return say("fltInfo read format %d, the bytes identified as %d", formatCode, whole);
    if (open && identified != FLT_ERR_READ)
        return say("the whole bytes left %d open, fltInfo gave %d", whole, identified);

    // Each length up to the bare document's opening and the first records, then each record's
    // end and the byte before it.
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 300; n++)
        lengths.push_back(n);
    for (size_t n = 384; n <= CALS_IDENTIFY_BYTES + CALS_RECORD_BYTES; n += CALS_RECORD_BYTES) {
        lengths.push_back(n - 1);
        lengths.push_back(n);
    }
    int32_t told = CALS_IDENTIFY_MORE;
    for (size_t n : lengths) {
        if (n > size) break;
        int32_t answer = identifyPrefix(data, n);
        if (answer != whole && answer != CALS_IDENTIFY_MORE && answer != CALS_IDENTIFY_TYPE_MORE)
            return say("%zu bytes identified as %d, all %zu as %d", n, answer, size, whole);
        if (told >= 0 && answer != told)
            return say("%zu bytes identified as %d after fewer as %d", n, answer, told);
        if (told == CALS_IDENTIFY_TYPE_MORE && answer == CALS_IDENTIFY_MORE)
            return say("%zu bytes left the kind open after fewer began a CALS header", n);
        if (n >= CALS_IDENTIFY_BYTES && answer < 0)
            return say("%zu bytes left the kind open (%d)", n, answer);
        told = answer;
    }
    return "";
}

std::string identifyAndLoad(const uint8_t *data, size_t size)
{
    if (std::string f = listHeaderRecords(data, size); !f.empty()) return f;
    memkern::reset();
    const char *name = "input";
    memkern::setFile(name, std::vector<uint8_t>(data, data + size));

    ImageInfo info, untouched;
    memset(&info, 0x5A, sizeof info);
    untouched = info;
    int32_t file = openFile(name, false);
    InfoRequest identify{file, &info};
    int32_t identified = fltInfo(&identify);
    KernClose(file);
    if (std::string f = leftovers("fltInfo"); !f.empty()) return f;
    if (std::string f = identifyBytesAgrees(data, size, identified, info.formatCode); !f.empty())
        return f;

    if (identified != FLT_SUCCESS) {
        if (!isLoadFailure(identified)) return say("fltInfo gave %d", identified);
        if (memcmp(&info, &untouched, sizeof info) != 0)
            return say("fltInfo failed with %d but changed the ImageInfo", identified);
        // fltLoad reads the first bytes the same way, so it must fail the same way.
        HostRaster raster(8, 8, 4);
        LoadRequest load{name, &raster.desc, 1, 0, &info};
        int32_t loaded = fltLoad(&load);
        if (std::string f = leftovers("fltLoad"); !f.empty()) return f;
        if (loaded != identified)
            return say("fltInfo failed with %d but fltLoad gave %d", identified, loaded);
        return "";
    }

    const char *expectedName = info.formatCode == FMT_CALS_TYPE1   ? "CALS Raster"
                               : info.formatCode == FMT_TILED_G4   ? "CCITT G4"
                               : info.formatCode == FMT_CALS_TYPE2 ? "CCITT G4,Tiled"
                                                                   : nullptr;
    if (!expectedName) return say("fltInfo reported format %d", info.formatCode);
    if (!sameName(info.formatName, expectedName)) return "the format name does not match its code";
    if (info.bitsPerPixel != 1 || info.auxValue != 0 || info.yResolution != info.xResolution)
        return "fltInfo's fixed fields are wrong";
    if (info.imageSize != (uint32_t)hostBytesPerLine(info.width) * (uint32_t)info.height)
        return say("imageSize %u for %dx%d", info.imageSize, info.width, info.height);
    if (info.viewPerspective < 1 || info.viewPerspective > 8)
        return say("view perspective %d", info.viewPerspective);

    bool fits = info.width >= 1 && info.height >= 1 &&
                (uint64_t)info.width * (uint64_t)info.height <= PIXEL_CAP;
    int32_t view = info.viewPerspective;
    HostRaster raster = fits ? HostRaster(info.width, info.height, hostBytesPerLine(info.width),
                                          view, info.xResolution)
                             : HostRaster(8, 8, 4, view, info.xResolution);
    LoadRequest load{name, &raster.desc, 1, 0, &info};
    int32_t loaded = fltLoad(&load);
    if (std::string f = leftovers("fltLoad"); !f.empty()) return f;
    if (raster.desc.viewPerspective != view) return "fltLoad changed the raster's view perspective";

    int32_t codec = raster.desc.codecResult;
    bool typeOne = info.formatCode == FMT_CALS_TYPE1;
    if (codec == NOT_DECODED) {
        if (!isLoadFailure(loaded)) return say("fltLoad gave %d without decoding", loaded);
    } else {
        if (!isDecodeResult(codec)) return say("the codec gave %d", codec);
        // The only translation of a codec result: 1 or more is success for a Type 1 stream.
        int32_t expected =
            typeOne ? (codec >= 1 ? FLT_SUCCESS : codec) : (codec == FAX_OK ? FLT_SUCCESS : codec);
        if (loaded != expected) return say("the codec gave %d but fltLoad %d", codec, loaded);
    }
    if (!fits && loaded == FLT_SUCCESS)
        return say("a %dx%d image loaded into an 8x8 raster", info.width, info.height);
    // Loaded as a grey preview (loadParam2), the file gives the grey of the pixels it loaded,
    // with the same results.
    if (fits && (codec == FAX_OK || codec == FAX_INCOMPLETE)) {
        const int32_t factor = 1 + (int32_t)(size % 13);
        Reducing preview(info.width, info.height, factor);
        preview.desc.viewPerspective = view;
        LoadRequest previewLoad{name, &preview.desc, 1, (uint32_t)factor, &info};
        const int32_t previewed = fltLoad(&previewLoad);
        if (previewed != loaded || preview.desc.codecResult != codec)
            return say("a preview gave %d (codec %d), the load %d (codec %d)", previewed,
                       preview.desc.codecResult, loaded, codec);
        if (preview.grey != greyOf(raster, info.width, info.height, factor))
            return say("the preview at 1/%d is not the grey of the loaded pixels", factor);
    }
    if (std::string f = leftovers("fltLoad of a preview"); !f.empty()) return f;
    return "";
}

std::string decodeImage(const uint8_t *data, size_t size)
{
    Input in{data, size};
    int32_t width = 1 + (in.u16() & 0x7FF);
    int32_t height = 1 + (in.u16() & 0x7FF);
    uint8_t shape = in.u8();
    uint8_t where = in.u8();
    // Now and then the data offset lies before the file or far beyond its end.
    int32_t dataOffset = (int32_t)in.at;
    if (where & 0x80) dataOffset += ((int32_t)where - 0xC0) * 4096;

    memkern::reset();
    memkern::setFile("stream", std::vector<uint8_t>(data, data + size));
    HostRaster raster(width, height, (width + 7) / 8 + (shape & 3));
    FaxImageDesc desc = imageDesc(width, height, dataOffset, ORIENTATIONS[shape >> 2 & 7]);
    ImageInfo info{};
    LoadRequest load{"stream", &raster.desc, 1, 0, &info};
    int32_t file = openFile("stream", false);
    int32_t result = FaxDecodeImage(&load, file, &desc, &info, &raster.desc, 1, 0, 0);
    KernClose(file);
    if (std::string f = leftovers("FaxDecodeImage"); !f.empty()) return f;
    if (!isDecodeResult(result)) return say("FaxDecodeImage gave %d", result);
    if (raster.desc.codecResult != result)
        return say("FaxDecodeImage gave %d but noted %d", result, raster.desc.codecResult);
    if (result != FAX_OK && result != FAX_INCOMPLETE) return "";

    // The same bytes in memory, from the data offset to the end, decode alike.
    const size_t start = dataOffset >= 0 && (size_t)dataOffset < size ? (size_t)dataOffset : size;
    HostRaster fromBytes(width, height, (width + 7) / 8);
    const int32_t bytes =
        FaxDecodeBytes(data + start, (uint32_t)(size - start), &desc, &fromBytes.desc, 1);
    if (std::string f = leftovers("FaxDecodeBytes"); !f.empty()) return f;
    if (bytes != result) return say("FaxDecodeImage gave %d but FaxDecodeBytes %d", result, bytes);
    if (std::string diff = differingPixel(raster, fromBytes, width, height); !diff.empty())
        return "FaxDecodeBytes decoded other pixels than FaxDecodeImage: " + diff;
    // Reduced as it decodes, from its bytes and from the file, the stream gives the grey of its
    // pixels.
    {
        const int32_t factor = 1 + (where & 0x1F);
        Reducing reducing(width, height, factor);
        if (reducing.begun != FAX_OK) return say("FaxReduceBegin gave %d", reducing.begun);
        const int32_t reduced = FaxReduceBytes(data + start, (uint32_t)(size - start), &desc,
                                               reducing.reduction, 1);
        if (reduced != result) return say("FaxReduceBytes gave %d, not %d", reduced, result);
        const std::vector<uint8_t> expected = greyOf(raster, width, height, factor);
        if (reducing.grey != expected)
            return say("the stream reduced at 1/%d is not the grey of its pixels", factor);
        Reducing loading(width, height, factor);
        file = openFile("stream", false);
        const int32_t loaded = FaxDecodeImage(nullptr, file, &desc, nullptr, &loading.desc, 1, 0,
                                              (uint32_t)factor);
        KernClose(file);
        if (loaded != result) return say("reducing, FaxDecodeImage gave %d, not %d", loaded, result);
        if (loading.grey != expected)
            return say("the file's stream reduced at 1/%d is not the grey of its pixels", factor);
    }
    if (std::string f = leftovers("FaxReduceBytes"); !f.empty()) return f;
    return streamSurvives(raster);
}

std::string decodeTiles(const uint8_t *data, size_t size)
{
    Input in{data, size};
    int32_t width = 1 + (in.u16() & 0x7FF);
    int32_t height = 1 + (in.u16() & 0x7FF);
    uint8_t shape = in.u8();
    int32_t grid = (int32_t)tileGridCount(width, height);
    int32_t count = grid;
    switch (shape >> 1 & 3) {
    case 1: count = grid - 1; break;
    case 2: count = grid + 1; break;
    case 3: count = (int8_t)in.u8(); break;
    }
    bool hostile = shape & 0x08;
    bool withMarks = shape & 0x01;

    size_t slots = count > 0 ? (size_t)count : 0;
    std::vector<uint32_t> offsets(slots), sizes(slots);
    std::vector<uint8_t> marks(slots);
    uint32_t running = 0;
    for (size_t i = 0; i < slots; ++i) {
        if (hostile) {
            offsets[i] = in.u32();
            sizes[i] = in.u32();
        } else {
            offsets[i] = running;
            sizes[i] = in.u16();
            running += sizes[i];
        }
    }
    if (withMarks)
        for (size_t i = 0; i < slots; ++i)
            marks[i] = in.u8() & 1;
    int32_t dataOffset = (int32_t)in.at;

    memkern::reset();
    memkern::setFile("tiles", std::vector<uint8_t>(data, data + size));
    const std::vector<uint32_t> offsetsBefore = offsets, sizesBefore = sizes;
    const std::vector<uint8_t> marksBefore = marks;

    int32_t results[2];
    std::unique_ptr<HostRaster> rasters[2];
    const uint32_t workers[2] = {1, 3};
    for (int run = 0; run < 2; ++run) {
        rasters[run] = std::make_unique<HostRaster>(width, height, (width + 7) / 8);
        RasterDesc &raster = rasters[run]->desc;
        FaxImageDesc desc = imageDesc(width, height, dataOffset, 0);
        FaxTileLayout layout{FAX_TILE_SIZE, FAX_TILE_SIZE, offsets.data(), sizes.data(), count};
        ImageInfo info{};
        LoadRequest load{"tiles", &raster, workers[run], 0, &info};
        int32_t file = openFile("tiles", false);
        results[run] = FaxDecodeTiles(&load, file, &desc, &layout, &info, &raster, workers[run], 0,
                                      0, withMarks ? marks.data() : nullptr);
        KernClose(file);
        if (std::string f = leftovers("FaxDecodeTiles"); !f.empty()) return f;
        if (!isDecodeResult(results[run])) return say("FaxDecodeTiles gave %d", results[run]);
        if (raster.codecResult != results[run])
            return say("FaxDecodeTiles gave %d but noted %d", results[run], raster.codecResult);
        if (layout.tileCount != count || layout.tileOffsets != offsets.data() ||
            offsets != offsetsBefore || sizes != sizesBefore || marks != marksBefore)
            return "FaxDecodeTiles changed the caller's layout";
    }
    if (results[0] != results[1])
        return say("one worker gave %d, three gave %d", results[0], results[1]);
    if (count < 0 && results[0] >= 1) return say("a tile count of %d decoded", count);
    if (count < grid && results[0] == FAX_OK)
        return say("%d of %d tiles reported complete", count, grid);
    if (results[0] != FAX_OK && results[0] != FAX_INCOMPLETE) return "";
    std::string diff = differingPixel(*rasters[0], *rasters[1], width, height);
    if (!diff.empty()) return "one worker and three decoded differently: " + diff;
    // Reduced a band at a time as they decode, the tiles give the grey of their pixels.
    {
        const int32_t factor = 1 + (shape >> 6) * 7;
        Reducing reducing(width, height, factor);
        if (reducing.begun != FAX_OK) return say("FaxReduceBegin gave %d", reducing.begun);
        FaxImageDesc desc = imageDesc(width, height, dataOffset, 0);
        FaxTileLayout layout{FAX_TILE_SIZE, FAX_TILE_SIZE, offsets.data(), sizes.data(), count};
        int32_t file = openFile("tiles", false);
        const int32_t reduced = FaxDecodeTiles(nullptr, file, &desc, &layout, nullptr,
                                               &reducing.desc, 3, 0, (uint32_t)factor,
                                               withMarks ? marks.data() : nullptr);
        KernClose(file);
        if (reduced != results[0])
            return say("reducing, FaxDecodeTiles gave %d, not %d", reduced, results[0]);
        if (reducing.desc.codecResult != reduced)
            return say("reducing, FaxDecodeTiles gave %d but noted %d", reduced,
                       reducing.desc.codecResult);
        if (reducing.grey != greyOf(*rasters[0], width, height, factor))
            return say("the tiles reduced at 1/%d are not the grey of their pixels", factor);
    }
    if (std::string f = leftovers("FaxDecodeTiles reducing"); !f.empty()) return f;
    // Encoding is dear under the fuzzer's instrumentation, so only some inputs ask for it.
    if (!(shape & 0x20)) return "";
    return tilesSurvive(*rasters[0], withMarks, shape & 0x10 ? 6 : 0);
}

std::string roundTrip(const uint8_t *data, size_t size)
{
    Input in{data, size};
    int32_t width = 1 + in.u16() % 1100;
    int32_t height = 1 + in.u16() % 1100;
    uint8_t look = in.u8();
    uint8_t picture = in.u8();
    static constexpr int32_t RESOLUTIONS[8] = {200, 300, 400, 600, 1200, 250, 72, 0};
    int32_t viewPerspective = 1 + (look & 7);
    int32_t resolution = RESOLUTIONS[look >> 3 & 7];
    uint32_t workers = picture & 0x80 ? 3 : 1;
    size_t existing = look & 0x40 ? 3 * (size_t)width * height / 8 + 5000 : 0;

    testimg::Image image;
    switch (picture % 6) {
    case 0: image = testimg::fromBytes(width, height, in.rest(), in.restSize()); break;
    case 1: image = testimg::textPage(width, height, look); break;
    case 2: image = testimg::lineDrawing(width, height, look); break;
    case 3: image = testimg::noise(width, height, look); break;
    case 4: image = testimg::allBlack(width, height); break;
    default: image = testimg::blank(width, height, picture >> 4 & 3); break;
    }
    RasterDesc raster = image.raster(viewPerspective, resolution);
    if (look & 0x80) {
        // A host's odd raster: any view perspective and resolution, rows too short, no width.
        raster.viewPerspective = (int8_t)in.u8();
        raster.resolution = (int32_t)in.u32();
        uint8_t cut = in.u8();
        if (cut & 0x80) raster.width = -(int32_t)(cut & 3);
        raster.bytesPerLine -= cut & 3;
    }
    for (int32_t formatCode : {FMT_CALS_TYPE1, FMT_TILED_G4, FMT_CALS_TYPE2}) {
        std::string f = roundTripOne(image, raster, formatCode, workers, existing);
        if (!f.empty()) return say("format %d, %dx%d: ", formatCode, width, height) + f;
    }
    return "";
}

} // namespace fuzzcheck
