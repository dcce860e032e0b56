// Rows of the module's rasters (1 bit per pixel, most significant bit first, 1 black) to and
// from GDAL's bytes of 0 and 1.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "cpl_port.h"

namespace pavogdal {

// Each byte's eight pixels as eight bytes of 0 or 1, first pixel first.
inline const std::array<std::array<GByte, 8>, 256> &expandedBytes()
{
    static const auto table = [] {
        std::array<std::array<GByte, 8>, 256> t{};
        for (int b = 0; b < 256; ++b)
            for (int i = 0; i < 8; ++i)
                t[b][i] = (GByte)((b >> (7 - i)) & 1);
        return t;
    }();
    return table;
}

// count pixels from pixel x0 of a packed row, one byte each, pixelSpace bytes apart.
inline void unpackRow(const GByte *row, int x0, int count, GByte *out, GSpacing pixelSpace)
{
    int x = x0, end = x0 + count;
    if (pixelSpace == 1) {
        const auto &table = expandedBytes();
        for (; x < end && (x & 7); ++x)
            *out++ = (GByte)((row[x >> 3] >> (7 - (x & 7))) & 1);
        for (; x + 8 <= end; x += 8, out += 8)
            std::memcpy(out, table[row[x >> 3]].data(), 8);
    }
    for (; x < end; ++x, out += pixelSpace)
        *out = (GByte)((row[x >> 3] >> (7 - (x & 7))) & 1);
}

} // namespace pavogdal
