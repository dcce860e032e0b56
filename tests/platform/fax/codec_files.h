// Running the codec services on files of the in-memory kernel.
#pragma once

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "mem_kern.h"
#include "pavofax.h"
#include "pavokern.h"
#include "test_images.h"

namespace codectest {

// A case of the codec over the in-memory kernel: it starts with no files, and must end with
// every block freed, none freed twice and every file closed.
class CodecTest : public ::testing::Test {
  protected:
    void SetUp() override { memkern::reset(); }
    void TearDown() override
    {
        EXPECT_EQ(memkern::liveAllocations(), 0);
        EXPECT_EQ(memkern::counts().badFrees, 0);
        EXPECT_EQ(memkern::openHandles(), 0);
    }
};

inline FaxImageDesc describe(int32_t width, int32_t height, int32_t dataOffset = 0)
{
    FaxImageDesc desc{};
    desc.formatCode = FMT_FAX_G4;
    desc.width = width;
    desc.height = height;
    desc.bitsPerPixel = 1;
    desc.dataOffset = dataOffset;
    return desc;
}

// Our stream for an image; the result of FaxEncodeImage in *result. `workers` 0 is the
// codec's default, which codes or decodes a large image on two threads; 1 keeps it on one.
inline std::vector<uint8_t> encodeStream(testimg::Image &image, int32_t *result = nullptr,
                                         uint32_t workers = 0)
{
    memkern::setFile("stream", {});
    const int32_t file = KernOpen("stream", KERN_OPEN_READ_WRITE, 0);
    RasterDesc raster = image.raster();
    const int32_t r =
        FaxEncodeImage(nullptr, file, &raster, 1, FMT_CALS_TYPE1, workers, 0, 0, 0, 0, 0, 0);
    KernClose(file);
    if (result) *result = r;
    return memkern::file("stream");
}

// Our decoding of a stream at dataOffset of `bytes` into `out` (made blank to the size), on
// `workers` as above.
inline int32_t decodeStream(const std::vector<uint8_t> &bytes, int32_t width, int32_t height,
                            testimg::Image &out, int32_t dataOffset = 0, uint32_t workers = 0)
{
    memkern::setFile("stream", bytes);
    const int32_t file = KernOpen("stream", KERN_OPEN_READ, 0);
    out = testimg::blank(width, height);
    RasterDesc raster = out.raster();
    FaxImageDesc desc = describe(width, height, dataOffset);
    const int32_t r = FaxDecodeImage(nullptr, file, &desc, nullptr, &raster, workers, 0, 0);
    KernClose(file);
    return r;
}

// The stream for an image through FaxEncodeBytes, gathered from its sink's pieces.
inline std::vector<uint8_t> encodeBytes(testimg::Image &image, int32_t *result = nullptr,
                                        uint32_t workers = 0)
{
    std::vector<uint8_t> stream;
    const RasterDesc raster = image.raster();
    const int32_t r = FaxEncodeBytes(
        &raster,
        [](void *context, const uint8_t *data, uint32_t size) -> int32_t {
            auto &to = *static_cast<std::vector<uint8_t> *>(context);
            to.insert(to.end(), data, data + size);
            return 1;
        },
        &stream, workers);
    if (result) *result = r;
    return stream;
}

// FaxDecodeBytes over the vector's bytes into `out` (made blank to the size), on `workers` as
// above.
inline int32_t decodeBytes(const std::vector<uint8_t> &bytes, int32_t width, int32_t height,
                           testimg::Image &out, uint32_t workers = 0)
{
    out = testimg::blank(width, height);
    RasterDesc raster = out.raster();
    const FaxImageDesc desc = describe(width, height);
    return FaxDecodeBytes(bytes.data(), (uint32_t)bytes.size(), &desc, &raster, workers);
}

// Rows y0 .. y1-1 of a and b hold the same pixels.
inline bool sameRows(const testimg::Image &a, const testimg::Image &b, int32_t y0, int32_t y1)
{
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = 0; x < a.width; ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) return false;
    return true;
}

inline bool whiteRows(const testimg::Image &a, int32_t y0, int32_t y1)
{
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = 0; x < a.width; ++x)
            if (a.pixel(x, y)) return false;
    return true;
}

} // namespace codectest
