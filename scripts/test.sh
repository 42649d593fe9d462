#!/usr/bin/env bash
# Builds and runs every test (unit, integration, install) twice, warnings as
# errors: a normal build in build/, then an AddressSanitizer +
# UndefinedBehaviorSanitizer build in build-asan/. Exits non-zero on the first
# failure.
#
# Speed: Ninja, the mold linker when installed, and ccache for local re-runs
# (not under CI, whose clean clone builds from nothing). Without ccache the
# sanitizer build precompiles the heavy headers (LODESTAR_PCH, about a quarter
# of its compile time); the plain build still compiles every file on its own,
# as a user's build does, so a missing #include fails here. Most tests spend their
# time waiting on fake servers and time-outs, not on the CPU, so ctest runs
# three of them per core at once; every test's waits are set for a loaded
# machine. LODESTAR_TEST_JOBS / LODESTAR_ASAN_TEST_JOBS override that.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cores="$(nproc)"
build_jobs="$cores"
test_jobs="${LODESTAR_TEST_JOBS:-$((cores * 3))}"
asan_test_jobs="${LODESTAR_ASAN_TEST_JOBS:-$((cores * 3))}"

"$root/scripts/install-deps.sh"

common=(-G Ninja -DLODESTAR_WERROR=ON)
if command -v mold >/dev/null; then
  common+=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=mold)
fi
asan_extra=()
if [ "${CI-}" != "true" ] && command -v ccache >/dev/null; then
  common+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
else
  asan_extra+=(-DLODESTAR_PCH=ON)
fi

# CPU seconds (user + system) of every finished child so far, in
# $children_cpu: on a shared machine wall time alone says little about what a
# change saved. `times` runs in this shell (a subshell has no such children).
times_out="$(mktemp)"
trap 'rm -f "$times_out"' EXIT
measure_children_cpu() {
  times >"$times_out"
  children_cpu=$(awk 'NR == 2 {
    split($1, u, /[ms]/); split($2, s, /[ms]/)
    printf "%d", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' "$times_out")
}

phase() {
  local name="$1" start=$SECONDS cpu
  shift
  measure_children_cpu
  cpu=$children_cpu
  "$@"
  measure_children_cpu
  echo "== $name: $((SECONDS - start)) s, cpu $((children_cpu - cpu)) s, load $(cut -d' ' -f1-3 /proc/loadavg)"
}

run_suite() {
  local dir="$1" jobs="$2"
  shift 2
  phase "configure $(basename "$dir")" cmake -S "$root" -B "$dir" "${common[@]}" "$@"
  phase "build $(basename "$dir")" cmake --build "$dir" -j"$build_jobs"
  phase "tests $(basename "$dir")" bash -c "cd '$dir' && ctest --output-on-failure -j$jobs </dev/null"
}

# Line tables only (-g1): backtraces keep file and line, the build skips ~30 %
# of its compile time spent on full debug information nobody reads here (the
# package strips it anyway).
run_suite "$root/build" "$test_jobs" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
# The Debian package from the tree just built: about 20 s.
phase "package" "$root/scripts/package-test.sh" "$root/build"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
run_suite "$root/build-asan" "$asan_test_jobs" -DCMAKE_BUILD_TYPE=Debug -DLODESTAR_SANITIZE=ON \
  "-DCMAKE_CXX_FLAGS_DEBUG=-g1" "${asan_extra[@]}"

echo "All tests passed (plain and sanitizer builds)."
