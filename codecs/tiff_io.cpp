// TIFF through libtiff: any bilevel TIFF (and grey ones in strips) in, G4 with the fax
// convention out.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <tiffio.h>
#include <unordered_set>
#include <unistd.h>
#include <vector>

#include "cals_header_records.h"
#include "header_records.h"
#include "grey_reduce.h"
#include "image_io.h"
#include "pavofax.h"
#include "pavokern.h"
#include "page_limit.h"
#include "shown_bytes.h"

namespace pavo {

namespace {

constexpr double CM_PER_INCH = 2.54;
constexpr uint8_t TIFF_LITTLE[4] = {'I', 'I', 42, 0};
constexpr uint8_t TIFF_BIG[4] = {'M', 'M', 0, 42};
constexpr uint8_t BIGTIFF_LITTLE[4] = {'I', 'I', 43, 0};
constexpr uint8_t BIGTIFF_BIG[4] = {'M', 'M', 0, 43};
// G4 strips of at least this many rows are decoded by our codec; below, the cost of starting a
// decode per strip eats the gain, and libtiff reads them.
constexpr uint32_t MIN_CODEC_STRIP_ROWS = 64;

// libtiff reports through process-wide handlers; each thread keeps its own last message, so
// that parallel conversions name their own file's fault.
thread_local std::string lastTiffError;

void onTiffError(const char *module, const char *format, va_list args)
{
    char text[512];
    vsnprintf(text, sizeof text, format, args);
    lastTiffError = text;
    (void)module;
}

// What libtiff's decoders warn of while the pixels are read: a G4 strip that ends or breaks
// before its last row is only a warning to libtiff ("Premature EOF"), and the rows after it
// come out white, which is damage to the command.
thread_local bool watchingDecode = false;
thread_local bool decodeDamaged = false;

void onTiffWarning(const char *, const char *format, va_list args)
{
    if (!watchingDecode) return;
    char text[512];
    vsnprintf(text, sizeof text, format, args);
    if (std::strstr(text, "Premature EOF") || std::strstr(text, "Line length mismatch"))
        decodeDamaged = true;
}

// Watches libtiff's decoding for the length of a read of pixels.
struct DecodeWatch {
    DecodeWatch() { watchingDecode = true, decodeDamaged = false; }
    ~DecodeWatch() { watchingDecode = false; }
    bool damaged() const { return decodeDamaged; }
};

void installHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(onTiffError);
        TIFFSetWarningHandler(onTiffWarning);
    });
}

Problem tiffProblem(const char *what)
{
    std::string text = what;
    // libtiff's words quote the file (a tag's name, a directory's contents).
    if (!lastTiffError.empty()) text += " (" + shownBytes(lastTiffError) + ")";
    return text;
}

struct TiffCloser {
    void operator()(TIFF *tiff) const { TIFFClose(tiff); }
};
using Tiff = std::unique_ptr<TIFF, TiffCloser>;

// XResolution and YResolution; a file that gives only the one across is taken as square, as
// libtiff's own tools take it.
Resolution readResolution(TIFF *tiff)
{
    float x = 0, y = 0;
    uint16_t unit = RESUNIT_INCH;
    if (!TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) || !(x > 0)) return {};
    if (!TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y) || !(y > 0)) y = x;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    // Beyond what an int holds is still far beyond: saturated, not wrapped round.
    auto dpi = [&](double value) {
        if (unit == RESUNIT_CENTIMETER) value *= CM_PER_INCH;
        return measuredDpi(std::min(value, (double)INT32_MAX));
    };
    if (unit == RESUNIT_CENTIMETER || unit == RESUNIT_INCH) return {dpi(x), dpi(y)};
    return {}; // RESUNIT_NONE gives only an aspect ratio: no resolution
}

Problem readStrips(TIFF *tiff, Bitmap &image, bool invert, JobMemory *job)
{
    Buffer line;
    if (Problem problem = allocateBuffer(line, (size_t)TIFFScanlineSize64(tiff), job, "a TIFF row");
        !problem.empty())
        return problem;
    size_t rowBytes = ((size_t)image.width + 7) / 8;
    if (line.size < rowBytes) return "the TIFF's rows are shorter than its width";
    for (int32_t y = 0; y < image.height; ++y) {
        if (TIFFReadScanline(tiff, line.data.get(), (uint32_t)y, 0) < 0)
            return tiffProblem(("damaged TIFF at row " + std::to_string(y)).c_str());
        storeRow(image, y, line.data.get(), rowBytes, invert);
    }
    return {};
}

Problem readTiles(TIFF *tiff, Bitmap &image, bool invert, JobMemory *job)
{
    uint32_t tileWidth = 0, tileHeight = 0;
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
    if (tileWidth == 0 || tileHeight == 0 || tileWidth % 8) return "a TIFF tile size is invalid";
    Buffer tile;
    if (Problem problem = allocateBuffer(tile, (size_t)TIFFTileSize64(tiff), job, "a TIFF tile");
        !problem.empty())
        return problem;
    size_t tileRowBytes = tileWidth / 8;
    if (tile.size < tileRowBytes * tileHeight) return "a TIFF tile size is invalid";
    for (uint32_t ty = 0; ty < (uint32_t)image.height; ty += tileHeight) {
        for (uint32_t tx = 0; tx < (uint32_t)image.width; tx += tileWidth) {
            if (TIFFReadTile(tiff, tile.data.get(), tx, ty, 0, 0) < 0)
                return tiffProblem("damaged TIFF tile");
            uint32_t rows = std::min<uint32_t>(tileHeight, (uint32_t)image.height - ty);
            uint32_t columns = std::min<uint32_t>(tileWidth, (uint32_t)image.width - tx);
            for (uint32_t r = 0; r < rows; ++r) {
                const uint8_t *from = tile.data.get() + r * tileRowBytes;
                uint8_t *to = image.row((int32_t)(ty + r)) + tx / 8;
                putBytes(to, from, (columns + 7) / 8, invert);
            }
        }
    }
    clearRowTails(image);
    return {};
}

// A palette image of two entries (photometric 3, one bit, as GDAL writes a CALS file) is bilevel
// by the palette rule (reading.h): whether index 0 is the black one. Entries of one shade are
// no bilevel image.
Problem paletteZeroIsBlack(TIFF *tiff, bool &zeroIsBlack)
{
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (!TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue)
        return "damaged TIFF: a palette image without its colour map";
    // Colour maps are 16 bits a value; some writers put 8-bit values in them, as libtiff's tools
    // know them: none above 255.
    const bool eightBit = std::max({red[0], red[1], green[0], green[1], blue[0], blue[1]}) < 256;
    auto black = [&](int i) {
        auto level = [&](uint16_t value) { return eightBit ? value : (unsigned)(value >> 8); };
        return colourLevel(level(red[i]), level(green[i]), level(blue[i])) < GREY_MIDDLE;
    };
    if (black(0) == black(1))
        return std::string("not a bilevel TIFF: its palette's two colours are both ") +
               (black(0) ? "dark" : "light");
    zeroIsBlack = black(0);
    return {};
}

// The CALS header's records in ImageDescription and DocumentName (header_records.h).
void readTiffRecords(TIFF *tiff, CalsRecords &records)
{
    const char *description = nullptr, *name = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_IMAGEDESCRIPTION, &description) && description &&
        recordsFromLines(description, records))
        return;
    if (TIFFGetField(tiff, TIFFTAG_DOCUMENTNAME, &name) && name)
        recordsFromDocumentName(name, records);
}

// Records that say nothing the module would not write again are not kept, so that such a TIFF
// is the one it was before records were carried.
void writeTiffRecords(TIFF *tiff, const CalsRecords &records)
{
    if (recordsAreDefault(records)) return;
    std::string lines = recordsAsLines(records);
    if (!lines.empty()) TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, lines.c_str());
    std::string name;
    if (recordValue(records, "srcdocid", name) && !name.empty() &&
        calsCheckRecord("srcdocid", name.c_str()) == CALS_RECORDS_OK)
        TIFFSetField(tiff, TIFFTAG_DOCUMENTNAME, name.c_str());
}

// Reads `size` bytes at `offset` of the file; false when the file gives fewer.
bool readAt(int fd, uint8_t *to, uint64_t size, uint64_t offset)
{
    while (size > 0) {
        ssize_t got = pread(fd, to, size, (off_t)offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        to += got;
        size -= (uint64_t)got;
        offset += (uint64_t)got;
    }
    return true;
}

// Large G4 strips in the fax convention, decoded by our codec into the raster's rows, each from
// its own bytes alone: standard input's, already in memory, or a file's, read into one buffer
// for the largest strip. Unfit when any strip is not fit for it: libtiff then reads the image.
// A strip that ends or breaks before its last row leaves the rest of its rows white and makes
// the image Incomplete, as the module's kinds are; the strips after it are still decoded. A
// large strip's pixels are written on a second thread unless `workers` is 1. With `reduce`,
// the strips go to the codec's reduction instead, as one image, and `image` is not touched.
enum class CodedStrips { Unfit, Whole, Incomplete, Failed };
CodedStrips readCodedStrips(TIFF *tiff, const Input &input, Bitmap &image, uint32_t workers,
                            Problem &problem, GreyTarget *reduce = nullptr)
{
    constexpr CodedStrips UNFIT = CodedStrips::Unfit;
    uint16_t compression = COMPRESSION_NONE, fillOrder = FILLORDER_MSB2LSB;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_FILLORDER, &fillOrder);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // The codec's 1 is black: min-is-white, or a palette whose second colour is the dark one.
    bool zeroIsBlack = true;
    const bool oneIsBlack =
        photometric == PHOTOMETRIC_MINISWHITE ||
        (photometric == PHOTOMETRIC_PALETTE && paletteZeroIsBlack(tiff, zeroIsBlack).empty() &&
         !zeroIsBlack);
    if (compression != COMPRESSION_CCITTFAX4 || fillOrder != FILLORDER_MSB2LSB || !oneIsBlack ||
        TIFFIsTiled(tiff))
        return UNFIT;
    rowsPerStrip = std::min<uint32_t>(rowsPerStrip, (uint32_t)image.height);
    if (rowsPerStrip < MIN_CODEC_STRIP_ROWS && rowsPerStrip < (uint32_t)image.height) return UNFIT;
    uint32_t strips = TIFFNumberOfStrips(tiff);
    if (strips != ((uint32_t)image.height + rowsPerStrip - 1) / rowsPerStrip) return UNFIT;

    // The strips lie within the input: checkLayout has seen to it.
    uint64_t largest = 0;
    for (uint32_t strip = 0; strip < strips; ++strip)
        largest = std::max<uint64_t>(largest, TIFFGetStrileByteCount(tiff, strip));
    if (largest > UINT32_MAX) return UNFIT;
    std::unique_ptr<uint8_t[]> buffer;
    if (!input.fromStandardInput()) {
        buffer.reset(new (std::nothrow) uint8_t[std::max<uint64_t>(largest, 1)]);
        if (!buffer) return UNFIT;
    }
    // The reduction the strips are gathered into, one after another, as one image.
    struct Reducing {
        FaxReduction *reduction = nullptr;
        ~Reducing() { FaxReduceEnd(reduction); }
    } reducing;
    if (reduce && FaxReduceBegin(image.width, image.height, reduce->factor, reduce->pixels,
                                 greyReducedSize(image.width, reduce->factor),
                                 &reducing.reduction) != FAX_OK)
        return UNFIT;
    bool incomplete = false;
    for (uint32_t strip = 0; strip < strips; ++strip) {
        uint64_t offset = TIFFGetStrileOffset(tiff, strip);
        uint64_t bytes = TIFFGetStrileByteCount(tiff, strip);
        const uint8_t *data = buffer.get();
        if (input.fromStandardInput())
            data = input.bytes.data.get() + offset;
        else if (!readAt(input.fd, buffer.get(), bytes, offset)) {
            problem = "cannot read the file (" + systemReason(errno ? errno : EIO) + ")";
            return CodedStrips::Failed;
        }
        uint32_t top = strip * rowsPerStrip;
        FaxImageDesc desc{};
        desc.formatCode = FMT_FAX_G4;
        desc.width = image.width;
        desc.height = (int32_t)std::min(rowsPerStrip, (uint32_t)image.height - top);
        desc.bitsPerPixel = 1;
        int32_t result;
        if (reduce) {
            result = FaxReduceBytes(data, (uint32_t)bytes, &desc, reducing.reduction, workers);
        } else {
            RasterDesc raster{};
            raster.width = image.width;
            raster.height = desc.height;
            raster.viewPerspective = 1;
            raster.bits = image.row((int32_t)top);
            raster.bytesPerLine = image.bytesPerLine;
            result = FaxDecodeBytes(data, (uint32_t)bytes, &desc, &raster, workers);
        }
        if (result == FAX_INCOMPLETE) {
            incomplete = true;
        } else if (result != FAX_OK) {
            problem = faxResultText(result) ? faxResultText(result) : "the G4 codec failed";
            return CodedStrips::Failed;
        }
    }
    if (reduce) {
        reduce->done = true;
        reduce->incomplete = incomplete;
    }
    return incomplete ? CodedStrips::Incomplete : CodedStrips::Whole;
}

// Grey in strips, as scanners and converters also write bilevel images, thresholded at mid-grey.
// A second sample is alpha: transparent pixels are white.
Problem readGreyStrips(TIFF *tiff, Bitmap &image, uint16_t bits, uint16_t samples, bool minIsBlack,
                       JobMemory *job)
{
    Buffer line;
    if (Problem problem = allocateBuffer(line, (size_t)TIFFScanlineSize64(tiff), job, "a TIFF row");
        !problem.empty())
        return problem;
    size_t bytesPerSample = bits / 8, bytesPerPixel = bytesPerSample * samples;
    if (line.size < (size_t)image.width * bytesPerPixel)
        return "the TIFF's rows are shorter than its width";
    const uint8_t *bytes = line.data.get();
    auto levelAt = [&](size_t at) {
        if (bits == 8) return (unsigned)bytes[at];
        uint16_t sample; // libtiff has put it in the machine's order
        std::memcpy(&sample, bytes + at, 2);
        return (unsigned)(sample >> 8);
    };
    for (int32_t y = 0; y < image.height; ++y) {
        if (TIFFReadScanline(tiff, line.data.get(), (uint32_t)y, 0) < 0)
            return tiffProblem(("damaged TIFF at row " + std::to_string(y)).c_str());
        for (int32_t x = 0; x < image.width; ++x) {
            unsigned level = levelAt((size_t)x * bytesPerPixel);
            bool dark = minIsBlack ? level < GREY_MIDDLE : level >= GREY_MIDDLE;
            bool opaque =
                samples < 2 || levelAt((size_t)x * bytesPerPixel + bytesPerSample) >= GREY_MIDDLE;
            if (dark && opaque) image.set(x, y);
        }
    }
    return {};
}

// libtiff reads the input through these, from the open file or from standard input's bytes.
// Small reads (a directory's count, its entries, its next offset, a tag's values: eight for
// each page of a plain file) are served from one block read ahead, so that a document of
// 10,000 pages is not 80,000 system calls.
constexpr size_t READ_AHEAD = 16 << 10;
struct Source {
    const Input *input;
    uint64_t size;
    uint64_t at = 0;
    std::vector<uint8_t> block = {}; // the file's bytes from blockAt
    uint64_t blockAt = 0;
};

tmsize_t sourceRead(thandle_t handle, void *to, tmsize_t size)
{
    auto *source = static_cast<Source *>(handle);
    if (size < 0 || source->at >= source->size) return 0;
    uint64_t want = std::min<uint64_t>((uint64_t)size, source->size - source->at);
    if (source->input->fromStandardInput()) {
        std::memcpy(to, source->input->bytes.data.get() + source->at, want);
    } else if (want <= READ_AHEAD / 4) {
        std::vector<uint8_t> &block = source->block;
        if (source->at < source->blockAt || source->at + want > source->blockAt + block.size()) {
            block.resize(READ_AHEAD);
            ssize_t got = pread(source->input->fd, block.data(), READ_AHEAD, (off_t)source->at);
            if (got < 0) return -1;
            block.resize((size_t)got);
            source->blockAt = source->at;
        }
        want = std::min<uint64_t>(want, source->blockAt + block.size() - source->at);
        std::memcpy(to, block.data() + (source->at - source->blockAt), want);
    } else {
        ssize_t got = pread(source->input->fd, to, want, (off_t)source->at);
        if (got < 0) return -1;
        want = (uint64_t)got;
    }
    source->at += want;
    return (tmsize_t)want;
}

tmsize_t sourceWrite(thandle_t, void *, tmsize_t) { return -1; }

toff_t sourceSeek(thandle_t handle, toff_t offset, int whence)
{
    auto *source = static_cast<Source *>(handle);
    uint64_t base = whence == SEEK_CUR ? source->at : whence == SEEK_END ? source->size : 0;
    source->at = base + offset;
    return source->at;
}

int sourceClose(thandle_t) { return 0; }

toff_t sourceSize(thandle_t handle) { return static_cast<Source *>(handle)->size; }

int sourceMap(thandle_t handle, void **base, toff_t *size)
{
    auto *source = static_cast<Source *>(handle);
    if (!source->input->fromStandardInput()) return 0;
    *base = source->input->bytes.data.get();
    *size = source->size;
    return 1;
}

void sourceUnmap(thandle_t, void *, toff_t) {}

// The image is far beyond its file, or its tiles far beyond the image: damaged, whatever libtiff
// would make of it. A tile may exceed a small image (writers keep one tile size for all), but
// not by more than the usual sizes.
constexpr uint32_t TILE_SIDE_ALLOWED = 1024;
constexpr uint32_t TILE_SIDE_MULTIPLE = 16;

Problem checkLayout(TIFF *tiff, uint32_t width, uint32_t height, uint64_t fileSize,
                    uint64_t &largestPiece)
{
    if (TIFFIsTiled(tiff)) {
        uint32_t tileWidth = 0, tileHeight = 0;
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
        auto allowed = [](uint32_t side) {
            uint64_t rounded =
                ((uint64_t)side + TILE_SIDE_MULTIPLE - 1) / TILE_SIDE_MULTIPLE * TILE_SIDE_MULTIPLE;
            return std::max<uint64_t>(rounded, TILE_SIDE_ALLOWED);
        };
        if (tileWidth > allowed(width) || tileHeight > allowed(height))
            return "damaged TIFF: a tile of " + std::to_string(tileWidth) + " x " +
                   std::to_string(tileHeight) + " pixels for an image of " + std::to_string(width) +
                   " x " + std::to_string(height);
    }
    largestPiece = 0;
    uint32_t pieces = TIFFNumberOfStrips(tiff);
    if (TIFFIsTiled(tiff)) pieces = TIFFNumberOfTiles(tiff);
    for (uint32_t k = 0; k < pieces; ++k) {
        uint64_t offset = TIFFGetStrileOffset(tiff, k), count = TIFFGetStrileByteCount(tiff, k);
        if (count > fileSize || offset > fileSize - count)
            return "damaged TIFF: " + std::string(TIFFIsTiled(tiff) ? "tile " : "strip ") +
                   std::to_string(k) + " claims " + std::to_string(count) + " bytes at " +
                   std::to_string(offset) + " in a file of " + std::to_string(fileSize);
        largestPiece = std::max(largestPiece, count);
    }
    return {};
}

// Appends the codec's pieces to the strip, as libtiff's coder would have written them.
int32_t appendToStrip(void *context, const uint8_t *data, uint32_t size)
{
    return TIFFWriteRawStrip(static_cast<TIFF *>(context), 0, const_cast<uint8_t *>(data),
                             (tmsize_t)size) == (tmsize_t)size;
}

// The strip coded by our codec straight into libtiff's strip, piece by piece, so that the coded
// image is never held whole. The codec's bytes are the ones libtiff's coder makes, so the file
// is the same.
Problem writeCodedStrip(TIFF *t, const Bitmap &image, uint32_t workers)
{
    RasterDesc raster = rasterOf(image, 1);
    int32_t coded = FaxEncodeBytes(&raster, appendToStrip, t, workers);
    // Only the sink stops the encode with a write's failure: libtiff's own.
    if (coded == FAX_ERR_WRITE) return tiffProblem("could not write the file");
    if (coded != FAX_OK) return std::string("could not code the image: ") + faxResultText(coded);
    return {};
}

// Bytes of the input at `offset`; false when it holds fewer.
bool inputBytes(const Input &input, uint64_t offset, uint8_t *to, size_t size)
{
    if (input.fromStandardInput()) {
        if (offset > input.length || size > input.length - offset) return false;
        std::memcpy(to, input.bytes.data.get() + offset, size);
        return true;
    }
    return readAt(input.fd, to, size, offset);
}

// The offset of every directory, in order, walked once from the header: a page is then found
// by its offset, not by reading every directory before it. The walk ends at a directory that
// points back to one before it or lies outside the file, which is said in `end`.
struct TiffIndex {
    std::vector<uint64_t> offsets;
    std::string end; // why the list ended before a next offset of 0, in words
};

TiffIndex walkDirectories(const Input &input)
{
    TiffIndex index;
    uint8_t head[16];
    if (!inputBytes(input, 0, head, 8)) return index;
    const bool little = head[0] == 'I';
    const bool big = (little ? head[2] : head[3]) == 43;
    auto number = [&](const uint8_t *at, int bytes) {
        uint64_t value = 0;
        for (int k = 0; k < bytes; ++k)
            value |= (uint64_t)at[little ? k : bytes - 1 - k] << (8 * k);
        return value;
    };
    uint64_t next = 0;
    if (big) {
        if (!inputBytes(input, 0, head, 16)) return index;
        next = number(head + 8, 8);
    } else {
        next = number(head + 4, 4);
    }
    const int countBytes = big ? 8 : 2, entryBytes = big ? 20 : 12, nextBytes = big ? 8 : 4;
    std::unordered_set<uint64_t> seen;
    while (next != 0) {
        const size_t count = index.offsets.size();
        const std::string read = std::to_string(count) + (count == 1 ? " page is" : " pages are") +
                                 " read";
        if (seen.count(next)) {
            index.end = "the list of pages loops back after page " + std::to_string(count) +
                        "; " + read;
            break;
        }
        if (index.offsets.size() >= (size_t)MAX_PAGES) {
            index.end = "has more than " + std::to_string(MAX_PAGES) + " pages; at most " +
                        std::to_string(MAX_PAGES) + " are read";
            break;
        }
        uint8_t field[8];
        uint64_t entries = 0;
        if (inputBytes(input, next, field, (size_t)countBytes)) entries = number(field, countBytes);
        uint64_t after = next + (uint64_t)countBytes + entries * (uint64_t)entryBytes;
        if (entries == 0 || entries > UINT16_MAX * uint64_t(16) ||
            !inputBytes(input, after, field, (size_t)nextBytes)) {
            index.end = "the directory after page " + std::to_string(count) +
                        " lies outside the file; " + read;
            break;
        }
        seen.insert(next);
        index.offsets.push_back(next);
        next = number(field, nextBytes);
    }
    return index;
}

// Opens the input for libtiff to read through `source`.
Problem openTiff(const Input &input, Source &source, Tiff &tiff)
{
    installHandlers();
    lastTiffError.clear();
    if (!input.fromStandardInput()) {
        struct stat about;
        if (fstat(input.fd, &about) != 0)
            return "cannot read the file (" + systemReason(errno) + ")";
        source.size = (uint64_t)about.st_size;
    }
    // No single block of libtiff's may be larger than the whole budget.
    TIFFOpenOptions *open = TIFFOpenOptionsAlloc();
    if (!open) return outOfMemory("the TIFF reader");
    TIFFOpenOptionsSetMaxSingleMemAlloc(open,
                                        (tmsize_t)std::min<uint64_t>(memoryBudget(), INT64_MAX));
    tiff.reset(TIFFClientOpenExt(input.name.c_str(), "r", &source, sourceRead, sourceWrite,
                                 sourceSeek, sourceClose, sourceSize, sourceMap, sourceUnmap,
                                 open));
    TIFFOpenOptionsFree(open);
    if (!tiff) return tiffProblem("cannot read the TIFF");
    return {};
}

// The input's TIFF as its pages are read: its directories' offsets, walked once, and libtiff
// kept open at the page read last. libtiff finds a directory by its offset only after counting
// every directory before it, so that pages read one after another are each a step from the
// last, and any other is found by its offset.
struct TiffState {
    TiffIndex index;
    Source source;
    Tiff tiff;
    int32_t current = -1; // the page libtiff has read; -1 when it is closed
};

TiffState &tiffState(const Input &input)
{
    if (!input.pages) {
        auto state = std::make_shared<TiffState>();
        state->index = walkDirectories(input);
        state->source = Source{&input, input.length};
        input.pages = state;
    }
    return *std::static_pointer_cast<TiffState>(input.pages);
}

// libtiff at page `page` (from 0) of the input, and the file's size; the TIFF stays the
// input's.
struct TiffAt {
    TIFF *tiff = nullptr;
    uint64_t size = 0;
    TIFF *get() const { return tiff; }
};
Problem tiffAtPage(const Input &input, int32_t page, TiffAt &at)
{
    TiffState &state = tiffState(input);
    // The first is libtiff's to judge, whatever the walk made of it.
    if (page < 0 || (page > 0 && (size_t)page >= state.index.offsets.size()))
        return "has no page " + std::to_string(page + 1);
    installHandlers();
    lastTiffError.clear();
    if (state.tiff && page != state.current) {
        bool next = page == state.current + 1;
        bool read = next ? TIFFReadDirectory(state.tiff.get())
                         : TIFFSetSubDirectory(state.tiff.get(), state.index.offsets[(size_t)page]);
        if (!read) {
            // Opened afresh for the next page: libtiff's place in the list is lost.
            Problem problem = tiffProblem("damaged TIFF: its directory cannot be read");
            state.tiff.reset();
            state.current = -1;
            return problem;
        }
        state.current = page;
    }
    if (!state.tiff) {
        state.source.at = 0;
        if (Problem problem = openTiff(input, state.source, state.tiff); !problem.empty())
            return problem;
        state.current = 0;
        if (page > 0) return tiffAtPage(input, page, at);
    }
    at.tiff = state.tiff.get();
    at.size = state.source.size;
    return {};
}

// The tags of every TIFF the command writes: bilevel G4, one strip, the fax convention unless
// the data's black runs show white.
void setG4Tags(TIFF *t, const Bitmap &image, uint16_t photometric)
{
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, (uint32_t)image.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, (uint32_t)image.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, (uint32_t)image.height);
    TIFFSetField(t, TIFFTAG_ORIENTATION, (uint16_t)image.viewPerspective);
    if (image.resolution.known()) {
        TIFFSetField(t, TIFFTAG_XRESOLUTION, (float)image.resolution.x);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, (float)image.resolution.y);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
}

// A file written by libtiff over a copy of the caller's descriptor: libtiff closes the one it
// was given, and the caller's stays open.
Problem openForWriting(int fd, const std::string &name, Tiff &tiff)
{
    installHandlers();
    lastTiffError.clear();
    int copy = dup(fd);
    if (copy < 0) return "cannot write the file (" + systemReason(errno) + ")";
    tiff.reset(TIFFFdOpen(copy, name.c_str(), "w"));
    if (!tiff) {
        close(copy);
        return tiffProblem("cannot create the file");
    }
    return {};
}

Problem closeWritten(Tiff &tiff)
{
    TIFFFlush(tiff.get());
    lastTiffError.clear();
    TIFFClose(tiff.release());
    if (!lastTiffError.empty()) return tiffProblem("could not write the file");
    return {};
}

// A TIFF written by libtiff to the open descriptor, its strip made by `strip`.
template <typename Strip>
Problem writeG4File(int fd, const std::string &name, const Bitmap &image, uint16_t photometric,
                    Strip strip)
{
    Tiff tiff;
    if (Problem problem = openForWriting(fd, name, tiff); !problem.empty()) return problem;
    TIFF *t = tiff.get();
    setG4Tags(t, image, photometric);
    writeTiffRecords(t, image.calsRecords);
    if (Problem problem = strip(t); !problem.empty()) return problem;
    if (!TIFFWriteDirectory(t)) return tiffProblem("could not write the file");
    return closeWritten(tiff);
}

} // namespace

bool isTiff(const uint8_t *head, size_t size)
{
    if (size < 4) return false;
    for (const uint8_t *magic : {TIFF_LITTLE, TIFF_BIG, BIGTIFF_LITTLE, BIGTIFF_BIG})
        if (std::memcmp(head, magic, 4) == 0) return true;
    return false;
}

Problem readTiff(const Input &input, ImageHeader &header, Bitmap &image, const ReadOptions &options)
{
    TiffAt tiff;
    if (Problem problem = tiffAtPage(input, options.page, tiff); !problem.empty()) return problem;
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISWHITE, orientation = 1;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ORIENTATION, &orientation);
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_PLANARCONFIG, &planar);
    bool grey = (bits == 8 || bits == 16) && (samples == 1 || samples == 2) &&
                planar == PLANARCONFIG_CONTIG && !TIFFIsTiled(tiff.get());
    if ((bits != 1 || samples != 1) && !grey)
        return "not a bilevel or grey TIFF (" + std::to_string(bits) + " bits per sample, " +
               std::to_string(samples) + " samples per pixel)";
    // The bytes libtiff delivers are 1 for black under min-is-white and 0 for black otherwise.
    bool invert = photometric == PHOTOMETRIC_MINISBLACK;
    if (photometric == PHOTOMETRIC_PALETTE && bits == 1 && samples == 1) {
        if (Problem problem = paletteZeroIsBlack(tiff.get(), invert); !problem.empty())
            return problem;
    } else if (photometric != PHOTOMETRIC_MINISWHITE && photometric != PHOTOMETRIC_MINISBLACK) {
        return "not a bilevel or grey TIFF (photometric interpretation " +
               std::to_string(photometric) + ")";
    }
    header.width = width;
    header.height = height;
    header.resolution = readResolution(tiff.get());
    if (orientation >= 1 && orientation <= 8) header.viewPerspective = orientation;
    readTiffRecords(tiff.get(), header.calsRecords);
    if (!options.admit) return {};
    uint64_t largestPiece = 0;
    if (Problem problem = checkLayout(tiff.get(), width, height, tiff.size, largestPiece);
        !problem.empty())
        return problem;
    // A row or tile of ours, libtiff's copy of the coded strip or tile it decodes, and its G4
    // decoder's rows.
    header.working = (uint64_t)(TIFFIsTiled(tiff.get()) ? TIFFTileSize64(tiff.get())
                                                        : TIFFScanlineSize64(tiff.get())) +
                     (input.fromStandardInput() ? 0 : largestPiece) +
                     (bits == 1 ? codecBytes(width) : 0);
    if (Problem problem = (*options.admit)(header); !problem.empty()) return problem;
    if (!grey && options.reduce && options.reduce->pixels) {
        // Only the size is read of the bitmap when the strips are reduced.
        Bitmap shape;
        shape.width = (int32_t)width;
        shape.height = (int32_t)height;
        Problem problem;
        switch (readCodedStrips(tiff.get(), input, shape, options.workers, problem, options.reduce)) {
        case CodedStrips::Whole:
        case CodedStrips::Incomplete: return {};
        case CodedStrips::Failed: return problem;
        case CodedStrips::Unfit: break;
        }
    }
    Bitmap read;
    if (Problem problem = allocateBitmap(read, (int32_t)width, (int32_t)height); !problem.empty())
        return problem;
    read.resolution = header.resolution;
    read.viewPerspective = header.viewPerspective;
    JobMemory *job = options.job;
    Problem problem;
    CodedStrips coded =
        grey ? CodedStrips::Unfit : readCodedStrips(tiff.get(), input, read, options.workers, problem);
    if (coded == CodedStrips::Failed) return problem;
    if (coded != CodedStrips::Unfit) {
        read.incomplete = coded == CodedStrips::Incomplete;
        image = std::move(read);
        return {};
    }
    DecodeWatch watch;
    problem = grey ? readGreyStrips(tiff.get(), read, bits, samples, invert, job)
              : TIFFIsTiled(tiff.get()) ? readTiles(tiff.get(), read, invert, job)
                                        : readStrips(tiff.get(), read, invert, job);
    if (problem.empty() && watch.damaged()) read.incomplete = true;
    if (!problem.empty()) return problem;
    image = std::move(read);
    return {};
}

// The file written by libtiff, its strip coded by our codec.
Problem writeTiff(int fd, const std::string &name, const Bitmap &image, uint32_t workers)
{
    return writeG4File(fd, name, image, PHOTOMETRIC_MINISWHITE,
                       [&](TIFF *t) { return writeCodedStrip(t, image, workers); });
}

Problem writeRawG4Tiff(int fd, const std::string &name, const Bitmap &facts, const uint8_t *data,
                       size_t size, bool minIsBlack)
{
    return writeG4File(fd, name, facts,
                       minIsBlack ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE,
                       [&](TIFF *t) -> Problem {
                           if (TIFFWriteRawStrip(t, 0, const_cast<uint8_t *>(data),
                                                 (tmsize_t)size) != (tmsize_t)size)
                               return tiffProblem("could not write the file");
                           return {};
                       });
}

Problem countTiffPages(const Input &input, int32_t &pages)
{
    TiffAt tiff;
    if (Problem problem = tiffAtPage(input, 0, tiff); !problem.empty()) return problem;
    // Walked once; every page is counted, also one whose directory libtiff will refuse (its
    // read says why), and a list cut short by a loop or a bad offset is said.
    const TiffIndex &index = tiffState(input).index;
    if (index.offsets.empty()) return "damaged TIFF: its first directory cannot be read";
    pages = (int32_t)index.offsets.size();
    if (!index.end.empty()) input.notes.push_back(index.end);
    return {};
}

struct TiffPages {
    Tiff tiff;
};

void TiffPagesCloser::operator()(TiffPages *pages) const { delete pages; }

Problem tiffPagesBegin(int fd, const std::string &name, TiffPagesHandle &pages)
{
    pages.reset(new TiffPages);
    return openForWriting(fd, name, pages->tiff);
}

Problem tiffPagesAdd(TiffPages &pages, const TiffPage &page, size_t index, size_t count,
                     uint32_t workers)
{
    const Bitmap &image = page.image;
    TIFF *t = pages.tiff.get();
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(t, TIFFTAG_PAGENUMBER, (uint16_t)std::min<size_t>(index, UINT16_MAX),
                 (uint16_t)std::min<size_t>(count, UINT16_MAX));
    setG4Tags(t, image, page.minIsBlack ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE);
    writeTiffRecords(t, image.calsRecords);
    if (!page.coded.empty()) {
        if (TIFFWriteRawStrip(t, 0, const_cast<uint8_t *>(page.coded.data()),
                              (tmsize_t)page.coded.size()) != (tmsize_t)page.coded.size())
            return tiffProblem("could not write the file");
    } else if (Problem problem = writeCodedStrip(t, image, workers); !problem.empty()) {
        return problem;
    }
    if (!TIFFWriteDirectory(t)) return tiffProblem("could not write the file");
    return {};
}

Problem tiffPagesFinish(TiffPages &pages) { return closeWritten(pages.tiff); }

bool findG4Strip(const Input &input, int32_t page, G4Strip &strip)
{
    TiffAt at;
    if (!tiffAtPage(input, page, at).empty()) return false;
    TIFF *t = at.get();
    const Source source{&input, at.size};
    uint32_t width = 0, height = 0, options = 0;
    uint16_t compression = COMPRESSION_NONE, fillOrder = FILLORDER_MSB2LSB, bits = 1, samples = 1;
    uint16_t photometric = UINT16_MAX, orientation = 1; // none given: not passed on
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &fillOrder);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetField(t, TIFFTAG_GROUP4OPTIONS, &options);
    // A palette of two colours is min-is-white or min-is-black by which of them is dark.
    bool paletteZeroBlack = false;
    const bool palette = photometric == PHOTOMETRIC_PALETTE && bits == 1 && samples == 1 &&
                         paletteZeroIsBlack(t, paletteZeroBlack).empty();
    // Uncompressed mode is T.6's, but not every PDF reader's; such a strip is coded afresh.
    if (compression != COMPRESSION_CCITTFAX4 || fillOrder != FILLORDER_MSB2LSB || bits != 1 ||
        samples != 1 || options != 0 || TIFFIsTiled(t) || TIFFNumberOfStrips(t) != 1 ||
        (photometric != PHOTOMETRIC_MINISWHITE && photometric != PHOTOMETRIC_MINISBLACK &&
         !palette) ||
        width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX)
        return false;
    uint64_t offset = TIFFGetStrileOffset(t, 0), size = TIFFGetStrileByteCount(t, 0);
    if (size == 0 || size > source.size || offset > source.size - size) return false;
    strip.width = (int32_t)width;
    strip.height = (int32_t)height;
    strip.resolution = readResolution(t);
    strip.viewPerspective = orientation >= 1 && orientation <= 8 ? orientation : 1;
    strip.offset = offset;
    strip.size = size;
    strip.blackIs1 = photometric == PHOTOMETRIC_MINISBLACK || (palette && paletteZeroBlack);
    readTiffRecords(t, strip.records);
    return true;
}

} // namespace pavo
