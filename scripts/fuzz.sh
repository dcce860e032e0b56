#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer) into
# build-fuzz/, writes the seed corpora, and runs every target for a bounded time, all at once.
# Fails on any crash, leak, timeout or sanitizer report; the input that did it is left in
# build-fuzz/artifacts/. PAVOCALS_FUZZ_SECONDS sets the time per target (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
ensure_packages

seconds=${PAVOCALS_FUZZ_SECONDS:-60}
out=build-fuzz
targets=(identify_and_load decode_image decode_tiles round_trip pdf_pages iiif_request)

echo "== building the fuzz targets ($out/)"
CC=clang CXX=clang++ cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPAVOCALS_FUZZ=ON -DPAVOCALS_TESTS=OFF -DPAVOCALS_BENCH=OFF -DPAVOCALS_CLI=OFF >/dev/null
cmake --build "$out" -j "$(jobs)"

rm -rf "$out/seeds" "$out/artifacts" "$out/logs"
mkdir -p "$out/artifacts" "$out/logs"
"$out/bin/fuzz_make_seeds" "$out/seeds"

echo "== fuzzing each target for ${seconds}s"
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$out/corpus/$t"
  # The first folder takes what the fuzzer finds; the others only seed it.
  dirs=("$out/corpus/$t")
  for d in "$out/seeds/$t" "fuzz/corpus/$t" "fuzz/regressions/$t"; do
    [ -d "$d" ] && dirs+=("$d")
  done
  # A target with a dictionary of its own uses it.
  dict=fuzz/pavocals.dict
  [ -f "fuzz/$t.dict" ] && dict=fuzz/$t.dict
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$out/bin/fuzz_$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 \
      -max_len=65536 -dict="$dict" -print_final_stats=1 \
      -artifact_prefix="$out/artifacts/$t-" "${dirs[@]}" >"$out/logs/$t.log" 2>&1 &
  pids+=($!)
done

# The PDF target once more from small files that inflate to GiB (a page's content, a lookup
# table, the metadata) and files of up to 1 MiB, under a memory limit of a conversion's budget:
# any stream read without its bound, or a cache that grows, is a failure here. AddressSanitizer
# keeps a small quarantine and returns freed memory, so that what is measured is the reader's.
bombs=pdf_bombs
mkdir -p "$out/corpus/$bombs"
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1:quarantine_size_mb=16:allocator_release_to_os_interval_ms=1000 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$out/bin/fuzz_pdf_pages" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=256 \
    -malloc_limit_mb=64 -max_len=1048576 -len_control=0 -dict=fuzz/pdf_pages.dict \
    -print_final_stats=1 -artifact_prefix="$out/artifacts/$bombs-" "$out/corpus/$bombs" \
    "$out/seeds/$bombs" fuzz/corpus/pdf_pages >"$out/logs/$bombs.log" 2>&1 &
pids+=($!)
targets+=("$bombs")

failed=0
total=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then status=ok; else status=FAILED; failed=1; fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/logs/$t.log" | tail -n1)
  runs=${runs:-0}
  total=$((total + runs))
  printf '%-20s %-7s %10s executions\n' "$t" "$status" "$runs"
  if [ "$status" != ok ]; then
    grep -E 'ERROR|fault:|runtime error|SUMMARY' "$out/logs/$t.log" | head -n 20 || true
    echo "   log: $out/logs/$t.log, input: $(ls "$out/artifacts/$t-"* 2>/dev/null | head -n1)"
  fi
done
echo "== $total executions in all"
exit $failed
