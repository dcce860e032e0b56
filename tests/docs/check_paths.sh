#!/bin/sh
# Every file or folder of the repository that the READMEs and docs/ name in backticks exists, so
# the documentation follows the code when files move. A path is checked where it is; a bare
# file name (`fax_decode.cpp`) must exist somewhere in the tree.
set -u
src=$1
cd "$src" || exit 1
status=0
for doc in README.md docs/*.md python/README.md; do
  # Inline code spans only: fenced blocks hold commands and code, not references.
  names=$(awk '/^```/ { fenced = !fenced; next } !fenced' "$doc" | grep -o '`[^`]*`' | tr -d '`' |
    sort -u)
  for name in $names; do
    case $name in
    *'<'* | *'*'* | *'$'*) continue ;;
    include/* | module/* | cals/* | tiledg4/* | common/* | platform/* | image/* | codecs/* | pdf/* | \
      engine/* | server/* | cli/* | hostlib/* | web/* | python/* | gdal/* | gdkpixbuf/* | desktop/* | \
      tests/* | bench/* | fuzz/* | examples/* | docs/* | scripts/* | cmake/* | .ci/*)
      path=${name%/}
      # bench/codec_bench and the like name a program built from the folder's source.
      [ -e "$path" ] || [ -e "$path.cpp" ] || [ -e "$path.sh" ] || {
        echo "$doc names $name, which is not in the tree"
        status=1
      } ;;
    *.cpp | *.h | *.c | *.sh | *.md | *.dict | *.map | *.def | *.in | *.py | *.toml | *.cmake)
      case $name in */*) continue ;; esac
      [ -n "$(find . -path ./build\* -prune -o -name "$name" -print | head -n 1)" ] || {
        echo "$doc names $name, which is not in the tree"
        status=1
      } ;;
    esac
  done
done
[ $status -eq 0 ] && echo "every file the documentation names is in the tree"
exit $status
