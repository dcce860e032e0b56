// The grey profile of a PDF/A output intent, made rather than shipped: D50 white and a gamma
// of 2.2, as lcms2 builds it.
#include <ctime>
#include <lcms2.h>

#include "pdf_write.h"

namespace pavo {

namespace {

constexpr double GREY_GAMMA = 2.2;
// The profile header's creation date: six big-endian 16-bit numbers, year to second (ICC.1,
// dateTimeNumber). lcms2 writes the time it ran, which would make every PDF/A another file.
constexpr size_t ICC_DATE_AT = 24;

void setCreationDate(std::string &profile, time_t created)
{
    struct tm utc;
    if (profile.size() < ICC_DATE_AT + 12 || !gmtime_r(&created, &utc)) return;
    const int fields[6] = {utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                           utc.tm_hour,        utc.tm_min,     utc.tm_sec};
    for (int k = 0; k < 6; ++k) {
        profile[ICC_DATE_AT + 2 * k] = (char)(fields[k] >> 8);
        profile[ICC_DATE_AT + 2 * k + 1] = (char)(fields[k] & 0xff);
    }
}

} // namespace

std::string greyIccProfile(time_t created)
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
    setCreationDate(bytes, created);
    return bytes;
}

} // namespace pavo
