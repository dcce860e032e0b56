#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite twice: in a normal build (with
# the browser viewer's tests in headless Chromium, and the Debian packages installed and
# removed again) and with AddressSanitizer and
# UndefinedBehaviorSanitizer; then the codec's threaded tests under
# ThreadSanitizer, the Windows build under Wine, and the fuzzers.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
ensure_packages

# The README's first command, as a newcomer runs it: it builds part of build/, with the same
# configuration as the build below, which then adds the rest.
echo "== the README's first command (scripts/demo.sh)"
scripts/demo.sh

echo "== normal build (build/)"
build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build --output-on-failure -j "$(jobs)"
scripts/test_python.sh build
scripts/test_web.sh build
# The Debian packages installed, used and removed (as root; the viewer built above goes in).
scripts/test_package.sh

echo "== AddressSanitizer and UndefinedBehaviorSanitizer build (build-asan/)"
build build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPAVOCALS_SANITIZE=ON -DPAVOCALS_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$(jobs)"

# The codec's threads (tile workers, the two halves of a large encode or decode, and the
# reductions beside them) under ThreadSanitizer.
echo "== ThreadSanitizer build of the codec's tests (build-tsan/)"
codec_tests=(codec_stream_test codec_split_stream_test codec_tiles_test codec_reduce_test)
CC=clang CXX=clang++ configure build-tsan -DPAVOCALS_TSAN=ON -DPAVOCALS_BENCH=OFF \
  -DPAVOCALS_CLI=OFF -DPAVOCALS_GDAL=OFF
cmake --build build-tsan -j "$(jobs)" --target "${codec_tests[@]}"
for t in "${codec_tests[@]}"; do
  TSAN_OPTIONS=halt_on_error=1 "build-tsan/bin/$t" --gtest_brief=1
done

scripts/test_windows.sh

if [ -x scripts/fuzz.sh ]; then
  echo "== fuzzing"
  scripts/fuzz.sh
fi
