#include "recording_fax.h"

#include <algorithm>

#include "pavokern.h"

namespace {

struct State {
    std::vector<recfax::Call> calls;
    int32_t result = 1;
    std::vector<uint8_t> imageBytes;
    std::vector<std::vector<uint8_t>> tileBytes;
    std::vector<uint8_t> tileMarks;
};

State &state()
{
    static State s;
    return s;
}

recfax::Call &record(recfax::Kind kind, void *request, int32_t file, RasterDesc *raster)
{
    recfax::Call call;
    call.kind = kind;
    call.request = request;
    call.file = file;
    call.filePosition = KernSeek(file, 0, KERN_SEEK_CUR);
    call.raster = raster;
    if (raster) call.rasterViewPerspective = raster->viewPerspective;
    state().calls.push_back(call);
    return state().calls.back();
}

void recordLayout(recfax::Call &call, const FaxTileLayout *layout, const uint8_t *flags,
                  bool decode)
{
    if (!layout) return;
    call.hasLayout = true;
    call.tileWidth = layout->tileWidth;
    call.tileHeight = layout->tileHeight;
    call.tileCount = layout->tileCount;
    int32_t n = layout->tileCount > 0 ? layout->tileCount : 0;
    call.hasOffsets = layout->tileOffsets != nullptr;
    call.hasSizes = layout->tileSizes != nullptr;
    call.hasFlags = flags != nullptr;
    if (decode) {
        if (call.hasOffsets) call.tileOffsets.assign(layout->tileOffsets, layout->tileOffsets + n);
        if (call.hasSizes) call.tileSizes.assign(layout->tileSizes, layout->tileSizes + n);
        if (call.hasFlags) call.tileFlags.assign(flags, flags + n);
    }
}

int32_t writeAll(int32_t file, const std::vector<uint8_t> &bytes)
{
    if (bytes.empty()) return 1;
    return KernWrite(file, bytes.data(), (uint32_t)bytes.size()) == (int32_t)bytes.size()
               ? 1
               : FAX_ERR_WRITE;
}

} // namespace

namespace recfax {

void reset() { state() = State{}; }
const std::vector<Call> &calls() { return state().calls; }
void setResult(int32_t result) { state().result = result; }
void setImageBytes(std::vector<uint8_t> bytes) { state().imageBytes = std::move(bytes); }
void setTileBytes(std::vector<std::vector<uint8_t>> tiles) { state().tileBytes = std::move(tiles); }
void setTileMarks(std::vector<uint8_t> marks) { state().tileMarks = std::move(marks); }

} // namespace recfax

extern "C" {

int32_t FaxDecodeImage(void *request, int32_t file, FaxImageDesc *desc, ImageInfo *info,
                       RasterDesc *raster, uint32_t loadParam1, uint32_t rasterParam,
                       uint32_t loadParam2)
{
    recfax::Call &call = record(recfax::Kind::DecodeImage, request, file, raster);
    if (desc) {
        call.hasDesc = true;
        call.desc = *desc;
    }
    call.info = info;
    call.param1 = loadParam1;
    call.rasterParam = rasterParam;
    call.param2 = loadParam2;
    if (raster) raster->codecResult = state().result;
    return state().result;
}

int32_t FaxDecodeTiles(void *request, int32_t file, FaxImageDesc *desc, FaxTileLayout *layout,
                       ImageInfo *info, RasterDesc *raster, uint32_t loadParam1,
                       uint32_t rasterParam, uint32_t loadParam2, uint8_t *tileFlags)
{
    recfax::Call &call = record(recfax::Kind::DecodeTiles, request, file, raster);
    if (desc) {
        call.hasDesc = true;
        call.desc = *desc;
    }
    recordLayout(call, layout, tileFlags, true);
    call.info = info;
    call.param1 = loadParam1;
    call.rasterParam = rasterParam;
    call.param2 = loadParam2;
    if (raster) raster->codecResult = state().result;
    return state().result;
}

int32_t FaxEncodeImage(void *request, int32_t file, RasterDesc *raster, int32_t bitsPerPixel,
                       int32_t formatCode, uint32_t saveParam1, uint32_t saveParam2,
                       uint32_t saveParam3, int32_t zero1, int32_t zero2, int32_t zero3,
                       int32_t zero4)
{
    recfax::Call &call = record(recfax::Kind::EncodeImage, request, file, raster);
    call.bitsPerPixel = bitsPerPixel;
    call.formatCode = formatCode;
    call.param1 = saveParam1;
    call.param2 = saveParam2;
    call.param3 = saveParam3;
    call.zeros[0] = zero1;
    call.zeros[1] = zero2;
    call.zeros[2] = zero3;
    call.zeros[3] = zero4;
    int32_t written = writeAll(file, state().imageBytes);
    if (written != 1) return written;
    return state().result;
}

int32_t FaxEncodeTiles(void *request, int32_t file, RasterDesc *raster, FaxTileLayout *layout,
                       uint8_t *tileFlags, int32_t tileGap, int32_t bitsPerPixel,
                       int32_t formatCode, uint32_t saveParam1, uint32_t saveParam2,
                       uint32_t saveParam3, int32_t zero1, int32_t zero2)
{
    recfax::Call &call = record(recfax::Kind::EncodeTiles, request, file, raster);
    recordLayout(call, layout, tileFlags, false);
    call.tileGap = tileGap;
    call.bitsPerPixel = bitsPerPixel;
    call.formatCode = formatCode;
    call.param1 = saveParam1;
    call.param2 = saveParam2;
    call.param3 = saveParam3;
    call.zeros[0] = zero1;
    call.zeros[1] = zero2;
    State &s = state();
    int32_t n = layout && layout->tileCount > 0 ? layout->tileCount : 0;
    std::vector<uint8_t> gap(tileGap > 0 ? static_cast<size_t>(tileGap) : 0, 0);
    for (int32_t i = 0; i < n; ++i) {
        int32_t wrote = writeAll(file, gap);
        if (wrote != 1) return wrote;
        const std::vector<uint8_t> empty;
        const std::vector<uint8_t> &bytes =
            s.tileBytes.empty() ? empty : s.tileBytes[std::min<size_t>(i, s.tileBytes.size() - 1)];
        int32_t at = KernSeek(file, 0, KERN_SEEK_CUR);
        wrote = writeAll(file, bytes);
        if (wrote != 1) return wrote;
        if (layout->tileOffsets) layout->tileOffsets[i] = (uint32_t)at;
        if (layout->tileSizes) layout->tileSizes[i] = (uint32_t)bytes.size();
        if (tileFlags) tileFlags[i] = (size_t)i < s.tileMarks.size() ? s.tileMarks[i] : 0;
    }
    return s.result;
}

} // extern "C"
