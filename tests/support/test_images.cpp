#include "test_images.h"

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "raster_row.h"

namespace testimg {
namespace {

struct Random {
    uint64_t state;
    explicit Random(uint32_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return (uint32_t)(state >> 16);
    }
    int32_t below(int32_t n) { return n > 0 ? (int32_t)(next() % (uint32_t)n) : 0; }
};

void fillRect(Image &img, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > img.width) x1 = img.width;
    if (y1 > img.height) y1 = img.height;
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x)
            img.set(x, y, true);
}

void line(Image &img, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t thick)
{
    int32_t steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    for (int32_t i = 0; i <= steps; ++i) {
        int32_t x = steps ? x0 + (int64_t)(x1 - x0) * i / steps : x0;
        int32_t y = steps ? y0 + (int64_t)(y1 - y0) * i / steps : y0;
        fillRect(img, x, y, x + thick, y + thick);
    }
}

} // namespace

void Image::set(int32_t x, int32_t y, bool black)
{
    uint8_t &b = bits[(size_t)y * bytesPerLine + x / 8];
    uint8_t mask = (uint8_t)(0x80 >> (x % 8));
    b = black ? (uint8_t)(b | mask) : (uint8_t)(b & ~mask);
}

RasterDesc Image::raster(int32_t viewPerspective, int32_t resolution)
{
    return RasterDesc{width, height, 0, viewPerspective, resolution, bits.data(), bytesPerLine, 0};
}

bool Image::samePixels(const Image &other) const
{
    if (width != other.width || height != other.height) return false;
    int32_t full = width / 8;
    uint8_t lastMask = rowTailMask(width);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t *a = bits.data() + (size_t)y * bytesPerLine;
        const uint8_t *b = other.bits.data() + (size_t)y * other.bytesPerLine;
        if (memcmp(a, b, full) != 0) return false;
        if (width % 8 && ((a[full] ^ b[full]) & lastMask)) return false;
    }
    return true;
}

Image blank(int32_t width, int32_t height, int32_t padding)
{
    Image img;
    img.width = width;
    img.height = height;
    img.bytesPerLine = (width + 7) / 8 + padding;
    img.bits.assign((size_t)img.bytesPerLine * (height > 0 ? height : 0), 0);
    return img;
}

Image allBlack(int32_t width, int32_t height)
{
    Image img = blank(width, height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            img.set(x, y, true);
    return img;
}

Image textPage(int32_t width, int32_t height, uint32_t seed)
{
    Image img = blank(width, height);
    Random r(seed);
    int32_t margin = width / 12 + 1;
    int32_t lineHeight = std::max(6, height / 60);
    for (int32_t top = margin; top + lineHeight < height - margin; top += lineHeight * 3 / 2) {
        int32_t x = margin;
        while (x < width - margin) {
            int32_t word = 3 + r.below(lineHeight * 3);
            for (int32_t c = 0; c < word && x + c < width - margin; c += 2 + r.below(3)) {
                int32_t stroke = 1 + r.below(2);
                int32_t glyphTop = top + r.below(lineHeight / 3 + 1);
                fillRect(img, x + c, glyphTop, x + c + stroke, top + lineHeight);
                if (r.below(3) == 0) fillRect(img, x + c, glyphTop, x + c + 3, glyphTop + stroke);
            }
            x += word + lineHeight / 2 + r.below(lineHeight);
        }
    }
    return img;
}

Image lineDrawing(int32_t width, int32_t height, uint32_t seed)
{
    Image img = blank(width, height);
    Random r(seed);
    // A border and a title block, as drawings have.
    line(img, 0, 0, width - 1, 0, 3);
    line(img, 0, height - 3, width - 1, height - 3, 3);
    line(img, 0, 0, 0, height - 1, 3);
    line(img, width - 3, 0, width - 3, height - 1, 3);
    int32_t shapes = 20 + (int32_t)((int64_t)width * height / 200000);
    for (int32_t i = 0; i < shapes; ++i) {
        int32_t x = r.below(width), y = r.below(height);
        switch (r.below(4)) {
        case 0: line(img, x, y, r.below(width), y, 1 + r.below(3)); break;
        case 1: line(img, x, y, x, r.below(height), 1 + r.below(3)); break;
        case 2: line(img, x, y, r.below(width), r.below(height), 1 + r.below(2)); break;
        default: {
            int32_t radius = 5 + r.below(std::max(6, std::min(width, height) / 8));
            for (int32_t a = 0; a < 720; ++a) {
                double t = a * 3.14159265358979 / 360.0;
                fillRect(img, x + (int32_t)(radius * std::cos(t)),
                         y + (int32_t)(radius * std::sin(t)),
                         x + (int32_t)(radius * std::cos(t)) + 2,
                         y + (int32_t)(radius * std::sin(t)) + 2);
            }
        }
        }
    }
    return img;
}

Image noise(int32_t width, int32_t height, uint32_t seed)
{
    Image img = blank(width, height);
    Random r(seed);
    for (uint8_t &b : img.bits)
        b = (uint8_t)r.next();
    return img;
}

Image fromBytes(int32_t width, int32_t height, const uint8_t *data, size_t size)
{
    Image img = blank(width, height);
    if (size == 0) return img;
    for (size_t i = 0; i < img.bits.size(); ++i)
        img.bits[i] = data[i % size];
    return img;
}

} // namespace testimg
