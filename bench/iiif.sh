#!/usr/bin/env bash
# The IIIF tile export beside vips dzsave --layout iiif3 on the E-size drawing (17600 x 13600,
# 400 dpi), from its CALS Type 1, Type 2 and tiled G4 files against vips from the one-strip G4
# TIFF of the same picture, in one hyperfine session; each one's peak memory (/usr/bin/time -v),
# files and bytes. Then tiles through the service (bin/iiif_bench): the first tile of a file the
# service has never seen and the same tile again, for each kind, and the Type 1 seek index's
# size and build time.
#
#   bench/iiif.sh [BUILD_DIR]        (default build; it needs bin/pavocals, bin/e2e_images and
#                                     bin/iiif_bench: configure with -DPAVOCALS_BENCH=ON)
#
# Environment: IIIF_RUNS (runs per command, default 10), IIIF_DIR (work folder, default
# BUILD_DIR/iiif), IIIF_THREADS (the command's --threads, default 0: one worker per core).
# Installs hyperfine, libvips-tools and time when run as root, else names them.
set -euo pipefail

cd "$(dirname "$0")/.."
. scripts/common.sh
PAVOCALS_PACKAGES=(hyperfine libvips-tools time)
ensure_packages
build=$(realpath "${1:-build}")
runs=${IIIF_RUNS:-10}
work=${IIIF_DIR:-$build/iiif}
threads=${IIIF_THREADS:-0}
pavocals=$build/bin/pavocals
for tool in "$pavocals" "$build/bin/e2e_images" "$build/bin/iiif_bench"; do
  [ -x "$tool" ] || { echo "$build lacks $tool: build with -DPAVOCALS_BENCH=ON" >&2; exit 1; }
done

mkdir -p "$work"
cd "$work"
if [ ! -s esize.done ]; then
  echo "== making the E-size drawing"
  "$build/bin/e2e_images" drawing 17600 13600 5 400 1 esize.pbm
  "$pavocals" convert esize.pbm esize.cal --force
  "$pavocals" convert esize.pbm esize-type2.cal --to cals2 --force
  "$pavocals" convert esize.pbm esize.tg4 --force
  "$pavocals" convert esize.pbm g4.tif --force
  rm esize.pbm
  date >esize.done
fi
echo "== $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
ls -l esize.cal esize-type2.cal esize.tg4 g4.tif | awk '{print "   " $5 " bytes  " $9}'

export_of() { echo "$pavocals convert $1 out-$2 --to iiif --threads $threads"; }
commands=("$(export_of esize.cal type1)" "$(export_of esize-type2.cal type2)"
  "$(export_of esize.tg4 tiledg4)" "vips dzsave g4.tif dz --layout iiif3 --tile-size 512")
names=("pavocals, from Type 1" "pavocals, from Type 2" "pavocals, from tiled G4"
  "vips dzsave, from the G4 TIFF")
args=()
for i in "${!commands[@]}"; do args+=(-n "${names[$i]}" "${commands[$i]}"); done
echo "== the export, $runs runs each"
hyperfine --warmup 1 --runs "$runs" --prepare 'rm -rf dz out-type1 out-type2 out-tiledg4' --export-json export.json \
  --style basic "${args[@]}" >export.hyperfine.txt
for i in "${!commands[@]}"; do
  rm -rf dz out-type1 out-type2 out-tiledg4
  # shellcheck disable=SC2086 # the command's words
  /usr/bin/time -v -o time.txt ${commands[$i]} >/dev/null 2>&1
  peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' time.txt)
  # The last command of a loop is vips, whose folder is dz.
  folder=$(echo "${commands[$i]}" | awk '{print ($1 == "vips") ? "dz" : $4}')
  files=$(find "$folder" -type f | wc -l)
  bytes=$(du -sb "$folder" | cut -f1)
  echo "${names[$i]}|$peak|$files|$bytes"
done >export.memory.txt
python3 - export.json export.memory.txt <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
facts = [line.rstrip("\n").split("|") for line in open(sys.argv[2])]
peer = results[-1]["median"]
print(f"  {'':32} {'median':>9} {'min':>9} {'peak':>10} {'files':>6} {'bytes':>11}  vs vips")
for r, (name, peak, files, size) in zip(results, facts):
    print(f"  {name:32} {r['median']:8.3f}s {r['min']:8.3f}s {int(peak) / 1024:7.0f} MiB "
          f"{files:>6} {int(size):>11}  {peer / r['median']:5.1f}x")
PY

echo "== tiles through the service (medians of $runs fresh services)"
"$build/bin/iiif_bench" "$runs" esize.cal esize-type2.cal esize.tg4
