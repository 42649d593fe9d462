"""The commands with --broker ibkr through the built binary, against the fake
TWS serving tests/fake_tws/scenarios/ibkr_session.json. IBKR needs no key
store, so each test only starts its own fake TWS."""

import json
import os
import re
import shutil
import signal
import subprocess
import tempfile

import pytest

BIN = os.environ["LODESTAR_BIN"]
TESTS = os.environ["LODESTAR_TESTS_DIR"]
FAKE_TWS = os.path.join(TESTS, "fake_tws", "fake_tws.py")
SESSION = os.path.join(TESTS, "fake_tws", "scenarios", "ibkr_session.json")


class FakeTws:
    def __init__(self, root, scenario):
        self.record = os.path.join(root, "received.jsonl")
        path = os.path.join(root, "scenario.json")
        with open(path, "w") as f:
            json.dump(scenario, f)
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", FAKE_TWS, "--scenario", path, "--record", self.record],
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        line = self.proc.stdout.readline().decode()
        assert line.startswith("READY "), line
        self.port = int(line.split()[1])

    def message_ids(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record) as f:
            entries = [json.loads(line) for line in f if line.strip()]
        return [e["fields"][0] for e in entries if e.get("fields")]

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=10)


def session_scenario(**changes):
    with open(SESSION) as f:
        scenario = json.load(f)
    scenario.update(changes)
    return scenario


@pytest.fixture
def root():
    path = tempfile.mkdtemp(prefix="lodestar-ibkr-")
    yield path
    shutil.rmtree(path, ignore_errors=True)


@pytest.fixture
def tws(root):
    fake = FakeTws(root, session_scenario())
    yield fake
    fake.stop()


def config(root, port, account_lines=""):
    path = os.path.join(root, "config.toml")
    with open(path, "w") as f:
        f.write('[broker]\nbroker_type = "dxtrade"\nbase_url = "https://ibkr.invalid/"\n'
                f'gateway_address = "127.0.0.1:{port}"\n\n[account]\n{account_lines}')
    return path


def run(root, *args):
    env = {k: v for k, v in os.environ.items() if not k.startswith("LODESTAR_DEBUG")}
    env["HOME"] = root
    return subprocess.run([BIN, *args], env=env, capture_output=True, timeout=120)



def last_lines(stderr):
    """Standard error without the streamer threads' exit lines: the threads end
    when the session is dropped and may or may not print before the process
    exits, so their lines are not part of what a command reports."""
    lines = stderr.decode().splitlines(keepends=True)
    return "".join(l for l in lines
                   if not re.fullmatch(r"\[ibkr\] .* thread exited\n", l))

def test_status_positions_orders_accounts(root, tws):
    path = config(root, tws.port)
    status = run(root, "-c", path, "--broker", "ibkr", "status")
    assert status.returncode == 0, status.stderr.decode()
    assert status.stdout.decode() == (
        "=== Account Status ===\n"
        "Account:  DU1234567 (DU1234567)\n"
        "Type:     Paper\n"
        "Currency: USD\n"
        "\n"
        "--- Metrics ---\n"
        "Equity:            1001234.56\n"
        "Cash Balance:       998765.43\n"
        "Available Funds:    990123.45\n"
        "Open P&L:               -1.04\n"
        "Initial Margin:      11111.11\n"
        "\n"
        "Positions: 2\n"
        "Orders:    4\n")
    assert status.stderr.decode() == (
        "Connecting to https://ibkr.invalid/ (Ibkr)...\n"
        f"[ibkr] connecting to 127.0.0.1:{tws.port} with client_id=2001\n"
        "[ibkr] connected successfully (server_version=176)\n")

    positions = run(root, "-c", path, "--broker", "ibkr", "positions")
    assert positions.returncode == 0, positions.stderr.decode()
    assert positions.stdout.decode() == (
        "Symbol          Qty         Cost   Cost Basis\n"
        + "-" * 46 + "\n"
        "TSLA          500.0     98385.00       196.77\n"
        "EVK            -5.0        16.27         3.25\n")

    # Each order shows its own quantity and limit price; the status report
    # sent before its order wins, the one sent after does not.
    orders = run(root, "-c", path, "--broker", "ibkr", "orders")
    assert orders.returncode == 0, orders.stderr.decode()
    assert orders.stdout.decode() == (
        "Symbol       Side     Type      Qty      Price     Status\n"
        + "-" * 57 + "\n"
        "AAPL          BUY   MARKET    100.0       0.00    WORKING\n"
        "TSLA         SELL    LIMIT     50.0     250.50    WORKING\n"
        "AAPL          BUY STOP_LIMIT    100.0     210.50    PENDING\n"
        "EVK           BUY    TRAIL      5.0       0.00    WORKING\n")

    accounts = run(root, "-c", path, "--broker", "ibkr", "accounts")
    assert accounts.returncode == 0, accounts.stderr.decode()
    assert accounts.stdout.decode() == (
        "=== Accounts ===\n"
        "  DU1234567 (DU1234567) - Paper  *\n"
        "  U7654321 (U7654321) - Live \n")


def test_live_account_is_refused_before_any_snapshot_request(root, tws):
    result = run(root, "-c", config(root, tws.port, 'id = "U7654321"\n'), "--broker", "ibkr",
                 "status")
    assert result.returncode == 1
    assert result.stdout == b""
    assert result.stderr.decode().endswith(
        "Connection failed: live account guard: account U7654321 is not a paper account "
        "(paperMoney=Some(false)). Set allow_live = true to trade on live accounts.\n")
    ids = tws.message_ids()
    assert "17" in ids  # the managed accounts were asked for
    assert not {"61", "16", "62", "92"} & set(ids)


def test_connection_failures_carry_their_hints(root):
    refused = FakeTws(root, {"failure": "refuse"})
    try:
        result = run(root, "-c", config(root, refused.port), "--broker", "ibkr", "status")
    finally:
        refused.stop()
    assert result.returncode == 1
    assert result.stderr.decode().splitlines()[-1] == (
        f"Connection failed: config error: Failed to connect to TWS/Gateway at "
        f"127.0.0.1:{refused.port} (client_id=2001): Connection refused "
        f"(127.0.0.1:{refused.port}) \u2014 is TWS/Gateway running and accepting API connections?")

    duplicate = FakeTws(root, {"failure": "error_before_close"})
    try:
        result = run(root, "-c", config(root, duplicate.port), "--broker", "ibkr", "status")
    finally:
        duplicate.stop()
    assert result.returncode == 1
    last = result.stderr.decode().splitlines()[-1]
    assert last.startswith(f"Connection failed: config error: Failed to connect to TWS/Gateway "
                           f"at 127.0.0.1:{duplicate.port} (client_id=2001): connection reset")
    assert "326" in last
    assert last.endswith(" \u2014 TWS/Gateway may have rejected the connection (duplicate "
                         "client_id, or handshake failed). Check that TWS is running and API "
                         "connections are enabled.")


def test_lookup_and_locate_commands(root, tws):
    path = config(root, tws.port)
    lookup = run(root, "-c", path, "--broker", "ibkr", "lookup", "tsla", "nope")
    assert lookup.returncode == 0, lookup.stderr.decode()
    assert lookup.stdout.decode() == (
        "=== TSLA ===\n"
        "Description: TESLA INC\n"
        "Type:        Stock\n"
        "Borrow:      --\n"
        "Price Incr:  0.01\n"
        "\n")
    assert lookup.stderr.decode().endswith("No results for 'NOPE'\n")

    listed = run(root, "-c", path, "--broker", "ibkr", "locate", "list")
    assert (listed.returncode, listed.stdout) == (0, b"No short locate requests.\n")
    destinations = run(root, "-c", path, "--broker", "ibkr", "locate", "destinations")
    assert destinations.stdout == b"No short locate destinations available.\n"

    no_destination = run(root, "-c", path, "--broker", "ibkr", "locate", "request", "gme", "100")
    assert no_destination.returncode == 1
    assert last_lines(no_destination.stderr).endswith(
        "No short locate destinations available. Cannot submit request.\n")
    request = run(root, "-c", path, "--broker", "ibkr", "locate", "request", "gme", "100",
                  "--destination", "LOCATE")
    assert request.returncode == 1
    assert last_lines(request.stderr).endswith(
        "Requesting short locate: GME x 100 shares via LOCATE...\n"
        "Request failed: HTTP error: Short locate not supported\n")
    for action, word in (("accept", "accept"), ("decline", "decline")):
        answer = run(root, "-c", path, "--broker", "ibkr", "locate", action, "L-1")
        assert answer.returncode == 1
        assert last_lines(answer.stderr).endswith(
            f"Failed to {word} locate L-1: HTTP error: Short locate not supported\n")


def test_history_commands_wait_and_find_nothing(root, tws):
    """order-history waits its 15 s and probe-history its 10 s (run side by side)."""
    path = config(root, tws.port)
    env = {k: v for k, v in os.environ.items() if not k.startswith("LODESTAR_DEBUG")}
    env["HOME"] = root
    runs = [subprocess.Popen([BIN, "-c", path, "--broker", "ibkr", *args], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            for args in (["order-history"], ["probe-history"])]
    (history_out, history_err), (probe_out, probe_err) = [p.communicate(timeout=120)
                                                          for p in runs]
    assert [p.returncode for p in runs] == [0, 0]
    assert history_out == b""
    assert last_lines(history_err).endswith("No orders found for the specified date range.\n")
    assert probe_err.decode().startswith(
        "Connecting to https://ibkr.invalid/ (Ibkr)...\n"
        f"[ibkr] connecting to 127.0.0.1:{tws.port} with client_id=2001\n"
        "[ibkr] connected successfully (server_version=176)\n"
        "Orders from WS handshake: 4\n"
        "  [handshake] AAPL WORKING chain=5\n")
    assert probe_out.decode().endswith("No ORDERS events received within 10s after POST.\n")
