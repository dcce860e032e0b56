#!/usr/bin/env bash
# The Debian packages, as a user installs them: made by scripts/package.sh, checked by lintian
# (its errors fail), installed with apt-get, then used with nothing of the build on any path
# (a clean environment in a folder outside the tree): the command, Python, GDAL, the manual, bash
# completion, the MIME types, the thumbnailer, gdk-pixbuf; then removed, and nothing of theirs
# may be left. The packages are removed however the stage ends. Needs root.
# Usage: scripts/test_package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
source_dir=$(pwd)
PACKAGES=(pavocals pavocals-dev pavocals-gdal pavocals-gdk-pixbuf)

if [ "$(id -u)" -ne 0 ]; then
  echo "== Debian packages: skipped (installing them needs root)"
  exit 0
fi
ensure_packages
for p in "${PACKAGES[@]}"; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q installed; then
    echo "$p is installed already: this stage installs and removes its own build of it" >&2
    exit 1
  fi
done

scripts/package.sh build-deb/packages
debs=("$source_dir"/build-deb/packages/*.deb)

echo "== Debian packages: lintian"
# Errors fail the stage; warnings are shown.
lintian_status=0
lintian --fail-on error "${debs[@]}" \
  >"$source_dir/build-deb/lintian.txt" 2>&1 || lintian_status=$?
grep -v -e '^N: ' -e 'root privileges' "$source_dir/build-deb/lintian.txt" || true
[ $lintian_status -eq 0 ] || { echo "lintian reports errors" >&2; exit 1; }

work=$(mktemp -d)
remove_packages() {
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${PACKAGES[@]}" >/dev/null 2>&1 || true
}
trap 'remove_packages; rm -rf "$work"' EXIT

echo "== Debian packages: apt-get install"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${debs[@]}" >/dev/null

status=0
fail() { echo "FAIL: $*" >&2; status=1; }
pass() { echo "ok   $*"; }
# Runs a command as a user would: no variable of the build, the system's PATH, a home of its own.
mkdir -p "$work/home" "$work/files"
user() {
  (cd "$work/files" && env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$work/home" LANG=C.UTF-8 \
    TMPDIR="$work" "$@")
}

cp examples/drawing.cal examples/drawing-type2.cal examples/drawing.tg4 "$work/files/"
files=$work/files

echo "== Debian packages: the installed command, Python and GDAL"
user pavocals info drawing.cal drawing-type2.cal drawing.tg4 >"$work/info.txt" &&
  [ "$(grep -c '1200 x 800, 200 dpi' "$work/info.txt")" -eq 3 ] &&
  pass "pavocals info of each kind" || fail "pavocals info: $(cat "$work/info.txt")"
[ "$(command -v pavocals)" = /usr/bin/pavocals ] || fail "pavocals is not /usr/bin/pavocals"
user pavocals convert drawing-type2.cal drawing.pdf && user pavocals info drawing.pdf |
  grep -q 'PDF, 1200 x 800' && pass "pavocals convert, through the installed PDF reader" ||
  fail "pavocals convert to PDF"
user pavocals convert drawing.pdf back.png >/dev/null && pass "a PDF read through the PDF reader" ||
  fail "reading a PDF back"
python_out=$(user /usr/bin/python3 -c 'import pavocals, pavocals._library as l
print(pavocals.info("drawing.cal").width, l.library_dir())' 2>&1) &&
  [ "$python_out" = "1200 /usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)" ] &&
  pass "/usr/bin/python3 imports pavocals, with the installed libraries" ||
  fail "import pavocals: $python_out"
user /usr/bin/python3 -c 'import pavocals
pavocals.convert("drawing.tg4", "py.png")' && pass "Python converts through the engine" ||
  fail "pavocals.convert from Python"
gdal_out=$(user gdalinfo drawing-type2.cal 2>&1) && grep -q '^Driver: PAVOCALS' <<<"$gdal_out" &&
  grep -q 'KIND=cals2' <<<"$gdal_out" && pass "gdalinfo of a Type 2 file through the plugin" ||
  fail "gdalinfo: $gdal_out"

echo "== Debian packages: manual, completion, MIME types, thumbnailer, viewer"
[ "$(user man -w pavocals-convert)" = /usr/share/man/man1/pavocals-convert.1.gz ] &&
  user man pavocals-convert 2>/dev/null | grep -q -- '--threshold' &&
  pass "man -w pavocals-convert, and the page names the options" || fail "man pavocals-convert"
completed=$(user bash -c '. /usr/share/bash-completion/bash_completion
  __load_completion pavocals || exit 1
  COMP_WORDS=(pavocals convert --to ""); COMP_CWORD=3
  COMP_LINE="pavocals convert --to "; COMP_POINT=${#COMP_LINE}
  _pavocals pavocals "" --to; echo "${COMPREPLY[*]}"')
kinds=$({ user pavocals convert a b --to nothing 2>&1 || true; } | sed -n 's/.*; choose //p' |
  tr -d ,)
[ -n "$kinds" ] && [ "$completed" = "$kinds" ] && pass "bash completes convert --to with $completed" ||
  fail "bash completion of convert --to: [$completed], the kinds are [$kinds]"
[ -e /usr/share/zsh/vendor-completions/_pavocals ] || fail "no zsh completion"
# By content: the files copied under names that say nothing; in a throwaway XDG_DATA_HOME, so
# that only the system's database (the package's types) answers.
tail -c +2049 "$files/drawing-type2.cal" >"$files/bare"
for pair in drawing.cal:image/x-cals drawing-type2.cal:image/x-cals-type2 \
  drawing.tg4:image/x-tiled-g4 bare:image/x-cals-type2; do
  file=${pair%%:*} type=${pair#*:}
  cp "$files/$file" "$work/unnamed"
  got=$(user env XDG_DATA_HOME="$work/xdg" xdg-mime query filetype "$work/unnamed")
  [ "$got" = "$type" ] && pass "xdg-mime query filetype: $file by its content is $type" ||
    fail "xdg-mime query filetype of $file: $got, not $type"
done
# The thumbnailer as a file manager runs it: its Exec line with %i, %o and %s filled in.
exec_line=$(sed -n 's/^Exec=//p' /usr/share/thumbnailers/pavocals.thumbnailer)
for file in drawing.cal drawing-type2.cal drawing.tg4; do
  line=${exec_line//%s/128}
  line=${line//%i/$files/$file}
  line=${line//%o/$work/thumb.png}
  rm -f "$work/thumb.png"
  # shellcheck disable=SC2086 # split as the file manager splits the Exec line
  user $line && user pavocals info "$work/thumb.png" | grep -q 'PNG, 128 x 85' &&
    pass "the thumbnailer makes a 128-pixel PNG of $file" || fail "the thumbnailer on $file"
done
desktop-file-validate /usr/share/applications/pavocals-view.desktop &&
  pass "the desktop entry validates" || fail "desktop-file-validate"
# What its Exec line runs, with a browser that notes the address it is given.
mkdir -p "$work/browser"
printf '#!/bin/sh\necho "$1" >>%s/opened\n' "$work" >"$work/browser/xdg-open"
chmod +x "$work/browser/xdg-open"
exec_line=$(sed -n 's/^Exec=//p' /usr/share/applications/pavocals-view.desktop)
# shellcheck disable=SC2086 # split as the desktop splits the Exec line
(cd "$files" && env -i PATH="$work/browser:/usr/bin:/bin" HOME="$work/home" \
  timeout 3 ${exec_line//%F/drawing.cal drawing.tg4}) >/dev/null 2>&1 || true
grep -q '^http://127.0.0.1:[0-9]*/' "$work/opened" 2>/dev/null &&
  pass "the desktop entry opens the viewer's address in the browser" ||
  fail "the desktop entry's command opened no address"
# It serves until stopped: the address it prints says it found the viewer.
viewed=$(user timeout 3 pavocals view "$files/drawing.cal" 2>&1 || true)
[ -e /usr/share/pavocals/viewer/index.html ] && grep -q '^http://127.0.0.1:' <<<"$viewed" &&
  pass "pavocals view finds the installed viewer" || fail "pavocals view: $viewed"

echo "== Debian packages: gdk-pixbuf"
grep -q libpixbufloader-pavocals.so \
  "/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/gdk-pixbuf-2.0/2.10.0/loaders.cache" &&
  pass "the loader is in gdk-pixbuf's cache" || fail "the loader is not in loaders.cache"
for file in drawing.cal drawing-type2.cal drawing.tg4; do
  user pavocals convert "$file" "$file.pbm"
  user pavocals convert "$file" "$file.q4.png" --scale 1/4
done
# Each view perspective, set in a copy of the Type 1 header's rorient record.
user /usr/bin/python3 - <<'EOF'
angles = {1: "000,270", 2: "180,090", 3: "180,270", 4: "000,090",
          5: "090,090", 6: "270,270", 7: "270,090", 8: "090,270"}
data = bytearray(open("drawing.cal", "rb").read())
for perspective, angle in angles.items():
    record = f"rorient: {angle}".ljust(128).encode()
    assert data[896:904] == b"rorient:"
    data[896:1024] = record
    open(f"perspective{perspective}.cal", "wb").write(data)
EOF
for p in 1 2 3 4 5 6 7 8; do
  user pavocals convert "perspective$p.cal" "perspective$p.cal.upright.pbm" --auto-orient
done
# An E-size drawing (34 x 44 inches at 400 dpi), mostly white with a grid of lines.
user /usr/bin/python3 - <<'EOF'
width, height = 13600, 17600
row_bytes = width // 8
blank = bytearray(row_bytes)
for x in range(0, row_bytes, 50):
    blank[x] = 0x80
line = bytes([0xFF]) * row_bytes
with open("large.pbm", "wb") as f:
    f.write(b"P4\n%d %d\n" % (width, height))
    for y in range(height):
        f.write(line if y % 400 == 0 else blank)
open("large.cal.size", "w").write(f"{width} {height}\n")
EOF
user pavocals convert large.pbm large.cal --dpi 400 && rm "$files/large.pbm"
user /usr/bin/python3 "$source_dir/tests/gdkpixbuf/check_loader.py" "$files" "$files/large.cal" ||
  fail "the gdk-pixbuf loader"

echo "== Debian packages: apt-get purge"
find_ours() {
  # /usr/local is a cmake --install's, none of the packages'.
  find /usr /etc /var/lib/dpkg/info -xdev -path /usr/local -prune -o \( -iname '*pavocals*' \
    -o -name '*pavo*.so*' \) -print 2>/dev/null | grep -v "^$source_dir" | sort || true
}
[ -n "$(find_ours)" ] || fail "nothing of the packages found installed"
remove_packages
left=$(find_ours)
[ -z "$left" ] && pass "nothing of the packages is left" || fail "left behind: $left"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
! grep -q pavocals "/usr/lib/$multiarch/gdk-pixbuf-2.0/2.10.0/loaders.cache" &&
  ! grep -rq 'image/x-cals' /usr/share/mime/types &&
  pass "gdk-pixbuf's cache and the MIME database no longer name them" ||
  fail "the loader's cache or the MIME database still names them"

if [ $status -eq 0 ]; then echo "Debian packages: every check passed"; fi
exit $status
