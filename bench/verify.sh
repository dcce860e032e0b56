#!/usr/bin/env bash
# What the migration's record costs: each conversion of the E-size drawing (17600 x 13600, the
# end-to-end benchmark's) plain, with --verify (every output read back and its pixels hashed
# against those written), and with --manifest and --verify (the inputs' and outputs' SHA-256
# and a line each besides), in one hyperfine session, and each one's time over the plain
# conversion's. The aim: --verify at most 1.5 times the plain conversion.
#
#   bench/verify.sh [BUILD_DIR]        (default build; it needs bin/pavocals and bin/e2e_images)
#
# Environment: VERIFY_RUNS (runs per command, default 10), VERIFY_WARMUP (default 2),
# VERIFY_DIR (work folder, default BUILD_DIR/verify), VERIFY_THREADS (--threads, default 0).
set -euo pipefail

cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
runs=${VERIFY_RUNS:-10}
warmup=${VERIFY_WARMUP:-2}
work=${VERIFY_DIR:-$build/verify}
threads=${VERIFY_THREADS:-0}
pavocals=$build/bin/pavocals
images=$build/bin/e2e_images
python=/usr/bin/python3
[ -x "$python" ] || python=python3

for tool in hyperfine "$python"; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (Debian: hyperfine python3)" >&2; exit 1; }
done
if [ ! -x "$pavocals" ] || [ ! -x "$images" ]; then
  echo "$build lacks bin/pavocals or bin/e2e_images: build with -DPAVOCALS_BENCH=ON" >&2
  exit 1
fi

mkdir -p "$work/out"
at=$work/esize
if [ ! -s "$at.tif" ]; then
  echo "== making the E-size drawing"
  "$images" drawing 17600 13600 5 200 1 "$at.pbm"
  "$pavocals" convert "$at.pbm" "$at.cal" --force
  "$pavocals" convert "$at.pbm" "$at.tif" --force
fi

# name|input|output extension|options of the conversion
conversions=(
  "cal->tif|$at.cal|tif|"
  "cal->png|$at.cal|png|"
  "pbm->cal|$at.pbm|cal|"
  "tif->cal|$at.tif|cal|"
  "cal->pdf (G4 as it is)|$at.cal|pdf|"
)
args=()
for entry in "${conversions[@]}"; do
  IFS='|' read -r label input extension extra <<<"$entry"
  for mode in plain verify manifest; do
    output=$work/out/${label%% *}-$mode.$extension
    output=${output//>/}
    record=$work/out/${label%% *}-$mode.jsonl
    record=${record//>/}
    command="$pavocals convert --force --threads $threads $input $output $extra"
    case $mode in
    verify) command+=" --verify" ;;
    manifest) command+=" --verify --manifest $record" ;;
    esac
    # Each run writes a new output, and a record of its own, as a first migration does.
    args+=(--prepare "rm -f $output $record" -n "$label $mode" "$command")
  done
done
echo "== timing: ${#conversions[@]} conversions, 3 ways, $runs runs each"
hyperfine -N --style basic --warmup "$warmup" --runs "$runs" --export-json "$work/verify.json" \
  "${args[@]}" >"$work/hyperfine.txt" 2>&1

"$python" - "$work/verify.json" <<'EOF'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
# Medians, and the fastest runs, which the machine's other work slows least.
for measure in ("median", "min"):
    print(f"  {measure + ' ms':26} {'plain':>9} {'--verify':>9} {'x':>6} {'+ --manifest':>13} {'x':>6}")
    for label in dict.fromkeys(name.rsplit(" ", 1)[0] for name in results):
        plain, verify, manifest = (results[f"{label} {mode}"][measure] * 1000
                                   for mode in ("plain", "verify", "manifest"))
        print(f"  {label:26} {plain:9.1f} {verify:9.1f} {verify / plain:6.2f} "
              f"{manifest:13.1f} {manifest / plain:6.2f}")
print("  (x: the time over the plain conversion's; the aim for --verify: at most 1.5)")
EOF
