#!/usr/bin/env bash
# Peak resident memory of `lodestar-cli orders` while the platform pushes one
# big ORDERS message, next to the size of that message.
#
#   bench/orders_memory.sh [BINARY] [ORDER_COUNT]
#     BINARY       default build-perf-bench/lodestar-cli, else build/lodestar-cli
#     ORDER_COUNT  default 40000 (about 15.7 MiB of JSON)
#   RUNS=3 bench/orders_memory.sh     # repeat and print every run
#   WRAP="heaptrack -o /tmp/orders" bench/orders_memory.sh   # where the memory goes
#
# A local fake platform (HTTPS + WebSocket, test CA) sends the demo snapshot
# without its orders, then one ORDERS envelope with ORDER_COUNT orders of the
# demo's three shapes (ids made unique). The credentials live in a private key
# store. Peak RSS is /usr/bin/time's %M (KiB). Everything started is stopped.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cli="${1:-}"
if [[ -z "$cli" ]]; then
  cli="$root/build-perf-bench/lodestar-cli"
  [[ -x "$cli" ]] || cli="$root/build/lodestar-cli"
fi
count="${2:-40000}"
runs="${RUNS:-1}"
[[ -x "$cli" ]] || { echo "no binary at $cli" >&2; exit 1; }

# shellcheck source=../tools/keyring-session.sh
source "$root/tools/keyring-session.sh"
keyring_up
work="$KR_DIR/orders-memory"
mkdir -p "$work"
platform_pid=""
cleanup() {
  if [[ -n "$platform_pid" ]]; then
    kill "$platform_pid" 2>/dev/null || true
    wait "$platform_pid" 2>/dev/null || true
  fi
  keyring_down
}
trap cleanup EXIT

# The scenario, and the exact text the platform will send for the ORDERS message.
/usr/bin/python3 - "$root/tests/fake_platform" "$count" "$work" <<'PY'
import json, sys
sys.path.insert(0, sys.argv[1])
import demo_data
count, work = int(sys.argv[2]), sys.argv[3]
shapes = demo_data.orders(demo_data.PAPER)["body"]
body = []
for i in range(count):
    order = dict(shapes[i % len(shapes)])
    order["orderId"] = 6000000 + i
    order["orderCode"] = f"O-{6000000 + i}"
    order["clientOrderId"] = f"web-{i:08x}"
    body.append(order)
envelope = {"type": "ORDERS", "accountId": 1001, "body": body}
# No steps after the account switch connect always makes: the demo's own
# orders would replace the big list.
scenario = {"current_account": demo_data.PAPER,
            "connections": [{"steps": [{"handshake": {}},
                                       {"demo": {"omit": ["ORDERS"]}},
                                       {"envelope": envelope}]}],
            "on_switch": []}
with open(f"{work}/scenario.json", "w") as f:
    json.dump(scenario, f)
text = json.dumps(envelope, separators=(",", ":"), ensure_ascii=False)
framed = f"{len(text.encode('utf-16-le')) // 2}|{text}"
with open(f"{work}/message_bytes", "w") as f:
    f.write(str(len(framed.encode("utf-8"))))
PY

/usr/bin/python3 "$root/tests/fake_platform/fake_platform.py" --tls --cert-dir "$work/certs" \
  --scenario "$work/scenario.json" >"$work/platform.out" 2>"$work/platform.log" &
platform_pid=$!
for _ in $(seq 200); do grep -q '^READY' "$work/platform.out" && break; sleep 0.1; done
port=$(awk '/^READY/{print $2}' "$work/platform.out")
[[ -n "$port" ]] || { echo "platform did not start" >&2; cat "$work/platform.log" >&2; exit 1; }
export SSL_CERT_FILE
SSL_CERT_FILE=$(awk '/^CA/{print $2}' "$work/platform.out")

config="$work/config.toml"
cat >"$config" <<CONFIG
[broker]
broker_type = "dxtrade"
base_url = "https://127.0.0.1:$port/"
username = "memory-trader"
password = "memory-password"

[account]
id = "1001"
allow_live = false
CONFIG

message_bytes=$(cat "$work/message_bytes")
for run in $(seq "$runs"); do
  # shellcheck disable=SC2086
  /usr/bin/time -f %M -o "$work/rss" ${WRAP:-} "$cli" -c "$config" orders >"$work/orders.out" \
    2>"$work/orders.log" || { echo "orders failed:" >&2; tail -n 20 "$work/orders.log" >&2; exit 1; }
  rows=$(($(wc -l <"$work/orders.out") - 2))
  if [[ "$rows" -ne "$count" ]]; then
    echo "expected $count order rows, got $rows (logs kept in /tmp/orders-memory-logs)" >&2
    rm -rf /tmp/orders-memory-logs && cp -r "$work" /tmp/orders-memory-logs
    exit 1
  fi
  peak_kib=$(cat "$work/rss")
  awk -v kib="$peak_kib" -v bytes="$message_bytes" -v run="$run" -v n="$count" 'BEGIN {
    printf "run %d: %d orders, message %.1f MiB, peak RSS %.1f MiB = %.2fx the message\n",
      run, n, bytes / 1048576, kib / 1024, kib * 1024 / bytes }'
done
