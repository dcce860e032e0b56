#!/usr/bin/env bash
# Makes the example files again: draws a small technical drawing as a PBM and has the
# pavocals command encode it as CALS Type 1, CALS Type 2 and tiled G4.
# Usage: examples/make_examples.sh [path/to/pavocals]   (default: build/bin/pavocals)
set -euo pipefail
cd "$(dirname "$0")"
PAVOCALS=${1:-../build/bin/pavocals}
[ -x "$PAVOCALS" ] || { echo "no pavocals command at $PAVOCALS; build the project first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 1200 x 800 pixels at 200 dpi (6 x 4 inches), more than one 512 x 512 tile each way: a border,
# a title block, a flange with its bolt circle, centre lines and a dimension line.
awk -v W=1200 -v H=800 'BEGIN {
  print "P1"; print "# 200 dpi, view perspective 1"; print W, H
  for (y = 0; y < H; y++) {
    line = ""
    for (x = 0; x < W; x++) {
      b = 0
      if (x < 6 || x >= W - 6 || y < 6 || y >= H - 6) b = 1                       # border
      if (x >= 800 && x < W - 6 && y >= 640 && y < H - 6 &&
          (x < 803 || y < 643 || (y >= 720 && y < 722) || (x >= 1000 && x < 1002))) b = 1  # title block
      dx = x - 420; dy = y - 380; r2 = dx * dx + dy * dy
      if (r2 >= 230 * 230 && r2 < 236 * 236) b = 1                                 # flange
      if (r2 >= 90 * 90 && r2 < 95 * 95) b = 1                                     # bore
      for (k = 0; k < 6; k++) {                                                    # bolt holes
        hx = 420 + 165 * cos(k * 3.14159265 / 3); hy = 380 + 165 * sin(k * 3.14159265 / 3)
        h2 = (x - hx) * (x - hx) + (y - hy) * (y - hy)
        if (h2 >= 18 * 18 && h2 < 22 * 22) b = 1
      }
      if ((y == 380 || x == 420) && (x % 40) < 28 && r2 < 260 * 260) b = 1         # centre lines
      if (y >= 700 && y < 702 && x >= 190 && x < 650) b = 1                        # dimension line
      if ((x >= 188 && x < 192 || x >= 648 && x < 652) && y >= 660 && y < 720) b = 1
      if (y >= 690 && y < 712 && ((x >= 192 && x - 192 < 20 - (y > 701 ? y - 701 : 701 - y) * 2) ||
          (x < 648 && 648 - x < 20 - (y > 701 ? y - 701 : 701 - y) * 2))) b = 1    # arrow heads
      line = line b
    }
    print line
  }
}' > "$work/drawing.pbm"

"$PAVOCALS" convert "$work/drawing.pbm" drawing.cal --force
"$PAVOCALS" convert "$work/drawing.pbm" drawing-type2.cal --to cals2 --force
"$PAVOCALS" convert "$work/drawing.pbm" drawing.tg4 --force
"$PAVOCALS" info drawing.cal drawing-type2.cal drawing.tg4
