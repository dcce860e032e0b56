// A recording codec for tests: it keeps a copy of each call's arguments, returns a programmed
// result, and on an encode writes programmed bytes through the kernel and fills the tile arrays
// the way the real codec does.
#pragma once

#include <cstdint>
#include <vector>

#include "pavofax.h"

namespace recfax {

enum class Kind { DecodeImage, DecodeTiles, EncodeImage, EncodeTiles };

struct Call {
    Kind kind;
    void *request = nullptr;
    int32_t file = -1;
    int32_t filePosition = -1; // where the file stood when the codec was called
    bool hasDesc = false;
    FaxImageDesc desc{};
    bool hasLayout = false;
    int32_t tileWidth = 0, tileHeight = 0, tileCount = 0;
    bool hasOffsets = false, hasSizes = false, hasFlags = false;
    std::vector<uint32_t> tileOffsets, tileSizes; // as handed over (decode)
    std::vector<uint8_t> tileFlags;
    ImageInfo *info = nullptr;
    RasterDesc *raster = nullptr;
    int32_t rasterViewPerspective = 0; // the raster's view perspective during the call
    uint32_t param1 = 0, param2 = 0, param3 = 0;
    uint32_t rasterParam = 0;
    int32_t bitsPerPixel = 0, formatCode = 0, tileGap = 0;
    int32_t zeros[4] = {0, 0, 0, 0};
};

void reset(); // no calls, result 1, no bytes, no marks
const std::vector<Call> &calls();

void setResult(int32_t result);
// What FaxEncodeImage writes.
void setImageBytes(std::vector<uint8_t> bytes);
// What FaxEncodeTiles writes for tile i (after the gap); tiles beyond the list get the last
// entry, or nothing when the list is empty.
void setTileBytes(std::vector<std::vector<uint8_t>> tiles);
// The marks FaxEncodeTiles sets in tileFlags (when given), tile by tile; missing ones stay 0.
void setTileMarks(std::vector<uint8_t> marks);

} // namespace recfax
