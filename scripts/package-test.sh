#!/usr/bin/env bash
# package-test.sh [BUILD_DIR]   (default: build/)
# Makes the Debian package from an already built tree with cpack and checks
# it: the file name, the installed files (both programs and their
# documentation, nothing else), Depends from the linked shared libraries
# (ncurses through lodestar-tui), and that the packaged programs run.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || {
  cat "$out/cpack.log" >&2
  exit 1
}

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
deb="$out/lodestar-cli_${version}_${arch}.deb"
[[ -f $deb ]] || {
  echo "FAIL: no $(basename "$deb"); cpack made: $(cd "$out" && ls -- *.deb 2>/dev/null)"
  exit 1
}

files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | sort)
want=$(sort <<'FILES'
/usr/bin/lodestar-cli
/usr/bin/lodestar-tui
/usr/share/bash-completion/completions/lodestar-cli
/usr/share/bash-completion/completions/lodestar-tui
/usr/share/doc/lodestar-cli/README.md
/usr/share/doc/lodestar-cli/config.example.toml
/usr/share/man/man1/lodestar-cli.1
/usr/share/man/man1/lodestar-tui.1
FILES
)
[[ $files == "$want" ]] || fail "package files differ:"$'\n'"$(diff <(echo "$want") <(echo "$files"))"

[[ $(dpkg-deb -f "$deb" Package) == lodestar-cli ]] || fail "Package is not lodestar-cli"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "Version is not $version"
[[ -n $(dpkg-deb -f "$deb" Maintainer) ]] || fail "no Maintainer"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libcurl4 libssl3 libdbus-1-3 libfmt libncursesw6; do
  [[ $depends == *"$library"* ]] || fail "Depends lacks $library: $depends"
done

dpkg-deb -x "$deb" "$out/root"
for program in lodestar-cli lodestar-tui; do
  packaged=$("$out/root/usr/bin/$program" --version) || fail "the packaged $program does not run"
  [[ $packaged == "$program $version"* ]] ||
    fail "packaged $program --version printed \"$packaged\""
done

if ((failures > 0)); then exit 1; fi
echo "package: $(basename "$deb"), $(du -k "$deb" | cut -f1) KiB"
echo "  Depends: $depends"
