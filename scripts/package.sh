#!/usr/bin/env bash
# Makes the Debian packages (pavocals, pavocals-dev, pavocals-gdal, pavocals-gdk-pixbuf) into
# DIR (default build-deb/packages): a build for the prefix /usr in build-deb/, with the
# browser viewer built first (scripts/build_web.sh) so that the package holds it, then cpack.
# Usage: scripts/package.sh [DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
ensure_packages
out=$(realpath -m "${1:-build-deb/packages}")

[ -e build-web/site/index.html ] || scripts/build_web.sh build-web >/dev/null
echo "== Debian packages: build for /usr (build-deb/)"
cmake -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_SKIP_INSTALL_RPATH=ON -DPAVOCALS_WERROR=ON -DPAVOCALS_TESTS=OFF -DPAVOCALS_BENCH=OFF \
  -DPAVOCALS_CLI=ON -DPAVOCALS_GDAL=ON -DPAVOCALS_SANITIZE=OFF -DPAVOCALS_TSAN=OFF \
  -DPAVOCALS_FUZZ=OFF -DPAVOCALS_VIEWER_SITE="$PWD/build-web/site" >/dev/null
cmake --build build-deb -j "$(jobs)"
echo "== Debian packages: cpack"
rm -rf "$out" && mkdir -p "$out"
(cd build-deb && cpack -G DEB -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"
ls -l "$out"/*.deb
