#!/usr/bin/env bash
# Builds the program and shows what it can do. For now: its help.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j2 --target lodestar-cli >/dev/null

"$root/build/lodestar-cli" --version
"$root/build/lodestar-cli" --help
