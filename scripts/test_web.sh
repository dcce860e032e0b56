#!/usr/bin/env bash
# The browser viewer: builds the WebAssembly page (build-web/), installs the pinned Playwright
# and pdf.js in web/ with npm ci, and runs the viewer's tests in Debian's headless Chromium. The
# fixtures are made with the native build's command.
# Usage: scripts/test_web.sh [BUILD_DIR]   (default: build, with the benchmarks: bin/e2e_images)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
ensure_packages
build_dir=$(realpath "${1:-build}")
[ -x "$build_dir/bin/pavocals" ] && [ -x "$build_dir/bin/e2e_images" ] || {
  echo "no bin/pavocals or bin/e2e_images in $build_dir: build with the benchmarks first" >&2
  exit 1
}
command -v npm >/dev/null || { echo "npm (with node 20) is needed for the viewer's tests" >&2; exit 1; }

echo "== browser viewer: WebAssembly build (build-web/)"
scripts/build_web.sh build-web >/dev/null
echo "== browser viewer: tests in headless Chromium"
(cd web && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
PAVOCALS_BUILD="$build_dir" PAVOCALS_WEB_BUILD="$PWD/build-web" node --test web/test/
