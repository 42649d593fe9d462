#!/usr/bin/python3
"""Key-to-wire latency of lodestar-tui's hotkeys on loopback.

lodestar-tui runs in a tmux pane (120x36) against the demo platform over TLS
(market mode, quotes frozen, a paper account; the platform answers the order
pre-check at once). Each press of the limit_buy hotkey ("!") is timed from the
moment tmux is told to type it into the pane until the order request
(/api/orders/single) is in the platform's request record; the next press waits
until the screen shows the broker's answer, so no press meets "order in
flight". The figure includes tmux's own hop from its client to the pane.

Two modes, each PRESSES presses: "one symbol" presses on the focused symbol;
"focus moves" sends a focus move to the next symbol of the watch list together
with each press (Down, or Up on the way back), timed the same way.

In the same run, the floor: tmux's own key hop (send-keys to a pane whose
reader takes the terminal raw and time-stamps each byte with the same clock),
and a minimal client sending the same two HTTPS requests as lodestar-tui
(pre-check, then order, the recorded headers and body) over one kept-alive
connection to the same platform, timed until the order is in the record.
Key-to-wire is then given as a ratio over hop + requests, percentile by
percentile.

  bench/tui_key_latency.py BUILD_DIR/lodestar-tui [PRESSES]   (default 200)

Prints p50, p90, p99 and max in milliseconds, and the load average.
"""

import http.client
import json
import os
import ssl
import statistics
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "integration"))
os.environ.setdefault("LODESTAR_TESTS_DIR", os.path.join(here, "..", "tests"))
if len(sys.argv) > 1:
    os.environ["LODESTAR_TUI_BIN"] = os.path.abspath(sys.argv[1])

import tui_harness as h  # noqa: E402

ORDER = "/api/orders/single"
PRECHECK = "/api/prospectiveMetrics/orders/single"
SYMBOLS = ["AAPL", "MSFT", "TSLA"]  # the demo platform's instruments


class RecordTail:
    """New lines of the platform's request record, read as they are appended."""

    def __init__(self, path):
        self.path, self.offset, self.partial = path, 0, ""

    def orders(self):
        if not os.path.exists(self.path):
            return 0
        with open(self.path, encoding="utf-8") as f:
            f.seek(self.offset)
            data = f.read()
            self.offset = f.tell()
        text = self.partial + data
        lines = text.split("\n")
        self.partial = lines.pop()
        return sum(1 for line in lines if f'"path": "{ORDER}"' in line)


def pct(samples, p):
    ordered = sorted(samples)
    return ordered[min(len(ordered) - 1, int(round(p / 100.0 * (len(ordered) - 1))))]


def summary(samples):
    return {"p50": statistics.median(samples), "p90": pct(samples, 90),
            "p99": pct(samples, 99), "max": max(samples)}


def show(name, samples):
    f = summary(samples)
    print(f"{name:<14} n {len(samples):<4} p50 {f['p50']:7.2f} ms  p90 {f['p90']:7.2f} ms  "
          f"p99 {f['p99']:7.2f} ms  max {f['max']:7.2f} ms")
    return f


def focused(screen, symbol):
    return any(line.startswith(">" + symbol) or line.startswith("> " + symbol)
               for line in screen.splitlines())


def press_loop(s, tail, presses, moves=None):
    """Times each press from send-keys to the order in the record; `moves`
    gives the tmux keys sent with each press (a focus move), or None."""
    term = s.term
    samples = []
    for i in range(presses):
        # Wait for the previous answer so the press is not "in flight".
        before = term.screen().splitlines()[-1]
        keys = [*moves(i), "!"] if moves else ["!"]
        start = time.perf_counter()
        term.keys(*keys)
        while tail.orders() == 0:
            if time.perf_counter() - start > 30:
                raise AssertionError(f"press {i}: no order request after 30 s:\n"
                                     + term.screen())
            time.sleep(0.0002)
        samples.append((time.perf_counter() - start) * 1000.0)
        s.wait_screen(lambda screen: screen.splitlines()[-1] != before and
                      "sent:" in screen.splitlines()[-1], what=f"answer {i}")
    return samples


def ping_pong(n):
    """Down through the list and back up: every press is on another symbol."""
    def moves(i):
        leg = i % (2 * (n - 1))
        return ["Down"] if leg < n - 1 else ["Up"]
    return moves


READER = r"""
import os, sys, time, tty
tty.setraw(0)
out = open(sys.argv[1], "a")
while True:
    b = os.read(0, 1)
    if not b:
        break
    out.write(f"{time.clock_gettime_ns(time.CLOCK_MONOTONIC)}\n")
    out.flush()
"""


def tmux_hop(s, count):
    """send-keys to a pane whose reader time-stamps each byte it reads."""
    stamps = os.path.join(s.root, "hop-stamps")
    open(stamps, "w").close()
    term = h.Terminal(s.root, s.env, ["/usr/bin/python3", "-c", READER, stamps])
    try:
        assert h.poll(lambda: term.display("#{pane_current_command}") != ""), "no reader"
        time.sleep(0.5)  # the reader takes the terminal raw before the first key
        samples = []
        for i in range(count):
            start = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
            term.text("x")
            got = None
            while got is None:
                with open(stamps) as f:
                    lines = f.read().split("\n")
                if len(lines) - 1 > i:
                    got = int(lines[i])
                elif time.clock_gettime_ns(time.CLOCK_MONOTONIC) - start > 10e9:
                    raise AssertionError(f"key {i} never reached the reader")
                else:
                    time.sleep(0.0002)
            samples.append((got - start) / 1e6)
        return samples
    finally:
        term.close()


def https_floor(platform, tail, count):
    """Pre-check then order, as lodestar-tui last sent them, over one kept-alive
    connection; timed until the order is in the record."""
    recorded = platform.requests(ORDER)[-1]
    skip = {"host", "content-length", "connection"}
    headers = {k: v for k, v in recorded["headers"] if k.lower() not in skip}
    body = recorded["body"].encode()
    tls = ssl.create_default_context(cafile=platform.ca)
    conn = http.client.HTTPSConnection("127.0.0.1", platform.port, context=tls, timeout=30)
    samples = []
    try:
        for i in range(count + 1):  # the first opens the connection: not counted
            start = time.perf_counter()
            for path in (PRECHECK, ORDER):
                conn.request("POST", path, body=body, headers=headers)
                conn.getresponse().read()
            while tail.orders() == 0:
                if time.perf_counter() - start > 30:
                    raise AssertionError(f"request {i}: no order in the record")
                time.sleep(0.0002)
            if i:
                samples.append((time.perf_counter() - start) * 1000.0)
    finally:
        conn.close()
    return samples


def main():
    if not h.TUI_BIN:
        sys.exit("usage: tui_key_latency.py PATH/lodestar-tui [PRESSES]")
    presses = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    s = h.Session()
    try:
        s.start_keystore()
        platform = s.start_platform()
        # The presses repeat one order faster than the risk guard's duplicate
        # window allows; its other rules stay on.
        config = h.dxtrade_config(s.root, platform.port, account="1001",
                                  tables="[risk]\nduplicate_window_ms = 0\n")
        s.run("-w", ",".join(SYMBOLS), config=config)
        s.wait_screen("streaming")
        platform.market(paused=True, set={
            symbol: {"bid": 100.40 + i, "ask": 100.42 + i, "last": 100.41 + i}
            for i, symbol in enumerate(SYMBOLS)})
        s.wait_screen(f"{100.42 + len(SYMBOLS) - 1:.2f}", what="the frozen quotes")
        # Focus the first symbol, then one warm-up press (it also fetches the increments).
        term = s.term
        while not focused(term.screen(), SYMBOLS[0]):
            term.keys("Down", "Enter")
            time.sleep(0.2)
        tail = RecordTail(platform.record)
        term.keys("!")
        assert h.poll(lambda: tail.orders() >= 1), "the warm-up order never arrived"
        s.wait_screen(lambda screen: "sent:" in screen.splitlines()[-1], what="the answer")

        one = press_loop(s, tail, presses)
        moved = press_loop(s, tail, presses, ping_pong(len(SYMBOLS)))
        hop = tmux_hop(s, presses)
        wire = https_floor(platform, tail, presses)

        print(f"load average {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
        f_one = show("one symbol", one)
        f_moved = show("focus moves", moved)
        f_hop = show("tmux hop", hop)
        f_wire = show("two requests", wire)
        for name, f in (("one symbol", f_one), ("focus moves", f_moved)):
            ratios = "  ".join(f"{p} {f[p] / (f_hop[p] + f_wire[p]):.2f}x"
                               for p in ("p50", "p90", "p99"))
            print(f"{name:<14} over the floor (hop + requests): {ratios}")
    finally:
        s.close()


if __name__ == "__main__":
    main()
