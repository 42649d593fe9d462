#!/usr/bin/env bash
# Installs the Debian 12 packages lodestar-cli needs.
#   install-deps.sh          everything: build, tests, demo (what scripts/test.sh uses)
#   install-deps.sh --demo   only what building the program and running scripts/demo.sh need
# Idempotent: the package index is refreshed only when something is missing.
set -euo pipefail

build_packages=(
  build-essential g++ cmake ninja-build pkg-config git help2man
  libcli11-dev libtomlplusplus-dev nlohmann-json3-dev libhowardhinnant-date-dev libfmt-dev
  libcurl4-openssl-dev libssl-dev zlib1g-dev libdbus-1-dev libicu-dev libsimdjson-dev
  libncurses-dev
  tzdata ca-certificates openssl
)
demo_packages=(
  # the key store: a private bus, gnome-keyring and secret-tool
  dbus-daemon gnome-keyring libsecret-tools
  # fake broker servers (the demo's platform too)
  python3 python3-aiohttp python3-websockets python3-cryptography python3-brotli
)
test_packages=(
  # tests, benchmarks, fuzzing, formatting
  googletest libgtest-dev libgmock-dev libbenchmark-dev clang-14 libclang-rt-14-dev clang-format
  heaptrack time
  # faster links and local re-builds
  mold ccache
  python3-pytest python3-pytest-xdist
  # the terminal for the end-to-end tests of lodestar-tui
  tmux
  # install and package tests
  bash-completion dpkg-dev
)

case "${1-}" in
  "") packages=("${build_packages[@]}" "${demo_packages[@]}" "${test_packages[@]}") ;;
  --demo) packages=("${build_packages[@]}" "${demo_packages[@]}") ;;
  *)
    echo "usage: $0 [--demo]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update </dev/null
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
