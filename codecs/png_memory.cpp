// Small PNGs in memory, as a tile server and a tile export make them by the thousand: one
// zlib stream deflated at once by a compressor that each thread keeps, so that an image costs
// its deflate and nothing to set one up (a compressor is a large block, and a fresh one for
// each tile spent more time in the kernel mapping it than in deflating).
#include <cstring>
#include <libdeflate.h>
#include <memory>

#include "byte_order.h"
#include "image_io.h"

namespace pavo {

namespace {

// Deflate's fastest level: a tile of a drawing is mostly white and compresses well at any.
constexpr int TILE_LEVEL = 1;
constexpr uint8_t SIGNATURE[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint8_t FILTER_UP = 2;
constexpr uint8_t PNG_GREY = 0;

struct CompressorFree {
    void operator()(libdeflate_compressor *compressor) const { libdeflate_free_compressor(compressor); }
};

libdeflate_compressor *threadCompressor()
{
    thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
        libdeflate_alloc_compressor(TILE_LEVEL));
    return compressor.get();
}

void appendChunk(std::string &out, const char *type, const uint8_t *data, size_t size)
{
    uint8_t frame[8];
    storeBE32(frame, (uint32_t)size);
    std::memcpy(frame + 4, type, 4);
    out.append((const char *)frame, sizeof frame);
    if (size) out.append((const char *)data, size);
    uint8_t check[4];
    storeBE32(check, libdeflate_crc32(libdeflate_crc32(0, frame + 4, 4), data, size));
    out.append((const char *)check, sizeof check);
}

// Rows of rowBytes bytes, each behind the Up filter, `row(y)` giving row y as PNG holds it.
template <class Row>
Problem encode(int32_t width, int32_t height, uint8_t depth, size_t rowBytes, const Row &row,
               std::string &out)
{
    libdeflate_compressor *compressor = threadCompressor();
    if (!compressor) return outOfMemory("a PNG's deflate");
    thread_local std::vector<uint8_t> filtered, packed;
    thread_local std::vector<uint8_t> above, here;
    const size_t stride = rowBytes + 1;
    filtered.resize(stride * (size_t)height);
    above.assign(rowBytes, 0);
    here.resize(rowBytes);
    for (int32_t y = 0; y < height; ++y) {
        row(y, here.data());
        uint8_t *to = filtered.data() + (size_t)y * stride;
        to[0] = FILTER_UP;
        for (size_t i = 0; i < rowBytes; ++i)
            to[i + 1] = (uint8_t)(here[i] - above[i]);
        std::swap(above, here);
    }
    packed.resize(libdeflate_zlib_compress_bound(compressor, filtered.size()));
    const size_t size = libdeflate_zlib_compress(compressor, filtered.data(), filtered.size(),
                                                 packed.data(), packed.size());
    if (size == 0) return "a PNG did not deflate";
    out.assign((const char *)SIGNATURE, sizeof SIGNATURE);
    uint8_t header[13];
    storeBE32(header, (uint32_t)width);
    storeBE32(header + 4, (uint32_t)height);
    header[8] = depth;
    header[9] = PNG_GREY;
    header[10] = header[11] = header[12] = 0;
    appendChunk(out, "IHDR", header, sizeof header);
    appendChunk(out, "IDAT", packed.data(), size);
    appendChunk(out, "IEND", nullptr, 0);
    return {};
}

} // namespace

Problem pngInMemory(const Bitmap &image, std::string &out)
{
    const size_t rowBytes = ((size_t)image.width + 7) / 8;
    const uint8_t tail = image.width % 8 ? (uint8_t)(0xFF << (8 - image.width % 8)) : 0xFF;
    // PNG's grey 0 is black, the bitmap's 1 is.
    return encode(image.width, image.height, 1, rowBytes, [&](int32_t y, uint8_t *to) {
        const uint8_t *from = image.row(y);
        for (size_t i = 0; i < rowBytes; ++i)
            to[i] = (uint8_t)~from[i];
        to[rowBytes - 1] &= tail;
    }, out);
}

Problem greyPngInMemory(const GreyImage &image, std::string &out)
{
    return encode(image.width, image.height, 8, (size_t)image.width, [&](int32_t y, uint8_t *to) {
        std::memcpy(to, image.row(y), (size_t)image.width);
    }, out);
}

} // namespace pavo
