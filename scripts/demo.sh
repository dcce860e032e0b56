#!/usr/bin/env bash
# Installs what is missing, builds, and shows the module at work on the bundled examples.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
ensure_packages
# The same configuration as the test script's, so neither rebuilds the other's work.
configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo
# What the README's sections use next: the command, the libraries the Python package carries,
# the GDAL plugin and the host guide's example.
cmake --build build -j "$(jobs)" --target pavocals pavocals_cli pavocalsheader pavoengine gdal_PAVOCALS host_example
echo
echo "built:"
ls -1 build/lib/libpavocals.so build/lib/libpavokern.so build/lib/libpavofax.so \
  build/lib/libpavocalsheader.so build/lib/libpavoengine.so build/lib/libpavocals_pdfread.so \
  build/lib/gdalplugins/gdal_PAVOCALS.so build/bin/pavocals build/bin/host_example
echo
shopt -s nullglob
examples=(examples/*.cal examples/*.tg4)
if [ ${#examples[@]} -eq 0 ]; then
  echo "no example files yet: examples/make_examples.sh makes them once the module writes them"
  exit 0
fi
echo "pavocals info ${examples[*]}"
build/bin/pavocals info "${examples[@]}"
first=examples/drawing.cal
[ -f "$first" ] || first=${examples[0]}
mkdir -p build/demo
build/bin/pavocals convert "$first" build/demo/drawing.png --force
echo
echo "converted $first to PNG: $(pwd)/build/demo/drawing.png"
