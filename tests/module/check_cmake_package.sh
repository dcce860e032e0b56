#!/bin/sh
# check_cmake_package.sh SOURCE BUILD SANITIZE: the installed CMake package gives a consumer the
# headers, pavokern to link and the module's path; a bare configure and an add_subdirectory
# consumer get neither tests nor benchmarks (nor, as a subproject, the command).
set -u
src=$1
bin=$2
sanitize=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
problem() {
  echo "FAILED: $*"
  status=1
}

# Targets that belong to this repository's own checks, never to a consumer.
check_targets() {
  what=$1
  dir=$2
  targets=$(ninja -C "$dir" -t targets all 2>/dev/null | sed 's/:.*//')
  echo "$targets" | grep -q '^lib/libpavocals.so$' || problem "$what: no module to build"
  extra=$(echo "$targets" | grep -E '(^|/)(bin/)?[a-z0-9_]*(_test|_bench)$|fuzz_' | head -n 5)
  [ -z "$extra" ] || problem "$what builds tests or benchmarks: $extra"
  [ ! -f "$dir/CTestTestfile.cmake" ] || problem "$what registers tests with ctest"
}

if cmake -S "$src" -B "$work/bare" -G Ninja >"$work/bare.log" 2>&1; then
  check_targets "a bare configure" "$work/bare"
else
  problem "a bare configure fails: $(tail -n 5 "$work/bare.log")"
fi

mkdir "$work/sub"
cat >"$work/sub/CMakeLists.txt" <<END
cmake_minimum_required(VERSION 3.21)
project(subproject C CXX)
add_subdirectory("$src" pavocals)
END
if cmake -S "$work/sub" -B "$work/sub/build" -G Ninja >"$work/sub.log" 2>&1; then
  check_targets "an add_subdirectory consumer" "$work/sub/build"
  ninja -C "$work/sub/build" -t targets all | grep -q '^pavocals/bin/pavocals:' &&
    problem "an add_subdirectory consumer builds the command"
else
  problem "an add_subdirectory consumer fails to configure: $(tail -n 5 "$work/sub.log")"
fi

# The package as installed from this build, and a consumer of it.
prefix=$work/prefix
cmake --install "$bin" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  problem "cmake --install fails: $(tail -n 5 "$work/install.log")"
mkdir "$work/consumer"
cat >"$work/consumer/CMakeLists.txt" <<'END'
cmake_minimum_required(VERSION 3.21)
project(consumer C)
find_package(pavocals 0.1 REQUIRED)
add_executable(consumer consumer.c)
target_link_libraries(consumer PRIVATE pavocals::pavokern ${CMAKE_DL_LIBS})
target_compile_definitions(consumer PRIVATE MODULE="$<TARGET_FILE:pavocals::pavocals>")
END
cat >"$work/consumer/consumer.c" <<'END'
#include <dlfcn.h>
#include <stdio.h>

#include "pavocals.h"
#include "pavokern.h"

int main(int argc, char **argv)
{
    void *module = dlopen(MODULE, RTLD_NOW | RTLD_LOCAL);
    FltInfoFunc info = module ? (FltInfoFunc)dlsym(module, "fltInfo") : 0;
    if (!info || argc != 2) return 1;
    ImageInfo image = {0};
    InfoRequest request = {KernOpen(argv[1], KERN_OPEN_READ, KERN_PERM_READ), &image};
    int32_t result = info(&request);
    KernClose(request.file);
    printf("%s %d %d x %d\n", MODULE, (int)result, (int)image.width, (int)image.height);
    return 0;
}
END
flags=
[ "$sanitize" = ON ] && flags="-fsanitize=address,undefined"
if cmake -S "$work/consumer" -B "$work/consumer/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >"$work/consumer.log" 2>&1 &&
  cmake --build "$work/consumer/build" >>"$work/consumer.log" 2>&1; then
  said=$("$work/consumer/build/consumer" "$src/examples/drawing.cal" 2>&1)
  case $said in
  "$prefix/"*"/libpavocals.so"*" 1 1200 x 800") echo "consumer: $said" ;;
  *) problem "the consumer of the installed package says: $said" ;;
  esac
else
  problem "a find_package(pavocals) consumer does not build: $(tail -n 15 "$work/consumer.log")"
fi

[ $status -eq 0 ] && echo "the CMake package works; consumers get no tests or benchmarks"
exit $status
