// The orientation and density tables.
#include "cals_values.h"

#include "cals.h"

namespace {

// Each pair is one the reader turns into the flag that maps back to the same view perspective.
constexpr CalsAngles ANGLES_OF_VIEW[8] = {
    {0, 270}, {180, 90}, {180, 270}, {0, 90}, {90, 90}, {270, 270}, {270, 90}, {90, 270},
};

} // namespace

CalsAngles calsAnglesFor(int32_t viewPerspective) { return ANGLES_OF_VIEW[viewPerspective - 1]; }

uint32_t calsOrientationFlag(int32_t first, int32_t second)
{
    if (second == 270) {
        switch (first) {
        case 0: return FAX_ORIENT_0_270;
        case 90: return FAX_ORIENT_90_270;
        case 180: return FAX_ORIENT_180_270;
        case 270: return FAX_ORIENT_270_270;
        default: return 0;
        }
    }
    switch (first) {
    case 90: return FAX_ORIENT_90_90;
    case 180: return FAX_ORIENT_180_90;
    case 270: return FAX_ORIENT_270_90;
    default: return 0;
    }
}

// The first flag present decides; the order makes each of the eight view perspectives survive
// a CALS save and a later identification.
int32_t calsViewPerspective(uint32_t flags)
{
    if (flags & FAX_ORIENT_0_270) return 1;
    if (flags & FAX_ORIENT_270_270) return 6;
    if (flags & FAX_ORIENT_180_270) return 3;
    if (flags & FAX_ORIENT_90_270) return 8;
    if (flags & FAX_ORIENT_90_90) return 5;
    if (flags & FAX_ORIENT_180_90) return 2;
    if (flags & FAX_ORIENT_270_90) return 7;
    return 4;
}

int32_t calsFirstAngle(uint8_t code)
{
    switch (code) {
    case 0: return 0;
    case 1: return 90;
    case 2: return 180;
    default: return 270;
    }
}

int32_t calsSecondAngle(uint8_t code) { return code == 1 ? 90 : 270; }

int32_t calsDensityBand(int32_t resolution)
{
    if (resolution <= 220) return 200;
    if (resolution <= 270) return 240;
    if (resolution <= 350) return 300;
    if (resolution <= 500) return 400;
    if (resolution <= 900) return 600;
    return 1200;
}
