#!/usr/bin/env bash
# Grey previews beside libvips's vipsthumbnail: the E-size drawing (17600 x 13600) to 1024 px
# as JPEG and PNG, each command's peak memory, and the two previews compared as grey arrays;
# then a batch of A4 text pages at 200 dpi (1654 x 2339, CALS Type 1) to 256 px JPEG
# thumbnails at 1, 2, 4 and 8 jobs, beside vipsthumbnail over G4 TIFF copies of the same pages
# (it reads no CALS) run by xargs -P. One hyperfine session per comparison.
#
#   bench/previews.sh [BUILD_DIR]        (default build; it needs bin/pavocals and bin/e2e_images)
#
# Environment: PREVIEW_RUNS (runs per E-size command, default 10), PREVIEW_PAGES (pages of the
# batch, default 5000), PREVIEW_CORES (default "1 2 4 8"), PREVIEW_DIR (work folder, default
# BUILD_DIR/previews).
set -euo pipefail

cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
runs=${PREVIEW_RUNS:-10}
pages=${PREVIEW_PAGES:-5000}
cores=${PREVIEW_CORES:-1 2 4 8}
work=${PREVIEW_DIR:-$build/previews}
pavocals=$build/bin/pavocals
images=$build/bin/e2e_images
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
mkdir -p "$work/out"
cd "$work"

if [ ! -s esize.done ]; then
  echo "== making the E-size drawing"
  "$images" drawing 17600 13600 5 200 1 esize.pbm
  for kind in cal tif tg4; do "$pavocals" convert esize.pbm "esize.$kind" --force; done
  "$pavocals" convert esize.pbm esize-2.cal --to cals2 --force
  rm esize.pbm
  echo ok >esize.done
fi

echo "== E-size drawing to 1024 px ($runs runs each)"
p="$pavocals convert --force"
hyperfine -N -w 2 -r "$runs" --export-json esize.json \
  -n "pavocals cal1 -> jpeg" "$p esize.cal out/e.jpg --fit 1024" \
  -n "pavocals cal1 -> png" "$p esize.cal out/e.png --fit 1024" \
  -n "pavocals G4 tif -> png" "$p esize.tif out/e-tif.png --fit 1024" \
  -n "pavocals cal2 -> png" "$p esize-2.cal out/e-2.png --fit 1024" \
  -n "pavocals tg4 -> png" "$p esize.tg4 out/e-tg4.png --fit 1024" \
  -n "vipsthumbnail G4 tif -> jpeg" "vipsthumbnail esize.tif -s 1024 -o $work/out/v.jpg" \
  -n "vipsthumbnail G4 tif -> png" "vipsthumbnail esize.tif -s 1024 -o $work/out/v.png" >/dev/null

peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
{
  echo "pavocals cal1 -> jpeg|$(peak $p esize.cal out/e.jpg --fit 1024)"
  echo "pavocals cal1 -> png|$(peak $p esize.cal out/e.png --fit 1024)"
  echo "pavocals G4 tif -> png|$(peak $p esize.tif out/e-tif.png --fit 1024)"
  echo "pavocals cal2 -> png|$(peak $p esize-2.cal out/e-2.png --fit 1024)"
  echo "pavocals tg4 -> png|$(peak $p esize.tg4 out/e-tg4.png --fit 1024)"
  echo "vipsthumbnail G4 tif -> jpeg|$(peak vipsthumbnail esize.tif -s 1024 -o "$work/out/v.jpg")"
  echo "vipsthumbnail G4 tif -> png|$(peak vipsthumbnail esize.tif -s 1024 -o "$work/out/v.png")"
} >esize-peak.txt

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

echo "== $pages pages to 256 px JPEG, one run per job count"
commands=()
for n in $cores; do
  commands+=(-n "pavocals -j $n" "rm -rf $work/out/t && $pavocals convert $work/pages/*.cal -o $work/out/t --to jpeg --fit 256 -j $n")
  commands+=(-n "vipsthumbnail xargs -P $n" "rm -rf $work/out/v && mkdir -p $work/out/v && cd $work/tifs && ls | xargs -P $n -n 25 vipsthumbnail -s 256 -o $work/out/v/%s.jpg")
done
hyperfine -r 1 --export-json pages.json "${commands[@]}" >/dev/null

"$python" - "$work" "$pages" <<'PY'
import json, sys
import numpy as np
from PIL import Image

work, pages = sys.argv[1], int(sys.argv[2])
def times(name):
    with open(f"{work}/{name}") as f:
        return {r["command"]: r["mean"] for r in json.load(f)["results"]}
esize = times("esize.json")
peaks = dict(line.strip().split("|") for line in open(f"{work}/esize-peak.txt"))
vips = {"jpeg": esize["vipsthumbnail G4 tif -> jpeg"], "png": esize["vipsthumbnail G4 tif -> png"]}
print("\nE-size drawing to 1024 px: mean time, peak RSS, vipsthumbnail's time over ours")
for name, seconds in esize.items():
    against = vips["jpeg" if name.endswith("jpeg") else "png"]
    ratio = "" if name.startswith("vips") else f"{against / seconds:.1f}x"
    print(f"  {name:30s} {seconds * 1000:8.1f} ms  {int(peaks[name]) / 1024:6.1f} MiB  {ratio}")
ours = np.asarray(Image.open(f"{work}/out/e.png").convert("L")).astype(int)
theirs = np.asarray(Image.open(f"{work}/out/v.png").convert("L")).astype(int)
print(f"\npreviews: ours {ours.shape[1]} x {ours.shape[0]}, vipsthumbnail's "
      f"{theirs.shape[1]} x {theirs.shape[0]}")
if ours.shape == theirs.shape:
    d = np.abs(ours - theirs)
    print(f"  difference of values: mean {d.mean():.2f}, largest {d.max()}")
print(f"  mean value: ours {ours.mean():.2f}, vipsthumbnail's {theirs.mean():.2f}")
batch = times("pages.json")
print(f"\n{pages} A4 pages to 256 px JPEG: seconds (pages per second), vipsthumbnail over ours")
for name, seconds in batch.items():
    if name.startswith("pavocals"):
        n = name.split()[-1]
        v = batch[f"vipsthumbnail xargs -P {n}"]
        print(f"  {n} jobs: pavocals {seconds:7.2f} s ({pages / seconds:7.0f}/s)   "
              f"vipsthumbnail {v:7.2f} s ({pages / v:5.0f}/s)   {v / seconds:5.1f}x")
PY
