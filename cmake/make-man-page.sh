#!/usr/bin/env bash
# make-man-page.sh HELP2MAN PROGRAM OUTPUT [DESCRIPTION [INCLUDE]]
# Writes the man page of PROGRAM with help2man from its own --help and
# --version. The top-level --help names the commands only; a COMMANDS section
# made from each command's own --help (and, below "locate", each action's)
# gives their usage and options, so the page documents every command without
# a hand-kept list. DESCRIPTION is the NAME line's text; INCLUDE, a help2man
# include file with sections --help cannot carry (keys, rules).
set -euo pipefail

help2man=$1
program=$2
output=$3
description=${4:-command-line client for brokerage accounts}
extra=${5:-}
name=$(basename "$program")

include=$(mktemp)
trap 'rm -f "$include"' EXIT

# The names listed under "Subcommands:" in the --help of the command given.
subcommands() {
  "$program" "$@" --help | awk '/^Subcommands:/ { on = 1; next }
    on && /^  [^ ]/ { print $1 }
    on && /^$/ { on = 0 }'
}

# --help text as literal roff lines.
roff_literal() {
  sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
}

command_section() {
  printf '.SS "%s"\n.nf\n' "$(printf '%s' "$name $*" | roff_literal)"
  # Without the trailing blank line: .fi ends the block.
  "$program" "$@" --help | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}' | roff_literal
  printf '.fi\n'
}

{
  commands=$(subcommands)
  if [[ -n $commands ]]; then printf '[COMMANDS]\n'; fi
  for command in $commands; do
    command_section "$command"
    for action in $(subcommands "$command"); do
      command_section "$command" "$action"
    done
  done
  printf '[FILES]\n.TP\n.I ~/.config/lodestar/config.toml\n'
  printf 'The configuration read when \\fB\\-\\-config\\fR is not given. Every setting is\n'
  # One package, one documentation directory for both programs.
  printf 'described in\n.I share/doc/lodestar-cli/config.example.toml\n'
  printf 'under the installation prefix (\\fI/usr\\fR for the Debian package).\n'
} >"$include"

includes=(--include="$include")
if [[ -n $extra ]]; then includes+=(--include="$extra"); fi
"$help2man" --no-info --section=1 --name="$description" "${includes[@]}" \
  --output="$output.tmp" "$program"
mv "$output.tmp" "$output"
