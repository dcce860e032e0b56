#!/usr/bin/env bash
# The command end to end beside libtiff's tiffcp, GDAL's gdal_translate, img2pdf (for PDF, from
# the one-strip G4 TIFF of the same picture, as it takes no CALS) and poppler's pdftoppm on the
# same pictures: an E-size drawing (17600 x 13600) and a text page, as PBM, CALS Type 1, G4 TIFF,
# uncompressed TIFF and a PDF page of G4 (img2pdf's). Each picture's commands run in one
# hyperfine session, so that the ratios compare runs made side by side; the peak memory of each
# command comes from /usr/bin/time -v.
#
#   bench/e2e.sh [BUILD_DIR]        (default build; it needs bin/pavocals and bin/e2e_images)
#
# Environment: E2E_RUNS (runs per command, default 15), E2E_WARMUP (default 2), E2E_DIR (work
# folder, default BUILD_DIR/e2e), E2E_PICTURES (default "esize text"), E2E_THREADS (the
# command's --threads, default 0: one worker per core).
set -euo pipefail

cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
runs=${E2E_RUNS:-15}
warmup=${E2E_WARMUP:-2}
work=${E2E_DIR:-$build/e2e}
pictures=${E2E_PICTURES:-esize text}
threads=${E2E_THREADS:-0}
pavocals=$build/bin/pavocals
images=$build/bin/e2e_images
python=/usr/bin/python3
[ -x "$python" ] || python=python3

missing=()
for tool in hyperfine tiffcp gdal_translate pnmtopng img2pdf pdftoppm "$python"; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
[ -x /usr/bin/time ] || missing+=(/usr/bin/time)
if [ ${#missing[@]} -gt 0 ]; then
  echo "missing: ${missing[*]} (Debian: hyperfine libtiff-tools gdal-bin netpbm img2pdf" \
    "poppler-utils time python3)" >&2
  exit 1
fi
if [ ! -x "$pavocals" ] || [ ! -x "$images" ]; then
  echo "$build lacks bin/pavocals or bin/e2e_images: build with -DPAVOCALS_BENCH=ON" >&2
  exit 1
fi

mkdir -p "$work"
out=$work/out
mkdir -p "$out"

# make NAME KIND WIDTH HEIGHT SEED: the picture's files, made once.
make_picture() {
  local name=$1 kind=$2 width=$3 height=$4 seed=$5 at=$work/$1
  [ -s "$at.done" ] && [ -s "$at.pdf" ] && return 0
  echo "== making $name ($kind $width x $height)"
  "$images" "$kind" "$width" "$height" "$seed" 200 1 "$at.pbm"
  "$pavocals" convert "$at.pbm" "$at.cal" --force
  "$pavocals" convert "$at.pbm" "$at.tif" --force
  tiffcp -c none "$at.tif" "$at-raw.tif"
  tiffcp -c g4 -r 3 "$at-raw.tif" "$at-strips3.tif"
  img2pdf --pillow-limit-break "$at.tif" -o "$at.pdf"
  for vp in 3 6; do
    "$images" "$kind" "$width" "$height" "$seed" 200 "$vp" "$at-vp$vp.pbm"
    "$pavocals" convert "$at-vp$vp.pbm" "$at-vp$vp.cal" --force
    rm "$at-vp$vp.pbm"
  done
  # The size a PNG has from zlib at level 6, without filters: what the command wrote at first.
  pnmtopng -compression 6 "$at.pbm" >"$at-zlib6.png" 2>/dev/null
  echo ok >"$at.done"
}

# The cases: a name, the output, and the command line that writes it (@ stands for the output).
# Each run starts with the output removed, as a conversion usually makes a new file (replacing
# one costs the file system a flush at the rename or the truncation, for all commands alike).
cases() {
  local at=$work/$1 o=$out/$1 p="$pavocals convert --force --threads $threads"
  while IFS='|' read -r label output command; do
    printf '%s|%s|%s\n' "$label" "$output" "${command//@/$output}"
  done <<EOF
cal->pbm|$o.pbm|$p $at.cal @
cal->png|$o.png|$p $at.cal @
cal->tif|$o.tif|$p $at.cal @
pbm->cal|$o.cal|$p $at.pbm @
pbm->cals2|$o-2.cal|$p $at.pbm @ --to cals2
pbm->tg4|$o.tg4|$p $at.pbm @
tif->cal|$o-t.cal|$p $at.tif @
tif(3 rows a strip)->cal|$o-s.cal|$p $at-strips3.tif @
cal->pbm vp1 --auto-orient|$o-o1.pbm|$p $at.cal @ --auto-orient
cal->pbm vp3 --auto-orient|$o-o3.pbm|$p $at-vp3.cal @ --auto-orient
cal->pbm vp6 --auto-orient|$o-o6.pbm|$p $at-vp6.cal @ --auto-orient
tiffcp -c none (G4->raw)|$o-tc-none.tif|tiffcp -c none $at.tif @
tiffcp -c g4 (G4->G4)|$o-tc-g4.tif|tiffcp -c g4 $at.tif @
tiffcp -c g4 (raw->G4)|$o-tc-raw-g4.tif|tiffcp -c g4 $at-raw.tif @
gdal CALS->GTiff 1-bit|$o-gdal.tif|gdal_translate -q -of GTiff -co NBITS=1 $at.cal @
gdal CALS->GTiff 1-bit G4|$o-gdal-g4.tif|gdal_translate -q -of GTiff -co NBITS=1 -co COMPRESS=CCITTFAX4 $at.cal @
gdal CALS->PNG|$o-gdal.png|gdal_translate -q -of PNG $at.cal @
pdf->pbm|$o-p.pbm|$p $at.pdf @
pdf->tif (G4 as it is)|$o-p.tif|$p $at.pdf @
pdf->cal (G4 as it is)|$o-p.cal|$p $at.pdf @
pdftoppm -mono (PDF->PBM)|$o-poppler.pbm|pdftoppm -mono -r 200 -singlefile $at.pdf $o-poppler
cal->pdf|$o.pdf|$p $at.cal @
img2pdf (one-strip G4 TIFF)|$o-img2pdf.pdf|img2pdf --pillow-limit-break $at.tif -o @
gdal CALS->PDF|$o-gdal.pdf|gdal_translate -q -of PDF $at.cal @
EOF
}

# ours|reference|target: the reference's time over ours, "target" the ratio the work aims at
# (for --auto-orient: ours over the same conversion without turning, at most the target).
pairs() {
  cat <<'EOF'
cal->pbm|tiffcp -c none (G4->raw)|2.0
cal->tif|tiffcp -c g4 (G4->G4)|2.5
tif->cal|tiffcp -c g4 (G4->G4)|
pbm->cal|tiffcp -c g4 (raw->G4)|3.0
pbm->cals2|tiffcp -c g4 (raw->G4)|
pbm->tg4|tiffcp -c g4 (raw->G4)|
tif(3 rows a strip)->cal|tiffcp -c g4 (G4->G4)|
cal->png|gdal CALS->PNG|5.0
cal->tif|gdal CALS->GTiff 1-bit G4|10
cal->pbm|gdal CALS->GTiff 1-bit|10
pdf->pbm|pdftoppm -mono (PDF->PBM)|3.0
pdf->tif (G4 as it is)|tiffcp -c g4 (G4->G4)|
pdf->cal (G4 as it is)|tiffcp -c g4 (G4->G4)|
cal->pbm vp3 --auto-orient|cal->pbm vp1 --auto-orient|1.5 slower at most
cal->pbm vp6 --auto-orient|cal->pbm vp1 --auto-orient|1.5 slower at most
cal->pdf|img2pdf (one-strip G4 TIFF)|10
cal->pdf|gdal CALS->PDF|100
EOF
}

measure() {
  local name=$1 json=$work/$1.json memory=$work/$1.memory
  local names=() commands=() prepares=()
  while IFS='|' read -r label output command; do
    names+=("$label")
    commands+=("$command")
    prepares+=(--prepare "rm -f $output")
  done < <(cases "$name")
  local args=()
  for i in "${!names[@]}"; do
    args+=(-n "${names[$i]}" "${commands[$i]}")
  done
  echo "== timing $name: ${#names[@]} commands, $runs runs each"
  hyperfine -N --style basic --warmup "$warmup" --runs "$runs" --export-json "$json" \
    "${prepares[@]}" "${args[@]}" \
    >"$work/$name.hyperfine.txt" 2>&1
  : >"$memory"
  for i in "${!names[@]}"; do
    # shellcheck disable=SC2086 # the command is a word list
    /usr/bin/time -v -o "$work/time.txt" ${commands[$i]} >/dev/null 2>&1
    kib=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
    printf '%s|%s\n' "${names[$i]}" "$kib" >>"$memory"
  done
}

report() {
  local name=$1 width=$2 height=$3
  "$python" - "$work/$name.json" "$work/$name.memory" "$width" "$height" \
    "$work/$name-zlib6.png" "$out/$name.png" "$out/$name-gdal.png" <<'EOF' "$(pairs)" \
    "$out/$name.pdf" "$out/$name-img2pdf.pdf" "$out/$name-gdal.pdf"
import json, os, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
memory = dict(line.rstrip("\n").split("|", 1) for line in open(sys.argv[2]) if "|" in line)
width, height = int(sys.argv[3]), int(sys.argv[4])
raster = (width + 31) // 32 * 4 * height / 2**20
print(f"  raster {raster:.1f} MiB")
print(f"  {'command':34} {'mean ms':>9} {'+-':>6} {'min ms':>8} {'peak MiB':>9} {'- raster':>9}")
for label, r in results.items():
    peak = int(memory.get(label) or 0) / 1024
    print(f"  {label:34} {r['mean'] * 1000:9.1f} {r['stddev'] * 1000:6.1f} "
          f"{r['min'] * 1000:8.1f} {peak:9.1f} {peak - raster:9.1f}")
print()
print(f"  {'ours':28} {'against':28} {'ratio':>7}  target")
for line in sys.argv[8].splitlines():
    ours, reference, target = line.split("|")
    mine, theirs = results[ours]["mean"], results[reference]["mean"]
    if target.endswith("at most"):
        print(f"  {ours:28} {reference:28} {mine / theirs:6.2f}x  {target} (time over time)")
    else:
        print(f"  {ours:28} {reference:28} {theirs / mine:6.2f}x  {target}")
sizes = {}
for label, path in (("zlib 6", sys.argv[5]), ("ours", sys.argv[6]), ("gdal", sys.argv[7])):
    sizes[label] = os.path.getsize(path) if os.path.exists(path) else 0
if sizes["zlib 6"]:
    print(f"\n  PNG bytes: ours {sizes['ours']}, zlib level 6 {sizes['zlib 6']} "
          f"({(sizes['ours'] / sizes['zlib 6'] - 1) * 100:+.2f}%), gdal {sizes['gdal']}")
pdf = [os.path.getsize(p) if os.path.exists(p) else 0 for p in sys.argv[9:12]]
print(f"  PDF bytes: ours {pdf[0]}, img2pdf {pdf[1]} ({pdf[0] - pdf[1]:+d}; at most +2048), "
      f"gdal {pdf[2]}")
EOF
}

make_picture esize drawing 17600 13600 5
make_picture text text 2560 3300 1
echo "== $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
for picture in $pictures; do
  case $picture in
  esize) size=(17600 13600) ;;
  text) size=(2560 3300) ;;
  *) echo "no picture $picture (esize, text)" >&2; exit 1 ;;
  esac
  measure "$picture"
  echo "== $picture ${size[0]} x ${size[1]}"
  report "$picture" "${size[@]}"
done
