#!/bin/sh
# The module exports exactly its four entry points.
set -eu
lib=$1
got=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' | grep -v '^$' | sort | tr '\n' ' ')
want="DllMain fltInfo fltLoad fltSave "
if [ "$got" != "$want" ]; then
  echo "exports of $lib: '$got', expected '$want'"
  exit 1
fi
echo "exports: $got"
