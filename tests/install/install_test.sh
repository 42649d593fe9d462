#!/usr/bin/env bash
# install_test.sh BUILD_DIR SOURCE_DIR VERSION MAN_PAGE(yes|no)
# Installs the build into a temporary prefix: exactly the program and its
# documentation land there (no libraries, no tests), and the installed program
# runs and reports the project's version.
set -euo pipefail

build=$1
source_dir=$2
version=$3
man_page=$4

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
got=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort)
want=$(sort <<<"$want")
[[ $got == "$want" ]] || fail "installed files differ:"$'\n'"$(diff <(echo "$want") <(echo "$got"))"

# Run from elsewhere with a clean PATH: nothing may point back into the build.
out=$(cd / && env -i PATH="$prefix/bin:/usr/bin:/bin" lodestar-cli --version) ||
  fail "the installed lodestar-cli --version failed"
[[ $out == "lodestar-cli $version"* ]] ||
  fail "installed lodestar-cli --version printed \"$out\", want \"lodestar-cli $version...\""

cmp -s "$prefix/share/doc/lodestar-cli/config.example.toml" "$source_dir/config.example.toml" ||
  fail "the installed config.example.toml is not the project's"
complete=$(bash --norc --noprofile -c \
  'source "$1" && complete -p lodestar-cli' _ "$prefix/share/bash-completion/completions/lodestar-cli")
[[ $complete == "complete -F _lodestar_cli lodestar-cli" ]] ||
  fail "the installed completion script registers \"$complete\""

if ((failures > 0)); then exit 1; fi
echo "installed into a temporary prefix: $(wc -l <<<"$got") files, $out"
