#!/usr/bin/python3
"""From the gateway accepting again after a restart to quotes moving on
lodestar-tui's screen.

lodestar-tui runs in a tmux pane (120x36) against the fake TWS (the IBKR session
scenario, TSLA quoted). Right after the session's first executions read the
fake closes the socket, refuses connections for REFUSE seconds, then listens
again (its record notes the moment) with TSLA quoted at new prices. The figure
is from that moment until the screen shows the new quote: the rest of the
back-off pause then in force (the program retries after 1, 2, 4 ... s), the
connect, the re-subscription and the first frame. The screen is polled every
10 ms, which bounds the figure's resolution.

  bench/tui_restart_recovery.py BUILD_DIR/lodestar-tui [ROUNDS] [REFUSE]   (5, 3)

Prints each round and the median and max in seconds, and the load average.
"""

import json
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


def quotes(bid, ask, last):
    def tick(kind, price, size):
        return ["1", "6", "{req_id}", str(kind), price, size, "1"]
    return {"TSLA": {"quotes": [tick(1, bid, "300"), tick(2, ask, "200"), tick(4, last, "100")]}}


def listening_at(record):
    if not os.path.exists(record):
        return None
    with open(record) as f:
        for line in f:
            if '"listening"' in line and line.endswith("\n"):
                return json.loads(line)["listening"]
    return None


def one_round(refuse):
    session = h.Session()
    try:
        with open(h.TWS_SESSION) as f:
            scenario = json.load(f)
        scenario.update(market_data=quotes("236.10", "236.14", "236.12"), executions=[],
                        triggers=[{"on": "7", "count": 1, "restart": refuse,
                                   "set": {"market_data": quotes("240.10", "240.14", "240.12")}}])
        tws = session.start_tws(scenario)
        term = session.run(config=h.ibkr_config(session.root, tws.port))
        listened = h.poll(lambda: listening_at(tws.record), 60, interval=0.01)
        assert listened, "the fake TWS never listened again"

        def moved():
            row = h.watch_row(term.screen(), "TSLA") or ""
            return re.search(r"240\.10\s+240\.14\s+240\.12", row) and time.time()

        shown = h.poll(moved, 60, interval=0.01)
        assert shown, "the new quote never showed:\n" + term.screen()
        return shown - listened
    finally:
        session.close()


def main():
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    refuse = float(sys.argv[3]) if len(sys.argv) > 3 else 3.0
    figures = []
    for i in range(rounds):
        figures.append(one_round(refuse))
        print(f"round {i + 1}: {figures[-1]:.2f} s")
    print(f"accepting again -> new quote on the screen, refused {refuse:g} s, {rounds} rounds: "
          f"median {statistics.median(figures):.2f} s, max {max(figures):.2f} s")
    print("load average: " + " ".join(f"{x:.2f}" for x in os.getloadavg()))


if __name__ == "__main__":
    main()
