#!/bin/sh
# The C block under "## A complete host" in docs/host-guide.md is examples/host.c, line for line.
set -eu
src=$1
shown=$(mktemp)
trap 'rm -f "$shown"' EXIT
awk '/^## A complete host$/ { section = 1 } section && /^```c$/ { inside = 1; next }
  /^```$/ && inside { exit } inside' "$src/docs/host-guide.md" >"$shown"
if ! diff -u "$src/examples/host.c" "$shown"; then
  echo "docs/host-guide.md does not show examples/host.c as it is (diff above: - the file, + the guide)"
  exit 1
fi
echo "docs/host-guide.md shows examples/host.c ($(wc -l <"$shown") lines)"
