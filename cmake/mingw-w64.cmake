# Cross compilation for Windows with MinGW-w64 (Debian's g++-mingw-w64-*). Included by the
# toolchain files of each architecture, which set PAVOCALS_MINGW_TRIPLE first.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${PAVOCALS_MINGW_PROCESSOR})

# The posix threading variant: the codec's workers are std::thread, which the win32 variant of
# GCC 12 does not provide.
find_program(CMAKE_C_COMPILER NAMES ${PAVOCALS_MINGW_TRIPLE}-gcc-posix ${PAVOCALS_MINGW_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${PAVOCALS_MINGW_TRIPLE}-g++-posix ${PAVOCALS_MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${PAVOCALS_MINGW_TRIPLE}-windres)
find_program(CMAKE_OBJDUMP NAMES ${PAVOCALS_MINGW_TRIPLE}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${PAVOCALS_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
