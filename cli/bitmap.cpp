#include "bitmap.h"

#include <cstdint>
#include <new>

namespace pavo {

Problem checkSize(int64_t width, int64_t height, const Limits &limits)
{
    if (width <= 0 || height <= 0)
        return "the image has no pixels (" + std::to_string(width) + " x " +
               std::to_string(height) + ")";
    if (width > INT32_MAX || height > INT32_MAX ||
        (uint64_t)width > limits.maxPixels / (uint64_t)height)
        return "the image of " + std::to_string(width) + " x " + std::to_string(height) +
               " pixels is above the limit of " + std::to_string(limits.maxPixels) +
               " pixels (--max-pixels)";
    return {};
}

Problem allocateBitmap(Bitmap &bitmap, int32_t width, int32_t height)
{
    int64_t bytesPerLine = paddedBytesPerLine(width);
    if (bytesPerLine > INT32_MAX) return "the image is too wide";
    bitmap.width = width;
    bitmap.height = height;
    bitmap.bytesPerLine = (int32_t)bytesPerLine;
    try {
        bitmap.bits.assign((size_t)bytesPerLine * (size_t)height, 0);
    } catch (const std::bad_alloc &) {
        bitmap.bits.clear();
        return "out of memory for an image of " + std::to_string(width) + " x " +
               std::to_string(height) + " pixels";
    }
    return {};
}

} // namespace pavo
