"""The four reports through the built binary, against the fake platform and a
private key store; plus the connect failure lines. Each run of the binary keeps
the real waits of connect, so these tests stay few."""

import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import urllib.request

import pytest

BIN = os.environ["LODESTAR_BIN"]
TESTS = os.environ["LODESTAR_TESTS_DIR"]
PLATFORM = os.path.join(TESTS, "fake_platform", "fake_platform.py")

BUS_CONF = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path={sock}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>"""


# An always-on diagnostic line: "[YYYY-MM-DD HH:MM:SS.mmm] ...".
_DIAGNOSTIC = re.compile(r"\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] .*\n?")


def reported(stderr):
    """Standard error without the timestamped diagnostic lines. The stream
    thread writes its last ones (the close, the session counters) when it finds
    the command gone, which may be before or after the command's own last
    line, so they are not part of what a command reports."""
    lines = stderr.decode().splitlines(keepends=True)
    return "".join(l for l in lines if not _DIAGNOSTIC.fullmatch(l))


def wait_for(predicate, seconds=10.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return False


@pytest.fixture(scope="module")
def env():
    """A private bus with an unlocked gnome-keyring and the fake platform, all
    children of this process, stopped by pid."""
    root = tempfile.mkdtemp(prefix="lodestar-cli-")
    home, run = os.path.join(root, "home"), os.path.join(root, "run")
    os.makedirs(home)
    os.makedirs(run, mode=0o700)
    sock = os.path.join(run, "bus")
    with open(os.path.join(root, "bus.conf"), "w") as f:
        f.write(BUS_CONF.format(sock=sock))
    e = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    e.update(HOME=home, XDG_RUNTIME_DIR=run, XDG_DATA_HOME=os.path.join(home, ".local/share"),
             DBUS_SESSION_BUS_ADDRESS="unix:path=" + sock)
    procs = []
    try:
        procs.append(subprocess.Popen(
            ["dbus-daemon", "--config-file=" + os.path.join(root, "bus.conf"), "--nofork",
             "--nopidfile"], env=e, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL))
        assert wait_for(lambda: os.path.exists(sock))
        gk = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock",
                               "--components=secrets"], env=e, stdin=subprocess.PIPE,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(gk)
        gk.stdin.write(b"test")
        gk.stdin.close()
        has_owner = ["dbus-send", "--session", "--print-reply=literal",
                     "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                     "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"]
        assert wait_for(lambda: b"true" in subprocess.run(has_owner, env=e,
                                                          capture_output=True).stdout)
        platform = subprocess.Popen(["/usr/bin/python3", PLATFORM], stdout=subprocess.PIPE,
                                    stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(platform)
        line = platform.stdout.readline().decode()
        assert line.startswith("READY "), line
        yield {"env": e, "root": root, "port": int(line.split()[1])}
    finally:
        for p in reversed(procs):
            p.send_signal(signal.SIGTERM)
            p.wait(timeout=10)
        shutil.rmtree(root, ignore_errors=True)


def set_scenario(port, scenario):
    req = urllib.request.Request(f"http://127.0.0.1:{port}/__fake/scenario",
                                 data=json.dumps(scenario).encode(), method="POST")
    urllib.request.urlopen(req).read()


def write_config(root, base_url, broker_type="dxtrade", credentials=True):
    path = os.path.join(root, "config.toml")
    text = f'[broker]\nbroker_type = "{broker_type}"\nbase_url = "{base_url}"\n'
    if credentials:
        text += 'username = "trader"\npassword = "s3cret-pass"\n'
    text += '[account]\nid = "501"\n'
    with open(path, "w") as f:
        f.write(text)
    return path


def run_cli(env, *args):
    return subprocess.run([BIN, *args], env=env["env"], capture_output=True,
                          stdin=subprocess.DEVNULL, timeout=60)


def envelope(kind, body, account=None):
    e = {"type": kind, "body": body}
    if account is not None:
        e["accountId"] = account
    return {"envelope": e}


# A state that shows the fallbacks: no account code, only equity among the
# metrics, positions without symbol or key, an order without legs, a symbol
# wider than its column.
REPRESENTATIVE = {
    "connections": [{
        "steps": [
            {"handshake": {}},
            envelope("ACCOUNTS", {
                "currentAccount": {"id": 501, "paperMoney": True, "currency": "EUR"},
                "availableAccounts": [
                    {"id": 501, "paperMoney": True, "tradeAssetTypes": ["STOCK", "ETF"]},
                    {"id": "502", "accountCode": "LIVE-2"}]}),
            envelope("USER_SETTINGS", {"settings": {"DEFAULT_ORDER_ROUTE_501 STOCK": "ARCA"}}),
            envelope("ACCOUNT_METRICS", {"allMetrics": {"equity": 12.5}}, 501),
            envelope("POSITIONS", [
                {"symbol": "AAPL", "quantity": 100, "cost": 18520, "costBasis": 185.2},
                {"positionKey": {"instrumentId": 9, "positionCode": "PC-9"}, "quantity": -25},
                {"quantity": 3.25, "cost": -0.004},
                {"symbol": "BRK.B-LONGNAME", "quantity": 1, "cost": 412.5, "costBasis": 412.5}],
                501),
            envelope("ORDERS", [
                {"account": "501", "orderId": 1, "type": "LIMIT", "instrument": "MSFT",
                 "status": "WORKING", "side": "BUY",
                 "legs": [{"quantity": 20, "price": 402.505}, {"quantity": 1, "price": 1}]},
                {"account": "501", "orderId": 2, "status": "FILLED", "legs": []},
                {"account": "501", "orderId": 3}], 501),
        ],
        "then": "close"}],
    "on_switch": [],
}


def test_reports_byte_for_byte(env):
    set_scenario(env["port"], REPRESENTATIVE)
    config = write_config(env["root"], f"http://127.0.0.1:{env['port']}/")
    expected = {
        "status": "=== Account Status ===\n"
                  "Account:  501 (?)\n"
                  "Type:     Paper\n"
                  "Currency: EUR\n"
                  "\n--- Metrics ---\n"
                  "Equity:                 12.50\n"
                  "\nPositions: 4\nOrders:    3\n",
        "positions": "Symbol          Qty         Cost   Cost Basis\n"
                     + "-" * 46 + "\n"
                     "AAPL          100.0     18520.00       185.20\n"
                     "PC-9          -25.0         0.00         0.00\n"
                     "?               3.2        -0.00         0.00\n"
                     "BRK.B-LONGNAME      1.0       412.50       412.50\n",
        "orders": "Symbol       Side     Type      Qty      Price     Status\n"
                  + "-" * 57 + "\n"
                  "MSFT          BUY    LIMIT     20.0     402.50    WORKING\n"
                  "?               ?        ?      0.0       0.00     FILLED\n"
                  "?               ?        ?      0.0       0.00          ?\n",
        "accounts": "=== Accounts ===\n"
                    "  501 (?) - Paper STOCK, ETF *\n"
                    "  502 (LIVE-2) - Live \n",
    }
    for command, want in expected.items():
        result = run_cli(env, "-c", config, command)
        assert result.returncode == 0, result.stderr.decode()[-2000:]
        assert result.stdout.decode() == want, command
        err = result.stderr.decode()
        assert err.startswith(f"Connecting to http://127.0.0.1:{env['port']}/ (Dxtrade)...\n")
        # The credentials went to the key store on the first run; no secret is printed.
        assert "s3cret-pass" not in err


@pytest.mark.parametrize("broker, shown, reason", [
    ("dxtrade", "Dxtrade", "Connection failed: HTTP error: "),
    ("ibkr", "Ibkr", "Connection failed: config error: "),
])
def test_connection_failure_after_the_connecting_line(env, broker, shown, reason):
    # Nothing listens on port 9 of loopback.
    config = write_config(env["root"], "http://127.0.0.1:9", broker, credentials=False)
    result = run_cli(env, "-c", config, "status")
    assert result.returncode == 1
    assert result.stdout == b""
    lines = result.stderr.decode().splitlines()
    assert lines[0] == f"Connecting to http://127.0.0.1:9 ({shown})..."
    assert lines[-1].startswith(reason)


def test_no_key_store_gives_the_hint(env):
    config = write_config(env["root"], f"http://127.0.0.1:{env['port']}", credentials=False)
    cut_off = dict(env, env=dict(env["env"], DBUS_SESSION_BUS_ADDRESS="unix:path=" +
                                 os.path.join(env["root"], "nobus")))
    result = run_cli(cut_off, "-c", config, "status")
    assert result.returncode == 1
    last = result.stderr.decode().splitlines()[-1]
    assert last.startswith("Connection failed: config error: Failed to load credentials: ")
    assert "\u2014 No keyring backend available. Ensure gnome-keyring-daemon is running" in last
