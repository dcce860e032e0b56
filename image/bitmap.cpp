/*
 * Provides the memory behind one-bit images and the steps that fill it. A reader passes its
 * dimensions through checkSize, then allocateBitmap, then copies rows with storeRow, or with
 * putBytes and a closing clearRowTails; rasterOf lends the pixels out without copying them.
 * PixelMemory either owns a mapping or borrows a caller's block, and a null mapping_ marks the
 * second case. The resolution helpers stand apart and touch no image.
 */
#include "bitmap.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <utility>

#include "pavocals.h"
#include "raster_row.h"

namespace pavo {

namespace {

// Large images go into huge pages where the kernel offers them: a few faults instead of one
// for every 4 KiB, each page zeroed in one go.
constexpr size_t HUGE_PAGE = size_t(2) << 20;

} // namespace

PixelMemory &PixelMemory::operator=(PixelMemory &&other) noexcept
{
    // Without this test a self-move would release its own pixels. After release the fields here
    // are empty, so the swaps leave the other object empty and its destructor unmaps nothing.
    if (this != &other) {
        release();
        std::swap(bytes_, other.bytes_);
        std::swap(size_, other.size_);
        std::swap(mapping_, other.mapping_);
        std::swap(mappedBytes_, other.mappedBytes_);
    }
    return *this;
}

bool PixelMemory::allocate(size_t size)
{
    // The old block goes first, so a failed allocation leaves the object empty. A size of 0
    // succeeds with null data.
    release();
    if (size == 0) return true;
    bool huge = size >= HUGE_PAGE;
    // Room to start the block on a huge page boundary.
    size_t mapped = huge ? size + HUGE_PAGE : size;
    // Catches the sum wrapping around for sizes near the top of size_t.
    if (mapped < size) return false;
    void *mapping =
        mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return false;
    auto *start = static_cast<uint8_t *>(mapping);
    if (huge) {
        auto address = reinterpret_cast<uintptr_t>(mapping);
        // Rounds up to the next 2 MiB boundary: a mapping at 5 MiB starts its pixels at 6 MiB. The
        // outer remainder turns a full step into 0 when the address is already aligned.
        start += (HUGE_PAGE - address % HUGE_PAGE) % HUGE_PAGE;
        madvise(start, size, MADV_HUGEPAGE); // advice only: without huge pages all still works
    }
    // munmap needs the mapping's own address and length, which differ from the aligned start and
    // the requested size.
    mapping_ = mapping;
    mappedBytes_ = mapped;
    bytes_ = start;
    size_ = size;
    return true;
}

double measuredDpi(double dpi)
{
    // Pixels per metre in whole numbers are within 0.03% of the dpi they stand for at 72 dpi.
    constexpr double WHOLE_WITHIN = 1e-3;
    // Written as a negation so that NaN gives 0 too.
    if (!(dpi > 0)) return 0;
    const double whole = std::round(dpi);
    // The tolerance is relative: 299.9994 is 0.0006 from 300, within 0.3, and becomes 300; 10.6667
    // is 0.3333 from 11, beyond 0.0107, and stays.
    return std::fabs(dpi - whole) <= WHOLE_WITHIN * dpi ? whole : dpi;
}

std::string dpiNumber(double dpi)
{
    if (!(dpi > 0)) return "0";
    char text[64];
    if (dpi == std::floor(dpi) && dpi < 1e15) {
        snprintf(text, sizeof text, "%.0f", dpi);
        return text;
    }
    snprintf(text, sizeof text, "%.4f", dpi);
    std::string number = text;
    // The decimal point stops the trimming, so 300.0000 becomes "300." and then "300", keeping the
    // zeros of the whole part.
    number.erase(number.find_last_not_of('0') + 1);
    if (number.back() == '.') number.pop_back();
    return number;
}

void PixelMemory::borrow(uint8_t *bytes, size_t size)
{
    // Also clears mapping_, which is what keeps a later release from unmapping the caller's
    // memory.
    release();
    bytes_ = bytes;
    size_ = size;
}

void PixelMemory::release()
{
    if (mapping_) munmap(mapping_, mappedBytes_);
    bytes_ = nullptr;
    size_ = 0;
    mapping_ = nullptr;
    mappedBytes_ = 0;
}

RasterDesc rasterOf(const Bitmap &image, int32_t viewPerspective)
{
    RasterDesc raster{};
    raster.width = image.width;
    raster.height = image.height;
    raster.viewPerspective = viewPerspective;
    // Takes the resolution along the rows alone, rounded to a whole number; y is not passed on.
    raster.resolution = (int32_t)std::lround(image.resolution.x);
    raster.bits = const_cast<uint8_t *>(image.bits.data());
    raster.bytesPerLine = image.bytesPerLine;
    return raster;
}

void putBytes(uint8_t *to, const uint8_t *from, size_t bytes, bool invert)
{
    if (!invert) {
        std::memcpy(to, from, bytes);
        return;
    }
    for (size_t i = 0; i < bytes; ++i)
        to[i] = (uint8_t)~from[i];
}

void storeRow(Bitmap &image, int32_t y, const uint8_t *from, size_t bytes, bool invert)
{
    uint8_t *to = image.row(y);
    putBytes(to, from, bytes, invert);
    // The mask falls on the last byte copied, so bytes must be at least 1 and cover the full row:
    // 2 for a width of 10.
    to[bytes - 1] &= rowTailMask(image.width);
}

void clearRowTails(Bitmap &image)
{
    // A width that is a multiple of 8 has no partial byte; at width 32, index 4 would already be
    // the next row's first byte.
    if (image.width % 8 == 0) return;
    size_t last = (size_t)image.width / 8;
    for (int32_t y = 0; y < image.height; ++y)
        image.row(y)[last] &= rowTailMask(image.width);
}

Problem checkSize(int64_t width, int64_t height, const Limits &limits)
{
    if (width <= 0 || height <= 0)
        return "the image has no pixels (" + std::to_string(width) + " x " +
               std::to_string(height) + ")";
    // Dividing the limit avoids forming the product, and height is known to be positive here.
    if (width > INT32_MAX || height > INT32_MAX ||
        (uint64_t)width > limits.maxPixels / (uint64_t)height)
        return "the image of " + std::to_string(width) + " x " + std::to_string(height) +
               " pixels is above the limit of " + std::to_string(limits.maxPixels) +
               " pixels (" + limits.setting + ")";
    return {};
}

Problem allocateBitmap(Bitmap &bitmap, int32_t width, int32_t height)
{
    int64_t bytesPerLine = paddedBytesPerLine(width);
    if (bytesPerLine > INT32_MAX) return "the image is too wide";
    bitmap.width = width;
    bitmap.height = height;
    bitmap.bytesPerLine = (int32_t)bytesPerLine;
    if (!bitmap.bits.allocate((size_t)bytesPerLine * (size_t)height))
        return "out of memory for an image of " + std::to_string(width) + " x " +
               std::to_string(height) + " pixels";
    return {};
}

} // namespace pavo
