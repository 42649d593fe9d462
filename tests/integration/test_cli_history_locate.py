"""order-history, lookup and the locate commands through the built binary
against the fake platform. Every run pays the real waits of connect (and
order-history its 15 s collection), so these tests stay few; the commands'
logic is covered by the unit tests with shortened waits."""

import os
import re
import stat
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_cli_reports import env, reported, run_cli, set_scenario, write_config  # noqa: E402,F401

# Orders the platform pushes as the history answer: out of time order, one
# without any time key, one whose symbol holds a comma.
HISTORY = [
    {"account": "1001", "orderId": 3, "instrument": "MSFT", "side": "SELL", "type": "LIMIT",
     "status": "CANCELLED", "quantity": 5, "limitPrice": 410.5, "tif": "GTC",
     "transactionTime": "2024-03-04T16:00:00.250Z", "orderChainId": 903},
    {"account": "1001", "orderId": 1, "instrument": "AAPL", "side": "BUY", "type": "MARKET",
     "status": "FILLED", "quantity": 100, "averagePrice": 185.2, "filledQuantity": 100,
     "timeInForce": "DAY", "issueTime": "2024-03-04T14:30:00Z", "orderChainId": 901},
    {"account": "1001", "orderId": 2, "instrument": "ODD,LOT", "status": "REJECTED"},
]


def config_for(env, extra=""):
    path = write_config(env["root"], f"http://127.0.0.1:{env['port']}")
    if extra:
        with open(path, "a") as f:
            f.write(extra)
    return path


def test_order_history_csv_and_table(env):
    set_scenario(env["port"], {"history": {"orders": HISTORY}, "on_switch": []})
    config = config_for(env)
    csv = run_cli(env, "-c", config, "order-history", "--from", "2024-03-04", "--to",
                  "2024-03-04", "--output", "csv")
    assert csv.returncode == 0, csv.stderr.decode()[-2000:]
    assert csv.stdout.decode() == (
        "time,symbol,side,type,status,qty,limit_price,fill_price,filled_qty,tif,order_chain_id\n"
        ",\"ODD,LOT\",,,REJECTED,,,,,,\n"
        "2024-03-04T14:30:00Z,AAPL,BUY,MARKET,FILLED,100.0,,185.2000,100.0,DAY,901\n"
        "2024-03-04T16:00:00.250Z,MSFT,SELL,LIMIT,CANCELLED,5.0,410.5000,,,GTC,903\n")
    err = reported(csv.stderr)
    assert ("Requesting order history: 2024-03-04 05:00:00 UTC to 2024-03-05 04:59:59.999 UTC"
            " (ET)\n") in err
    assert err.endswith("3 orders found.\n")

    table = run_cli(env, "-c", config, "order-history", "--account", "1001")
    assert table.returncode == 0, table.stderr.decode()[-2000:]
    assert "Switched to account 1001\nRequesting order history: " in table.stderr.decode()
    assert table.stdout.decode().splitlines()[2:] == [
        "--                   ODD,LOT       ?        ?      0.0         --         --       --"
        "   REJECTED",
        "2024-03-04T14:30:00  AAPL        BUY   MARKET    100.0         --     185.20    100.0"
        "     FILLED",
        "2024-03-04T16:00:00  MSFT       SELL    LIMIT      5.0     410.50         --       --"
        "  CANCELLED",
    ]


def test_order_history_refused_request_fails_at_once(env):
    set_scenario(env["port"], {"history": {"status": 500}, "on_switch": []})
    result = run_cli(env, "-c", config_for(env), "order-history")
    assert result.returncode == 1
    assert result.stdout == b""
    last = reported(result.stderr).splitlines()[-1]
    assert re.fullmatch(r"Request failed: HTTP error: HTTP 500 from http://127\.0\.0\.1:\d+"
                        r"/api/orders/historyToOrders\?from=\d+&to=\d+: history unavailable", last)


def test_order_history_ends_when_the_platform_drops_the_socket(env):
    set_scenario(env["port"], {"history": {"drop": True}, "on_switch": []})
    config = config_for(env)
    started = time.monotonic()
    assert run_cli(env, "-c", config, "status").returncode == 0
    connecting = time.monotonic() - started  # the same connect, and nothing after it

    started = time.monotonic()
    result = run_cli(env, "-c", config, "order-history")
    assert result.returncode == 0, result.stderr.decode()[-2000:]
    assert result.stdout == b""
    assert reported(result.stderr).endswith("No orders found for the specified date range.\n")
    # The 15 s collection was cut short by the lost stream.
    assert time.monotonic() - started < connecting + 10


def test_lookup_and_locate_round_trip_with_a_private_log_file(env):
    set_scenario(env["port"], {"on_switch": []})
    log = os.path.join(env["root"], "debug.log")
    config = config_for(env, f'[tui]\ndebug_log = "{log}"\n')

    lookup = run_cli(env, "-c", config, "lookup", "aapl", "nope", "gme")
    assert lookup.returncode == 0, lookup.stderr.decode()[-2000:]
    assert lookup.stdout.decode() == (
        "=== AAPL ===\n"
        "Description: Apple Inc.\n"
        "Type:        STOCK\n"
        "Exchange:    NASDAQ\n"
        "Borrow:      ETB (Easy to Borrow)\n"
        "Qty Incr:    1\n"
        "Price Incr:  0.01\n"
        "Multiplier:  1\n"
        "Market Open: Yes\n"
        "\n"
        "\n"
        "=== GME ===\n"
        "Description: GameStop Corp.\n"
        "Type:        STOCK\n"
        "Exchange:    NYSE\n"
        "Borrow:      HTB (Hard to Borrow)\n"
        "Qty Incr:    1\n"
        "Price Incr:  0.01\n"
        "Multiplier:  1\n"
        "Market Open: Yes\n")
    assert "No results for 'NOPE'\n" in lookup.stderr.decode()

    request = run_cli(env, "-c", config, "locate", "request", "gme", "100")
    assert request.returncode == 0, request.stderr.decode()[-2000:]
    out = request.stdout.decode()
    locate_id = re.search(r"^ID:          (\d+)$", out, re.M).group(1)
    assert "Symbol:      gme\nRequested:   100 shares\nStatus:      Quoted\n" in out
    assert "Rate/Share:  $0.0300\nTotal Cost:  $3.00\n" in out
    assert out.endswith(f"To accept:  lodestar-cli locate accept {locate_id}\n"
                        f"To decline: lodestar-cli locate decline {locate_id}\n")
    assert ("Using destination: LOCATE-A\nRequesting short locate: GME x 100 shares via "
            "LOCATE-A...\n") in request.stderr.decode()

    accept = run_cli(env, "-c", config, "locate", "accept", locate_id)
    assert accept.returncode == 0, accept.stderr.decode()[-2000:]
    assert accept.stdout.decode() == f"Locate {locate_id} accepted.\n"

    refused = run_cli(env, "-c", config, "locate", "request", "REJECT-MSG", "5")
    assert refused.returncode == 1
    assert reported(refused.stderr).splitlines()[-1] == (
        "Request failed: HTTP error: REJECTED: Short locate for REJECT-MSG rejected by broker "
        "(Not shortable today)")

    # The log file got the diagnostic lines, owner-only, with secrets masked.
    assert stat.S_IMODE(os.stat(log).st_mode) == 0o600
    with open(log, encoding="utf-8") as f:
        text = f.read()
    assert "[wire/http-tx] method=GET url=" in text
    assert f"[sls] POST http://127.0.0.1:{env['port']}/api/shortlocate/accept" in text
    assert "s3cret-pass" not in text and "csrf-token-123" not in text


def test_locate_lists_from_the_login_snapshot(env):
    set_scenario(env["port"], {"on_switch": []})
    config = config_for(env)
    destinations = run_cli(env, "-c", config, "locate", "destinations")
    assert destinations.returncode == 0, destinations.stderr.decode()[-2000:]
    assert destinations.stdout.decode() == (
        "=== Short Locate Destinations ===\n  LOCATE-A\n  LOCATE-B\n")
    listed = run_cli(env, "-c", config, "locate", "list")
    assert listed.returncode == 0
    assert listed.stdout.decode() == (
        "ID           Symbol     ReqQty     Status     AvailQty   Rate/Share  TotalCost\n"
        + "-" * 76 + "\n"
        "7001         GME           200     Quoted          200       0.0500      10.00\n"
        "7000         TSLA           50   Accepted           50       0.0200       1.00\n")
