// The real module, loaded the way a host loads it.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "pavocals.h"

TEST(ModuleExports, LoadsWithDlopenAndExportsItsFourEntryPoints)
{
    void *module = dlopen(PAVOCALS_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    for (const char *name : {"fltInfo", "fltLoad", "fltSave", "DllMain"})
        EXPECT_NE(dlsym(module, name), nullptr) << name;
    // The format operations stay inside.
    for (const char *name : {"calsIdentify", "tiledG4CheckHeader", "calsSaveType1", "readerNeed",
                             "tileArraysAllocate"})
        EXPECT_EQ(dlsym(module, name), nullptr) << name;

    // Windows calls DllMain with each of four reasons; the export answers 1, ready, to each of
    // them and to one it does not know.
    auto dllMain =
        reinterpret_cast<int32_t (*)(void *, uint32_t, void *)>(dlsym(module, "DllMain"));
    for (uint32_t reason : {0u, 1u, 2u, 3u, 99u})
        EXPECT_EQ(dllMain(nullptr, reason, nullptr), 1) << "reason " << reason;
    auto load = reinterpret_cast<FltLoadFunc>(dlsym(module, "fltLoad"));
    LoadRequest request{nullptr, nullptr, 0, 0, nullptr};
    EXPECT_EQ(load(&request), FLT_ERR_NO_NAME);
    dlclose(module);
}
