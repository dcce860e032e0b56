#!/usr/bin/env bash
# The command end to end beside libtiff's tiffcp, GDAL's gdal_translate, img2pdf (for PDF, from
# the one-strip G4 TIFF of the same picture, as it takes no CALS) and poppler's pdftoppm on the
# same pictures: an E-size drawing (17600 x 13600) and a text page, as PBM, CALS Type 1, G4 TIFF,
# uncompressed TIFF and a PDF page of G4 (img2pdf's). Each picture's commands run in one
# hyperfine session, so that the ratios compare runs made side by side; the peak memory of each
# command comes from /usr/bin/time -v.
#
#   bench/e2e.sh [BUILD_DIR]        (default build; it needs bin/pavocals and bin/e2e_images)
#   E2E_BASELINE=OTHER_BUILD bench/e2e.sh [BUILD_DIR]
#
# With a baseline (a build of other code, the code before a change say; it needs bin/pavocals),
# each conversion of the command runs with the baseline's command too, on the same files (made
# by BUILD_DIR's), into an output of its own removed before each run, with the same --threads.
# Each picture's commands then run in E2E_RUNS sessions of one run of every command, in turns
# (bench/session.sh), and the report sets each conversion's time beside the baseline's, and each
# ratio against a peer beside the same ratio of the baseline.
#
# Environment: E2E_RUNS (runs per command, default 15), E2E_WARMUP (default 2), E2E_DIR (work
# folder, default BUILD_DIR/e2e), E2E_PICTURES (default "esize text"), E2E_THREADS (the
# command's --threads, default 0: one worker per core), E2E_BASELINE (the baseline's build).
set -euo pipefail

cd "$(dirname "$0")/.."
. bench/session.sh
build=$(realpath "${1:-build}")
runs=${E2E_RUNS:-15}
warmup=${E2E_WARMUP:-2}
work=${E2E_DIR:-$build/e2e}
pictures=${E2E_PICTURES:-esize text}
threads=${E2E_THREADS:-0}
pavocals=$build/bin/pavocals
images=$build/bin/e2e_images
baseline=${E2E_BASELINE:+$(realpath "$E2E_BASELINE")}
baseline_pavocals=$baseline/bin/pavocals
# What a baseline's twin of a command is called, after the command's own name.
twin=${baseline:+ [baseline]}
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
if [ -n "$baseline" ]; then
  if [ ! -x "$baseline_pavocals" ]; then
    echo "the baseline $baseline lacks bin/pavocals" >&2
    exit 1
  fi
  same_build_type "$build" "$baseline"
fi

mkdir -p "$work"
out=$work/out
mkdir -p "$out" ${baseline:+"$out/baseline"}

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
# With a baseline, each of the command's cases is followed by its twin: the same line with the
# baseline's command, writing the same name in out/baseline.
cases() {
  local at=$work/$1 o=$out/$1 p="$pavocals convert --force --threads $threads"
  while IFS='|' read -r label output command; do
    printf '%s|%s|%s\n' "$label" "$output" "${command//@/$output}"
    if [ -n "$baseline" ] && [[ $command == "$pavocals "* ]]; then
      local other=$out/baseline/${output#"$out/"}
      command="$baseline_pavocals ${command#"$pavocals "}"
      printf '%s|%s|%s\n' "$label$twin" "$other" "${command//@/$other}"
    fi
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
  session_names=() session_commands=() session_prepares=()
  while IFS='|' read -r label output command; do
    session_names+=("$label")
    session_commands+=("$command")
    session_prepares+=("rm -f $output")
  done < <(cases "$name")
  echo "== timing $name: ${#session_names[@]} commands, $runs runs each${baseline:+, in turns}"
  : >"$work/$name.hyperfine.txt"
  session "$json" "$work/$name.hyperfine.txt" "$runs" "$warmup" "$baseline" -N --style basic
  : >"$memory"
  for i in "${!session_names[@]}"; do
    # shellcheck disable=SC2086 # the command is a word list
    /usr/bin/time -v -o "$work/time.txt" ${session_commands[$i]} >/dev/null 2>&1
    kib=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
    printf '%s|%s\n' "${session_names[$i]}" "$kib" >>"$memory"
  done
}

report() {
  local name=$1 width=$2 height=$3
  "$python" - "$work/$name.json" "$work/$name.memory" "$width" "$height" \
    "$work/$name-zlib6.png" "$out/$name.png" "$out/$name-gdal.png" <<'EOF' "$(pairs)" \
    "$out/$name.pdf" "$out/$name-img2pdf.pdf" "$out/$name-gdal.pdf" "$twin" \
    "$out/baseline/$name.png" "$out/baseline/$name.pdf"
import json, os, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
memory = dict(line.rstrip("\n").split("|", 1) for line in open(sys.argv[2]) if "|" in line)
width, height = int(sys.argv[3]), int(sys.argv[4])
twin = sys.argv[12]
raster = (width + 31) // 32 * 4 * height / 2**20
size = lambda path: os.path.getsize(path) if os.path.exists(path) else 0
print(f"  raster {raster:.1f} MiB")
w = max(34, *map(len, results))
print(f"  {'command':{w}} {'mean ms':>9} {'+-':>6} {'median':>8} {'min ms':>8} {'peak MiB':>9} "
      f"{'- raster':>9}")
for label, r in results.items():
    peak = int(memory.get(label) or 0) / 1024
    print(f"  {label:{w}} {r['mean'] * 1000:9.1f} {r['stddev'] * 1000:6.1f} "
          f"{r['median'] * 1000:8.1f} {r['min'] * 1000:8.1f} {peak:9.1f} {peak - raster:9.1f}")
if twin:
    # Each conversion beside the same conversion by the baseline, its time over ours: of the
    # means, and of the medians, which a few runs slowed by the machine's other work move less.
    print(f"\n  {'command':34} {'now ms':>9} {'baseline':>9} {'baseline/now':>13} {'medians':>8}")
    for label, r in results.items():
        if label + twin in results:
            now, then = r, results[label + twin]
            print(f"  {label:34} {now['mean'] * 1000:9.1f} {then['mean'] * 1000:9.1f} "
                  f"{then['mean'] / now['mean']:12.2f}x {then['median'] / now['median']:7.2f}x")
# The ratio of a pair from the times of one build: the peer's over ours, or, for a target "at
# most", ours over the other case's (both of the same build).
def ratio(ours, reference, target, mark="", figure="mean"):
    mine = results[ours + mark][figure]
    theirs = results[reference + mark if reference + mark in results else reference][figure]
    return mine / theirs if target.endswith("at most") else theirs / mine
print()
# With a baseline: the ratio of the means, ours and the baseline's, then that of the medians.
head = f"{'baseline':>8}  {'median':>8}  {'baseline':>8}  " if twin else ""
print(f"  {'ours':28} {'against':28} {'ratio':>7}  {head}target")
for line in sys.argv[8].splitlines():
    ours, reference, target = line.split("|")
    then = (f"{ratio(ours, reference, target, twin):7.2f}x  "
            f"{ratio(ours, reference, target, '', 'median'):7.2f}x  "
            f"{ratio(ours, reference, target, twin, 'median'):7.2f}x  " if twin else "")
    over = " (time over time)" if target.endswith("at most") else ""
    now = ratio(ours, reference, target)
    print(f"  {ours:28} {reference:28} {now:6.2f}x  {then}{target}{over}")
sizes = {"zlib 6": size(sys.argv[5]), "ours": size(sys.argv[6]), "gdal": size(sys.argv[7])}
then = f", baseline {size(sys.argv[13])}" if twin else ""
if sizes["zlib 6"]:
    print(f"\n  PNG bytes: ours {sizes['ours']}, zlib level 6 {sizes['zlib 6']} "
          f"({(sizes['ours'] / sizes['zlib 6'] - 1) * 100:+.2f}%), gdal {sizes['gdal']}{then}")
pdf = [size(p) for p in sys.argv[9:12]]
then = f", baseline {size(sys.argv[14])}" if twin else ""
print(f"  PDF bytes: ours {pdf[0]}, img2pdf {pdf[1]} ({pdf[0] - pdf[1]:+d}; at most +2048), "
      f"gdal {pdf[2]}{then}")
EOF
}

make_picture esize drawing 17600 13600 5
make_picture text text 2560 3300 1
echo "== $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== $build (${threads} threads)${baseline:+ against the baseline $baseline}"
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
