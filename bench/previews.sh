#!/usr/bin/env bash
# Grey previews beside libvips's vipsthumbnail: the E-size drawing (17600 x 13600) to 1024 px
# as JPEG and PNG, each command's peak memory, and the two previews compared as grey arrays;
# then a batch of A4 text pages at 200 dpi (1654 x 2339, CALS Type 1) to 256 px JPEG
# thumbnails at 1, 2, 4 and 8 jobs, beside vipsthumbnail over G4 TIFF copies of the same pages
# (it reads no CALS) run by xargs -P. One hyperfine session per comparison.
#
#   bench/previews.sh [BUILD_DIR]        (default build; it needs bin/pavocals and bin/e2e_images)
#   PREVIEW_BASELINE=OTHER_BUILD bench/previews.sh [BUILD_DIR]
#
# With a baseline (a build of other code, the code before a change say; it needs bin/pavocals),
# each of the command's previews and batches runs with the baseline's command too, on the same
# files (made by BUILD_DIR's), into outputs of its own removed before each run, with the same
# job counts. The E-size commands then run in PREVIEW_RUNS sessions of one run of every command,
# in turns (bench/session.sh), the batch's in PREVIEW_BATCH_RUNS such sessions, and the summary
# sets each time and ratio beside the baseline's.
#
# Environment: PREVIEW_RUNS (runs per E-size command, default 10), PREVIEW_PAGES (pages of the
# batch, default 5000), PREVIEW_CORES (default "1 2 4 8"), PREVIEW_BATCH_RUNS (runs per batch
# command, default 1), PREVIEW_DIR (work folder, default BUILD_DIR/previews), PREVIEW_BASELINE
# (the baseline's build).
set -euo pipefail

cd "$(dirname "$0")/.."
. bench/session.sh
build=$(realpath "${1:-build}")
runs=${PREVIEW_RUNS:-10}
pages=${PREVIEW_PAGES:-5000}
cores=${PREVIEW_CORES:-1 2 4 8}
batch_runs=${PREVIEW_BATCH_RUNS:-1}
work=${PREVIEW_DIR:-$build/previews}
pavocals=$build/bin/pavocals
images=$build/bin/e2e_images
baseline=${PREVIEW_BASELINE:+$(realpath "$PREVIEW_BASELINE")}
baseline_pavocals=$baseline/bin/pavocals
# What a baseline's twin of a command is called, after the command's own name.
twin=${baseline:+ [baseline]}
python=/usr/bin/python3
# Distinct pages made; the batch cycles through them.
distinct=25
a4_width=1654
a4_height=2339

missing=()
for tool in hyperfine vipsthumbnail "$python"; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
[ -x /usr/bin/time ] || missing+=(/usr/bin/time)
if [ ${#missing[@]} -gt 0 ]; then
  echo "missing: ${missing[*]} (Debian: hyperfine libvips-tools time python3-numpy python3-pil)" >&2
  exit 1
fi
if [ ! -x "$pavocals" ] || [ ! -x "$images" ]; then
  echo "$build lacks bin/pavocals or bin/e2e_images: build with -DPAVOCALS_BENCH=ON" >&2
  exit 1
fi
if [ -n "$baseline" ]; then
  if [ ! -x "$baseline_pavocals" ]; then
    echo "the baseline $baseline lacks bin/pavocals" >&2
    exit 1
  fi
  same_build_type "$build" "$baseline"
fi
mkdir -p "$work/out" ${baseline:+"$work/out/baseline"}
cd "$work"

if [ ! -s esize.done ]; then
  echo "== making the E-size drawing"
  "$images" drawing 17600 13600 5 200 1 esize.pbm
  for kind in cal tif tg4; do "$pavocals" convert esize.pbm "esize.$kind" --force; done
  "$pavocals" convert esize.pbm esize-2.cal --to cals2 --force
  rm esize.pbm
  echo ok >esize.done
fi

# add NAME OUTPUT COMMAND PREPARE: a command of the next session; with a baseline, a command of
# ours is followed by its twin, the same with the baseline's command and OUTPUT in the
# baseline's own folder (PREPARE, if not given, removes OUTPUT before each run).
add() {
  local name=$1 output=$2 command=$3 prepare=${4:-rm -f $2}
  session_names+=("$name")
  session_commands+=("$command")
  session_prepares+=("$prepare")
  if [ -n "$baseline" ] && [[ $command == *"$pavocals "* ]]; then
    local other=${output%/*}/baseline/${output##*/}
    command=${command//"$output"/"$other"}
    session_names+=("$name$twin")
    session_commands+=("${command//"$pavocals "/"$baseline_pavocals "}")
    session_prepares+=("${prepare//"$output"/"$other"}")
  fi
}

echo "== E-size drawing to 1024 px ($runs runs each${baseline:+, in turns with the baseline})"
p="$pavocals convert --force"
session_names=() session_commands=() session_prepares=()
add "pavocals cal1 -> jpeg" out/e.jpg "$p esize.cal out/e.jpg --fit 1024"
add "pavocals cal1 -> png" out/e.png "$p esize.cal out/e.png --fit 1024"
add "pavocals G4 tif -> png" out/e-tif.png "$p esize.tif out/e-tif.png --fit 1024"
add "pavocals cal2 -> png" out/e-2.png "$p esize-2.cal out/e-2.png --fit 1024"
add "pavocals tg4 -> png" out/e-tg4.png "$p esize.tg4 out/e-tg4.png --fit 1024"
add "vipsthumbnail G4 tif -> jpeg" out/v.jpg "vipsthumbnail esize.tif -s 1024 -o $work/out/v.jpg"
add "vipsthumbnail G4 tif -> png" out/v.png "vipsthumbnail esize.tif -s 1024 -o $work/out/v.png"
: >esize.log
session esize.json esize.log "$runs" 2 "$baseline" -N

for i in "${!session_names[@]}"; do
  # shellcheck disable=SC2086 # the command is a word list
  kib=$(/usr/bin/time -f %M ${session_commands[$i]} 2>&1 >/dev/null | tail -1)
  echo "${session_names[$i]}|$kib"
done >esize-peak.txt

if [ ! -s "pages-$pages.done" ]; then
  echo "== making $pages A4 pages ($distinct distinct)"
  rm -rf pages tifs
  mkdir -p pages tifs
  for ((k = 0; k < distinct; k++)); do
    "$images" text "$a4_width" "$a4_height" $((k + 1)) 200 1 page.pbm
    "$pavocals" convert page.pbm "pages/p$k.cal" --force
    "$pavocals" convert page.pbm "tifs/p$k.tif" --force
  done
  rm page.pbm
  for ((k = distinct; k < pages; k++)); do
    cp "pages/p$((k % distinct)).cal" "pages/p$k.cal"
    cp "tifs/p$((k % distinct)).tif" "tifs/p$k.tif"
  done
  echo ok >"pages-$pages.done"
fi

echo "== $pages pages to 256 px JPEG, $batch_runs run(s) per job count"
session_names=() session_commands=() session_prepares=()
for n in $cores; do
  add "pavocals -j $n" "$work/out/t" \
    "$pavocals convert $work/pages/*.cal -o $work/out/t --to jpeg --fit 256 -j $n" \
    "rm -rf $work/out/t"
  add "vipsthumbnail xargs -P $n" "$work/out/v" \
    "cd $work/tifs && ls | xargs -P $n -n 25 vipsthumbnail -s 256 -o $work/out/v/%s.jpg" \
    "rm -rf $work/out/v && mkdir -p $work/out/v"
done
: >pages.log
session pages.json pages.log "$batch_runs" 0 "$baseline"

"$python" - "$work" "$pages" "$twin" <<'PY'
import json, sys
import numpy as np
from PIL import Image

work, pages, twin = sys.argv[1], int(sys.argv[2]), sys.argv[3]
def times(name, figure="mean"):
    with open(f"{work}/{name}") as f:
        return {r["command"]: r[figure] for r in json.load(f)["results"]}
esize = times("esize.json")
medians = times("esize.json", "median")
peaks = dict(line.strip().split("|") for line in open(f"{work}/esize-peak.txt"))
vips = {"jpeg": esize["vipsthumbnail G4 tif -> jpeg"], "png": esize["vipsthumbnail G4 tif -> png"]}
print("\nE-size drawing to 1024 px: mean time, peak RSS, vipsthumbnail's time over ours")
for name, seconds in esize.items():
    against = vips["jpeg" if name.removesuffix(twin or "-").endswith("jpeg") else "png"]
    ratio = "" if name.startswith("vips") else f"{against / seconds:.1f}x"
    print(f"  {name:41s} {seconds * 1000:8.1f} ms  {int(peaks[name]) / 1024:6.1f} MiB  {ratio}")
if twin:
    print("\n  beside the baseline: mean times, the baseline's over ours, "
          "vipsthumbnail's over each")
    print(f"  {'':30s} {'now ms':>8} {'baseline':>8} {'ratio':>7} {'medians':>8}   {'now':>6} "
          f"{'then':>6}")
    for name, seconds in esize.items():
        if name + twin in esize:
            then = esize[name + twin]
            against = vips["jpeg" if name.endswith("jpeg") else "png"]
            print(f"  {name:30s} {seconds * 1000:8.1f} {then * 1000:8.1f} {then / seconds:6.2f}x"
                  f" {medians[name + twin] / medians[name]:7.2f}x"
                  f"   {against / seconds:5.1f}x {against / then:5.1f}x")
ours = np.asarray(Image.open(f"{work}/out/e.png").convert("L")).astype(int)
theirs = np.asarray(Image.open(f"{work}/out/v.png").convert("L")).astype(int)
print(f"\npreviews: ours {ours.shape[1]} x {ours.shape[0]}, vipsthumbnail's "
      f"{theirs.shape[1]} x {theirs.shape[0]}")
if ours.shape == theirs.shape:
    d = np.abs(ours - theirs)
    print(f"  difference of values: mean {d.mean():.2f}, largest {d.max()}")
print(f"  mean value: ours {ours.mean():.2f}, vipsthumbnail's {theirs.mean():.2f}")
batch = times("pages.json")
batch_medians = times("pages.json", "median")
print(f"\n{pages} A4 pages to 256 px JPEG: seconds (pages per second), vipsthumbnail's time over "
      "ours" + (" and over the baseline's, the baseline's over ours (of the means, of the "
                "medians)" if twin else ""))
for name, seconds in batch.items():
    if name.startswith("pavocals") and not (twin and name.endswith(twin)):
        n = name.split()[-1]
        v = batch[f"vipsthumbnail xargs -P {n}"]
        line = (f"  {n} jobs: pavocals {seconds:7.2f} s ({pages / seconds:5.0f}/s)   "
                f"vipsthumbnail {v:7.2f} s ({pages / v:5.0f}/s)   ")
        print(f"{line}{v / seconds:5.1f}x")
        if twin:
            then = batch[name + twin]
            below = f"  {'':{len(n) + 7}}baseline {then:7.2f} s ({pages / then:5.0f}/s)"
            print(f"{below:{len(line)}}{v / then:5.1f}x   {then / seconds:5.2f}x "
                  f"{batch_medians[name + twin] / batch_medians[name]:5.2f}x")
PY
