#!/bin/sh
# The README's build needs name every library the build links: each -dev package that
# scripts/common.sh installs for a library of the build (not the test tools') stands in the
# README's apt-get line, so that a first configure from the README's words finds them all.
set -u
src=$1
cd "$src" || exit 1
needed=$(sed -n '/^PAVOCALS_PACKAGES=(/,/)/p' scripts/common.sh | tr ' ()' '\n\n\n' |
  grep -E -- '-dev$' | grep -vE '^(libgtest|libgmock|libbenchmark|libclang-rt|dpkg-dev)' | sort -u)
listed=$(awk '/^```sh$/ { block = 1; next } /^```$/ { block = 0 } block' README.md |
  grep -A3 'apt-get install' | tr ' \\' '\n\n' | grep -E -- '-dev$' | sort -u)
status=0
for package in $needed; do
  echo "$listed" | grep -qx -- "$package" || {
    echo "README.md's build needs lack $package, which the build links"
    status=1
  }
done
[ $status -eq 0 ] && echo "the README names every library the build needs"
exit $status
