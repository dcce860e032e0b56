// Which of the module's kinds a file's first bytes begin, judged from the bytes GDAL has already
// read, by the rules the module identifies a file by at its first step: so that GDAL's every
// open of every other file costs no load of the module and no second read.
#pragma once

#include <cstdint>

namespace pavogdal {

// A CALS header's records of text, and the ones the module reads, its record type among any of
// them: a header whose type lies past the bytes GDAL first read needs that many.
constexpr int SNIFF_CALS_RECORD_SIZE = 128;
constexpr int SNIFF_CALS_READ_RECORDS = 11;
constexpr int SNIFF_CALS_HEADER_BYTES = SNIFF_CALS_RECORD_SIZE * SNIFF_CALS_READ_RECORDS;

// The kind the first bytes begin, as the module's format code (FMT_TILED_G4, FMT_CALS_TYPE1 or
// FMT_CALS_TYPE2), or 0 when the module would refuse the file from these bytes alone. A CALS
// header whose record type is not among the bytes given counts as Type 1, as the module takes a
// header without one.
int32_t sniffKind(const uint8_t *bytes, int size);

// Whether the bytes begin a CALS ASCII header, whose record type may lie in records past them.
bool beginsCalsHeader(const uint8_t *bytes, int size);

} // namespace pavogdal
