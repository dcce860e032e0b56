#include "module_link.h"

#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <vector>

#include "cpl_conv.h"
#include "cpl_string.h"
#include "pavofax.h"
#include "pavokern.h"

namespace pavogdal {

namespace {

// The folder this plugin was loaded from.
std::string pluginFolder()
{
    Dl_info about{};
    if (dladdr(reinterpret_cast<void *>(&moduleLink), &about) == 0 || !about.dli_fname) return {};
    std::string path = about.dli_fname;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::vector<std::string> candidatePaths()
{
    if (const char *named = std::getenv("PAVOCALS_MODULE"); named && *named) return {named};
    std::vector<std::string> paths;
    std::string folder = pluginFolder();
    if (!folder.empty()) {
        paths.push_back(folder + "/libpavocals.so");
        paths.push_back(folder + "/../libpavocals.so"); // build/lib/gdalplugins -> build/lib
    }
    paths.push_back(PAVOCALS_INSTALLED_MODULE);
    paths.push_back("libpavocals.so.0");
    return paths;
}

ModuleLink loadModule()
{
    ModuleLink link;
    void *handle = nullptr;
    std::string reasons;
    for (const std::string &path : candidatePaths()) {
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle) {
            CPLDebug("PAVOCALS", "module loaded from %s", path.c_str());
            break;
        }
        const char *why = dlerror();
        if (!reasons.empty()) reasons += "; ";
        reasons += why ? why : path;
    }
    if (!handle) {
        link.problem = "cannot load the pavocals module (" + reasons +
                       "); set PAVOCALS_MODULE to the path of libpavocals.so";
        return link;
    }
    link.info = reinterpret_cast<FltInfoFunc>(dlsym(handle, "fltInfo"));
    link.load = reinterpret_cast<FltLoadFunc>(dlsym(handle, "fltLoad"));
    link.save = reinterpret_cast<FltSaveFunc>(dlsym(handle, "fltSave"));
    // Looked up through the module's handle, so that they come from the very kernel library
    // the module was linked with: a handle is only meaningful to the kernel that made it.
    link.kernOpen = reinterpret_cast<decltype(&KernOpen)>(dlsym(handle, "KernOpen"));
    link.kernClose = reinterpret_cast<decltype(&KernClose)>(dlsym(handle, "KernClose"));
    if (!link.info || !link.load || !link.save)
        link.problem = "the pavocals module lacks fltInfo, fltLoad or fltSave";
    else if (!link.kernOpen || !link.kernClose)
        link.problem = "the pavocals module was loaded without the kernel services";
    // The module stays loaded for the life of the process, as GDAL keeps its plugins.
    return link;
}

} // namespace

const ModuleLink &moduleLink()
{
    static ModuleLink link;
    static std::once_flag once;
    std::call_once(once, [] { link = loadModule(); });
    return link;
}

std::string resultText(int32_t code)
{
    if (const char *text = fltResultText(code)) return text;
    if (const char *text = faxResultText(code)) return text;
    return "failed with result code " + std::to_string(code);
}

int32_t identifyFile(const char *path, ImageInfo &info)
{
    const ModuleLink &m = moduleLink();
    if (!m.problem.empty()) return 0;
    CPLDebug("PAVOCALS", "fltInfo on %s", path);
    int32_t file = m.kernOpen(path, KERN_OPEN_READ, KERN_PERM_READ);
    if (file == KERN_NO_FILE) return FLT_ERR_OPEN;
    ImageInfo found{};
    InfoRequest request{file, &found};
    int32_t result = m.info(&request);
    m.kernClose(file);
    if (result == FLT_SUCCESS) info = found;
    return result;
}

std::string formatNameOf(const ImageInfo &info)
{
    std::string text;
    for (size_t i = 0; i < sizeof info.formatName / sizeof info.formatName[0]; ++i) {
        if (info.formatName[i] == 0) break;
        text += info.formatName[i] < 0x80 ? (char)info.formatName[i] : '?';
    }
    return text;
}

uint32_t codecThreads()
{
    const char *setting = CPLGetConfigOption("GDAL_NUM_THREADS", nullptr);
    if (!setting || EQUAL(setting, "ALL_CPUS")) return 0;
    int count = atoi(setting);
    return count > 0 ? (uint32_t)count : 0;
}

} // namespace pavogdal
