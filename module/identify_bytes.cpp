// Which of the module's kinds a file's first bytes begin, for a host that has read them (the
// GDAL plugin's Identify, Pillow's accept): the drivers' own judges of a file's start, in the
// order identifyFile tries the drivers, without a file. Exported by the header records library.
#include "cals.h"
#include "cals_header_records.h"
#include "cals_records.h"
#include "tiledg4.h"

// Enough for every judge: the tiled G4 header, and the CALS records, within which a bare
// document's opening lies.
static_assert(CALS_IDENTIFY_BYTES == CALS_START_SIZE, "the CALS reader's start");
static_assert(CALS_IDENTIFY_BYTES >= TILEDG4_HEADER_SIZE, "the tiled G4 header");

namespace {

int32_t calsKind(const CalsHeader &header)
{
    return header.kind == CALS_KIND_TYPE1 ? FMT_CALS_TYPE1 : FMT_CALS_TYPE2;
}

} // namespace

int32_t calsIdentifyBytes(const uint8_t *bytes, int32_t size)
{
    if (size < 0 || (size > 0 && bytes == nullptr)) return 0;
    TiledG4Header tiled;
    int32_t result = tiledG4JudgeBytes(bytes, size, &tiled);
    if (result == FLT_SUCCESS) return FMT_TILED_G4;
    // A tiled G4 header cut off: fltInfo asks no other driver, as its first byte (the tag's)
    // begins no CALS file either.
    if (result != FLT_ERR_FORMAT) return CALS_IDENTIFY_MORE;

    CalsHeader cals;
    int32_t recordsRead;
    result = calsJudgeBytes(bytes, size, &cals, &recordsRead);
    if (result == CALS_CUT_OFF)
        return recordsRead > 0 ? CALS_IDENTIFY_TYPE_MORE : CALS_IDENTIFY_MORE;
    if (cals.kind == CALS_KIND_BARE_ODA) return result == FLT_SUCCESS ? FMT_CALS_TYPE2 : 0;
    // The first record decides whether the file is a CALS header at all; what the reader makes
    // of the records after it is fltInfo's to say.
    if (recordsRead == 0) return 0;
    return calsKind(cals);
}
