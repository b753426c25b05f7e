#!/usr/bin/env bash
# Tests a shell's completion of zorvel against a stub `zorvel` on PATH that
# lists three sources, one with colons in its identifier as IBus has them.
#   completion_test.sh bash|zsh|fish <folder of the completion scripts>
# Exits 77 (a skipped test for CTest) when the shell is not installed.
set -euo pipefail
shell=$1
scripts=$2
command -v "$shell" >/dev/null || { echo "$shell is not installed (scripts/install-deps --tests)"; exit 77; }

stub=$(mktemp -d)
trap 'rm -rf "$stub"' EXIT
cat >"$stub/zorvel" <<'STUB'
#!/bin/sh
[ "$1" = --list ] || exit 0
printf '* xkb:us::eng\tEnglish (US)\ten\n'
printf '  hangul\tKorean\tko\n'
printf '  com.apple.inputmethod.Korean.2SetKorean\t2-Set Korean\tko\n'
STUB
chmod +x "$stub/zorvel"
export PATH="$stub:$PATH"

failures=0
expect() {
  local what=$1 expected=$2 actual=$3
  if [ "$expected" != "$actual" ]; then
    printf 'FAIL %s\n  expected: %q\n  actual:   %q\n' "$what" "$expected" "$actual"
    failures=$((failures + 1))
  fi
}

case $shell in
  bash)
    # The reply bash gets for the line typed so far (the cursor at its end),
    # one candidate a line, sorted; COMP_WORDS as bash splits them.
    complete_line() {
      bash --norc --noprofile -c '
        source "$1"
        COMP_LINE=$2
        COMP_POINT=${#COMP_LINE}
        read -ra COMP_WORDS <<<"$COMP_LINE"
        COMP_CWORD=${#COMP_WORDS[@]}
        [[ $COMP_LINE == *" " ]] || COMP_CWORD=$((COMP_CWORD - 1))
        _zorvel
        printf "%s\n" "${COMPREPLY[@]}" | sort' _ "$scripts/zorvel.bash" "$1"
    }
    expect "complete -p" "complete -F _zorvel zorvel" \
      "$(bash --norc --noprofile -c 'source "$1"; complete -p zorvel' _ "$scripts/zorvel.bash")"
    expect "every identifier" $'com.apple.inputmethod.Korean.2SetKorean\nhangul\nxkb:us::eng' \
      "$(complete_line 'zorvel ')"
    expect "a prefix" "hangul" "$(complete_line 'zorvel ha')"
    expect "after an option" "hangul" "$(complete_line 'zorvel --no-tsm ha')"
    # bash breaks words at colons: the reply holds what follows the last one.
    expect "colons" "us::eng" "$(complete_line 'zorvel xkb:')"
    expect "colons, further" "eng" "$(complete_line 'zorvel xkb:us::e')"
    expect "dots" "com.apple.inputmethod.Korean.2SetKorean" "$(complete_line 'zorvel com.apple.')"
    expect "the wait time" "" "$(complete_line 'zorvel hangul ')"
    expect "options" "--list" "$(complete_line 'zorvel --l')"
    expect "options, the other" "--all" "$(complete_line 'zorvel --list --a')"
    expect "help" "--help" "$(complete_line 'zorvel --h')"
    ;;
  zsh)
    zsh -n "$scripts/_zorvel"
    head -n 1 "$scripts/_zorvel" | grep -qx '#compdef zorvel' || { echo "FAIL: no #compdef line"; failures=1; }
    ;;
  fish)
    fish -n "$scripts/zorvel.fish"
    # The candidates fish offers for the line typed so far.
    complete_line() {
      fish --no-config -c 'source $argv[1]; complete -C $argv[2]' "$scripts/zorvel.fish" "$1" | sort
    }
    expect "every identifier" $'com.apple.inputmethod.Korean.2SetKorean\t2-Set Korean\nhangul\tKorean\nxkb:us::eng\tEnglish (US)' \
      "$(complete_line 'zorvel ')"
    expect "a prefix" $'xkb:us::eng\tEnglish (US)' "$(complete_line 'zorvel xkb:u')"
    expect "after an option" $'hangul\tKorean' "$(complete_line 'zorvel --no-tsm ha')"
    expect "the wait time" "" "$(complete_line 'zorvel hangul ')"
    expect "options" $'--list\tList the enabled input sources' "$(complete_line 'zorvel --li')"
    ;;
  *)
    echo "unknown shell $shell" >&2
    exit 2
    ;;
esac
[ $failures -eq 0 ] && echo "$shell completion: passed"
exit $((failures > 0))
