"""Managing a trade in lodestar-tui against the fake platform, end to end in
tmux: the order ticket's exact request bodies (and a risk refusal that sends
nothing), moving a working order (cancel, then the replacement only once the
cancel is reported; nothing after a fill meanwhile), a protective stop,
close_half's reducing leg and flatten_all's confirmation and requests."""

import json
import re
import time

import pytest

import tui_harness as h

pytestmark = h.requires_tui

PRECHECK = "/api/prospectiveMetrics/orders/single"
ORDER = "/api/orders/single"
CANCEL = "/api/orders/cancel"
CLOSE = "/api/positions/close"
TRADING = (PRECHECK, ORDER, CANCEL, CLOSE)

BID, ASK, LAST = 187.40, 187.42, 187.41
ROUTE = {"DXBRO_ROUTING": "SMART"}  # the account's default stock route

HOTKEYS = """[[hotkeys]]
key = "F8"
action = "stop_sell"
quantity = 100
price_offset = 0.5

[[hotkeys]]
key = "F9"
action = "flatten_all"

[[hotkeys]]
key = "Shift+C"
action = "close_half"
"""


@pytest.fixture
def session():
    with h.platform_session() as s:
        yield s


def start(session, tables=HOTKEYS):
    config = h.dxtrade_config(session.root, session.platform.port, tables=tables)
    term = session.run(config=config)
    session.wait_screen("streaming")
    return term


def freeze(session, symbol="AAPL", bid=BID, ask=ASK, last=LAST):
    h.freeze(session, symbol, bid, ask, last)


def trading(platform):
    out = []
    for r in platform.requests():
        if r["path"] in TRADING:
            out.append((r["path"], r["query"], json.loads(r["body"]) if r["body"] else None))
    return out


def wait_requests(session, count, what):
    got = h.poll(lambda: len(trading(session.platform)) >= count and trading(session.platform))
    assert got, f"{what}: {trading(session.platform)}\n{session.term.screen()}"
    return got


def without_request_id(body):
    return {k: v for k, v in body.items() if k != "requestId"}


def hold_cancels(session, hold):
    session.platform.control("/__fake/cancels", {"hold": hold})


def held_cancels(session):
    return session.platform.control("/__fake/cancels")["held"]


def test_ticket_sends_exactly_what_its_review_shows(session):
    term = start(session)
    freeze(session)
    h.focus(session, term, "AAPL")

    # A buy STOP_LIMIT GTC: quantity 10, limit 187.60, stop 187.50 (above the ask).
    term.keys("o")
    session.wait_screen("Order ticket AAPL")
    term.keys("Tab")
    term.text("10")
    term.keys("Tab", "Right", "Right", "Right", "Tab")
    term.text("187.60")
    term.keys("Tab")
    term.text("187.50")
    term.keys("Tab", "Right", "Enter")
    screen = session.wait_screen("Risk guard: passes")
    for line in ("Type      STOP_LIMIT", "Price     187.60", "Stop      187.50", "TIF       GTC"):
        assert line in screen, screen
    term.keys("Enter")
    got = wait_requests(session, 2, "the ticket sent no order")
    assert [g[0] for g in got] == [PRECHECK, ORDER], got
    assert without_request_id(got[1][2]) == {
        "accountId": "1001", "additionalParameters": ROUTE,
        "legs": [{"positionEffect": "OPENING", "ratioQuantity": 1, "symbol": "AAPL"}],
        "limitPrice": 187.6, "orderSide": "BUY", "orderType": "STOP_LIMIT", "quantity": 10,
        "stopPrice": 187.5, "timeInForce": "GTC"}
    session.wait_screen(lambda s: "BUY 10 AAPL STOP_LIMIT 187.60 stop 187.50 GTC sent: order"
                        in h.message_line(s), what="the answer")

    # A sell LIMIT IOC of 5 against the long 100: it only reduces, so its leg
    # names the position.
    term.keys("o")
    session.wait_screen("Order ticket AAPL")
    term.keys("s", "Tab")
    term.text("5")
    term.keys("Tab", "Tab")
    term.text("187.45")
    term.keys("Tab", "Right", "Right", "Enter")
    session.wait_screen("Order ticket AAPL: review")
    term.keys("y")
    got = wait_requests(session, 4, "the second ticket sent no order")[2:]
    assert [g[0] for g in got] == [PRECHECK, ORDER], got
    assert without_request_id(got[1][2]) == {
        "accountId": "1001", "additionalParameters": ROUTE,
        "legs": [{"positionCode": "AAPL-LONG-1", "positionEffect": "CLOSING",
                  "ratioQuantity": 1, "symbol": "AAPL"}],
        "limitPrice": 187.45, "orderSide": "SELL", "orderType": "LIMIT", "quantity": -5,
        "timeInForce": "IOC"}


def test_ticket_errors_and_a_risk_refusal_send_nothing(session):
    term = start(session, tables=HOTKEYS + "\n[risk]\nmax_order_quantity = 5\n")
    freeze(session)
    h.focus(session, term, "AAPL")
    term.keys("o")
    session.wait_screen("Order ticket AAPL")
    # A quantity that is not a number is refused beside its field.
    term.keys("Tab")
    term.text("1.2.3")
    term.keys("Enter")
    session.wait_screen(lambda s: re.search(r"Quantity\s+1\.2\.3\s+not a number", s),
                        what="the error beside the quantity")
    term.keys("BSpace", "BSpace", "BSpace", "BSpace", "BSpace")
    term.text("10")
    term.keys("Enter")
    session.wait_screen("Risk guard: refused: max_order_quantity: 10 > 5")
    term.keys("Enter")
    session.wait_screen(lambda s: "ticket AAPL: max_order_quantity: 10 > 5" in h.message_line(s),
                        what="the refusal")
    assert "Order ticket" not in term.screen()
    # Esc closes a ticket unsent.
    term.keys("o")
    session.wait_screen("Order ticket AAPL")
    term.keys("Escape")
    session.wait_screen(lambda s: "Order ticket" not in s, what="the ticket closed")
    assert trading(session.platform) == []


def select_first_order(session, term):
    """Focuses the orders pane (MSFT 5000101 selected, a buy limit at 402.50)."""
    term.keys("Tab", "Tab")
    session.wait_screen(lambda s: re.search(r"ORDERS", s) and "MSFT" in s, what="the orders")


def test_move_cancels_then_replaces_once_the_cancel_is_reported(session):
    term = start(session)
    freeze(session, "MSFT", 402.60, 402.70, 402.65)
    select_first_order(session, term)
    hold_cancels(session, True)
    term.keys("+")
    session.wait_screen(lambda s: re.search(r"MSFT\s+5000101.*replacing", s),
                        what="the order marked replacing")
    assert h.poll(lambda: held_cancels(session) == 1), "the cancel did not arrive"
    # The cancel is not reported yet: nothing else went out.
    assert [(g[0], g[1]) for g in trading(session.platform)] == [
        (CANCEL, "accountId=1001&orderChainId=5000101")]
    hold_cancels(session, False)
    got = wait_requests(session, 3, "no replacement")
    assert [g[0] for g in got] == [CANCEL, PRECHECK, ORDER], got
    body = without_request_id(got[2][2])
    assert (body["orderSide"], body["orderType"], body["quantity"], body["limitPrice"],
            body["timeInForce"]) == ("BUY", "LIMIT", 20, 402.51, "DAY"), body
    session.wait_screen(lambda s: "BUY 20 MSFT LIMIT 402.51 DAY sent: order" in h.message_line(s),
                        what="the replacement's answer")
    session.wait_screen(lambda s: re.search(r"MSFT\s+5001000\s.*402\.51.*WORKING", s),
                        what="the replacement working")
    assert len(trading(session.platform)) == 3


def test_move_sends_no_replacement_when_the_order_filled_meanwhile(session):
    term = start(session)
    freeze(session, "MSFT", 402.60, 402.70, 402.65)
    select_first_order(session, term)
    hold_cancels(session, True)
    term.keys("+")
    assert h.poll(lambda: held_cancels(session) == 1), "the cancel did not arrive"
    # The market comes down to the limit before the platform takes the cancel.
    session.platform.market(set={"MSFT": {"bid": 402.40, "ask": 402.50, "last": 402.45}})
    session.wait_screen(lambda s: "move of order 5000101 (MSFT): filled before it could be "
                        "moved; no replacement sent" in h.message_line(s), what="the fill said")
    hold_cancels(session, False)
    session.wait_screen(lambda s: "CANCEL order 5000101" in h.message_line(s) and
                        "failed" in h.message_line(s), what="the cancel's refusal")
    assert [g[0] for g in trading(session.platform)] == [CANCEL]


def test_stop_sell_and_close_half_name_the_position_they_reduce(session):
    term = start(session)
    freeze(session)
    h.focus(session, term, "AAPL")
    term.keys("F8")
    got = wait_requests(session, 2, "F8 sent no stop")
    assert [g[0] for g in got] == [PRECHECK, ORDER], got
    assert without_request_id(got[1][2]) == {
        "accountId": "1001", "additionalParameters": ROUTE,
        "legs": [{"positionCode": "AAPL-LONG-1", "positionEffect": "CLOSING",
                  "ratioQuantity": 1, "symbol": "AAPL"}],
        "orderSide": "SELL", "orderType": "STOP_MARKET", "quantity": -100,
        "stopPrice": 186.9, "timeInForce": "DAY"}
    session.wait_screen(lambda s: "SELL 100 AAPL STOP_MARKET stop 186.90 DAY sent: order"
                        in h.message_line(s), what="the stop's answer")

    term.keys("C")
    got = wait_requests(session, 4, "C sent no order")[2:]
    assert [g[0] for g in got] == [PRECHECK, ORDER], got
    assert without_request_id(got[1][2]) == {
        "accountId": "1001", "additionalParameters": ROUTE,
        "legs": [{"positionCode": "AAPL-LONG-1", "positionEffect": "CLOSING",
                  "ratioQuantity": 1, "symbol": "AAPL"}],
        "orderSide": "SELL", "orderType": "MARKET", "quantity": -50, "timeInForce": "DAY"}


def test_flatten_all_lists_every_request_then_sends_exactly_them(session):
    term = start(session)
    freeze(session)
    h.focus(session, term, "AAPL")
    term.keys("F9")
    screen = session.wait_screen("Paper account 1001 (D1001): send this?")
    listed = [re.sub(r"\s+\|$", "", line.split("| ", 1)[1]).strip()
              for line in screen.splitlines()
              if re.search(r"\| (CANCEL|CLOSE) ", line)]
    assert listed == ["CANCEL order 5000101 (MSFT BUY 20 LIMIT 402.50 DAY)",
                      "CANCEL order 5000102 (TSLA BUY 50 STOP GTC)",
                      "CLOSE AAPL position AAPL-LONG-1 (SELL 100)",
                      "CLOSE TSLA position TSLA-SHORT-1 (BUY 50)"], screen
    assert trading(session.platform) == []
    term.keys("y")
    got = wait_requests(session, 4, "flatten_all sent too little")
    assert [(g[0], g[1] if g[0] == CANCEL else g[2]["positionKey"]["positionCode"])
            for g in got] == [
        (CANCEL, "accountId=1001&orderChainId=5000101"),
        (CANCEL, "accountId=1001&orderChainId=5000102"),
        (CLOSE, "AAPL-LONG-1"),
        (CLOSE, "TSLA-SHORT-1")], got
    session.wait_screen(lambda s: "no working orders" in s and
                        not re.search(r"^(AAPL|TSLA)\s", s[s.index("POSITIONS"):], re.M),
                        what="flat")


def test_a_live_ticket_review_takes_no_key_typed_before_it_is_drawn(session):
    # On a live account the review is the order's confirmation. Frames at most
    # every 500 ms: a y that comes after Enter but before a frame showed the
    # review was typed blind, and must not send.
    config = h.dxtrade_config(session.root, session.platform.port, account="1002",
                              allow_live=True, tables=HOTKEYS, refresh_ms=500)
    term = session.run("-w", "AAPL", config=config)
    session.wait_screen("streaming")
    freeze(session)
    h.focus(session, term, "AAPL")
    term.keys("o")
    session.wait_screen("Order ticket AAPL")
    term.keys("Tab")
    term.text("3")

    # Right after a frame (the header's clock moved), so the next one is
    # about 500 ms away: Enter, then y in a write of its own 30 ms later.
    clock = lambda: term.screen().splitlines()[0][-8:]
    shown = clock()
    assert h.poll(lambda: clock() != shown), "the clock did not move"
    term.keys("Enter")
    time.sleep(0.03)
    term.keys("y")
    session.wait_screen("LIVE account 1002: send this?")
    assert trading(session.platform) == []

    # Once it is on the screen, y sends exactly the reviewed order.
    term.keys("y")
    got = wait_requests(session, 2, "the reviewed ticket sent no order")
    assert [g[0] for g in got] == [PRECHECK, ORDER], got
    assert got[1][2]["quantity"] == 3 and got[1][2]["accountId"] == "1002", got
