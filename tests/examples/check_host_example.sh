#!/bin/sh
# The host example against the real module: every kind loads and saves, an old longer output is
# replaced whole, a damaged input still gives its picture (exit 3), and a failure leaves nothing.
set -u
host=$1
module=$2
examples=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
problem() {
  echo "FAILED: $*"
  status=1
}

# run EXPECTED_EXIT IN OUT: runs the example, keeps its messages in $work/said.
run() {
  "$host" "$module" "$2" "$3" >"$work/said" 2>&1
  got=$?
  [ "$got" -eq "$1" ] || problem "host $2 $3 exited $got, expected $1: $(cat "$work/said")"
}

mkdir "$work/out"
for name in drawing.cal drawing-type2.cal drawing.tg4; do
  run 0 "$examples/$name" "$work/out/$name.cal"
  grep -q "1200 x 800, 200 dpi, view perspective 1" "$work/said" ||
    problem "$name: $(cat "$work/said")"
done
# The three examples hold the same picture, so their Type 1 copies are the same bytes.
cmp "$work/out/drawing.cal.cal" "$work/out/drawing-type2.cal.cal" || problem "Type 2 copy differs"
cmp "$work/out/drawing.cal.cal" "$work/out/drawing.tg4.cal" || problem "tiled G4 copy differs"

# A saved file loads again to the same file.
run 0 "$work/out/drawing.cal.cal" "$work/again.cal"
cmp "$work/out/drawing.cal.cal" "$work/again.cal" || problem "the saved file does not load back"

# Over a longer existing file: the rename leaves no old tail.
head -c 100000 /dev/zero | tr '\0' 'x' >"$work/out/old.cal"
run 0 "$examples/drawing.cal" "$work/out/old.cal"
cmp "$work/out/drawing.cal.cal" "$work/out/old.cal" || problem "the old file's tail survived"

# A Type 1 stream cut short: the rows before the cut, the rest white, and the exit status says so.
head -c 2600 "$examples/drawing.cal" >"$work/cut.cal"
run 3 "$work/cut.cal" "$work/out/cut.cal"
grep -q "incomplete" "$work/said" || problem "no warning for a damaged input: $(cat "$work/said")"
[ -s "$work/out/cut.cal" ] || problem "a damaged input saved nothing"

# Not an image: a clear reason, no output and no temporary file left behind.
i=0
while [ $i -lt 200 ]; do
  printf 'sheet %03d,plan,3\n' $i
  i=$((i + 1))
done >"$work/sheet.cal"
run 1 "$work/sheet.cal" "$work/out/sheet.cal"
grep -q "not a CALS or tiled G4 file" "$work/said" || problem "unclear failure: $(cat "$work/said")"
left=$(ls "$work/out" | grep -v -x -e drawing.cal.cal -e drawing-type2.cal.cal \
  -e drawing.tg4.cal -e old.cal -e cut.cal)
[ -z "$left" ] || problem "files left behind: $left"

[ $status -eq 0 ] && echo "the host example loads, saves, replaces, warns and fails cleanly"
exit $status
