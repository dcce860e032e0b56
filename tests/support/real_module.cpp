#include "real_module.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "pavokern.h"

namespace realmod {

const Module &module()
{
    static Module m = [] {
        Module loaded;
        std::string path = std::string(PAVOCALS_BINARY_DIR) + "/lib/libpavocals.so";
        loaded.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!loaded.handle) {
            fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
            abort();
        }
        loaded.info = reinterpret_cast<FltInfoFunc>(dlsym(loaded.handle, "fltInfo"));
        loaded.load = reinterpret_cast<FltLoadFunc>(dlsym(loaded.handle, "fltLoad"));
        loaded.save = reinterpret_cast<FltSaveFunc>(dlsym(loaded.handle, "fltSave"));
        if (!loaded.info || !loaded.load || !loaded.save) abort();
        return loaded;
    }();
    return m;
}

int32_t identify(const std::string &path, ImageInfo *info)
{
    int32_t file = KernOpen(path.c_str(), KERN_OPEN_READ, KERN_PERM_READ);
    if (file == KERN_NO_FILE) return FLT_ERR_OPEN;
    InfoRequest request{file, info};
    int32_t result = module().info(&request);
    KernClose(file);
    return result;
}

std::vector<uint8_t> readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
}

std::string tempDir()
{
    static std::filesystem::path root = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "pavocals-test-XXXXXX").string();
        if (!mkdtemp(pattern.data())) abort();
        std::filesystem::path made(pattern);
        static std::filesystem::path keep = made;
        atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(keep, ec);
        });
        return made;
    }();
    static int counter = 0;
    std::filesystem::path dir = root / std::to_string(++counter);
    std::filesystem::create_directories(dir);
    return dir.string();
}

} // namespace realmod
