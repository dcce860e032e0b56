// TIFF through libtiff: any bilevel TIFF (and grey ones in strips) in, G4 with the fax
// convention out.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <tiffio.h>

#include "image_io.h"
#include "raster_row.h"

namespace pavo {

namespace {

constexpr double CM_PER_INCH = 2.54;
constexpr unsigned GREY_MIDDLE = 128;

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

void onTiffWarning(const char *, const char *, va_list) {}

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
    if (!lastTiffError.empty()) text += " (" + lastTiffError + ")";
    return text;
}

struct TiffCloser {
    void operator()(TIFF *tiff) const { TIFFClose(tiff); }
};
using Tiff = std::unique_ptr<TIFF, TiffCloser>;

void readResolution(TIFF *tiff, Bitmap &image)
{
    float x = 0;
    uint16_t unit = RESUNIT_INCH;
    if (!TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) || !(x > 0)) return;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (unit == RESUNIT_CENTIMETER)
        image.dpi = (int32_t)std::lround(x * CM_PER_INCH);
    else if (unit == RESUNIT_INCH)
        image.dpi = (int32_t)std::lround(x);
    // RESUNIT_NONE gives only an aspect ratio: no resolution.
}

// The bytes libtiff delivers are 1 for black under min-is-white and 0 for black otherwise.
void storeRow(Bitmap &image, int32_t y, const uint8_t *from, size_t bytes, bool invert)
{
    uint8_t *to = image.row(y);
    for (size_t i = 0; i < bytes; ++i)
        to[i] = invert ? (uint8_t)~from[i] : from[i];
    to[bytes - 1] &= rowTailMask(image.width);
}

Problem readStrips(TIFF *tiff, Bitmap &image, bool invert)
{
    std::vector<uint8_t> line((size_t)TIFFScanlineSize(tiff));
    size_t rowBytes = ((size_t)image.width + 7) / 8;
    if (line.size() < rowBytes) return "the TIFF's rows are shorter than its width";
    for (int32_t y = 0; y < image.height; ++y) {
        if (TIFFReadScanline(tiff, line.data(), (uint32_t)y, 0) < 0)
            return tiffProblem(("damaged TIFF at row " + std::to_string(y)).c_str());
        storeRow(image, y, line.data(), rowBytes, invert);
    }
    return {};
}

Problem readTiles(TIFF *tiff, Bitmap &image, bool invert)
{
    uint32_t tileWidth = 0, tileHeight = 0;
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
    if (tileWidth == 0 || tileHeight == 0 || tileWidth % 8) return "a TIFF tile size is invalid";
    std::vector<uint8_t> tile((size_t)TIFFTileSize(tiff));
    size_t tileRowBytes = tileWidth / 8;
    if (tile.size() < tileRowBytes * tileHeight) return "a TIFF tile size is invalid";
    for (uint32_t ty = 0; ty < (uint32_t)image.height; ty += tileHeight) {
        for (uint32_t tx = 0; tx < (uint32_t)image.width; tx += tileWidth) {
            if (TIFFReadTile(tiff, tile.data(), tx, ty, 0, 0) < 0)
                return tiffProblem("damaged TIFF tile");
            uint32_t rows = std::min<uint32_t>(tileHeight, (uint32_t)image.height - ty);
            uint32_t columns = std::min<uint32_t>(tileWidth, (uint32_t)image.width - tx);
            for (uint32_t r = 0; r < rows; ++r) {
                const uint8_t *from = tile.data() + r * tileRowBytes;
                uint8_t *to = image.row((int32_t)(ty + r)) + tx / 8;
                size_t bytes = (columns + 7) / 8;
                for (size_t i = 0; i < bytes; ++i)
                    to[i] = invert ? (uint8_t)~from[i] : from[i];
            }
        }
    }
    // Bits beyond the width are not the image's.
    if (image.width % 8) {
        size_t last = (size_t)image.width / 8;
        for (int32_t y = 0; y < image.height; ++y)
            image.row(y)[last] &= rowTailMask(image.width);
    }
    return {};
}

// Grey in strips, as scanners and converters also write bilevel images, thresholded at mid-grey.
// A second sample is alpha: transparent pixels are white.
Problem readGreyStrips(TIFF *tiff, Bitmap &image, uint16_t bits, uint16_t samples, bool minIsBlack)
{
    std::vector<uint8_t> line((size_t)TIFFScanlineSize(tiff));
    size_t bytesPerSample = bits / 8, bytesPerPixel = bytesPerSample * samples;
    if (line.size() < (size_t)image.width * bytesPerPixel)
        return "the TIFF's rows are shorter than its width";
    auto levelAt = [&](size_t at) {
        if (bits == 8) return (unsigned)line[at];
        uint16_t sample; // libtiff has put it in the machine's order
        std::memcpy(&sample, line.data() + at, 2);
        return (unsigned)(sample >> 8);
    };
    for (int32_t y = 0; y < image.height; ++y) {
        if (TIFFReadScanline(tiff, line.data(), (uint32_t)y, 0) < 0)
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

} // namespace

Problem readTiff(const std::string &path, Bitmap &image, const ReadOptions &options)
{
    installHandlers();
    lastTiffError.clear();
    Tiff tiff(TIFFOpen(path.c_str(), "r"));
    if (!tiff) return tiffProblem("cannot read the TIFF");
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
    if (photometric != PHOTOMETRIC_MINISWHITE && photometric != PHOTOMETRIC_MINISBLACK)
        return "not a bilevel or grey TIFF (photometric interpretation " +
               std::to_string(photometric) + ")";
    Bitmap read;
    readResolution(tiff.get(), read);
    if (orientation >= 1 && orientation <= 8) read.viewPerspective = orientation;
    if (options.headerOnly) {
        read.width = (int32_t)width;
        read.height = (int32_t)height;
        image = std::move(read);
        return {};
    }
    if (Problem problem = checkSize(width, height, options.limits); !problem.empty())
        return problem;
    if (Problem problem = allocateBitmap(read, (int32_t)width, (int32_t)height); !problem.empty())
        return problem;
    bool invert = photometric == PHOTOMETRIC_MINISBLACK;
    Problem problem = grey ? readGreyStrips(tiff.get(), read, bits, samples, invert)
                      : TIFFIsTiled(tiff.get()) ? readTiles(tiff.get(), read, invert)
                                                : readStrips(tiff.get(), read, invert);
    if (!problem.empty()) return problem;
    image = std::move(read);
    return {};
}

Problem writeTiff(const std::string &path, const Bitmap &image)
{
    installHandlers();
    lastTiffError.clear();
    Tiff tiff(TIFFOpen(path.c_str(), "w"));
    if (!tiff) return tiffProblem("cannot create the file");
    TIFF *t = tiff.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, (uint32_t)image.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, (uint32_t)image.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, (uint32_t)image.height);
    TIFFSetField(t, TIFFTAG_ORIENTATION, (uint16_t)image.viewPerspective);
    if (image.dpi > 0) {
        TIFFSetField(t, TIFFTAG_XRESOLUTION, (float)image.dpi);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, (float)image.dpi);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    // libtiff's scanline calls take a writable buffer.
    std::vector<uint8_t> line(((size_t)image.width + 7) / 8);
    for (int32_t y = 0; y < image.height; ++y) {
        std::copy(image.row(y), image.row(y) + line.size(), line.begin());
        if (TIFFWriteScanline(t, line.data(), (uint32_t)y, 0) < 0)
            return tiffProblem("could not write the file");
    }
    if (!TIFFWriteDirectory(t)) return tiffProblem("could not write the file");
    TIFFFlush(t);
    lastTiffError.clear();
    TIFFClose(tiff.release());
    if (!lastTiffError.empty()) return tiffProblem("could not write the file");
    return {};
}

} // namespace pavo
