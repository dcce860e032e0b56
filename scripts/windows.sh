#!/usr/bin/env bash
# Cross-builds the Windows DLLs with MinGW-w64: pavocals.dll, pavokern.dll and pavofax.dll with
# their import libraries and the host test program, 64-bit in build-win64/ and 32-bit in
# build-win32/, then checks both export tables and what the DLLs import.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
PAVOCALS_PACKAGES=("${PAVOCALS_MINGW_PACKAGES[@]}")
ensure_packages

for arch in x86_64:win64 i686:win32; do
  triple=${arch%%:*}-w64-mingw32
  dir=build-${arch##*:}
  echo "== Windows build, $triple ($dir/)"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-w64-${arch%%:*}.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPAVOCALS_WERROR=ON -DPAVOCALS_WINDOWS_TESTS=ON >/dev/null
  cmake --build "$dir" -j "$(jobs)"
  tests/windows/check_dll.sh "$triple-objdump" "$dir/bin"
done
