"""Hotkey trading in lodestar-tui, end to end in tmux against the fake platform
in its market mode (quotes frozen at known prices, orders filled against
them): the exact pre-check, order, cancel and close requests each key sends,
the message line, one order for a key repeated while the first is in flight,
a refusal that sends nothing, and the live-account confirmation."""

import json
import re
import signal
import time

import pytest

import tui_harness as h

pytestmark = h.requires_tui

PRECHECK = "/api/prospectiveMetrics/orders/single"
ORDER = "/api/orders/single"
CANCEL = "/api/orders/cancel"
CLOSE = "/api/positions/close"
TRADING = (PRECHECK, ORDER, CANCEL, CLOSE)

# The frozen market of the focused symbol.
BID, ASK, LAST = 187.40, 187.42, 187.41


@pytest.fixture
def session():
    with h.platform_session() as s:
        yield s


def start(session, *args, account="1001", allow_live=False, top="", tables="", refresh_ms=100):
    config = h.dxtrade_config(session.root, session.platform.port, account=account,
                              allow_live=allow_live, top=top, tables=tables,
                              refresh_ms=refresh_ms)
    term = session.run(*args, config=config)
    session.wait_screen("streaming")
    return term


def freeze(session, symbol="AAPL", bid=BID, ask=ASK, last=LAST):
    h.freeze(session, symbol, bid, ask, last)


def trading(platform):
    """The trading requests received so far: (path, query, body as JSON or None)."""
    out = []
    for r in platform.requests():
        if r["path"] in TRADING:
            body = json.loads(r["body"]) if r["body"] else None
            out.append((r["path"], r["query"], body))
    return out


def wait_requests(session, count, what):
    """Polls until count trading requests have arrived; returns them."""
    got = h.poll(lambda: len(trading(session.platform)) >= count and trading(session.platform))
    assert got, f"{what}: {trading(session.platform)}\n{session.term.screen()}"
    return got


def order_fields(body):
    leg = body["legs"][0]
    fields = {k: body.get(k) for k in ("orderSide", "orderType", "quantity", "limitPrice",
                                       "timeInForce")}
    fields["symbol"] = leg["symbol"]
    return fields


def test_default_hotkeys_send_exact_orders_and_a_refusal_sends_nothing(session):
    term = start(session)
    freeze(session)
    h.focus(session, term, "AAPL")
    # Each default binding on AAPL, long 100: the order it sends (pre-check and
    # order carry the same body) and what the message line says.
    cases = [
        (["!"], {"orderSide": "BUY", "orderType": "LIMIT", "quantity": 1, "limitPrice": 187.42,
                 "timeInForce": "DAY", "symbol": "AAPL"}, "BUY 1 AAPL LIMIT 187.42 DAY"),
        (["@"], {"orderSide": "BUY", "orderType": "LIMIT", "quantity": 2, "limitPrice": 187.42,
                 "timeInForce": "DAY", "symbol": "AAPL"}, "BUY 2 AAPL LIMIT 187.42 DAY"),
        (["M-1"], {"orderSide": "SELL", "orderType": "LIMIT", "quantity": -1,
                   "limitPrice": 187.35, "timeInForce": "DAY", "symbol": "AAPL"},
         "SELL 1 AAPL LIMIT 187.35 DAY"),
        (["M-2"], {"orderSide": "SELL", "orderType": "LIMIT", "quantity": -2,
                   "limitPrice": 187.35, "timeInForce": "DAY", "symbol": "AAPL"},
         "SELL 2 AAPL LIMIT 187.35 DAY"),
        # The four filled at once, so the position is 100 again: half is 50.
        (["C"], {"orderSide": "SELL", "orderType": "MARKET", "quantity": -50,
                 "limitPrice": None, "timeInForce": "DAY", "symbol": "AAPL"},
         "SELL 50 AAPL MARKET DAY"),
    ]
    sent = 0
    for keys, want, shown in cases:
        term.keys(*keys)
        got = wait_requests(session, sent + 2, f"{keys} sent no order")[sent:]
        assert [g[0] for g in got] == [PRECHECK, ORDER], got
        assert got[0][2] == got[1][2], "the pre-check and the order differ"
        assert order_fields(got[1][2]) == want, keys
        assert got[1][2]["accountId"] == "1001"
        # What was sent, then the platform's answer: the order's chain id (the
        # fake counts them from 5001000).
        answer = f'{shown} sent: order {5001000 + sent // 2}'
        sent += 2
        session.wait_screen(lambda s: answer in h.message_line(s), what=answer)
    session.wait_screen(lambda s: re.search(r"^AAPL\s+50\b", s[s.index("POSITIONS"):], re.M),
                        what="the position halved")

    # Shift+X: the platform's own close of the position, by its code.
    term.keys("X")
    got = wait_requests(session, sent + 1, "X sent no close")[sent:]
    assert [(g[0], g[2]["positionKey"]) for g in got] == [
        (CLOSE, {"accountId": "1001", "positionCode": "AAPL-LONG-1", "symbol": "AAPL"})], got
    sent += 1
    session.wait_screen(lambda s: "CLOSE AAPL position AAPL-LONG-1 (SELL 50) sent: accepted"
                        in h.message_line(s), what="the close on the message line")
    session.wait_screen(lambda s: not re.search(r"^AAPL\s", s[s.index("POSITIONS"):], re.M),
                        what="the position closed")

    # MSFT has a working order and no position: closing half of it is refused,
    # on the message line, and nothing is sent.
    h.focus(session, term, "MSFT")
    term.keys("C")
    session.wait_screen(lambda s: "no position" in h.message_line(s), what="the refusal")
    term.keys("?")
    session.wait_screen("Help")  # every key before it has been handled
    term.keys("Escape")
    assert len(trading(session.platform)) == sent


def test_a_key_repeated_while_its_order_is_in_flight_sends_one_order(session):
    term = start(session)
    freeze(session)
    h.focus(session, term, "AAPL")
    platform = session.platform
    # The platform stopped: the first order waits in its socket, unanswered.
    platform.proc.send_signal(signal.SIGSTOP)
    try:
        term.keys(*["!"] * 10)
        session.wait_screen(lambda s: "order in flight" in h.message_line(s),
                            what="the repeats refused")
        term.keys("?")
        session.wait_screen("Help")  # all ten presses handled
        term.keys("Escape")
    finally:
        platform.proc.send_signal(signal.SIGCONT)
    session.wait_screen(lambda s: 'BUY 1 AAPL LIMIT 187.42 DAY sent: order 5001000'
                        in h.message_line(s), what="the answer")
    got = trading(platform)
    assert [g[0] for g in got] == [PRECHECK, ORDER], got
    assert order_fields(got[1][2])["quantity"] == 1


def test_cancel_all_and_cancel_of_the_selected_order(session):
    tables = '[[hotkeys]]\nkey = "Shift+Z"\naction = "cancel_all"\n'
    term = start(session, tables=tables)
    h.focus(session, term, "MSFT")
    term.keys("Z")
    got = wait_requests(session, 1, "Z sent no cancel")
    assert [(g[0], g[1]) for g in got] == [(CANCEL, "accountId=1001&orderChainId=5000101")], got
    session.wait_screen(lambda s: not re.search(r"\|MSFT\s+5000101", s), what="MSFT cancelled")

    # `c` in the orders pane (Tab: positions, Tab: orders) cancels the selected
    # order, the TSLA stop left alone in it.
    term.keys("Tab", "Tab", "c")
    got = wait_requests(session, 2, "c sent no cancel")[1:]
    assert [(g[0], g[1]) for g in got] == [(CANCEL, "accountId=1001&orderChainId=5000102")], got
    session.wait_screen(lambda s: not re.search(r"\|TSLA\s+5000102", s), what="TSLA cancelled")


def confirmation(screen):
    """The fields of the confirmation dialog ({} when none is open)."""
    if "send this?" not in screen:
        return {}
    fields = {}
    for line in screen.splitlines():
        found = re.search(r"\| (Side|Quantity|Symbol|Type|Price|TIF|Account) +(\S+) +\|", line)
        if found:
            fields[found.group(1)] = found.group(2)
    return fields


BUY_1_AAPL = {"Side": "BUY", "Quantity": "1", "Symbol": "AAPL", "Type": "LIMIT",
              "Price": "187.42", "TIF": "DAY", "Account": "1002"}


def test_live_account_confirms_every_order(session):
    term = start(session, "-w", "AAPL", account="1002", allow_live=True)
    header = term.screen().splitlines()[0]
    assert re.search(r"\(D1002\)\s+LIVE\b", header) and "PAPER" not in header, header
    # Reverse video, red.
    styled = re.search(r"((?:\x1b\[[0-9;]*m)+)\s*LIVE", term.styled())
    assert styled and "\x1b[7m" in styled.group(1) and "\x1b[31m" in styled.group(1), \
        styled and repr(styled.group(0))
    freeze(session)
    h.focus(session, term, "AAPL")

    # The dialog shows exactly what would be sent; Esc cancels, nothing sent.
    term.keys("!")
    session.wait_screen(lambda s: confirmation(s) == BUY_1_AAPL, what="the confirmation")
    term.keys("Escape")
    session.wait_screen(lambda s: not confirmation(s), what="the dialog closed")
    # A y typed together with the key, before the dialog opened, does not
    # confirm it; any other key then cancels.
    term.keys("!", "y")
    session.wait_screen(lambda s: confirmation(s) == BUY_1_AAPL, what="the confirmation")
    term.keys("?")
    session.wait_screen(lambda s: not confirmation(s), what="the dialog closed")
    assert trading(session.platform) == []

    # y sends.
    term.keys("!")
    session.wait_screen(lambda s: confirmation(s) == BUY_1_AAPL, what="the confirmation")
    term.keys("y")
    got = wait_requests(session, 2, "y sent no order")
    assert [g[0] for g in got] == [PRECHECK, ORDER], got
    assert order_fields(got[1][2]) == {"orderSide": "BUY", "orderType": "LIMIT", "quantity": 1,
                                       "limitPrice": 187.42, "timeInForce": "DAY",
                                       "symbol": "AAPL"}
    assert got[1][2]["accountId"] == "1002"
    session.wait_screen(lambda s: 'BUY 1 AAPL LIMIT 187.42 DAY sent: order 5001000'
                        in h.message_line(s), what="the answer")


def test_a_y_typed_before_the_confirmation_is_drawn_never_sends(session):
    # Frames at most every 500 ms: a key that comes after the dialog opened but
    # before a frame showed it was typed blind, and must not confirm it.
    term = start(session, "-w", "AAPL", account="1002", allow_live=True, refresh_ms=500)
    freeze(session)
    h.focus(session, term, "AAPL")
    # The first press fetches the instrument; Esc closes that dialog.
    term.keys("!")
    session.wait_screen(lambda s: confirmation(s) == BUY_1_AAPL, what="the confirmation")
    term.keys("Escape")
    session.wait_screen(lambda s: not confirmation(s), what="the dialog closed")

    # Right after a frame (the header's clock moved), so the next one is
    # about 500 ms away: the key, then y in a write of its own 30 ms later.
    clock = lambda: term.screen().splitlines()[0][-8:]
    shown = clock()
    assert h.poll(lambda: clock() != shown), "the clock did not move"
    term.keys("!")
    time.sleep(0.03)
    term.keys("y")
    session.wait_screen(lambda s: confirmation(s) == BUY_1_AAPL, what="the confirmation")
    assert trading(session.platform) == []

    # Once it is on the screen, y sends exactly one order.
    term.keys("y")
    session.wait_screen(lambda s: "BUY 1 AAPL LIMIT 187.42 DAY sent:" in h.message_line(s),
                        what="the answer")
    assert [path for path, _, _ in trading(session.platform)] == [PRECHECK, ORDER]


def test_quit_question_takes_a_y_typed_with_the_q(session):
    term = start(session, "-w", "AAPL", account="1002", allow_live=True)
    term.text("qy")
    assert session.exit_status() == 0
