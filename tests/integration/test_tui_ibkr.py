"""lodestar-tui in a real terminal (tmux, 120x36) against the fake TWS serving
the IBKR session scenario: account, metrics, positions and working orders, the
quotes the fake scripts, and the closing hotkeys sending the reducing market
orders (the IBKR handle's own close_position always fails)."""

import re

import pytest

import tui_harness as h

pytestmark = h.requires_tui

# PLACE_ORDER (message 3) fields the tests read: the order id, the contract's
# symbol, then action, total quantity, order type, limit and aux price, TIF, the
# OCA group and the account.
PLACE_ORDER = {"order_id": 1, "symbol": 3, "action": 16, "quantity": 17, "type": 18,
               "limit": 19, "aux": 20, "tif": 21, "account": 23}


def tick(kind, price, size):
    return ["1", "6", "{req_id}", str(kind), price, size, "1"]


@pytest.fixture
def session():
    s = h.Session()
    try:
        yield s
    finally:
        s.close()


def start(session, tables=""):
    """The session scenario with scripted quotes for TSLA (bid, ask, last)."""
    tws = session.start_tws(on_place_order="submit", market_data={
        "TSLA": {"quotes": [tick(1, "236.10", "300"), tick(2, "236.14", "200"),
                            tick(4, "236.12", "100")]}})
    term = session.run(config=h.ibkr_config(session.root, tws.port, tables=tables))
    session.wait_screen("streaming")
    return tws, term


def test_account_metrics_positions_orders_and_quotes(session):
    _, _ = start(session)
    screen = session.wait_screen(lambda s: re.search(r"Equity 1 001 234\.56", s)
                                 and re.search(r"\|EVK\s+8\s+BUY", s),
                                 what="the metrics and the four orders")
    header = screen.splitlines()[0]
    assert re.search(r"\bibkr\s+DU1234567\s+PAPER\b", header), header
    assert re.search(r"Avail 990 123\.45\b", screen), screen
    lower = screen[screen.index("POSITIONS"):]
    for row in (r"^TSLA\s+500\s+196\.77\b", r"^EVK\s+-5\s+3\.25\b",
                r"AAPL\s+5\s+BUY\s+100\s+MARKET\b.*\bDAY\s+WORKING",
                r"TSLA\s+6\s+SELL\s+50\s+LIMIT\s+250\.50\s+GTC\s+WORKING",
                r"AAPL\s+7\s+BUY\s+100\s+STOP_LIMIT\s+210\.50/210\.00\s+GTC\s+PENDING",
                r"EVK\s+8\s+BUY\s+5\s+TRAIL\b.*\bDAY\s+WORKING"):
        assert re.search(row, lower, re.M), f"{row}:\n{lower}"
    # The watch list holds the symbols of positions and orders; TSLA's quote
    # comes from the fake's ticks, EVK (no contract there) has none.
    screen = session.wait_screen(
        lambda s: re.search(r"TSLA\s+236\.10\s+236\.14\s+236\.12\b", h.watch_row(s, "TSLA") or ""),
        what="TSLA's scripted quote")
    assert re.search(r"EVK\s+-\s+-\s+-", h.watch_row(screen, "EVK") or ""), screen
    assert h.watch_row(screen, "AAPL"), screen


def test_close_position_sends_the_reducing_market_order(session):
    tws, term = start(session)
    session.wait_screen(lambda s: re.search(r"^EVK\s+-5\b", s[s.index("POSITIONS"):], re.M),
                        what="the positions")

    def placed():
        return [m for m in tws.messages() if m[0] == "3"]

    def fields(message):
        return {name: message[i] for name, i in PLACE_ORDER.items() if name != "order_id"}

    # TSLA, long 500, is focused first: a SELL of all of it at market.
    assert re.search(r"^>\s*TSLA\b", term.screen(), re.M), term.screen()
    term.keys("X")
    assert h.poll(lambda: len(placed()) == 1), tws.messages()
    assert fields(placed()[0]) == {"symbol": "TSLA", "action": "SELL", "quantity": "500",
                                   "type": "MKT", "limit": "", "aux": "", "tif": "DAY",
                                   "account": "DU1234567"}
    session.wait_screen(lambda s: re.search(r"SELL 500 TSLA MARKET DAY sent", s.splitlines()[-1]),
                        what="the order on the message line")

    # EVK, short 5: a BUY of 5.
    term.keys("Down", "Enter")
    session.wait_screen(lambda s: re.search(r"^>\s*EVK\b", s, re.M), what="EVK focused")
    term.keys("X")
    assert h.poll(lambda: len(placed()) == 2), tws.messages()
    assert fields(placed()[1]) == {"symbol": "EVK", "action": "BUY", "quantity": "5",
                                   "type": "MKT", "limit": "", "aux": "", "tif": "DAY",
                                   "account": "DU1234567"}
    assert placed()[0][1] != placed()[1][1]  # two order ids
