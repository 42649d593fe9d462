#!/usr/bin/python3
"""Key-to-wire latency of moving a working order in lodestar-tui (`+` / `-`).

IBKR: lodestar-tui in a tmux pane (120x36) against the fake TWS (the IBKR
session scenario); the orders pane's TSLA limit (order 6) is moved up and down
in turn. Each press is timed from the moment tmux is told to type it until the
fake TWS has the PLACE_ORDER (same order id, new price) in its record; the next
press waits until the orders pane shows the new price.

DXtrade: against the fake platform (market mode, quotes frozen), the paper
account's MSFT buy limit is moved up and down in turn. The platform has no
modify call: each press is timed from send-keys until the replacement's order
request (/api/orders/single) is in the platform's record, which takes the
cancel, the platform's report of it on the stream and only then the
replacement's pre-check and order. The next press waits for the replacement to
show as the working order.

  bench/tui_move_latency.py BUILD_DIR/lodestar-tui [PRESSES]   (default 100)

Prints p50, p90, p99 and max in milliseconds of each, and the load average.
"""

import os
import re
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


class Tail:
    """Counts new lines of a record file that contain `needle`."""

    def __init__(self, path, needle):
        self.path, self.needle, self.offset, self.partial = path, needle, 0, ""

    def count(self):
        if not os.path.exists(self.path):
            return 0
        with open(self.path, encoding="utf-8") as f:
            f.seek(self.offset)
            data = f.read()
            self.offset = f.tell()
        lines = (self.partial + data).split("\n")
        self.partial = lines.pop()
        return sum(1 for line in lines if self.needle in line)


def pct(samples, p):
    ordered = sorted(samples)
    return ordered[min(len(ordered) - 1, int(round(p / 100.0 * (len(ordered) - 1))))]


def show(name, samples):
    print(f"{name:<22} n {len(samples):<4} p50 {statistics.median(samples):7.2f} ms  "
          f"p90 {pct(samples, 90):7.2f} ms  p99 {pct(samples, 99):7.2f} ms  "
          f"max {max(samples):7.2f} ms")


def timed(tail, term, key, what):
    start = time.perf_counter()
    term.keys(key)
    while tail.count() == 0:
        if time.perf_counter() - start > 30:
            raise AssertionError(f"{what}: nothing on the wire after 30 s:\n{term.screen()}")
        time.sleep(0.0002)
    return (time.perf_counter() - start) * 1000.0


def ibkr(presses):
    s = h.Session()
    try:
        tws = s.start_tws(on_place_order="submit")
        s.run(config=h.ibkr_config(s.root, tws.port))
        s.wait_screen("streaming")
        row = re.compile(r"TSLA\s+6\s+SELL\s+50\s+LIMIT\s+(\d+\.\d+)")
        s.wait_screen(lambda screen: row.search(screen), what="the TSLA limit")
        s.term.keys("Tab", "Tab", "Down")
        tail = Tail(tws.record, '"fields": ["3", ')
        samples = []
        price = 250.50
        for i in range(presses):
            key = "+" if i % 2 == 0 else "-"
            price = round(price + (0.01 if key == "+" else -0.01), 2)
            samples.append(timed(tail, s.term, key, f"IBKR press {i}"))
            s.wait_screen(lambda screen: (m := row.search(screen)) and
                          abs(float(m.group(1)) - price) < 1e-9, what=f"IBKR move {i}")
        return samples
    finally:
        s.close()


def dxtrade(presses):
    s = h.Session()
    try:
        s.start_keystore()
        platform = s.start_platform()
        config = h.dxtrade_config(s.root, platform.port, account="1001",
                                  tables="[risk]\nduplicate_window_ms = 0\n")
        s.run(config=config)
        s.wait_screen("streaming")
        platform.market(paused=True, set={"MSFT": {"bid": 402.60, "ask": 402.70, "last": 402.65}})
        term = s.term
        # The orders pane; the TSLA stop cancelled, so the MSFT limit (and
        # each of its replacements) is the one working order.
        term.keys("Tab", "Tab", "Down", "c")
        s.wait_screen(lambda screen: not re.search(r"TSLA\s+5000102", screen),
                      what="the TSLA stop cancelled")
        term.keys("Up")
        row = re.compile(r"MSFT\s+(\d+)\s+BUY\s+20\s+LIMIT\s+(\d+\.\d+)\s+DAY\s+WORKING")
        tail = Tail(platform.record, f'"path": "{ORDER}"')
        samples = []
        price = 402.50
        for i in range(presses):
            key = "+" if i % 2 == 0 else "-"
            price = round(price + (0.01 if key == "+" else -0.01), 2)
            samples.append(timed(tail, term, key, f"DXtrade press {i}"))
            s.wait_screen(lambda screen: (m := row.search(screen)) and
                          abs(float(m.group(2)) - price) < 1e-9, what=f"DXtrade move {i}")
        return samples
    finally:
        s.close()


def main():
    if not h.TUI_BIN:
        sys.exit("usage: tui_move_latency.py PATH/lodestar-tui [PRESSES]")
    presses = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    ib = ibkr(presses)
    dx = dxtrade(presses)
    print(f"load average {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    show("IBKR move (modify)", ib)
    show("DXtrade move (replace)", dx)


if __name__ == "__main__":
    main()
