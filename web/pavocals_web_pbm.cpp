// PBM in the viewer: the command's own PBM reader, over the file's bytes in the page's memory,
// its raster handed over in the module's row layout.
#include <cstring>
#include <emscripten/emscripten.h>

#include "image_io.h"
#include "memory.h"
#include "input.h"
#include "pavocals.h"
#include "pavocals_web.h"
#include "pavokern.h"
#include "reading.h"

namespace {

// The bytes as the reader's input: a buffer read whole, as standard input is.
bool inputOf(const uint8_t *bytes, int32_t size, pavo::Input &input)
{
    input.name = "PBM";
    input.fd = -1;
    if (size < 0 || !pavo::allocateBuffer(input.bytes, (size_t)size, nullptr, "the file").empty())
        return false;
    std::memcpy(input.bytes.data.get(), bytes, (size_t)size);
    input.length = (size_t)size;
    input.headSize = std::min<size_t>(sizeof input.head, (size_t)size);
    std::memcpy(input.head, bytes, input.headSize);
    return true;
}

void describe(const pavo::ImageHeader &header, WebInfo *info)
{
    std::memset(info, 0, sizeof *info);
    info->result = FLT_SUCCESS;
    info->width = (int32_t)header.width;
    info->height = (int32_t)header.height;
    info->xResolution = (int32_t)(header.resolution.x + 0.5);
    info->yResolution = (int32_t)(header.resolution.y + 0.5);
    info->viewPerspective = header.viewPerspective >= 1 && header.viewPerspective <= 8
                                ? header.viewPerspective : 1;
    info->bytesPerLine = (int32_t)pavo::paddedBytesPerLine(header.width);
    std::strcpy(info->formatName, "PBM");
}

std::string problem;

} // namespace

// The host layer's words for what the input's code may meet, which in the page is never a file
// of the system (its hostlib/host_output.cpp replaces files, which the page never does).
namespace pavohost {
std::string systemReason(int error) { return std::strerror(error); }
std::string fileTypeName(mode_t) { return "not a regular file"; }
} // namespace pavohost

extern "C" {

EMSCRIPTEN_KEEPALIVE int32_t webPbmInfo(const uint8_t *bytes, int32_t size, WebInfo *info)
{
    std::memset(info, 0, sizeof *info);
    if (!pavo::isPbm(bytes, size > 0 ? (size_t)size : 0)) return info->result = FLT_ERR_FORMAT;
    pavo::Input input;
    if (!inputOf(bytes, size, input)) return info->result = FLT_ERR_NO_MEMORY;
    pavo::ImageHeader header;
    pavo::Bitmap none;
    problem = pavo::readPbm(input, header, none, pavo::ReadOptions{});
    if (!problem.empty() || header.width < 1 || header.height < 1 || header.width > INT32_MAX ||
        header.height > INT32_MAX)
        return info->result = FLT_ERR_FORMAT;
    describe(header, info);
    return info->result;
}

EMSCRIPTEN_KEEPALIVE uint8_t *webPbmLoad(const uint8_t *bytes, int32_t size, const WebInfo *info)
{
    pavo::Input input;
    if (!inputOf(bytes, size, input)) return nullptr;
    pavo::ImageHeader header;
    pavo::Bitmap image;
    pavo::AdmitImage admit = [](const pavo::ImageHeader &) { return pavo::Problem(); };
    pavo::ReadOptions options;
    options.admit = &admit;
    problem = pavo::readPbm(input, header, image, options);
    if (!problem.empty() || image.width != info->width || image.height != info->height ||
        image.bytesPerLine != info->bytesPerLine)
        return nullptr;
    size_t bytesOfRaster = (size_t)image.bytesPerLine * (size_t)image.height;
    auto *bits = (uint8_t *)KernCalloc((uint32_t)image.height, (uint32_t)image.bytesPerLine);
    if (bits) std::memcpy(bits, image.row(0), bytesOfRaster);
    return bits;
}

} // extern "C"
