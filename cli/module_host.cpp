#include "module_host.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "host_module.h"
#include "pavofax.h"

namespace pavo {

namespace {

std::string executableFile;

std::vector<std::string> hostPaths()
{
    std::error_code ec;
    std::filesystem::path executable = std::filesystem::canonical("/proc/self/exe", ec);
    if (ec) executable = std::filesystem::absolute(executableFile, ec);
    std::filesystem::path prefix = executable.parent_path().parent_path();
    std::vector<std::string> paths{(prefix / "lib" / "libpavocals.so").string()};
    std::string installed = (prefix / PAVOCALS_INSTALL_LIBDIR / "libpavocals.so").string();
    if (installed != paths.front()) paths.push_back(installed);
    return paths;
}

// Loaded once, on first use: conversions among the outside kinds never need it.
const pavohost::ModuleLink &module() { return pavohost::sharedModule(hostPaths); }

} // namespace

void setModuleSearch(const std::string &executablePath) { executableFile = executablePath; }

std::string resultText(int32_t code) { return pavohost::resultText(code); }

Problem identifyModuleFile(const std::string &path, ImageInfo &info)
{
    const pavohost::ModuleLink &m = module();
    if (!m.problem.empty()) return m.problem;
    int32_t result = pavohost::identifyFile(m, path.c_str(), info);
    if (result != FLT_SUCCESS) return resultText(result);
    return {};
}

Kind moduleKindOf(const ImageInfo &info)
{
    switch (info.formatCode) {
    case FMT_CALS_TYPE1: return Kind::Cals1;
    case FMT_TILED_G4: return Kind::TiledG4;
    default: return Kind::Cals2;
    }
}

std::string moduleFormatName(const ImageInfo &info) { return pavohost::formatNameText(info); }

Problem loadModuleFile(const std::string &path, Bitmap &image, Kind &kind, const Limits &limits,
                       const MemoryPlan &memory, uint32_t codecThreads)
{
    ImageInfo info{};
    if (Problem problem = identifyModuleFile(path, info); !problem.empty()) return problem;
    kind = moduleKindOf(info);
    if (Problem problem = checkSize(info.width, info.height, limits); !problem.empty())
        return problem;
    if (Problem problem = admitImage(memory, info.width, info.height, codecBytes(info.width));
        !problem.empty())
        return problem;
    Bitmap loaded;
    if (Problem problem = allocateBitmap(loaded, info.width, info.height); !problem.empty())
        return problem;
    loaded.dpi = std::max(info.xResolution, 0); // an unreadable density is no resolution
    loaded.viewPerspective =
        info.viewPerspective >= 1 && info.viewPerspective <= 8 ? info.viewPerspective : 1;

    RasterDesc raster{};
    raster.width = loaded.width;
    raster.height = loaded.height;
    raster.viewPerspective = loaded.viewPerspective;
    raster.resolution = loaded.dpi;
    raster.bits = loaded.bits.data();
    raster.bytesPerLine = loaded.bytesPerLine;
    LoadRequest request{path.c_str(), &raster, codecThreads, 0, &info};
    int32_t result = module().load(&request);
    // A Type 1 decode reports a damaged stream only in the raster; a tiled one returns it too.
    if (result == FAX_INCOMPLETE || raster.codecResult == FAX_INCOMPLETE)
        loaded.incomplete = true;
    else if (result != FLT_SUCCESS)
        return pavohost::loadFailureText(info.formatCode, result);
    image = std::move(loaded);
    return {};
}

Problem saveModuleFile(const std::string &path, const Bitmap &image, Kind kind,
                       uint32_t codecThreads)
{
    const pavohost::ModuleLink &m = module();
    if (!m.problem.empty()) return m.problem;
    RasterDesc raster{};
    raster.width = image.width;
    raster.height = image.height;
    raster.viewPerspective = image.viewPerspective;
    raster.resolution = image.dpi;
    // The module only reads the pixels of a raster it saves.
    raster.bits = const_cast<uint8_t *>(image.bits.data());
    raster.bytesPerLine = image.bytesPerLine;
    SaveRequest request{path.c_str(), &raster, 1, moduleFormatCode(kind), codecThreads, 0, 0};
    int32_t result = m.save(&request);
    if (result != FLT_SUCCESS) return resultText(result);
    return {};
}

} // namespace pavo
