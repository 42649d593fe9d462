#!/usr/bin/env bash
# completion_test.sh COMPLETION_SCRIPT PROGRAM
# Drives _lodestar_cli as bash would on <Tab>, with and without the
# bash-completion library, and checks that it offers exactly the commands,
# locate actions and options the program's own --help lists.
set -euo pipefail

script=$1
program=$2
library=/usr/share/bash-completion/bash_completion
failures=0

# Reads command lines on stdin and prints, per line, the sorted candidates
# bash would offer with the cursor at the end of it (a trailing space asks for
# a new word). One shell per mode loads the library once.
# $1: "with" or "without" the bash-completion library.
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
      _lodestar_cli lodestar-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
      printf "%s\n" "${COMPREPLY[@]}" | sort | paste -sd" "
    done
  ' _ "$1" "$script" "$library"
}

# The names under "Subcommands:" and the options in the --help of a command.
help_commands() {
  "$program" "$@" --help | awk '/^Subcommands:/ { on = 1; next }
    on && /^  [^ ]/ { print $1 }
    on && /^$/ { on = 0 }' | sort | paste -sd" "
}
help_options() {
  "$program" "$@" --help | awk '/^Options:/ { on = 1; next }
    on && /^  -/ { split($1, names, ","); for (n in names) print names[n] }
    on && /^$/ { on = 0 }' | sort | paste -sd" "
}

# A command line and the candidates wanted, one case a line.
cases=$(
  cat <<'CASES'
lodestar-cli or|order-history orders
lodestar-cli locate d|decline destinations
lodestar-cli -c my.toml locate |accept decline destinations list request
lodestar-cli --broker ibkr locate re|request
lodestar-cli --broker |dxtrade ibkr
lodestar-cli -b dx|dxtrade
lodestar-cli order-history -o |csv json table
lodestar-cli order-history --account 7 --f|--from
lodestar-cli locate request -|--destination --help -d -h
lodestar-cli locate request AAPL |
lodestar-cli locate accept |
lodestar-cli status |
lodestar-cli lookup AAPL |
CASES
  # Nothing the program accepts is missing, nothing it rejects is offered.
  echo "lodestar-cli |$(help_commands)"
  echo "lodestar-cli -|$(help_options)"
  for command in $(help_commands); do
    echo "lodestar-cli $command |$(help_commands "$command")"
    echo "lodestar-cli $command -|$(help_options "$command")"
    for action in $(help_commands "$command"); do
      echo "lodestar-cli $command $action -|$(help_options "$command" "$action")"
    done
  done
)
# The comparison with --help is only as good as what was read from it.
if [[ $cases != *"lodestar-cli locate decline -|--help -h"* ]]; then
  echo "FAIL: the commands and locate actions could not be read from $program --help"
  exit 1
fi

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
echo "completion: all cases passed (${modes[*]} the bash-completion library)"
