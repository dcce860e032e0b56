// The three format drivers, each a few calls into its format's folder.
#include "format_drivers.h"

namespace {

constexpr uint16_t NAME_CALS_TYPE1[] = {'C', 'A', 'L', 'S', ' ', 'R', 'a', 's', 't', 'e', 'r', 0};
constexpr uint16_t NAME_TILED_G4[] = {'C', 'C', 'I', 'T', 'T', ' ', 'G', '4', 0};
constexpr uint16_t NAME_CALS_TYPE2[] = {'C', 'C', 'I', 'T', 'T', ' ', 'G', '4',
                                        ',', 'T', 'i', 'l', 'e', 'd', 0};

int32_t identifyTiledG4(int32_t file, FileHeader *header)
{
    header->formatCode = FMT_TILED_G4;
    return tiledG4Identify(file, &header->tiledG4);
}

void infoTiledG4(const FileHeader *header, ImageSummary *summary)
{
    const TiledG4Header &tiled = header->tiledG4;
    *summary = {tiled.width, tiled.height, tiled.resolution, tiledG4ViewPerspective(&tiled)};
}

int32_t loadTiledG4(LoadRequest *request, int32_t file, const FileHeader *header)
{
    return tiledG4Load(request, file, &header->tiledG4);
}

// One header reader tells both CALS kinds apart.
int32_t identifyCals(int32_t file, FileHeader *header)
{
    int32_t result = calsIdentify(file, &header->cals);
    header->formatCode = header->cals.kind == CALS_KIND_TYPE1 ? FMT_CALS_TYPE1 : FMT_CALS_TYPE2;
    return result;
}

void infoCals(const FileHeader *header, ImageSummary *summary)
{
    const CalsHeader &cals = header->cals;
    *summary = {cals.width, cals.height, cals.resolution,
                calsViewPerspective(cals.orientationFlags)};
}

int32_t loadCalsType1(LoadRequest *request, int32_t file, const FileHeader *header)
{
    return calsLoadType1(request, file, &header->cals);
}

int32_t loadCalsType2(LoadRequest *request, int32_t file, const FileHeader *header)
{
    return calsLoadType2(request, file, &header->cals);
}

// In the order a file is tried: the tiled G4 header is binary and strict, the CALS header text
// and lenient, so the tiled check goes first.
constexpr FormatDriver DRIVERS[] = {
    {FMT_TILED_G4, NAME_TILED_G4, identifyTiledG4, infoTiledG4, loadTiledG4, tiledG4CheckRaster,
     tiledG4Save},
    {FMT_CALS_TYPE1, NAME_CALS_TYPE1, identifyCals, infoCals, loadCalsType1, calsCheckRaster,
     calsSaveType1},
    {FMT_CALS_TYPE2, NAME_CALS_TYPE2, nullptr, infoCals, loadCalsType2, calsCheckRaster,
     calsSaveType2},
};

} // namespace

int32_t identifyFile(int32_t file, FileHeader *header)
{
    for (const FormatDriver &driver : DRIVERS) {
        if (!driver.identify) continue;
        int32_t result = driver.identify(file, header);
        if (result != FLT_ERR_FORMAT) return result;
    }
    return FLT_ERR_FORMAT;
}

const FormatDriver *driverFor(int32_t formatCode)
{
    for (const FormatDriver &driver : DRIVERS)
        if (driver.formatCode == formatCode) return &driver;
    return nullptr;
}
