#!/usr/bin/env bash
# Builds the browser viewer into DIR/site (default build-web/site): the module, the memory kernel,
# the codec and the grey reduction compiled to WebAssembly, with the page beside them. The folder
# is static: any server of plain files, or `pavocals view`, serves it.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
PAVOCALS_PACKAGES=(emscripten cmake ninja-build)
ensure_packages

dir=${1:-build-web}
# Debian's emscripten runs its JavaScript tools with the node on PATH, which finds Debian's acorn
# only through NODE_PATH. Its system libraries come built, in a cache it never writes.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
emcmake cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPAVOCALS_WERROR=ON \
  -DPAVOCALS_TESTS=OFF -DPAVOCALS_BENCH=OFF -DPAVOCALS_CLI=OFF -DPAVOCALS_GDAL=OFF \
  -DPAVOCALS_FUZZ=OFF -DPAVOCALS_SANITIZE=OFF -DPAVOCALS_TSAN=OFF >/dev/null
cmake --build "$dir" -j "$(jobs)"
echo "viewer built in $dir/site"
