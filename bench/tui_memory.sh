#!/usr/bin/env bash
# Memory of lodestar-tui under a long market-data stream (1000 quote updates a
# second shared by 20 watched symbols, depth and prints for the focused one):
# the RSS after the first minute against the peak RSS at the end. The prints
# ring and the log pane are bounded, so the peak should stay close to it.
#
#   bench/tui_memory.sh [BINARY]   default build/lodestar-tui
#   MINUTES=10 (default)
#
# RSS is VmRSS of /proc/PID/status sampled every second; the peak is VmHWM at
# the end. Both from the moment the screen streams.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
binary="${1:-$root/build/lodestar-tui}"
minutes="${MINUTES:-10}"
[[ -x $binary ]] || { echo "no program at $binary" >&2; exit 1; }

# shellcheck source=tui_session.sh
source "$root/bench/tui_session.sh"
trap tui_down EXIT

status_kib() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$TUI_PID/status"; }

tui_up "$binary" stream
steps0=$(market_steps)
for second in $(seq $((minutes * 60))); do
  sleep 1
  pid_running "$TUI_PID" || { echo "lodestar-tui ended after $second s" >&2; exit 1; }
  rss=$(status_kib VmRSS)
  if ((second == 60)); then first_minute=$rss; fi
  if ((second % 60 == 0)); then echo "minute $((second / 60)): RSS $((rss / 1024)) MiB ($rss KiB)"; fi
done
peak=$(status_kib VmHWM)
steps1=$(market_steps)
awk -v first="$first_minute" -v peak="$peak" -v q="$((steps1 - steps0))" -v s="$((minutes * 60))" 'BEGIN {
  printf "RSS after 1 min %.1f MiB, peak after %d min %.1f MiB = %.2fx (%.0f quote updates/s)\n",
    first / 1024, s / 60, peak / 1024, peak / first, q / s }'
