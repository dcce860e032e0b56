// The checks behind the fuzz targets and the regression suite. Each runs one input through the
// module or the codec with the in-memory kernel and returns an empty string when everything
// held, or a sentence naming what went wrong: a leak, an open file, a result that contradicts
// another, a picture that did not survive. The fuzz targets abort on a sentence; the regression
// suite reports it as a failed test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzcheck {

// The largest image any check allocates a raster for; bigger ones are loaded into a small
// raster, which the codec must refuse.
constexpr uint64_t PIXEL_CAP = uint64_t(1) << 24;

// The bytes as a file: the hosts' listing of the CALS header's records over its first bytes
// (nothing read past them, nothing unprintable carried), then fltInfo on it, which the
// identification from its first bytes (calsIdentifyBytes) must never contradict, then fltLoad
// into a raster made from the ImageInfo.
std::string identifyAndLoad(const uint8_t *data, size_t size);

// The first bytes give the image's size and where the data starts; the rest is one G4 stream
// for FaxDecodeImage. A decoded picture is encoded and decoded again and must not change.
std::string decodeImage(const uint8_t *data, size_t size);

// The first bytes give the image's size, the tile count and each tile's length (and, when the
// input asks for it, hostile offsets and tile marks); the rest is tile data for FaxDecodeTiles,
// decoded with one worker and with several, which must agree.
std::string decodeTiles(const uint8_t *data, size_t size);

// The first bytes give a size, a view perspective, a resolution and a kind of picture; the
// raster is saved as each of the three kinds, identified and loaded back, and must come back
// pixel for pixel.
std::string roundTrip(const uint8_t *data, size_t size);

} // namespace fuzzcheck
