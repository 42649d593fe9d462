#!/usr/bin/env bash
# install_test.sh BUILD_DIR SOURCE_DIR VERSION MAN_PAGE(yes|no) [TUI(yes|no)]
# Installs the build into a temporary prefix: exactly the programs and their
# documentation land there (no libraries, no tests), and the installed
# programs run and report the project's version.
set -euo pipefail

build=$1
source_dir=$2
version=$3
man_page=$4
tui=${5:-no}

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

want="bin/lodestar-cli
share/bash-completion/completions/lodestar-cli
share/doc/lodestar-cli/README.md
share/doc/lodestar-cli/config.example.toml"
if [[ $man_page == yes ]]; then want+=$'\nshare/man/man1/lodestar-cli.1'; fi
programs=(lodestar-cli)
if [[ $tui == yes ]]; then
  programs+=(lodestar-tui)
  want+=$'\nbin/lodestar-tui\nshare/bash-completion/completions/lodestar-tui'
  if [[ $man_page == yes ]]; then want+=$'\nshare/man/man1/lodestar-tui.1'; fi
fi
got=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort)
want=$(sort <<<"$want")
[[ $got == "$want" ]] || fail "installed files differ:"$'\n'"$(diff <(echo "$want") <(echo "$got"))"

# Run from elsewhere with a clean PATH: nothing may point back into the build.
for program in "${programs[@]}"; do
  out=$(cd / && env -i PATH="$prefix/bin:/usr/bin:/bin" "$program" --version) ||
    fail "the installed $program --version failed"
  [[ $out == "$program $version"* ]] ||
    fail "installed $program --version printed \"$out\", want \"$program $version...\""
done

cmp -s "$prefix/share/doc/lodestar-cli/config.example.toml" "$source_dir/config.example.toml" ||
  fail "the installed config.example.toml is not the project's"
for program in "${programs[@]}"; do
  complete=$(bash --norc --noprofile -c 'source "$1" && complete -p "$2"' _ \
    "$prefix/share/bash-completion/completions/$program" "$program")
  [[ $complete == "complete -F _${program//-/_} $program" ]] ||
    fail "the installed completion script of $program registers \"$complete\""
done

if ((failures > 0)); then exit 1; fi
echo "installed into a temporary prefix: $(wc -l <<<"$got") files, ${programs[*]} $version"
