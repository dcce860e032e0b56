// The image the engine carries between a reader and a writer: 1 bit per pixel, most significant
// bit first, 1 black and 0 white, rows padded to 4 bytes, as the module's raster; with its
// resolution, view perspective and the CALS header's records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct RasterDesc; // the module's record of a raster (pavocals.h)

namespace pavo {

// The records of a CALS header, 128 bytes each as they stood; empty when the input had none.
using CalsRecords = std::vector<std::string>;
// A record --header sets: keyword and value.
using HeaderSet = std::pair<std::string, std::string>;

// Dots per inch along the rows (x) and down the columns (y), as a file says them; 0 each when it
// does not say. A fax's standard mode is 204 x 98; a preview's are fractions.
struct Resolution {
    double x = 0;
    double y = 0;

    static Resolution square(double dpi) { return {dpi, dpi}; }
    bool known() const { return x > 0 && y > 0; }
    bool isSquare() const { return x == y; }
    bool operator==(const Resolution &) const = default;
};

// A resolution measured by a file (pixels per metre, per centimetre, a page's placement): a whole
// number when it is one but for the measure's rounding (11811 pixels per metre: 300 dpi), as it
// is otherwise.
double measuredDpi(double dpi);

// A resolution as the engine writes it in text: a whole number as it is, a fraction to four
// decimals ("10.6667"), 0 for none.
std::string dpiNumber(double dpi);

// Pixel memory in a mapping of its own. It starts page-aligned, so that the codec's workers
// writing neighbouring tiles never share a cache line, and it comes zeroed from the kernel, so
// that a fresh image is white without a pass over it: rows a reader or the codec leaves alone
// stay white. It moves and is never copied by accident.
class PixelMemory {
  public:
    PixelMemory() = default;
    PixelMemory(PixelMemory &&other) noexcept { *this = std::move(other); }
    PixelMemory &operator=(PixelMemory &&other) noexcept;
    PixelMemory(const PixelMemory &) = delete;
    PixelMemory &operator=(const PixelMemory &) = delete;
    ~PixelMemory() { release(); }

    // A fresh, white block of `size` bytes in place of the old one; false when memory runs out.
    bool allocate(size_t size);
    // The caller's pixels, lent for as long as this lives and never freed here: a host's raster
    // handed to the engine as it is.
    void borrow(uint8_t *bytes, size_t size);
    void release();
    uint8_t *data() { return bytes_; }
    const uint8_t *data() const { return bytes_; }
    size_t size() const { return size_; }

  private:
    uint8_t *bytes_ = nullptr;
    size_t size_ = 0;
    void *mapping_ = nullptr;
    size_t mappedBytes_ = 0;
};

struct Bitmap {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerLine = 0;
    PixelMemory bits;
    Resolution resolution;
    int32_t viewPerspective = 1; // TIFF's orientation codes 1 to 8
    bool incomplete = false;     // the codec decoded only part of the image
    // The header records a CALS output gets: the input's, carried (CALS, or TIFF and PNG that
    // carried them), and those --header sets over them. The one seam for every writer: a
    // writer of another kind keeps what it can of calsRecords, reading them with
    // header_records.h (recordValue(records, "srcdocid", value), recordPieces, recordsAreDefault).
    CalsRecords calsRecords;
    std::vector<HeaderSet> headerSets;

    uint8_t *row(int32_t y) { return bits.data() + (size_t)y * (size_t)bytesPerLine; }
    const uint8_t *row(int32_t y) const { return bits.data() + (size_t)y * (size_t)bytesPerLine; }
    bool pixel(int32_t x, int32_t y) const { return row(y)[x >> 3] & (0x80 >> (x & 7)); }
    void set(int32_t x, int32_t y) { row(y)[x >> 3] |= (uint8_t)(0x80 >> (x & 7)); }
};

// The module's and the codec's record of the bitmap's pixels, told as seen in the given view
// perspective. They only read the pixels of a raster they save or encode, so a const bitmap
// lends them too.
RasterDesc rasterOf(const Bitmap &image, int32_t viewPerspective);

// The row length the module expects: whole 32-bit words.
inline int64_t paddedBytesPerLine(int64_t width) { return (width + 31) / 32 * 4; }

// Limits on what a reader may allocate, checked before any pixel memory is taken.
struct Limits {
    uint64_t maxPixels = uint64_t(1) << 32;
    const char *setting = "--max-pixels"; // how the host names the limit, for the refusal
};

// Empty when all went well, otherwise the reason in words.
using Problem = std::string;

// Rows from a reader: `bytes` bytes into the start of row y (or at `to`), inverted when the
// source's 0 is black. storeRow also clears the bits beyond the width, which are not the image's;
// after putBytes, clearRowTails does that for every row at once.
void putBytes(uint8_t *to, const uint8_t *from, size_t bytes, bool invert);
void storeRow(Bitmap &image, int32_t y, const uint8_t *from, size_t bytes, bool invert);
void clearRowTails(Bitmap &image);

// Refuses sizes no image has and sizes above the limit, so that a hostile header cannot make
// the command allocate blindly.
Problem checkSize(int64_t width, int64_t height, const Limits &limits);

// A white bitmap of the given size; the size must have passed checkSize. The pixels are fresh
// memory: nothing needs clearing.
Problem allocateBitmap(Bitmap &bitmap, int32_t width, int32_t height);

} // namespace pavo
