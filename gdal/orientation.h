// The view perspective as GDAL's own CALS driver shows it: the two "rorient" angles as the
// PIXEL_PATH and LINE_PROGRESSION metadata items, left out for the usual 0,270.
#pragma once

#include <cstdint>

namespace pavogdal {

struct OrientAngles {
    int32_t pixelPath;
    int32_t lineProgression;
};

// Indexed by view perspective - 1; the angles the CALS header carries for each.
constexpr OrientAngles ORIENT_ANGLES[8] = {
    {0, 270}, {180, 90}, {180, 270}, {0, 90}, {90, 90}, {270, 270}, {270, 90}, {90, 270},
};

constexpr bool isViewPerspective(int32_t vp) { return vp >= 1 && vp <= 8; }

// The view perspective of a pair of angles, or 0 when no view perspective has them.
constexpr int32_t viewPerspectiveOf(int32_t pixelPath, int32_t lineProgression)
{
    for (int32_t vp = 1; vp <= 8; ++vp)
        if (ORIENT_ANGLES[vp - 1].pixelPath == pixelPath &&
            ORIENT_ANGLES[vp - 1].lineProgression == lineProgression)
            return vp;
    return 0;
}

} // namespace pavogdal
