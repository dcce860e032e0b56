// The grey profile of a PDF/A output intent, made rather than shipped: D50 white and a gamma
// of 2.2, as lcms2 builds it.
#include <lcms2.h>

#include "pdf_write.h"

namespace pavo {

namespace {

constexpr double GREY_GAMMA = 2.2;

} // namespace

std::string greyIccProfile()
{
    cmsToneCurve *curve = cmsBuildGamma(nullptr, GREY_GAMMA);
    if (!curve) return {};
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsFreeToneCurve(curve);
    if (!profile) return {};
    std::string bytes;
    cmsUInt32Number size = 0;
    if (cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
    }
    cmsCloseProfile(profile);
    return bytes;
}

} // namespace pavo
