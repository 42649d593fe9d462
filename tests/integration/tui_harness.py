"""What the lodestar-tui end-to-end tests share: a private key store, the fake
platform over TLS (market mode) or the fake TWS, a configuration file, and the
program running in a real terminal: a tmux server of the test's own (own
socket, 120x36, no status line) whose pane is polled with capture-pane.

Everything started here is a child of the test process and is stopped by pid.
The tmux server daemonizes; the test process is made a child subreaper, so the
server (and a program that outlives it) comes back to it and is reaped here.
Waits poll with generous limits: a busy machine only makes them slower.
"""

import contextlib
import ctypes
import glob
import itertools
import json
import os
import re
import shutil
import signal
import ssl
import subprocess
import tempfile
import time
import urllib.request

import pytest

TUI_BIN = os.environ.get("LODESTAR_TUI_BIN", "")
TESTS = os.environ.get("LODESTAR_TESTS_DIR",
                       os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PLATFORM = os.path.join(TESTS, "fake_platform", "fake_platform.py")
FAKE_TWS = os.path.join(TESTS, "fake_tws", "fake_tws.py")
TWS_SESSION = os.path.join(TESTS, "fake_tws", "scenarios", "ibkr_session.json")

requires_tui = pytest.mark.skipif(not TUI_BIN, reason="LODESTAR_TUI_BIN is not set "
                                  "(lodestar-tui is not built)")

WIDTH, HEIGHT = 120, 36
WAIT_S = 60.0  # any screen or record wait; only a fault comes near it

BUS_CONF = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path={sock}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>"""

TMUX_CONF = """set -g status off
set -g remain-on-exit on
set -g default-terminal tmux-256color
set -s escape-time 0
set -g history-limit 0
"""


def _become_subreaper():
    PR_SET_CHILD_SUBREAPER = 36
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


_become_subreaper()


def poll(predicate, seconds=WAIT_S, interval=0.05):
    """The predicate's first truthy value, or None when it never came."""
    deadline = time.monotonic() + seconds
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(interval)


def _alive(pid):
    """True while pid exists and is not a zombie."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def _reap(pid, seconds=10.0):
    """Waits for pid to end (SIGKILL after the limit) and reaps it when it is ours."""
    if not poll(lambda: not _alive(pid), seconds):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        poll(lambda: not _alive(pid), 10.0)
    try:
        os.waitpid(pid, 0)
    except ChildProcessError:
        pass  # reaped by its own parent


def _stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=10)


class KeyStore:
    """A private D-Bus session bus with an unlocked gnome-keyring."""

    def __init__(self, root, env):
        run = os.path.join(root, "run")
        os.makedirs(run, mode=0o700)
        sock = os.path.join(run, "bus")
        conf = os.path.join(root, "bus.conf")
        with open(conf, "w") as f:
            f.write(BUS_CONF.format(sock=sock))
        env.update(XDG_RUNTIME_DIR=run, DBUS_SESSION_BUS_ADDRESS="unix:path=" + sock)
        self.procs = []
        self.procs.append(subprocess.Popen(
            ["dbus-daemon", "--config-file=" + conf, "--nofork", "--nopidfile"], env=env,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        assert poll(lambda: os.path.exists(sock)), "the private bus did not start"
        gk = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock",
                               "--components=secrets"], env=env, stdin=subprocess.PIPE,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(gk)
        gk.stdin.write(b"test")
        gk.stdin.close()
        has_owner = ["dbus-send", "--session", "--print-reply=literal",
                     "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                     "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"]
        assert poll(lambda: b"true" in subprocess.run(has_owner, env=env,
                                                      capture_output=True).stdout), \
            "the key store did not come up"

    def stop(self):
        for p in reversed(self.procs):
            _stop(p)


class Platform:
    """The fake DXtrade platform over TLS with its test CA, in market mode."""

    def __init__(self, root, *args):
        self.root = root
        self.record = os.path.join(root, "requests.jsonl")
        self.log = open(os.path.join(root, "platform.log"), "wb")
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", PLATFORM, "--tls", "--cert-dir", os.path.join(root, "certs"),
             "--record", self.record, *args],
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, stderr=self.log)
        self.ca = None
        for _ in range(2):
            line = self.proc.stdout.readline().decode()
            if line.startswith("CA "):
                self.ca = line.split(None, 1)[1].strip()
            elif line.startswith("READY "):
                self.port = int(line.split()[1])
        assert self.ca and getattr(self, "port", None), "the fake platform did not start"
        self.url = f"https://127.0.0.1:{self.port}/"
        self._tls = ssl.create_default_context(cafile=self.ca)

    def control(self, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.url + path.lstrip("/"), data=data,
                                     method="GET" if body is None else "POST")
        with urllib.request.urlopen(req, context=self._tls, timeout=30) as r:
            return json.loads(r.read() or b"null")

    def market(self, **changes):
        return self.control("/__fake/market", changes if changes else None)

    def requests(self, path=None, method=None):
        """The HTTP requests received so far, oldest first."""
        if not os.path.exists(self.record):
            return []
        with open(self.record, encoding="utf-8") as f:
            entries = [json.loads(line) for line in f if line.endswith("\n")]
        return [e for e in entries if (path is None or e["path"] == path)
                and (method is None or e["method"] == method)]

    def bodies(self, path):
        return [json.loads(e["body"]) for e in self.requests(path)]

    def drop_websockets(self):
        self.proc.send_signal(signal.SIGUSR1)

    def stop(self):
        _stop(self.proc)
        self.log.close()


class FakeTws:
    """The fake TWS serving a scenario (the IBKR session by default)."""

    def __init__(self, root, scenario=None, **changes):
        if scenario is None:
            with open(TWS_SESSION) as f:
                scenario = json.load(f)
        scenario.update(changes)
        self.record = os.path.join(root, "tws-received.jsonl")
        path = os.path.join(root, "tws-scenario.json")
        with open(path, "w") as f:
            json.dump(scenario, f)
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", FAKE_TWS, "--scenario", path, "--record", self.record],
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        line = self.proc.stdout.readline().decode()
        assert line.startswith("READY "), line
        self.port = int(line.split()[1])

    def messages(self):
        """The messages received, as field lists, oldest first."""
        if not os.path.exists(self.record):
            return []
        with open(self.record) as f:
            entries = [json.loads(line) for line in f if line.endswith("\n")]
        return [e["fields"] for e in entries if e.get("fields")]

    def stop(self):
        _stop(self.proc)


def dxtrade_config(root, port, account="1001", allow_live=False, top="", tables="",
                   refresh_ms=100):
    """A configuration for the fake platform; top: lines before the first table
    (theme, hotkeys = []), tables: more tables ([[hotkeys]])."""
    path = os.path.join(root, "config.toml")
    with open(path, "w") as f:
        f.write(f'{top}\n[broker]\nbroker_type = "dxtrade"\n'
                f'base_url = "https://127.0.0.1:{port}/"\n'
                'username = "demo-trader"\npassword = "demo-password"\n\n'
                f'[account]\nid = "{account}"\nallow_live = {str(allow_live).lower()}\n\n'
                f'[tui]\nrefresh_ms = {refresh_ms}\ndebug_log = "{root}/debug.log"\n\n{tables}')
    return path


def ibkr_config(root, port, account_lines="", tables=""):
    path = os.path.join(root, "config.toml")
    with open(path, "w") as f:
        f.write('[broker]\nbroker_type = "ibkr"\nbase_url = "https://ibkr.invalid/"\n'
                f'gateway_address = "127.0.0.1:{port}"\n\n[account]\n{account_lines}\n'
                f'[tui]\nrefresh_ms = 100\ndebug_log = "{root}/debug.log"\n\n{tables}')
    return path


_sessions = itertools.count()


class Terminal:
    """A tmux server of its own with one 120x36 pane running a command."""

    def __init__(self, root, env, command, width=WIDTH, height=HEIGHT):
        self.root = root
        self.sock = os.path.join(root, f"tmux-{next(_sessions)}")
        conf = os.path.join(root, "tmux.conf")
        with open(conf, "w") as f:
            f.write(TMUX_CONF)
        self.env = env
        self._tmux("-f", conf, "new-session", "-d", "-s", "T", "-x", str(width),
                   "-y", str(height), "--", *command)
        self.server_pid = int(self.display("#{pid}"))
        self.pane_pid = int(self.display("#{pane_pid}"))

    def _tmux(self, *args):
        result = subprocess.run(["tmux", "-u", "-S", self.sock, *args], env=self.env,
                                capture_output=True, timeout=30)
        if result.returncode != 0:
            raise AssertionError(f"tmux {' '.join(args)}: {result.stderr.decode()}")
        return result.stdout.decode()

    def display(self, fmt):
        return self._tmux("display-message", "-p", "-t", "T", fmt).strip()

    def screen(self):
        return self._tmux("capture-pane", "-p", "-t", "T")

    def styled(self):
        """The screen with its attributes as escape sequences."""
        return self._tmux("capture-pane", "-p", "-e", "-t", "T")

    def keys(self, *keys):
        """tmux key names: "Enter", "Escape", "Down", "M-1", or a literal "!"."""
        self._tmux("send-keys", "-t", "T", *keys)

    def text(self, text):
        self._tmux("send-keys", "-t", "T", "-l", text)

    def resize(self, width, height):
        self._tmux("resize-window", "-t", "T", "-x", str(width), "-y", str(height))

    def dead(self):
        """True once the pane's command has ended."""
        return self.display("#{pane_dead}") == "1"

    def children(self):
        """Pids of the pane command's children."""
        try:
            with open(f"/proc/{self.pane_pid}/task/{self.pane_pid}/children") as f:
                return [int(pid) for pid in f.read().split()]
        except OSError:
            return []

    def close(self):
        children = self.children()
        try:
            self._tmux("kill-server")
        except (AssertionError, subprocess.TimeoutExpired):
            os.kill(self.server_pid, signal.SIGKILL)
        _reap(self.server_pid)
        # The pane's processes get SIGHUP; one that outlives the server comes
        # back to this process and is reaped here.
        for pid in [self.pane_pid, *children]:
            _reap(pid)


class Session:
    """A test's world: its own HOME and state directory, the key store, a fake
    broker and the program in a terminal. Close it in a finally (or use the
    fixture below)."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="lodestar-tui-")
        self.home = os.path.join(self.root, "home")
        self.state = os.path.join(self.root, "state")
        os.makedirs(self.home)
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "TMUX", "TMUX_PANE")
               and not k.startswith("LODESTAR_DEBUG")}
        env.update(HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, ".local/share"),
                   XDG_STATE_HOME=self.state, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        # A sanitizer report goes to a file the teardown checks, not into the pane.
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
            options = env.get(name, "")
            env[name] = (options + ":" if options else "") + \
                f"log_path={self.root}/sanitizer"
        self.env = env
        self.keystore = self.platform = self.tws = self.term = None
        self.status_file = os.path.join(self.root, "exit-status")

    def start_keystore(self):
        self.keystore = KeyStore(self.root, self.env)

    def start_platform(self, *args):
        self.platform = Platform(self.root, "--market", *args)
        self.env["SSL_CERT_FILE"] = self.platform.ca
        return self.platform

    def start_tws(self, scenario=None, **changes):
        self.tws = FakeTws(self.root, scenario, **changes)
        return self.tws

    def run(self, *args, config=None, command=None):
        """lodestar-tui -c CONFIG ARGS in the pane (under a shell that keeps its
        exit status for exit_status()), or COMMAND instead."""
        if command is None:
            command = ["sh", "-c", '"$@"; echo $? >"$0"', self.status_file, TUI_BIN, "-c",
                       config, *args]
        self.term = Terminal(self.root, self.env, command)
        return self.term

    def exit_status(self, seconds=WAIT_S):
        """lodestar-tui's exit status (128 + N for signal N), once it has ended;
        fails when it runs on past the limit."""
        def status():
            try:
                with open(self.status_file) as f:
                    text = f.read()
            except OSError:
                return None
            return text.strip() if text.endswith("\n") else None

        value = poll(status, seconds)
        assert value is not None, f"lodestar-tui still runs:\n{self.term.screen()}"
        return int(value)

    def wait_screen(self, want, seconds=WAIT_S, what=None, fail=True):
        """Polls the pane until want (a text, or a predicate of the screen) holds;
        returns the screen. On time-out: fails with the last screen and the
        program's log, or returns None when fail is False."""
        test = (lambda s: want in s) if isinstance(want, str) else want
        last = [""]

        def check():
            last[0] = self.term.screen()
            return test(last[0])

        if poll(check, seconds, interval=0.1):
            return last[0]
        if not fail:
            return None
        raise AssertionError(f"the screen never showed {what or repr(want)} within "
                             f"{seconds:.0f} s; last screen:\n{last[0]}\n{self.log_tail()}")

    def log_tail(self, lines=30):
        path = os.path.join(self.root, "debug.log")
        if not os.path.exists(path):
            return "(no debug log)"
        with open(path, errors="replace") as f:
            tail = [line if len(line) <= 300 else line[:300] + "...\n"
                    for line in f.readlines()[-lines:]]
        return "debug log (end):\n" + "".join(tail)

    def sanitizer_reports(self):
        reports = []
        for path in glob.glob(os.path.join(self.root, "sanitizer*")):
            with open(path, errors="replace") as f:
                reports.append(f.read())
        return reports

    def close(self):
        try:
            if self.term:
                self.term.close()
        finally:
            for part in (self.platform, self.tws, self.keystore):
                if part:
                    part.stop()
        reports = self.sanitizer_reports()
        shutil.rmtree(self.root, ignore_errors=True)
        assert not reports, "sanitizer report(s):\n" + "\n".join(reports)


def watch_row(screen, symbol):
    """The watch-list row of symbol (its line's left part), or None."""
    for line in screen.splitlines():
        cells = line[1:].split()
        if cells and cells[0] == symbol and "|" in line:
            return line.split("|")[0]
    return None


@contextlib.contextmanager
def platform_session():
    """A session with its own key store and fake platform (market mode)."""
    s = Session()
    try:
        s.start_keystore()
        s.start_platform()
        yield s
    finally:
        s.close()


def message_line(screen):
    return screen.splitlines()[-1]


def freeze(session, symbol, bid, ask, last):
    """Stops the fake platform's walk and sets symbol's quote; waits until the
    screen shows it."""
    session.platform.market(paused=True, set={symbol: {"bid": bid, "ask": ask, "last": last}})
    want = re.compile(rf"{re.escape(symbol)}\s+{bid:.2f}\s+{ask:.2f}\s+{last:.2f}\b")
    session.wait_screen(lambda s: want.search(watch_row(s, symbol) or ""),
                        what=f"{symbol} at {bid:.2f} / {ask:.2f}")


def focus(session, term, symbol):
    """Moves the watch list's selection to symbol and focuses it."""
    mark = re.compile(r"^>\s*(\S+)", re.M)
    for _ in range(12):
        before = mark.search(term.screen())
        if before and before.group(1) == symbol:
            return
        term.keys("Down", "Enter")
        # The focus mark moves once both keys are handled.
        session.wait_screen(lambda s: mark.search(s) and mark.search(s).group(1) !=
                            (before and before.group(1)), seconds=20.0, fail=False)
    raise AssertionError(f"could not focus {symbol}:\n{term.screen()}")
