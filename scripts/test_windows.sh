#!/usr/bin/env bash
# The Windows stage of the tests: cross-builds the DLLs (scripts/windows.sh, both
# architectures, export tables checked), runs the 64-bit host test program under Wine in a fresh
# prefix, and has the Linux build load the files it wrote. 32-bit Wine is not installed, so the
# 32-bit build is built and checked, not run.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
PAVOCALS_PACKAGES=("${PAVOCALS_WINE_PACKAGES[@]}")
ensure_packages
scripts/windows.sh

# The Linux command, which reads back what the Windows build wrote.
if [ ! -x build/bin/pavocals ]; then
  configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build -j "$(jobs)" --target pavocals_cli
fi

echo "== Windows host test under Wine (build-win64/wine/)"
run=$PWD/build-win64/wine
rm -rf "$run"
mkdir -p "$run/out"
export WINEPREFIX=$run/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine names Unix files in the locale's character set: under the C locale a name beyond ASCII
# cannot be created at all.
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
# wine64 itself: the wine launcher looks for 32-bit Wine first and says so on every run.
wine=$(command -v /usr/lib/wine/wine64 || command -v wine64 || command -v wine)
windowsPath() { echo "Z:$(realpath "$1" | tr / '\\')"; }

start=$(date +%s)
timeout 300 "$wine" wineboot -i </dev/null >"$run/wineboot.log" 2>&1 ||
  { echo "wineboot failed:"; cat "$run/wineboot.log"; exit 1; }
echo "fresh prefix in $(( $(date +%s) - start )) s"
status=0
timeout 300 "$wine" build-win64/bin/windows_host_test.exe "$(windowsPath tests/windows/fixtures)" \
  "$(windowsPath "$run/out")" </dev/null || status=$?
"$(dirname "$wine")/wineserver" -k 2>/dev/null || wineserver -k 2>/dev/null || true
[ $status -eq 0 ] || { echo "the Windows host test failed ($status)"; exit 1; }

echo "== the Linux build loads what the Windows build wrote"
fixtures=tests/windows/fixtures
pixels=$(( (600 + 7) / 8 * 520 ))
tail -c "$pixels" "$fixtures/picture.pbm" >"$run/picture.bits"
for pair in picture.cal:Zeichnung-größe-図面.cal picture-type2.cal:Zeichnung-größe-図面-type2.cal \
  picture.tg4:Zeichnung-größe-図面.tg4; do
  fixture=$fixtures/${pair%%:*}
  written=$run/out/${pair#*:}
  cmp "$fixture" "$written" || { echo "$written differs from $fixture"; status=1; }
  want=$(build/bin/pavocals info "$fixture" | sed 's/^[^:]*: //')
  got=$(build/bin/pavocals info "$written" | sed 's/^[^:]*: //') || status=1
  [ "$got" = "$want" ] || { echo "$written: $got, expected $want"; status=1; }
  build/bin/pavocals convert "$written" "$run/back.pbm" --force 2>/dev/null || status=1
  tail -c "$pixels" "$run/back.pbm" | cmp - "$run/picture.bits" ||
    { echo "$written: the pixels differ"; status=1; }
  echo "${pair#*:}: $got, the fixture's bytes and pixels"
done
exit $status
