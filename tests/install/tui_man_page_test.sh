#!/usr/bin/env bash
# tui_man_page_test.sh MAN_PAGE PROGRAM
# The generated man page of lodestar-tui renders without warnings, carries the
# program's version, every option its --help lists, the built-in keys, the
# default hotkeys and the safety rules.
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
grep -qx '       lodestar-tui - .*' <<<"$text" || fail "no NAME line"

options=$("$program" --help | awk '/^Options:/ { on = 1; next }
  on && /^  -/ { split($1, names, ","); for (n in names) if (names[n] ~ /^--/) print names[n] }
  on && /^$/ { on = 0 }')
[[ $options == *--watch* ]] || fail "could not read the options from $program --help"
for option in $options; do
  grep -q -- "^       -.*$option" <<<"$text" || fail "option $option is not documented"
done

for section in KEYS HOTKEYS SAFETY FILES; do
  grep -qx "$section" <<<"$text" || fail "no $section section"
done
# The built-in keys, the six default chords and cancel_all.
for key in Tab Enter / d c '?' L r Ctrl+L Esc q 'Shift+!' 'Shift+@' Alt+1 Alt+2 Shift+C \
  Shift+X cancel_all; do
  grep -qE "^       $(sed 's/[][\.*^$+?/]/\\&/g' <<<"$key")( |,|$)" <<<"$text" ||
    fail "key $key is not documented"
done
for rule in 'allow_live = true' 'LIVE' 'order in flight' 'never re-sent' 'discarded'; do
  grep -qF "$rule" <<<"$(tr -s ' \n' ' ' <<<"$text")" || fail "the safety rules do not say \"$rule\""
done
grep -qF 'lodestar/watchlist' <<<"$text" || fail "the watch-list file is not documented"

if ((failures > 0)); then exit 1; fi
echo "man page of lodestar-tui: options, keys, hotkeys and safety rules present"
