#!/usr/bin/env bash
# The command on hostile and damaged files, and on documents of many pages: exit status, peak
# resident memory and time of each case, one a line, for a build (and, with a second build, the
# same cases beside it, such as the build of an earlier commit).
#   bench/hostile.sh BUILD [OTHER_BUILD]        the hostile cases (files made by hostile_inputs)
#   PAGES=1 bench/hostile.sh BUILD [OTHER]      info and batch of a 10,000-page TIFF and a
#                                               2,000-page PDF, beside tiffinfo's time
# BUILD is a build folder holding bin/pavocals; the files come from BUILD's bin/hostile_inputs.
# CAP_MIB=N runs each case under an address-space limit of N MiB, so that a build which
# ignores its budget cannot take a shared machine's memory (a case it stops says so).
set -euo pipefail
build=$(cd "$1" && pwd)
other=${2:+$(cd "$2" && pwd)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/out"

# One case: its label, then the command's arguments after the binary.
measure() {
    local label=$1 binary=$2
    shift 2
    rm -rf "$work/out" && mkdir -p "$work/out"
    local status=0
    (
        [[ -n ${CAP_MIB:-} ]] && ulimit -v $((CAP_MIB * 1024))
        exec /usr/bin/time -f '%e %M' -o "$work/time" timeout 120 "$binary" "$@"
    ) >/dev/null 2>"$work/err" || status=$?
    local seconds kib
    read -r seconds kib < <(tail -n 1 "$work/time") || true
    local said
    said=$( (grep -v '^Command ' "$work/err" || true) | tail -n 1 | sed "s|$work/||g" |
        cut -c1-110 | tr -d '\033\a')
    printf '%-34s exit %-3s %7s MiB %7s s  %s\n' "$label" "$status" $((kib / 1024)) "$seconds" "$said"
}

run_cases() {
    local binary=$1/bin/pavocals in=$work/in out=$work/out
    local budget=(--max-memory 64M)
    measure "content bomb, info" "$binary" info "$in/content-bomb.pdf"
    measure "content bomb, convert 64M" "$binary" convert "$in/content-bomb.pdf" "$out/o.png" "${budget[@]}"
    measure "lookup bomb, convert 64M" "$binary" convert "$in/lookup-bomb.pdf" "$out/o.png" "${budget[@]}"
    measure "wide preview, --fit 256 64M" "$binary" convert "$in/wide-preview.pdf" "$out/o.png" --fit 256 "${budget[@]}"
    measure "wide preview, --fit 256" "$binary" convert "$in/wide-preview.pdf" "$out/o.png" --fit 256
    measure "PBM 2147483647 x 1, --fit 256" "$binary" convert "$in/wide-header.pbm" "$out/o.png" --fit 256
    measure "PBM 2147483647 x 1, 64M" "$binary" convert "$in/wide-header.pbm" "$out/o.png" --fit 256 "${budget[@]}"
    measure "XMP of 5 MiB, to .cal" "$binary" convert "$in/large-xmp.pdf" "$out/o.cal"
    measure "page twice in /Kids, info" "$binary" info "$in/page-twice.pdf"
    measure "filter named with ESC, info" "$binary" info "$in/escaping-filter.pdf"
    measure "operator with ESC, info" "$binary" info "$in/escaping-operator.pdf"
    measure "G4 strip cut in half" "$binary" convert "$in/strip-cut.tif" "$out/o.png"
    measure "G4 strip cut, --strict" "$binary" convert "$in/strip-cut.tif" "$out/o.png" --strict
    measure "800 rows under 5000" "$binary" convert "$in/rows-short.tif" "$out/o.png"
    measure "IFD loop, info" "$binary" info "$in/ifd-loop.tif"
}

run_pages() {
    local binary=$1/bin/pavocals in=$work/in out=$work/out
    measure "tiffinfo, 10000-page TIFF" tiffinfo "$in/pages.tif"
    measure "info, 10000-page TIFF" "$binary" info "$in/pages.tif"
    measure "batch, 10000-page TIFF" "$binary" convert "$in/pages.tif" -o "$out" --to pbm
    measure "10000-page TIFF into one PDF" "$binary" convert "$in/pages.tif" "$out/all.pdf"
    measure "info, 2000-page PDF" "$binary" info "$in/pages.pdf"
    measure "batch, 2000-page PDF" "$binary" convert "$in/pages.pdf" -o "$out" --to pbm
    measure "2000-page PDF into one TIFF" "$binary" convert "$in/pages.pdf" "$out/all.tif"
}

if [[ -n ${PAGES:-} ]]; then
    "$build/bin/hostile_inputs" "$work/in" 10000 2000 >/dev/null
    cases=run_pages
else
    "$build/bin/hostile_inputs" "$work/in" >/dev/null
    cases=run_cases
fi
for b in "$build" ${other:+"$other"}; do
    echo "== $b"
    $cases "$b"
done
