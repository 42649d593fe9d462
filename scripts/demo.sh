#!/usr/bin/env bash
# The program doing its job on this machine: a local demo platform (HTTPS and
# the Atmosphere WebSocket, with a test CA), a private key store, and a demo
# configuration whose credentials are moved into the key store on first use.
# Runs status, positions, orders, accounts, order-history (table and CSV),
# lookup and a locate request / accept round trip, then stops what it started.
#   demo.sh --tui   the same platform in its market mode (simulated quotes,
#                   ladder, prints; orders filled) and lodestar-tui on this
#                   terminal instead; quit it with q then y.
#   demo.sh --tui --losing-day   the same, with AAPL falling and TSLA rising
#                   against the demo account's positions, so the daily loss
#                   limit (500) locks the account within a minute.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

tui=
losing=
if [ "${1-}" = --tui ] && [ "${2-}" = --losing-day ]; then
  losing=1
  set -- --tui
fi
case "${1-}" in
  "") ;;
  --tui)
    tui=1
    if [ ! -t 0 ] || [ ! -t 1 ]; then
      echo "demo.sh --tui: lodestar-tui needs a terminal on standard input and output" >&2
      exit 2
    fi
    ;;
  *)
    echo "usage: $0 [--tui [--losing-day]]" >&2
    exit 2
    ;;
esac

"$root/scripts/install-deps.sh" --demo
# Its own build directory without the tests: their toolchain is not needed
# here, and build/ stays as scripts/test.sh configures it.
build="$root/build-demo"
target=lodestar-cli
if [ -n "$tui" ]; then target=lodestar-tui; fi
echo "Building $target in $build (a few minutes the first time)..."
mkdir -p "$build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLODESTAR_TESTS=OFF \
  >"$build/configure.log" 2>&1 || {
  cat "$build/configure.log" >&2
  exit 1
}
cmake --build "$build" -j"$(nproc)" --target "$target"
cli="$build/lodestar-cli"
echo

# shellcheck source=../tools/keyring-session.sh
source "$root/tools/keyring-session.sh"
keyring_up
work="$KR_DIR/demo"
mkdir -p "$work"

market=()
if [ -n "$tui" ]; then market=(--market); fi
/usr/bin/python3 "$root/tests/fake_platform/fake_platform.py" --tls --cert-dir "$work/certs" \
  --scenario demo "${market[@]}" >"$work/platform.out" 2>"$work/platform.log" &
platform_pid=$!
cleanup() {
  kill "$platform_pid" 2>/dev/null || true
  wait "$platform_pid" 2>/dev/null || true
  if [ -n "${tws_pid:-}" ]; then
    kill "$tws_pid" 2>/dev/null || true
    wait "$tws_pid" 2>/dev/null || true
  fi
  if [ "${keep_logs:-}" = 1 ]; then cp -r "$work" /tmp/lodestar-demo-logs 2>/dev/null || true; fi
  keyring_down
}
trap cleanup EXIT

for _ in $(seq 100); do grep -q '^READY' "$work/platform.out" && break; sleep 0.1; done
port=$(awk '/^READY/{print $2}' "$work/platform.out")
export SSL_CERT_FILE
SSL_CERT_FILE=$(awk '/^CA/{print $2}' "$work/platform.out")
[ -n "$port" ] || { echo "demo platform did not start" >&2; cat "$work/platform.log" >&2; exit 1; }

config="$work/config.toml"
cat >"$config" <<CONFIG
# Demo configuration. The credentials below are moved into the key store on
# the first run and removed from this file.
[broker]
broker_type = "dxtrade"
base_url = "https://127.0.0.1:$port/"
username = "demo-trader"
password = "demo-password"

[account]
id = "1001"
allow_live = false
CONFIG

if [ -n "$tui" ]; then
  cat >>"$config" <<CONFIG

[tui]
debug_log = "$work/tui.log"

[risk]
daily_loss_limit = 500
CONFIG
  if [ -n "$losing" ]; then
    # Three increments a step against each position, besides the random walk.
    /usr/bin/python3 -c 'import json, ssl, sys, urllib.request as u
u.urlopen(u.Request(sys.argv[1], data=json.dumps({"trend": {"AAPL": -3, "TSLA": 3}}).encode(),
                    method="POST", headers={"Content-Type": "application/json"}),
          context=ssl.create_default_context(cafile=sys.argv[2])).read()' \
      "https://127.0.0.1:$port/__fake/market" "$SSL_CERT_FILE"
    echo "A losing day: AAPL falls and TSLA rises against the positions; once the day P/L"
    echo "reaches -500 the header shows LOCKED and only exits and cancels go out."
  fi
  # The demo's watch list and any lock-out stay with the demo, never in the
  # trader's own state directory (a demo losing day must not lock real trading).
  export XDG_STATE_HOME="$work/state"
  echo "Demo platform on https://127.0.0.1:$port in its market mode (test CA $SSL_CERT_FILE)"
  echo "Opening lodestar-tui on the paper account 1001; its diagnostics go to $work/tui.log."
  echo "Keys: Tab panes, j/k move, Enter focus, / add a symbol, ? hotkeys, q then y quit."
  # The watch list's state file stays with the demo's temporary home.
  status=0
  "$build/lodestar-tui" -c "$config" -w NVDA,SPY || status=$?
  if [ "$status" -ne 0 ]; then
    echo "(lodestar-tui ended with status $status; the end of its log follows)" >&2
    tail -n 20 "$work/tui.log" >&2 2>/dev/null || true
    keep_logs=1
  fi
  exit "$status"
fi

echo "Demo platform on https://127.0.0.1:$port (test CA $SSL_CERT_FILE)"
echo "Diagnostics and the wire log of each run go to $work/<command>.log"
echo
# demo_step NAME ARGS...: one run, its output shown and kept in $work/NAME.out,
# its diagnostics in $work/NAME.log.
demo_step() {
  local name=$1
  shift
  echo "\$ lodestar-cli -c config.toml $*"
  "$cli" -c "$config" "$@" 2>"$work/$name.log" | tee "$work/$name.out" || {
    echo "($name failed; its log follows)" >&2
    keep_logs=1
    tail -n 20 "$work/$name.log" >&2
    exit 1
  }
  echo
}
for command in status positions orders accounts; do
  demo_step "$command" "$command"
done
echo "(order-history listens 15 s for the orders the platform pushes)"
demo_step order-history order-history
demo_step order-history-csv order-history --output csv
demo_step lookup lookup aapl tsla
demo_step locate-request locate request gme 100
locate_id=$(awk '/^ID:/{print $2}' "$work/locate-request.out")
demo_step locate-accept locate accept "$locate_id"

echo "The configuration after the first run (credentials now in the key store):"
sed 's/^/  /' "$config"
echo
echo "secret-tool lookup service lodestar username username -> $(secret-tool lookup service lodestar username username)"

# The IBKR side: a fake TWS / IB Gateway serving its demo data, and a
# configuration that points at it (IBKR needs no credentials).
echo
/usr/bin/python3 "$root/tests/fake_tws/fake_tws.py" >"$work/tws.out" 2>"$work/tws.log" &
tws_pid=$!
for _ in $(seq 100); do grep -q '^READY' "$work/tws.out" && break; sleep 0.1; done
tws_port=$(awk '/^READY/{print $2}' "$work/tws.out")
[ -n "$tws_port" ] || { echo "fake TWS did not start" >&2; cat "$work/tws.log" >&2; exit 1; }
ibkr_config="$work/ibkr-config.toml"
cat >"$ibkr_config" <<CONFIG
[broker]
broker_type = "dxtrade"
base_url = "https://127.0.0.1:$port/"
gateway_address = "127.0.0.1:$tws_port"
CONFIG
echo "Fake TWS on 127.0.0.1:$tws_port; --broker ibkr overrides the broker type of the file"
echo
for command in status positions; do
  echo "\$ lodestar-cli -c ibkr-config.toml --broker ibkr $command"
  "$cli" -c "$ibkr_config" --broker ibkr "$command" 2>"$work/ibkr-$command.log" || {
    echo "(ibkr $command failed; its log follows)" >&2
    keep_logs=1
    tail -n 20 "$work/ibkr-$command.log" >&2
    exit 1
  }
  echo
done
