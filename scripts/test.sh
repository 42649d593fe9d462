#!/usr/bin/env bash
# Builds and runs every test (unit, integration, install) twice, warnings as
# errors: a normal build in build/, then an AddressSanitizer +
# UndefinedBehaviorSanitizer build in build-asan/. Exits non-zero on the first
# failure.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs=2

"$root/scripts/install-deps.sh"

run_suite() {
  local dir="$1"
  shift
  cmake -S "$root" -B "$dir" "$@"
  cmake --build "$dir" -j"$jobs"
  (cd "$dir" && ctest --output-on-failure -j"$jobs" </dev/null)
}

run_suite "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLODESTAR_WERROR=ON
# The Debian package from the tree just built: about 20 s.
"$root/scripts/package-test.sh" "$root/build"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
run_suite "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DLODESTAR_SANITIZE=ON -DLODESTAR_WERROR=ON

echo "All tests passed (plain and sanitizer builds)."
