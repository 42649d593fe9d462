#!/usr/bin/env bash
# tui_completion_test.sh COMPLETION_SCRIPT PROGRAM
# Drives _lodestar_tui as bash would on <Tab>, with and without the
# bash-completion library, and checks that it offers exactly the options the
# program's own --help lists and the broker names.
set -euo pipefail

script=$1
program=$2
library=/usr/share/bash-completion/bash_completion
failures=0

# Reads command lines on stdin and prints, per line, the sorted candidates
# bash would offer with the cursor at the end of it (a trailing space asks for
# a new word). $1: "with" or "without" the bash-completion library.
complete_lines() {
  bash --norc --noprofile -c '
    mode=$1 script=$2 library=$3
    if [[ $mode == with ]]; then source "$library"; fi
    source "$script"
    while IFS= read -r line; do
      read -ra COMP_WORDS <<<"$line"
      [[ $line == *" " ]] && COMP_WORDS+=("")
      COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
      COMP_LINE=$line
      COMP_POINT=${#line}
      COMPREPLY=()
      _lodestar_tui lodestar-tui "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
      printf "%s\n" "${COMPREPLY[@]}" | sort | paste -sd" "
    done
  ' _ "$1" "$script" "$library"
}

options=$("$program" --help | awk '/^Options:/ { on = 1; next }
  on && /^  -/ { split($1, names, ","); for (n in names) print names[n] }
  on && /^$/ { on = 0 }' | sort | paste -sd" ")
if [[ $options != *--watch* || $options != *-b* ]]; then
  echo "FAIL: the options could not be read from $program --help (got \"$options\")"
  exit 1
fi

cases="lodestar-tui -|$options
lodestar-tui |$options
lodestar-tui --broker |dxtrade ibkr
lodestar-tui -b dx|dxtrade
lodestar-tui -c my.toml -b i|ibkr
lodestar-tui --w|--watch
lodestar-tui -w |
lodestar-tui --watch AAPL,TSLA -|$options"

modes=(without)
if [[ -r $library ]]; then
  modes+=(with)
else
  echo "note: $library is not installed; only the fallback without it is tested"
fi

for mode in "${modes[@]}"; do
  mapfile -t got < <(cut -d'|' -f1 <<<"$cases" | complete_lines "$mode")
  i=0
  while IFS='|' read -r line want; do
    if [[ ${got[i]-} != "$want" ]]; then
      printf 'FAIL (%s library) "%s": got "%s", want "%s"\n' "$mode" "$line" "${got[i]-}" "$want"
      failures=$((failures + 1))
    fi
    i=$((i + 1))
  done <<<"$cases"
done

if ((failures > 0)); then
  echo "$failures completion case(s) failed"
  exit 1
fi
echo "completion of lodestar-tui: all cases passed (${modes[*]} the bash-completion library)"
