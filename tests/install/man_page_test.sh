#!/usr/bin/env bash
# man_page_test.sh MAN_PAGE PROGRAM
# The generated man page renders without warnings, carries the program's
# version, and documents every command and locate action with its usage.
set -euo pipefail

page=$1
program=$2
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

warnings=$(groff -man -Tascii -ww -z "$page" 2>&1)
[[ -z $warnings ]] || fail "groff warns about $page: $warnings"
text=$(groff -man -Tascii -P-cbou -rLL=250n "$page" 2>/dev/null)

version=$("$program" --version)
grep -qF "$version" <<<"$text" || fail "the page does not carry the version \"$version\""
grep -qx '       lodestar-cli - .*' <<<"$text" || fail "no NAME line"
for option in --config --broker --version --help; do
  grep -q -- "^       -.*,$option" <<<"$text" || fail "option $option is not documented"
done

# Every command a user can run, and everything the program's --help lists now.
commands=(status positions orders accounts order-history probe-history lookup locate
  "locate destinations" "locate list" "locate request" "locate accept" "locate decline")
listed() {
  "$program" "$@" --help | awk '/^Subcommands:/ { on = 1; next }
    on && /^  [^ ]/ { print $1 }
    on && /^$/ { on = 0 }'
}
for command in $(listed); do
  commands+=("$command")
  for action in $(listed "$command"); do commands+=("$command $action"); done
done
mapfile -t commands < <(printf '%s\n' "${commands[@]}" | sort -u)
for command in "${commands[@]}"; do
  grep -qx "   lodestar-cli $command" <<<"$text" || fail "no section for \"$command\""
  grep -q "^       Usage: lodestar-cli $command \[OPTIONS\]" <<<"$text" ||
    fail "no usage line for \"$command\""
done

if ((failures > 0)); then exit 1; fi
echo "man page: ${#commands[@]} command sections checked"
