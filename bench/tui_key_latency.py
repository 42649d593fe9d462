#!/usr/bin/python3
"""Key-to-wire latency of lodestar-tui's hotkeys on loopback.

lodestar-tui runs in a tmux pane (120x36) against the demo platform over TLS
(market mode, quotes frozen, a paper account; the platform answers the order
pre-check at once). Each press of the limit_buy hotkey ("!") is timed from the
moment tmux is told to type it into the pane until the order request
(/api/orders/single) is in the platform's request record; the next press waits
until the screen shows the broker's answer, so no press meets "order in
flight". The figure includes tmux's own hop from its client to the pane.

  bench/tui_key_latency.py BUILD_DIR/lodestar-tui [PRESSES]   (default 200)

Prints p50, p90, p99 and max in milliseconds.
"""

import os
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


def main():
    if not h.TUI_BIN:
        sys.exit("usage: tui_key_latency.py PATH/lodestar-tui [PRESSES]")
    presses = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    s = h.Session()
    try:
        s.start_keystore()
        platform = s.start_platform()
        config = h.dxtrade_config(s.root, platform.port, account="1001")
        s.run("-w", "AAPL", config=config)
        s.wait_screen("streaming")
        platform.market(paused=True, set={"AAPL": {"bid": 187.40, "ask": 187.42,
                                                   "last": 187.41}})
        s.wait_screen("187.42", what="the frozen quote")
        # Focus AAPL, then one warm-up press (it also fetches the increments).
        term = s.term
        while not any(line.startswith(">AAPL") or line.startswith("> AAPL")
                      for line in term.screen().splitlines()):
            term.keys("Down", "Enter")
            time.sleep(0.2)
        tail = RecordTail(platform.record)
        term.keys("!")
        assert h.poll(lambda: tail.orders() >= 1), "the warm-up order never arrived"
        s.wait_screen(lambda screen: "sent:" in screen.splitlines()[-1], what="the answer")

        samples = []
        for i in range(presses):
            # Wait for the previous answer so the press is not "in flight".
            before = term.screen().splitlines()[-1]
            start = time.perf_counter()
            term.keys("!")
            while tail.orders() == 0:
                if time.perf_counter() - start > 30:
                    raise AssertionError(f"press {i}: no order request after 30 s")
                time.sleep(0.0002)
            samples.append((time.perf_counter() - start) * 1000.0)
            s.wait_screen(lambda screen: screen.splitlines()[-1] != before and
                          "sent:" in screen.splitlines()[-1], what=f"answer {i}")
        samples.sort()

        def pct(p):
            return samples[min(len(samples) - 1, int(round(p / 100.0 * (len(samples) - 1))))]

        print(f"presses {len(samples)}  p50 {statistics.median(samples):.2f} ms  "
              f"p90 {pct(90):.2f} ms  p99 {pct(99):.2f} ms  max {samples[-1]:.2f} ms")
    finally:
        s.close()


if __name__ == "__main__":
    main()
