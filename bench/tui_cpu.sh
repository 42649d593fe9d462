#!/usr/bin/env bash
# CPU of lodestar-tui over a window against the demo platform, as a share of
# one core: idle (the platform pushes no market data) and under a stream of
# 1000 quote updates a second shared by 20 watched symbols, with depth and
# prints for the focused one.
#
#   bench/tui_cpu.sh [BINARY]     default build/lodestar-tui
#   SECONDS_PER_RUN=60 (default) MODES="idle stream" (default)
#
# CPU is utime + stime of the process from /proc/PID/stat, read at the start
# and the end of the window (after the screen is up and streaming). The quote
# updates the platform made in the window are reported next to it.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
binary="${1:-$root/build/lodestar-tui}"
window="${SECONDS_PER_RUN:-60}"
[[ -x $binary ]] || { echo "no program at $binary" >&2; exit 1; }
hz=$(getconf CLK_TCK)

# shellcheck source=tui_session.sh
source "$root/bench/tui_session.sh"
trap tui_down EXIT

for mode in ${MODES:-idle stream}; do
  tui_up "$binary" "$mode"
  sleep 5 # past the start-up's one-off work (snapshot, instrument look-ups)
  steps0=0
  [[ $mode == stream ]] && steps0=$(market_steps)
  ticks0=$(tui_cpu_ticks)
  start=$(date +%s.%N)
  sleep "$window"
  ticks1=$(tui_cpu_ticks)
  end=$(date +%s.%N)
  steps1=0
  [[ $mode == stream ]] && steps1=$(market_steps)
  awk -v mode="$mode" -v t0="$ticks0" -v t1="$ticks1" -v s0="$start" -v s1="$end" \
    -v hz="$hz" -v q0="$steps0" -v q1="$steps1" 'BEGIN {
    wall = s1 - s0; cpu = (t1 - t0) / hz
    printf "%-6s %.1f s: CPU %.2f s = %.2f %% of one core", mode, wall, cpu, 100 * cpu / wall
    if (mode == "stream") printf ", %.0f quote updates/s from the platform", (q1 - q0) / wall
    printf "\n" }'
  tui_down
done
