// The real module, loaded with dlopen from the build tree as a host would, with the real kernel
// and codec behind it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pavocals.h"

namespace realmod {

struct Module {
    void *handle = nullptr;
    FltInfoFunc info = nullptr;
    FltLoadFunc load = nullptr;
    FltSaveFunc save = nullptr;
};

// Loads build/lib/libpavocals.so once per process; aborts the test program if it cannot.
const Module &module();

// fltInfo on a file by name (opened and closed with the real kernel).
int32_t identify(const std::string &path, ImageInfo *info);

// A whole file's bytes (empty when it cannot be read), and a file made of bytes.
std::vector<uint8_t> readFile(const std::string &path);
void writeFile(const std::string &path, const std::vector<uint8_t> &bytes);

// A fresh, empty temporary folder for one test, removed at process exit.
std::string tempDir();

} // namespace realmod
