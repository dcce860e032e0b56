#!/bin/sh
# The installed pavocals.pc finds the headers and libraries where the install put them, also
# for a /usr prefix, whose library folder is lib/<multiarch> on Debian.
set -eu
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake -S "$src" -B "$work/build" -DCMAKE_INSTALL_PREFIX=/usr -DPAVOCALS_TESTS=OFF \
  -DPAVOCALS_BENCH=OFF -DPAVOCALS_CLI=OFF -DPAVOCALS_FUZZ=OFF >/dev/null
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$work/build/CMakeCache.txt")
root="$work/root/usr"
mkdir -p "$root/$libdir/pkgconfig"
cp "$work/build/pavocals.pc" "$root/$libdir/pkgconfig/"
pc="$root/$libdir/pkgconfig/pavocals.pc"
status=0
for pair in "includedir:$root/include" "libdir:$root/$libdir"; do
  name=${pair%%:*}
  want=${pair#*:}
  got=$(realpath -m "$(pkg-config --variable="$name" "$pc")")
  if [ "$got" != "$want" ]; then
    echo "$name of $pc with library folder $libdir: $got, expected $want"
    status=1
  fi
done
[ $status -eq 0 ] && echo "pkg-config finds $root/include and $root/$libdir"
exit $status
