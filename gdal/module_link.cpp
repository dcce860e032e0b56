#include "module_link.h"

#include <dlfcn.h>
#include <vector>

#include "cpl_conv.h"
#include "cpl_string.h"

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

std::vector<std::string> pluginPaths()
{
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

std::string problemOf(const pavohost::ModuleLink &link)
{
    if (link.problem.empty()) {
        Dl_info about{};
        if (dladdr(reinterpret_cast<void *>(link.info), &about) != 0 && about.dli_fname)
            CPLDebug("PAVOCALS", "module loaded from %s", about.dli_fname);
        return {};
    }
    // The host layer's words say how to point the plugin at the module.
    return link.problem;
}

} // namespace

const pavohost::ModuleLink &moduleLink() { return pavohost::sharedModule(pluginPaths); }

const std::string &moduleProblem()
{
    static const std::string problem = problemOf(moduleLink());
    return problem;
}

int32_t identifyFile(const char *path, ImageInfo &info)
{
    CPLDebug("PAVOCALS", "fltInfo on %s", path);
    return pavohost::identifyFile(moduleLink(), path, info);
}

uint32_t codecThreads()
{
    const char *setting = CPLGetConfigOption("GDAL_NUM_THREADS", nullptr);
    if (!setting || EQUAL(setting, "ALL_CPUS")) return 0;
    int count = atoi(setting);
    return count > 0 ? (uint32_t)count : 0;
}

} // namespace pavogdal
