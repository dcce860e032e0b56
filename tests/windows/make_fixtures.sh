#!/usr/bin/env bash
# Makes the fixtures of the Windows host test again with the Linux build's pavocals command: a
# 600 x 520 picture (two tiles each way) as a PBM at 300 dpi in view perspective 6, and the
# picture written as CALS Type 1, CALS Type 2 and tiled G4. The Windows host test loads them and
# must write the same bytes from the same raster.
# Usage: tests/windows/make_fixtures.sh [path/to/pavocals]   (default: build/bin/pavocals)
set -euo pipefail
cd "$(dirname "$0")"
PAVOCALS=$(realpath "${1:-../../build/bin/pavocals}")
[ -x "$PAVOCALS" ] || { echo "no pavocals command at $PAVOCALS; build the project first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p fixtures

# Text-like strokes, a frame, a circle across the tile corner and a noisy patch, so that every
# coding mode and both tile edges occur.
awk -v W=600 -v H=520 'BEGIN {
  print "P1"; print "# 300 dpi, view perspective 6"; print W, H
  seed = 7
  for (y = 0; y < H; y++) {
    line = ""
    for (x = 0; x < W; x++) {
      b = 0
      if (x < 3 || x >= W - 3 || y < 3 || y >= H - 3) b = 1
      dx = x - 512; dy = y - 512; r2 = dx * dx + dy * dy
      if (r2 >= 60 * 60 && r2 < 66 * 66) b = 1
      if (y >= 40 && y < 200 && (y % 16) < 9 && x >= 30 && x < 560 && ((x * 7 + y * 3) % 23) < 11) b = 1
      if (x >= 300 && x < 364 && y >= 300 && y < 364) { seed = (seed * 1103515245 + 12345) % 2147483648; b = (seed / 65536) % 2 >= 1 }
      if (x == y || x == W - 1 - y) b = 1
      line = line b
    }
    print line
  }
}' > "$work/picture-p1.pbm"

"$PAVOCALS" convert "$work/picture-p1.pbm" fixtures/picture.pbm --force
"$PAVOCALS" convert fixtures/picture.pbm fixtures/picture.cal --force
"$PAVOCALS" convert fixtures/picture.pbm fixtures/picture-type2.cal --to cals2 --force
"$PAVOCALS" convert fixtures/picture.pbm fixtures/picture.tg4 --force 2>/dev/null
"$PAVOCALS" info fixtures/picture.cal fixtures/picture-type2.cal fixtures/picture.tg4
