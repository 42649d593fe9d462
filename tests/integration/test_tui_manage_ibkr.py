"""Managing a trade in lodestar-tui against the fake TWS, end to end in tmux:
the order ticket's PLACE_ORDER fields (STP LMT GTC, LMT IOC), and moving a
working limit in place (PLACE_ORDER again with the same order id; a modify TWS
refuses leaves the order at its old price, and the screen says so)."""

import re

import pytest

import tui_harness as h

pytestmark = h.requires_tui

# PLACE_ORDER (message 3) fields: the order id, the contract's symbol, then
# action, total quantity, order type, limit and aux price, TIF and the account.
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


def start(session, **changes):
    tws = session.start_tws(on_place_order="submit", market_data={
        "TSLA": {"quotes": [tick(1, "236.10", "300"), tick(2, "236.14", "200"),
                            tick(4, "236.12", "100")]}}, **changes)
    term = session.run(config=h.ibkr_config(session.root, tws.port))
    session.wait_screen("streaming")
    return tws, term


def placed(tws):
    return [m for m in tws.messages() if m[0] == "3"]


def fields(message):
    return {name: message[i] for name, i in PLACE_ORDER.items()}


def message_line(screen):
    return screen.splitlines()[-1]


def select_tsla_limit(session, term):
    """The orders pane with TSLA 6 (SELL 50 LIMIT 250.50 GTC) selected."""
    session.wait_screen(lambda s: re.search(r"TSLA\s+6\s+SELL\s+50\s+LIMIT\s+250\.50", s),
                        what="the TSLA limit")
    term.keys("Tab", "Tab", "Down")
    session.wait_screen(lambda s: re.search(r"AAPL\s+5\s+BUY", s), what="the orders pane")


def test_ticket_sends_stp_lmt_gtc_and_lmt_ioc(session):
    tws, term = start(session)
    session.wait_screen(lambda s: re.search(r"TSLA\s+236\.10\s+236\.14", h.watch_row(s, "TSLA")
                                            or ""), what="TSLA's quote")
    assert re.search(r"^>\s*TSLA\b", term.screen(), re.M), term.screen()
    term.keys("o")
    session.wait_screen("Order ticket TSLA")
    term.keys("Tab")
    term.text("10")
    term.keys("Tab", "Right", "Right", "Right", "Tab")
    term.text("236.30")
    term.keys("Tab")
    term.text("236.20")
    term.keys("Tab", "Right", "Enter")
    session.wait_screen("Risk guard: passes")
    term.keys("Enter")
    assert h.poll(lambda: len(placed(tws)) == 1), tws.messages()
    got = fields(placed(tws)[0])
    del got["order_id"]
    assert got == {"symbol": "TSLA", "action": "BUY", "quantity": "10", "type": "STP LMT",
                   "limit": "236.3", "aux": "236.2", "tif": "GTC", "account": "DU1234567"}

    term.keys("o")
    session.wait_screen("Order ticket TSLA")
    term.keys("s", "Tab")
    term.text("5")
    term.keys("Tab", "Tab")
    term.text("236.20")
    term.keys("Tab", "Right", "Right", "Enter")
    session.wait_screen("Order ticket TSLA: review")
    term.keys("y")
    assert h.poll(lambda: len(placed(tws)) == 2), tws.messages()
    got = fields(placed(tws)[1])
    del got["order_id"]
    assert got == {"symbol": "TSLA", "action": "SELL", "quantity": "5", "type": "LMT",
                   "limit": "236.2", "aux": "", "tif": "IOC", "account": "DU1234567"}


def test_plus_modifies_the_working_limit_in_place(session):
    tws, term = start(session)
    select_tsla_limit(session, term)
    term.keys("+")
    assert h.poll(lambda: len(placed(tws)) == 1), tws.messages()
    got = fields(placed(tws)[0])
    assert got == {"order_id": "6", "symbol": "TSLA", "action": "SELL", "quantity": "50",
                   "type": "LMT", "limit": "250.51", "aux": "", "tif": "GTC",
                   "account": "DU1234567"}
    session.wait_screen(lambda s: re.search(r"TSLA\s+6\s+SELL\s+50\s+LIMIT\s+250\.51", s),
                        what="the order at its new price")
    # Down moves it back, again in place.
    term.keys("-")
    assert h.poll(lambda: len(placed(tws)) == 2), tws.messages()
    assert (placed(tws)[1][1], placed(tws)[1][19]) == ("6", "250.5")


def test_a_refused_modify_says_the_order_still_works_at_its_old_price(session):
    tws, term = start(session, on_modify="321")
    select_tsla_limit(session, term)
    term.keys("+")
    session.wait_screen(lambda s: re.search(r"move of order 6 \(TSLA\): refused, still working at "
                                            r"250\.50 \(321 ", message_line(s)),
                        what="the refusal")
    assert len(placed(tws)) == 1
    assert re.search(r"TSLA\s+6\s+SELL\s+50\s+LIMIT\s+250\.50", term.screen())
