// The open flags beyond the three every host names (pavokern.h): the host platform's C runtime
// bits (_O_WRONLY, _O_APPEND, _O_TRUNC, _O_EXCL), which the services and their in-memory
// stand-in for the tests all read.
#pragma once

#include <cstdint>

constexpr int32_t FLAG_WRITE_ONLY = 0x001;
constexpr int32_t FLAG_APPEND = 0x008;
constexpr int32_t FLAG_TRUNCATE = 0x200;
constexpr int32_t FLAG_EXCLUSIVE = 0x400;
