#!/usr/bin/env bash
# Installs what is missing, builds, and shows the module at work on the bundled examples.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
ensure_packages
build build -DCMAKE_BUILD_TYPE=Release -DPAVOCALS_TESTS=OFF -DPAVOCALS_BENCH=OFF
echo
echo "built:"
ls -1 build/lib/libpavocals.so build/lib/libpavokern.so build/lib/libpavofax.so
if [ -x build/bin/pavocals ] && ls examples/*.cal >/dev/null 2>&1; then
  build/bin/pavocals info examples/*
fi
