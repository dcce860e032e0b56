#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite twice: in a normal build and
# with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
ensure_packages

echo "== normal build (build/)"
build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build --output-on-failure -j "$(jobs)"
scripts/test_python.sh build

echo "== AddressSanitizer and UndefinedBehaviorSanitizer build (build-asan/)"
build build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPAVOCALS_SANITIZE=ON -DPAVOCALS_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$(jobs)"

scripts/test_windows.sh

if [ -x scripts/fuzz.sh ]; then
  echo "== fuzzing"
  scripts/fuzz.sh
fi
