#!/bin/sh
# check_exports.sh LIBRARY NAME...: the shared library exports exactly the names given.
set -eu
lib=$1
shift
got=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' | grep -v '^$' | sort | tr '\n' ' ')
want=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
if [ "$got" != "$want" ]; then
  echo "exports of $lib: '$got', expected '$want'"
  exit 1
fi
echo "exports of $(basename "$lib"): $got"
