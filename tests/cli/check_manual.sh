#!/usr/bin/env bash
# The manual pages and the shell completions the build made from the option table: each page
# renders without a warning from groff, and bash completes what the command itself takes (the
# subcommands, each one's options as its help lists them, the kinds its message for an unknown
# kind names), folders after -o; zsh lists those kinds too.
# Usage: check_manual.sh BUILD_DIR
set -euo pipefail
build=$1
command=$build/bin/pavocals
share=$build/share
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

for page in "$share"/man/man1/*.1; do
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "$page does not render"
  [ -z "$warnings" ] || fail "$page: $warnings"
done
[ -e "$share/man/man1/pavocals-convert.1.gz" ] || fail "no gzipped pavocals-convert.1"

completion=$(realpath "$share/bash-completion/completions/pavocals")
# complete WORD...: what bash offers for the last word, one a line, sorted; $LINE is the line
# typed when it is not the words with a space between each.
complete() {
  bash -c '. /usr/share/bash-completion/bash_completion; . "$0"
    COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=${LINE:-$*}; COMP_POINT=${#COMP_LINE}
    _pavocals pavocals "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"' "$completion" "$@" | sort
}
same() { # what expected got
  [ "$2" = "$3" ] || fail "$1: expected [$(echo $2)], got [$(echo $3)]"
}

kinds=$({ "$command" convert a b --to nothing 2>&1 || true; } | sed -n 's/.*; choose //p' | tr -d ' ' | tr , '\n' | sort)
[ -n "$kinds" ] || fail "the command names no kinds"
same "convert --to" "$kinds" "$(complete pavocals convert --to '')"
same "convert --to=" "$kinds" "$(LINE='pavocals convert --to=' complete pavocals convert --to = '')"
same "subcommands" "$(printf '%s\n' --help --version convert info serve view | sort)" "$(complete pavocals '')"
for sub in info convert view serve; do
  options=$( { "$command" "$sub" --help | grep -oE '^  (-[a-z], )?--[a-z-]*' | tr -d ' ,' |
    sed -E 's/^(-[a-z])(--)/\1\n\2/'; } | sort)
  same "$sub options" "$options" "$(complete pavocals "$sub" - | sort)"
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/folder" && touch "$work/file"
same "convert -o" "$work/folder" "$(cd "$work" && complete pavocals convert -o "$work/")"
same "info FILE" "$(printf '%s\n' "$work/file" "$work/folder" | sort)" "$(complete pavocals info "$work/")"
if command -v zsh >/dev/null; then
  zsh -n "$share/zsh/completions/_pavocals" || fail "the zsh completion does not parse"
  # An interactive zsh under zpty, with the completion on its fpath, lists for convert --to TAB.
  listed=$(timeout 30 zsh -f -c '
    zmodload zsh/zpty
    zpty -b z zsh -f -i
    zpty -w z "PS1=\"> \"; fpath=($1 \$fpath); autoload -Uz compinit; compinit -u -D; LISTMAX=1000"
    zpty -w z "pavocals() {}"
    zpty -n -w z $'"'"'pavocals convert --to \t'"'"'
    out= chunk=
    for i in {1..100}; do
      zpty -r -t z chunk && out+=$chunk
      [[ $out == *tiledg4*tiff* || $out == *tiff*tiledg4* ]] && break
      sleep 0.1
    done
    zpty -d z
    print -r -- "$out"' zsh "$share/zsh/completions" 2>&1 |
    sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' | tr '\r \t' '\n\n\n' | grep -xE '[a-z0-9]+' | sort -u)
  for kind in $kinds; do
    grep -qx "$kind" <<<"$listed" || fail "zsh does not list $kind after convert --to"
  done
fi
exit $status
