#include "host_module.h"

#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <mutex>

#include "cals_header_records.h"
#include "pavofax.h"

namespace pavohost {

std::vector<std::string> moduleCandidates(std::vector<std::string> hostPaths)
{
    if (const char *named = std::getenv("PAVOCALS_MODULE"); named && *named) return {named};
    return hostPaths;
}

std::vector<std::string> ownLibraryPaths(const std::string &file)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path program = fs::canonical("/proc/self/exe", ec);
    fs::path self;
    Dl_info where{};
    if (dladdr(reinterpret_cast<void *>(&ownLibraryPaths), &where) && where.dli_fname &&
        *where.dli_fname)
        self = fs::canonical(where.dli_fname, ec);
    const bool library = !self.empty() && self != program;
    std::vector<std::string> paths;
    auto add = [&](const fs::path &path) {
        if (std::find(paths.begin(), paths.end(), path.string()) == paths.end())
            paths.push_back(path.string());
    };
    auto addWithPrivate = [&](const fs::path &folder) {
        add(folder / file);
        add(folder / "pavocals" / file);
    };
    if (library) addWithPrivate(self.parent_path());
    fs::path prefix = (library ? self : program).parent_path().parent_path();
    addWithPrivate(prefix / "lib");
    addWithPrivate(prefix / PAVOCALS_INSTALL_LIBDIR);
    return paths;
}

ModuleLink linkModule(const std::vector<std::string> &paths)
{
    ModuleLink link;
    std::string reasons;
    for (const std::string &path : paths) {
        link.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (link.handle) break;
        const char *why = dlerror();
        if (!reasons.empty()) reasons += "; ";
        reasons += why ? why : path;
    }
    if (!link.handle) {
        // Where a host was copied away from the lib/ beside it, the fix is to say where it is.
        link.problem = "cannot load the module (" + reasons +
                       "); set PAVOCALS_MODULE to the path of libpavocals.so";
        return link;
    }
    link.info = reinterpret_cast<FltInfoFunc>(dlsym(link.handle, "fltInfo"));
    link.load = reinterpret_cast<FltLoadFunc>(dlsym(link.handle, "fltLoad"));
    link.save = reinterpret_cast<FltSaveFunc>(dlsym(link.handle, "fltSave"));
    link.kernOpen = reinterpret_cast<decltype(&KernOpen)>(dlsym(link.handle, "KernOpen"));
    link.kernClose = reinterpret_cast<decltype(&KernClose)>(dlsym(link.handle, "KernClose"));
    if (!link.info || !link.load || !link.save)
        link.problem = "the module lacks fltInfo, fltLoad or fltSave";
    else if (!link.kernOpen || !link.kernClose)
        link.problem = "the module was loaded without the kernel services";
    return link;
}

const ModuleLink &sharedModule(const std::function<std::vector<std::string>()> &hostPaths)
{
    static ModuleLink link;
    static std::once_flag once;
    std::call_once(once, [&] { link = linkModule(moduleCandidates(hostPaths())); });
    return link;
}

std::string resultText(int32_t code)
{
    if (const char *text = fltResultText(code)) return text;
    if (const char *text = faxResultText(code)) return text;
    return "failed with result code " + std::to_string(code);
}

std::string recordsResultText(int32_t code)
{
    switch (code) {
    case CALS_RECORDS_BAD_KEYWORD: return "is no keyword of one word of printable ASCII";
    case CALS_RECORDS_FIXED:
        return "cannot be set: the image's size, resolution and view perspective and the kind "
               "write it";
    case CALS_RECORDS_BAD_VALUE:
        return "does not fit a record: keyword, \": \" and value must be at most " +
               std::to_string(CALS_RECORD_BYTES) + " printable ASCII characters";
    case CALS_RECORDS_FULL: return "finds no blank record left in the header";
    }
    return "cannot be set";
}

std::string loadFailureText(int32_t formatCode, int32_t code)
{
    if (formatCode == FMT_CALS_TYPE2 && code == FLT_ERR_FORMAT)
        return "damaged document: the tile sequence or the elements before it are malformed";
    if (formatCode == FMT_CALS_TYPE2 && code == FLT_ERR_READ)
        return "the file is truncated: the document ends before its last tile";
    if (formatCode == FMT_TILED_G4 && code == FLT_ERR_FORMAT)
        return "bad tile index: an entry names a tile the image does not have";
    if (formatCode == FMT_TILED_G4 && code == FLT_ERR_READ)
        return "the file is truncated: it ends inside the tile index";
    return resultText(code);
}

std::string formatNameText(const ImageInfo &info)
{
    std::string text;
    for (uint16_t unit : info.formatName) {
        if (unit == 0) break;
        text += unit < 0x80 ? (char)unit : '?';
    }
    return text;
}

int32_t identifyFile(const ModuleLink &link, const char *path, ImageInfo &info)
{
    int32_t file = link.kernOpen(path, KERN_OPEN_READ, KERN_PERM_READ);
    if (file == KERN_NO_FILE) return FLT_ERR_OPEN;
    ImageInfo found{};
    InfoRequest request{file, &found};
    int32_t result = link.info(&request);
    link.kernClose(file);
    if (result == FLT_SUCCESS) info = found;
    return result;
}

} // namespace pavohost
