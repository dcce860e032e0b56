#include "module_host.h"

#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <mutex>
#include <vector>

#include "pavofax.h"
#include "pavokern.h"

namespace pavo {

namespace {

struct Module {
    void *handle = nullptr;
    FltInfoFunc info = nullptr;
    FltLoadFunc load = nullptr;
    FltSaveFunc save = nullptr;
    Problem problem;
};

std::string executableFile;

std::vector<std::string> candidatePaths()
{
    if (const char *named = std::getenv("PAVOCALS_MODULE"); named && *named) return {named};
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
const Module &module()
{
    static Module loaded;
    static std::once_flag once;
    std::call_once(once, [] {
        std::vector<std::string> paths = candidatePaths();
        std::string reasons;
        for (const std::string &path : paths) {
            loaded.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (loaded.handle) break;
            const char *why = dlerror();
            reasons = why ? why : path;
        }
        if (!loaded.handle) {
            loaded.problem = "cannot load the module (" + reasons + ")";
            return;
        }
        loaded.info = reinterpret_cast<FltInfoFunc>(dlsym(loaded.handle, "fltInfo"));
        loaded.load = reinterpret_cast<FltLoadFunc>(dlsym(loaded.handle, "fltLoad"));
        loaded.save = reinterpret_cast<FltSaveFunc>(dlsym(loaded.handle, "fltSave"));
        if (!loaded.info || !loaded.load || !loaded.save)
            loaded.problem = "the module lacks fltInfo, fltLoad or fltSave";
    });
    return loaded;
}

std::string formatNameText(const uint16_t *name, size_t capacity)
{
    std::string text;
    for (size_t i = 0; i < capacity && name[i] != 0; ++i)
        text += name[i] < 0x80 ? (char)name[i] : '?';
    return text;
}

} // namespace

void setModuleSearch(const std::string &executablePath) { executableFile = executablePath; }

std::string resultText(int32_t code)
{
    if (const char *text = fltResultText(code)) return text;
    if (const char *text = faxResultText(code)) return text;
    return "failed with result code " + std::to_string(code);
}

// A load's failure once fltInfo has taken the file for its kind: the header was whole and of that
// kind, so the failure lies in what follows it, which the module's own words do not say.
std::string loadFailureText(Kind kind, int32_t code)
{
    if (kind == Kind::Cals2 && code == FLT_ERR_FORMAT)
        return "damaged document: the tile sequence or the elements before it are malformed";
    if (kind == Kind::Cals2 && code == FLT_ERR_READ)
        return "the file is truncated: the document ends before its last tile";
    if (kind == Kind::TiledG4 && code == FLT_ERR_FORMAT)
        return "bad tile index: an entry names a tile the image does not have";
    if (kind == Kind::TiledG4 && code == FLT_ERR_READ)
        return "the file is truncated: it ends inside the tile index";
    return resultText(code);
}

Problem identifyModuleFile(const std::string &path, ImageInfo &info)
{
    const Module &m = module();
    if (!m.problem.empty()) return m.problem;
    int32_t file = KernOpen(path.c_str(), KERN_OPEN_READ, KERN_PERM_READ);
    if (file == KERN_NO_FILE) return resultText(FLT_ERR_OPEN);
    InfoRequest request{file, &info};
    int32_t result = m.info(&request);
    KernClose(file);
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

std::string moduleFormatName(const ImageInfo &info)
{
    return formatNameText(info.formatName, sizeof info.formatName / sizeof info.formatName[0]);
}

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
        return loadFailureText(kind, result);
    image = std::move(loaded);
    return {};
}

Problem saveModuleFile(const std::string &path, const Bitmap &image, Kind kind,
                       uint32_t codecThreads)
{
    const Module &m = module();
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
