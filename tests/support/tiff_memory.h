// libtiff as the reference G4 coder, working on TIFF files held in memory: one strip of the
// whole image, the fax convention (1 black, most significant bit first).
#pragma once

#include <cstdint>
#include <vector>

#include "test_images.h"

namespace tiffmem {

// A whole TIFF file in memory that libtiff reads and writes through TIFFClientOpen.
struct MemoryFile {
    std::vector<uint8_t> bytes;
    uint64_t position = 0;
};

// The image written by libtiff as a G4 TIFF; false when libtiff fails.
bool writeG4Tiff(const testimg::Image &image, MemoryFile &file);
// The same from rows of (width + 7) / 8 bytes with nothing between them.
bool writeG4Tiff(const uint8_t *rows, int32_t width, int32_t height, MemoryFile &file);
// libtiff's G4 strip for the image: the coded bytes alone.
std::vector<uint8_t> g4Strip(const testimg::Image &image);
// A TIFF around a given G4 strip, for libtiff to decode.
bool wrapG4Strip(const std::vector<uint8_t> &strip, int32_t width, int32_t height,
                 MemoryFile &file);
// libtiff's decoding of a G4 strip; false when libtiff reports an error.
bool decodeG4Strip(const std::vector<uint8_t> &strip, int32_t width, int32_t height,
                   testimg::Image &out);

// An open TIFF for repeated calls (benchmarks): opened once, its strip decoded many times.
struct OpenTiff;
OpenTiff *openTiff(MemoryFile &file);
bool readStrip(OpenTiff *tiff, uint8_t *out, int64_t size);
void closeTiff(OpenTiff *tiff);

} // namespace tiffmem
