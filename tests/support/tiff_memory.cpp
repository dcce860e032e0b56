#include "tiff_memory.h"

#include <cstring>
#include <tiffio.h>

namespace tiffmem {
namespace {

tsize_t readProc(thandle_t h, tdata_t buf, tsize_t size)
{
    MemoryFile &f = *static_cast<MemoryFile *>(h);
    if (f.position >= f.bytes.size()) return 0;
    const uint64_t n = std::min<uint64_t>((uint64_t)size, f.bytes.size() - f.position);
    memcpy(buf, f.bytes.data() + f.position, n);
    f.position += n;
    return (tsize_t)n;
}

tsize_t writeProc(thandle_t h, tdata_t buf, tsize_t size)
{
    MemoryFile &f = *static_cast<MemoryFile *>(h);
    if (f.position + (uint64_t)size > f.bytes.size()) f.bytes.resize(f.position + size);
    memcpy(f.bytes.data() + f.position, buf, (size_t)size);
    f.position += size;
    return size;
}

toff_t seekProc(thandle_t h, toff_t offset, int whence)
{
    MemoryFile &f = *static_cast<MemoryFile *>(h);
    const int64_t base = whence == SEEK_SET   ? 0
                         : whence == SEEK_CUR ? (int64_t)f.position
                                              : (int64_t)f.bytes.size();
    f.position = (uint64_t)(base + (int64_t)offset);
    return f.position;
}

int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t h) { return static_cast<MemoryFile *>(h)->bytes.size(); }
int mapProc(thandle_t, tdata_t *, toff_t *) { return 0; }
void unmapProc(thandle_t, tdata_t, toff_t) {}

TIFF *open(MemoryFile &file, const char *mode)
{
    file.position = 0;
    return TIFFClientOpen("memory", mode, &file, readProc, writeProc, seekProc, closeProc, sizeProc,
                          mapProc, unmapProc);
}

void setG4Fields(TIFF *tif, int32_t width, int32_t height)
{
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, (uint32_t)width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, (uint32_t)height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, (uint32_t)height);
}

struct Silence {
    TIFFErrorHandler error = TIFFSetErrorHandler(nullptr);
    TIFFErrorHandler warning = TIFFSetWarningHandler(nullptr);
    ~Silence()
    {
        TIFFSetErrorHandler(error);
        TIFFSetWarningHandler(warning);
    }
};

} // namespace

bool writeG4Tiff(const uint8_t *rows, int32_t width, int32_t height, MemoryFile &file)
{
    file.bytes.clear();
    TIFF *tif = open(file, "w");
    if (!tif) return false;
    setG4Fields(tif, width, height);
    const tmsize_t size = (tmsize_t)(((size_t)width + 7) / 8 * height);
    const bool ok = TIFFWriteEncodedStrip(tif, 0, (void *)rows, size) >= 0;
    TIFFClose(tif);
    return ok;
}

bool writeG4Tiff(const testimg::Image &image, MemoryFile &file)
{
    const size_t rowBytes = ((size_t)image.width + 7) / 8;
    std::vector<uint8_t> packed(rowBytes * image.height);
    for (int32_t y = 0; y < image.height; ++y)
        memcpy(packed.data() + y * rowBytes, image.bits.data() + (size_t)y * image.bytesPerLine,
               rowBytes);
    file = MemoryFile{};
    return writeG4Tiff(packed.data(), image.width, image.height, file);
}

std::vector<uint8_t> g4Strip(const testimg::Image &image)
{
    MemoryFile file;
    if (!writeG4Tiff(image, file)) return {};
    TIFF *tif = open(file, "r");
    if (!tif) return {};
    uint64_t *counts = nullptr;
    TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
    std::vector<uint8_t> strip(counts ? counts[0] : 0);
    if (!strip.empty() && TIFFReadRawStrip(tif, 0, strip.data(), (tmsize_t)strip.size()) < 0)
        strip.clear();
    TIFFClose(tif);
    return strip;
}

bool wrapG4Strip(const std::vector<uint8_t> &strip, int32_t width, int32_t height, MemoryFile &file)
{
    file = MemoryFile{};
    TIFF *tif = open(file, "w");
    if (!tif) return false;
    setG4Fields(tif, width, height);
    const bool ok = TIFFWriteRawStrip(tif, 0, (void *)strip.data(), (tmsize_t)strip.size()) >= 0;
    TIFFClose(tif);
    return ok;
}

bool decodeG4Strip(const std::vector<uint8_t> &strip, int32_t width, int32_t height,
                   testimg::Image &out)
{
    Silence quiet;
    MemoryFile file;
    if (!wrapG4Strip(strip, width, height, file)) return false;
    OpenTiff *tif = openTiff(file);
    if (!tif) return false;
    out = testimg::blank(width, height);
    const bool ok = readStrip(tif, out.bits.data(), (int64_t)out.bits.size());
    closeTiff(tif);
    return ok;
}

OpenTiff *openTiff(MemoryFile &file) { return reinterpret_cast<OpenTiff *>(open(file, "r")); }

bool readStrip(OpenTiff *tiff, uint8_t *out, int64_t size)
{
    return TIFFReadEncodedStrip(reinterpret_cast<TIFF *>(tiff), 0, out, (tmsize_t)size) == size;
}

void closeTiff(OpenTiff *tiff) { TIFFClose(reinterpret_cast<TIFF *>(tiff)); }

} // namespace tiffmem
