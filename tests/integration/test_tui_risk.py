"""The risk guard in lodestar-tui, end to end in tmux against the fake platform
in its market mode: a hotkey over a limit is refused on the message line and
sends nothing; a day's loss reaching daily_loss_limit locks the account (the
header says so, a buy is refused, close_position still goes out), and the lock
outlives a restart the same day."""

import os
import stat

import pytest

import tui_harness as h
from test_tui_hotkeys import CLOSE, ORDER, PRECHECK, freeze, trading

pytestmark = h.requires_tui


@pytest.fixture
def session():
    with h.platform_session() as s:
        yield s


def start(session, risk):
    config = h.dxtrade_config(session.root, session.platform.port, tables=f"[risk]\n{risk}\n")
    term = session.run(config=config)
    session.wait_screen("streaming")
    return term


def quit_program(session, term):
    term.keys("q")
    session.wait_screen("y")
    term.keys("y")
    assert session.exit_status() == 0


def test_a_hotkey_over_max_order_quantity_is_refused_and_sends_nothing(session):
    term = start(session, "max_order_quantity = 1")
    freeze(session)
    h.focus(session, term, "AAPL")
    term.keys("?")  # the limits in force beside the hotkeys
    screen = session.wait_screen("Risk limits")
    assert "max_order_quantity   1" in screen and "price_band_percent   5.00%" in screen
    term.keys("Escape")
    session.wait_screen(lambda s: "Risk limits" not in s, what="the help closed")
    term.keys("@")  # limit_buy 2
    screen = session.wait_screen("max_order_quantity")
    assert "limit_buy AAPL: max_order_quantity: 2 > 1" in h.message_line(screen)
    term.keys("!")  # limit_buy 1: at the limit, sent
    session.wait_screen(lambda s: "BUY 1 AAPL LIMIT 187.42 DAY sent" in h.message_line(s),
                        what="the order of 1 sent")
    orders = [body for path, _, body in trading(session.platform) if path == ORDER]
    assert [o["quantity"] for o in orders] == [1]
    assert all(path in (PRECHECK, ORDER) for path, _, _ in trading(session.platform))


def test_a_losing_day_locks_until_new_york_midnight_even_across_a_restart(session):
    risk = "daily_loss_limit = 500"
    term = start(session, risk)
    h.focus(session, term, "AAPL")
    # Long 100 AAPL at 185.20 and short 50 TSLA at 240.10: AAPL at 178.00 is a
    # day P/L of -720.00. The walks stop (rate 0); the metrics go on each second.
    session.platform.market(rate=0, set={"AAPL": {"bid": 177.99, "ask": 178.01, "last": 178.00},
                                         "TSLA": {"bid": 240.09, "ask": 240.11, "last": 240.10}})
    session.wait_screen("LOCKED day P/L -720.00 (limit 500)")

    lock = os.path.join(session.state, "lodestar", "lockout")
    assert stat.S_IMODE(os.stat(lock).st_mode) == 0o600

    term.keys("!")
    screen = session.wait_screen("daily_loss_limit")
    assert "limit_buy AAPL: daily_loss_limit: locked, day P/L -720.00 (limit 500)" in \
        h.message_line(screen)
    assert not [p for p, _, _ in trading(session.platform) if p in (PRECHECK, ORDER)]

    term.keys("X")  # close_position: an exit always goes out
    got = h.poll(lambda: [b for p, _, b in trading(session.platform) if p == CLOSE])
    assert got and got[0]["positionKey"]["positionCode"] == "AAPL-LONG-1", term.screen()

    quit_program(session, term)
    session.term.close()
    # The platform starts the day again (no loss at all): the lock holds all the same.
    session.platform.control("/__fake/scenario", {})
    term = start(session, risk)
    session.wait_screen("LOCKED day P/L -720.00 (limit 500)")
    h.focus(session, term, "AAPL")
    term.keys("@")  # adds to the long AAPL: not an exit
    session.wait_screen(lambda s: "limit_buy AAPL: daily_loss_limit: locked" in h.message_line(s),
                        what="the buy refused after the restart")
    assert not [p for p, _, _ in trading(session.platform) if p in (PRECHECK, ORDER)]
