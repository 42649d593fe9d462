"""lodestar-tui in a real terminal (tmux, 120x36) when the broker drops and comes
back. Against the fake TWS: TWS losing IB's servers (1100) marks the screen stale
and refuses price hotkeys while a market exit still goes out, and 1101 brings the
quotes back with no key pressed; a gateway restart (socket closed, refused for a
while, fresh state) is recovered by itself and the fill made meanwhile is told.
Against the fake platform: a fill made while the WebSocket is down is told after
the reconnection. Every step is driven by what the program sends (the fakes'
triggers) or polled on the screen; nothing waits for a fixed time."""

import json
import os
import re

import pytest

import tui_harness as h

pytestmark = h.requires_tui

LOST = "Connectivity between IB and Trader Workstation has been lost."
RESTORED = "Connectivity between IB and Trader Workstation has been restored - data lost."


def tick(kind, price, size):
    return ["1", "6", "{req_id}", str(kind), price, size, "1"]


def quotes(bid, ask, last):
    return {"TSLA": {"quotes": [tick(1, bid, "300"), tick(2, ask, "200"), tick(4, last, "100")]}}


def notice(code, text):
    return ["4", "2", "-1", str(code), text, ""]


def tsla_row(screen):
    return h.watch_row(screen, "TSLA") or ""


def symbol_dim(term, symbol):
    """Whether symbol's name in the watch list is drawn dim (SGR 2); None while it
    is not listed. capture-pane -e carries attributes from line to line, so the
    whole screen is followed."""
    dim = False
    for line in term.styled().splitlines():
        plain, states = "", []
        for escape, char in re.findall(r"(\x1b\[[0-9;]*m)|(.)", line, re.S):
            if escape:
                for p in escape[2:-1].split(";"):
                    if p in ("", "0", "22"):
                        dim = False
                    elif p == "2":
                        dim = True
                continue
            plain += char
            states.append(dim)
        cells = plain[1:].split()
        if cells and cells[0] == symbol and "|" in plain:
            return states[plain.index(symbol)]
    return None


@pytest.fixture
def session():
    s = h.Session()
    try:
        yield s
    finally:
        s.close()


def messages(tws, mid):
    return [m for m in tws.messages() if m[0] == mid]


def test_lost_servers_mark_stale_refuse_prices_and_1101_streams_again(session):
    # 1100 right after TSLA's first quote; 1101 (with new prices for the
    # re-request) right after the market exit's order.
    tws = session.start_tws(on_place_order="submit", market_data=quotes("236.10", "236.14", "236.12"),
                            triggers=[
                                {"on": "1", "count": 1, "replies": [notice(1100, LOST)]},
                                {"on": "3", "count": 1,
                                 "set": {"market_data": quotes("237.20", "237.24", "237.22")},
                                 "replies": [notice(1101, RESTORED)]}])
    term = session.run(config=h.ibkr_config(session.root, tws.port))
    session.wait_screen(lambda s: "TWS: IB servers lost" in s.splitlines()[0]
                        and re.search(r"236\.10\s+236\.14\s+236\.12", tsla_row(s)),
                        what="the header's 1100 and TSLA's quote")
    # The symbol itself is dim: the whole screen is marked stale, not only an
    # old quote.
    assert h.poll(lambda: symbol_dim(term, "TSLA")), term.styled()
    assert re.search(r"^>\s*TSLA\b", term.screen(), re.M), term.screen()

    # A price hotkey is refused and sends nothing.
    term.keys("!")
    session.wait_screen(lambda s: "IB servers lost" in s.splitlines()[-1],
                        what="the refusal on the message line")
    assert messages(tws, "3") == []

    # The market exit goes out; 1101 follows it, and TSLA is asked again on a
    # new id and streams the new prices with no key pressed.
    term.keys("X")
    assert h.poll(lambda: len(messages(tws, "3")) == 1), tws.messages()
    placed = messages(tws, "3")[0]
    assert (placed[3], placed[16], placed[17], placed[18]) == ("TSLA", "SELL", "500", "MKT")
    screen = session.wait_screen(
        lambda s: "streaming" in s.splitlines()[0]
        and re.search(r"237\.20\s+237\.24\s+237\.22", tsla_row(s)),
        what="streaming again with the new quote")
    assert "IB servers lost" not in screen.splitlines()[0]
    asked = messages(tws, "1")  # TSLA is the one symbol with a contract
    assert len(asked) == 2 and asked[0][2] != asked[1][2], asked
    assert h.poll(lambda: symbol_dim(term, "TSLA") is False), term.styled()


def test_gateway_restart_recovers_by_itself_and_tells_the_fill(session):
    with open(h.TWS_SESSION) as f:
        scenario = json.load(f)
    # Right after the first executions list: the socket closes, nothing is
    # accepted for 3 s, then TWS comes back without TSLA's sell limit (order 6),
    # filled meanwhile, and with the position it left.
    after = {
        "open_orders": [o for o in scenario["open_orders"] if o["order_id"] != 6],
        "executions": [{"order_id": 6, "exec_id": "0000e0d5.67fe667b.01.01", "symbol": "TSLA",
                        "side": "SLD", "shares": "50", "price": "250.5"}],
        "positions": [dict(p, position="450") if p["symbol"] == "TSLA" else p
                      for p in scenario["positions"]],
        "market_data": quotes("240.10", "240.14", "240.12"),
    }
    scenario.update(on_place_order="submit", market_data=quotes("236.10", "236.14", "236.12"),
                    executions=[],
                    triggers=[{"on": "7", "count": 1, "set": after, "restart": 3}])
    tws = session.start_tws(scenario)
    session.run(config=h.ibkr_config(session.root, tws.port))
    screen = session.wait_screen(
        lambda s: "while disconnected: SELL 50 TSLA filled at 250.5" in s.splitlines()[-1],
        what="the fill made during the restart on the message line")
    screen = session.wait_screen(
        lambda s: "streaming" in s.splitlines()[0]
        and re.search(r"240\.10\s+240\.14\s+240\.12", tsla_row(s))
        and re.search(r"^TSLA\s+450\b", s[s.index("POSITIONS"):], re.M),
        what="the new session's quote and position")
    assert not re.search(r"TSLA\s+6\s+SELL", screen), screen
    with open(tws.record) as f:
        hellos = [line for line in f if '"hello"' in line]
    assert len(hellos) >= 2, hellos


@pytest.fixture
def platform_session():
    with h.platform_session() as s:
        yield s


def test_dxtrade_fill_while_the_websocket_is_down_is_told(platform_session):
    session = platform_session
    platform = session.platform
    session.run(config=h.dxtrade_config(session.root, platform.port))
    session.wait_screen(lambda s: "streaming" in s.splitlines()[0]
                        and re.search(r"MSFT\s+5000101\s+BUY\s+20\b", s),
                        what="the demo's MSFT buy limit working")
    platform.market(paused=True)
    # Dropped first, then MSFT offered at the limit: it fills with no client
    # connected, and the next session's snapshot lists it filled.
    platform.market(drop=True, set={"MSFT": {"bid": 402.4, "ask": 402.5, "last": 402.45}})
    screen = session.wait_screen(
        lambda s: "while disconnected: BUY 20 MSFT filled" in s.splitlines()[-1],
        what="the fill made while disconnected")
    assert "streaming" in screen.splitlines()[0] or "idle" in screen.splitlines()[0], screen
    assert not re.search(r"MSFT\s+5000101\s+BUY", screen), screen
    assert platform.control("/__fake/state")["connections_opened"] >= 2
