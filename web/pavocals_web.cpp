// The viewer's calls into the module: through its entry points and the kernel only, as any host.
#include "pavocals_web.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <emscripten/emscripten.h>
#include <pthread.h>

#include "grey_reduce.h"
#include "kern_memory.h"
#include "pavocals.h"
#include "pavofax.h"
#include "pavokern.h"

namespace {

// One worker: the decode stays on the page's thread, which is the only one there is.
constexpr uint32_t DECODE_WORKERS = 1;
constexpr uint32_t OPAQUE = 0xFF000000u;

// The raster rows' stride: whole 32-bit words, as ImageInfo's imageSize counts them.
int32_t strideFor(int32_t width) { return (int32_t)((((int64_t)width + 31) / 32) * 4); }

// The warm-up drawing: wide enough for long runs, with lines of every slope the coder's modes
// take and specks between them.
constexpr int32_t WARM_WIDTH = 2400;
constexpr int32_t WARM_HEIGHT = 1600;
constexpr int32_t WARM_DECODES = 3;

void drawWarmUp(uint8_t *bits, int32_t stride)
{
    auto black = [&](int32_t x, int32_t y) {
        if (x >= 0 && y >= 0 && x < WARM_WIDTH && y < WARM_HEIGHT)
            bits[(size_t)y * stride + x / 8] |= (uint8_t)(0x80 >> (x % 8));
    };
    uint32_t seed = 12345;
    for (int32_t y = 0; y < WARM_HEIGHT; ++y) {
        for (int32_t x = 0; x < WARM_WIDTH; ++x) {
            seed = seed * 1103515245u + 12345u;
            bool line = y % 97 < 3 || x % 131 < 2 || (x + y) % 211 < 2 || (3 * x - y) % 307 == 0;
            if (line || (seed >> 16) % 53 == 0) black(x, y);
        }
    }
}

struct Collected {
    std::string bytes;
};

int32_t collect(void *context, const uint8_t *data, uint32_t size)
{
    static_cast<Collected *>(context)->bytes.append((const char *)data, size);
    return 1;
}

} // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE int32_t webInfo(const char *name, WebInfo *out)
{
    std::memset(out, 0, sizeof *out);
    int32_t file = KernOpen(name, KERN_OPEN_READ, KERN_PERM_READ);
    if (file == KERN_NO_FILE) return out->result = FLT_ERR_OPEN;
    ImageInfo info{};
    InfoRequest request{file, &info};
    out->result = fltInfo(&request);
    KernClose(file);
    if (out->result != FLT_SUCCESS) return out->result;
    out->formatCode = info.formatCode;
    out->width = info.width;
    out->height = info.height;
    out->xResolution = info.xResolution;
    out->yResolution = info.yResolution;
    out->viewPerspective =
        info.viewPerspective >= 1 && info.viewPerspective <= 8 ? info.viewPerspective : 1;
    out->bytesPerLine = strideFor(info.width);
    size_t i = 0;
    for (; i + 1 < sizeof out->formatName && i < 16 && info.formatName[i]; ++i)
        out->formatName[i] = info.formatName[i] < 128 ? (char)info.formatName[i] : '?';
    out->formatName[i] = 0;
    return out->result;
}

EMSCRIPTEN_KEEPALIVE uint8_t *webLoad(const char *name, const WebInfo *info, WebLoad *load)
{
    load->result = FLT_ERR_PARAMETER;
    load->codecResult = 0;
    if (info->width < 1 || info->height < 1 || info->bytesPerLine != strideFor(info->width))
        return nullptr;
    auto *bits = (uint8_t *)KernCalloc((uint32_t)info->height, (uint32_t)info->bytesPerLine);
    if (bits == nullptr) {
        load->result = FLT_ERR_NO_MEMORY;
        return nullptr;
    }
    RasterDesc raster{};
    raster.width = info->width;
    raster.height = info->height;
    raster.viewPerspective = info->viewPerspective;
    raster.resolution = info->xResolution;
    raster.bits = bits;
    raster.bytesPerLine = info->bytesPerLine;
    ImageInfo imageInfo{};
    LoadRequest request{name, &raster, DECODE_WORKERS, 0, &imageInfo};
    load->result = fltLoad(&request);
    // A Type 1 decode tells of a damaged stream only in the raster; a tiled one returns it too.
    load->codecResult = load->result == FAX_INCOMPLETE ? FAX_INCOMPLETE : raster.codecResult;
    if (load->result == FAX_INCOMPLETE) load->result = FLT_SUCCESS;
    if (load->result != FLT_SUCCESS) {
        KernFree(bits);
        return nullptr;
    }
    return bits;
}

EMSCRIPTEN_KEEPALIVE void webFreeRaster(uint8_t *bits) { KernFree(bits); }

EMSCRIPTEN_KEEPALIVE int32_t webGreyTile(const uint8_t *bits, int32_t width, int32_t height,
                                         int32_t bytesPerLine, int32_t factor, int32_t tileSize,
                                         int32_t tileX, int32_t tileY, uint32_t *rgba)
{
    if (bits == nullptr || rgba == nullptr || width < 1 || height < 1 || factor < 1 ||
        tileSize < 8 || tileSize > WEB_MAX_TILE || tileSize % 8 != 0 || tileX < 0 || tileY < 0)
        return 0;
    const int64_t span = (int64_t)tileSize * factor; // source pixels along a tile's side
    const int64_t x0 = tileX * span, y0 = tileY * span;
    if (x0 >= width || y0 >= height) return 0;
    const int32_t sourceWidth = (int32_t)(x0 + span < width ? span : width - x0);
    const int32_t sourceRows = (int32_t)(y0 + span < height ? span : height - y0);
    uint32_t counts[WEB_MAX_TILE];
    uint8_t grey[WEB_MAX_TILE];
    GreyReducer reducer;
    greyBegin(&reducer, sourceWidth, factor, counts);
    const uint8_t *row = bits + y0 * bytesPerLine + x0 / 8;
    int32_t outRow = 0;
    for (int32_t y = 0; y < sourceRows; ++y, row += bytesPerLine) {
        greyAddRow(&reducer, row);
        if (reducer.rowsAdded == factor || y + 1 == sourceRows) {
            greyEmitRow(&reducer, grey);
            uint32_t *out = rgba + (size_t)outRow++ * tileSize;
            for (int32_t x = 0; x < reducer.outWidth; ++x)
                out[x] = OPAQUE | grey[x] * 0x010101u;
        }
    }
    return reducer.outWidth | outRow << 16;
}

EMSCRIPTEN_KEEPALIVE int32_t webWarmUp(void)
{
    const int32_t stride = strideFor(WARM_WIDTH);
    auto *bits = (uint8_t *)KernCalloc((uint32_t)WARM_HEIGHT, (uint32_t)stride);
    if (bits == nullptr) return FAX_ERR_NO_MEMORY;
    drawWarmUp(bits, stride);
    RasterDesc raster{};
    raster.width = WARM_WIDTH;
    raster.height = WARM_HEIGHT;
    raster.viewPerspective = 1;
    raster.bits = bits;
    raster.bytesPerLine = stride;
    Collected coded;
    int32_t result = FaxEncodeBytes(&raster, collect, &coded, DECODE_WORKERS);
    FaxImageDesc desc{};
    desc.formatCode = FMT_FAX_G4;
    desc.width = WARM_WIDTH;
    desc.height = WARM_HEIGHT;
    desc.bitsPerPixel = 1;
    for (int32_t i = 0; i < WARM_DECODES && result == FAX_OK; ++i) {
        std::memset(bits, 0, (size_t)WARM_HEIGHT * stride);
        result = FaxDecodeBytes((const uint8_t *)coded.bytes.data(), (uint32_t)coded.bytes.size(),
                                &desc, &raster, DECODE_WORKERS);
    }
    // And the grey reduction, at box sizes of a fitted drawing and of a closer view.
    constexpr int32_t WARM_TILE = 256;
    constexpr int32_t WARM_FACTORS[] = {2, 5, 16};
    auto *rgba = (uint32_t *)KernCalloc(WARM_TILE * WARM_TILE, sizeof(uint32_t));
    for (int32_t factor : WARM_FACTORS)
        if (rgba) webGreyTile(bits, WARM_WIDTH, WARM_HEIGHT, stride, factor, WARM_TILE, 0, 0, rgba);
    KernFree(rgba);
    KernFree(bits);
    return result;
}

// Threads cannot start in this build, and none is meant to: a decode that tried would be a
// fault to see at once rather than a quiet fallback.
int pthread_create(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *) { abort(); }

} // extern "C"
