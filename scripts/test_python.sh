#!/usr/bin/env bash
# The Python package: installed from the build tree into a throwaway virtual environment with
# Debian's Python, then tested with pytest from a folder outside the source tree, so that the
# installed copy (and the libraries inside it) is what runs.
# Usage: scripts/test_python.sh [BUILD_DIR]   (default: build; built by scripts/test.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)
build_dir=$(realpath "${1:-build}")
python=/usr/bin/python3

[ -e "$build_dir/lib/libpavocals.so.0" ] || { echo "no libraries in $build_dir/lib; build first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== Python package: install into a throwaway virtual environment"
"$python" -m venv --system-site-packages "$work/venv"
# From a copy, so that no build folder of an earlier install is packed again, and the source
# tree stays clean.
cp -r python "$work/package"
rm -rf "$work/package/build" "$work/package/"*.egg-info
PAVOCALS_BUILD_DIR="$build_dir" "$work/venv/bin/pip" install --quiet --no-index \
  --no-build-isolation --no-cache-dir "$work/package"

echo "== Python package: pytest"
cd "$work"
status=0
PAVOCALS_SOURCE_DIR="$source_dir" PAVOCALS_COMMAND="$build_dir/bin/pavocals" \
  PAVOCALS_EXPECT_INSTALLED=1 PYTHONDONTWRITEBYTECODE=1 \
  timeout 900 "$work/venv/bin/python" -m pytest -q "$source_dir/tests/python" || status=$?
# 5 is pytest's "no tests collected": a stage that tests nothing has failed.
[ "$status" -eq 5 ] && echo "pytest collected no tests" >&2
exit "$status"
