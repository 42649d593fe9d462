#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests and the demo need.
# Idempotent: the package index is refreshed only when something is missing.
set -euo pipefail

packages=(
  # build
  build-essential g++ cmake pkg-config git
  libcli11-dev libtomlplusplus-dev nlohmann-json3-dev libhowardhinnant-date-dev libfmt-dev
  libcurl4-openssl-dev libssl-dev zlib1g-dev libdbus-1-dev libicu-dev
  tzdata ca-certificates openssl
  # tests, benchmarks, fuzzing, formatting
  googletest libgtest-dev libgmock-dev libbenchmark-dev clang-14 libclang-rt-14-dev clang-format
  # key store tests: a private bus, gnome-keyring and secret-tool
  dbus-daemon gnome-keyring libsecret-tools
  # fake broker servers
  python3 python3-aiohttp python3-websockets python3-pytest python3-cryptography python3-brotli
)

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
