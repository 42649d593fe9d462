# shellcheck shell=bash
# Sourced by the lodestar-tui benchmarks: a private key store, the demo
# platform (idle: no market data; stream: market mode at 1000 quote updates a
# second shared by 20 watched symbols, depth and prints for the focused one)
# and lodestar-tui in a 120x36 tmux pane of a tmux server of its own. Every
# process started is stopped by pid. The configuration is the default one: no
# [tui] debug_log, so diagnostics (the wire log too) stay in the bounded log
# pane; DEBUG_LOG=1 writes them to a file instead.
#   tui_up BINARY idle|stream   sets TUI_PID, PLATFORM_URL, WORK; waits until
#                               the screen streams (and, for stream, shows quotes)
#   tui_cpu_ticks               utime + stime of lodestar-tui in clock ticks
#   market_steps                quote updates the platform has made so far
#   tui_down                    (trap it on EXIT)

# 17 symbols besides the demo account's AAPL, TSLA (positions) and MSFT (order).
TUI_WATCH=NVDA,SPY,GME,AMC,BRK.B,AMZN,GOOGL,META,NFLX,AMD,INTC,QQQ,IWM,JPM,BAC,XOM,DIS

bench_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=../tools/keyring-session.sh
source "$bench_root/tools/keyring-session.sh"

tui_up() {
  local binary=$1 mode=$2
  keyring_up || return 1
  WORK="$KR_DIR/tui-bench"
  mkdir -p "$WORK"
  local market=()
  if [[ $mode == stream ]]; then market=(--market --market-total-rate 1000); fi
  /usr/bin/python3 "$bench_root/tests/fake_platform/fake_platform.py" --tls \
    --cert-dir "$WORK/certs" --scenario demo "${market[@]}" >"$WORK/platform.out" \
    2>"$WORK/platform.log" &
  PLATFORM_PID=$!
  for _ in $(seq 300); do grep -q '^READY' "$WORK/platform.out" && break; sleep 0.1; done
  local port
  port=$(awk '/^READY/{print $2}' "$WORK/platform.out")
  [[ -n $port ]] || { echo "the platform did not start" >&2; cat "$WORK/platform.log" >&2; return 1; }
  export SSL_CERT_FILE
  SSL_CERT_FILE=$(awk '/^CA/{print $2}' "$WORK/platform.out")
  PLATFORM_URL="https://127.0.0.1:$port"
  cat >"$WORK/config.toml" <<CONFIG
[broker]
broker_type = "dxtrade"
base_url = "$PLATFORM_URL/"
username = "bench-trader"
password = "bench-password"

[account]
id = "1001"
allow_live = false

[tui]
refresh_ms = 100
CONFIG
  if [[ ${DEBUG_LOG:-} == 1 ]]; then echo "debug_log = \"$WORK/tui.log\"" >>"$WORK/config.toml"; fi
  printf 'set -g status off\nset -g default-terminal tmux-256color\n' >"$WORK/tmux.conf"
  TUI_TMUX=(tmux -u -S "$WORK/tmux.sock")
  export XDG_STATE_HOME="$WORK/state" LANG=C.UTF-8 LC_ALL=C.UTF-8
  unset TMUX TMUX_PANE
  "${TUI_TMUX[@]}" -f "$WORK/tmux.conf" new-session -d -s B -x 120 -y 36 -- \
    "$binary" -c "$WORK/config.toml" -w "$TUI_WATCH" || return 1
  TUI_SERVER_PID=$("${TUI_TMUX[@]}" display-message -p -t B '#{pid}')
  TUI_PID=$("${TUI_TMUX[@]}" display-message -p -t B '#{pane_pid}')
  for _ in $(seq 600); do
    if "${TUI_TMUX[@]}" capture-pane -p -t B | grep -q streaming; then
      [[ $mode == stream ]] || return 0
      # Every watched symbol quoted, depth and prints for one.
      [[ $(market_subscriptions) == "20 1 1" ]] && return 0
    fi
    sleep 0.2
  done
  echo "lodestar-tui did not stream; last screen:" >&2
  "${TUI_TMUX[@]}" capture-pane -p -t B >&2
  return 1
}

tui_cpu_ticks() {
  # Fields 14 and 15 of /proc/PID/stat, counted after the command name.
  awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$TUI_PID/stat"
}

market_steps() {
  curl -s --cacert "$SSL_CERT_FILE" "$PLATFORM_URL/__fake/market" |
    /usr/bin/python3 -c 'import json, sys
print(sum(q.get("steps", 0) for q in json.load(sys.stdin)["quotes"].values()))'
}

# True while PID runs (a zombie does not: orphans are not reaped here).
pid_running() {
  [[ -r /proc/$1/stat ]] && [[ $(awk '{ sub(/^.*\) /, ""); print $1 }' "/proc/$1/stat" 2>/dev/null) != Z ]]
}

# Quote, depth and time-and-sale symbols subscribed on the open connections.
market_subscriptions() {
  curl -s --cacert "$SSL_CERT_FILE" "$PLATFORM_URL/__fake/market" |
    /usr/bin/python3 -c 'import json, sys
subs = json.load(sys.stdin)["subscriptions"].values()
print(*(len(set().union(*(s.get(k, []) for s in subs))) for k in ("quotes", "depth", "timeandsale")))'
}

tui_down() {
  if [[ -n ${TUI_SERVER_PID:-} ]]; then
    "${TUI_TMUX[@]}" kill-server 2>/dev/null || kill "$TUI_SERVER_PID" 2>/dev/null || true
    # The server daemonized away from this shell: wait for its pid to go.
    for _ in $(seq 100); do pid_running "$TUI_SERVER_PID" || break; sleep 0.1; done
  fi
  if [[ -n ${TUI_PID:-} ]]; then
    for _ in $(seq 100); do pid_running "$TUI_PID" || break; sleep 0.1; done
    if pid_running "$TUI_PID"; then kill -9 "$TUI_PID" 2>/dev/null || true; fi
  fi
  if [[ -n ${PLATFORM_PID:-} ]]; then
    kill "$PLATFORM_PID" 2>/dev/null || true
    wait "$PLATFORM_PID" 2>/dev/null || true
  fi
  keyring_down
  unset TUI_SERVER_PID TUI_PID PLATFORM_PID
}
