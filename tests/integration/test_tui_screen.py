"""lodestar-tui in a real terminal (tmux, 120x36) against the fake platform
over TLS in its market mode, with a private key store: the screen filling from
the connect state, live quotes, focus moves re-subscribing depth and prints,
the watch list and its state file, resize, a dropped WebSocket, quit, and the
terminal after SIGTERM. Each test polls the screen or the platform's records."""

import os
import re
import signal

import pytest

import tui_harness as h

pytestmark = h.requires_tui


@pytest.fixture
def session():
    with h.platform_session() as s:
        yield s


def start(session, *args):
    term = session.run(*args, config=h.dxtrade_config(session.root, session.platform.port))
    session.wait_screen("streaming")
    return term


def market_requests(platform, kind):
    return [r for r in platform.market()["requests"] if r["kind"] == kind]


def quote_cells(screen, symbol):
    """Bid, ask and last of symbol's watch row, or None while it has no quote."""
    row = h.watch_row(screen, symbol)
    numbers = re.findall(r"\d[\d ]*\.\d+", row or "")
    return tuple(numbers[:3]) if len(numbers) >= 3 else None


def ladder_and_prints(screen):
    """The text of the ladder and prints panes (right of the watch list)."""
    lines = screen.splitlines()
    top = next(i for i, line in enumerate(lines) if line.startswith("WATCH"))
    bottom = next(i for i, line in enumerate(lines) if line.startswith("POSITIONS"))
    return "\n".join(line.split("|", 1)[1] for line in lines[top + 1:bottom] if "|" in line)


def focused(screen):
    found = re.search(r"^>\s*(\S+)", screen, re.M)
    return found.group(1) if found else None


def test_screen_fills_quotes_move_and_focus_moves_depth_and_prints(session):
    platform = session.platform
    term = start(session)
    screen = session.wait_screen(lambda s: quote_cells(s, "AAPL") and quote_cells(s, "TSLA"),
                                 what="quotes of AAPL and TSLA")
    # The demo's paper account, its metrics, positions and working orders.
    header = screen.splitlines()[0]
    assert re.search(r"dxtrade\s+1001 \(D1001\)\s+PAPER\b", header), header
    assert re.search(r"Equity [\d ]+\.\d\d\s+Avail [\d ]+\.\d\d", screen), screen
    positions = screen[screen.index("POSITIONS"):]
    assert re.search(r"^AAPL\s+100\s+185\.20\b", positions, re.M), positions
    assert re.search(r"^TSLA\s+-50\s+240\.10\b", positions, re.M), positions
    assert re.search(r"MSFT\s+5000101\s+BUY\s+20\s+LIMIT\s+402\.50\s+DAY\s+WORKING", positions)
    assert re.search(r"TSLA\s+5000102\s+BUY\s+50\s+STOP\s+-\s+GTC\s+WORKING", positions)
    for symbol in ("AAPL", "TSLA", "MSFT"):
        assert h.watch_row(screen, symbol), f"{symbol} is not watched:\n{screen}"

    # Quotes move on the screen as the platform's walk goes on.
    first = quote_cells(screen, "AAPL")
    session.wait_screen(lambda s: quote_cells(s, "AAPL") not in (None, first),
                        what="AAPL's quote changing")

    # Depth and prints are subscribed for the focused symbol only.
    old = focused(screen)
    assert old, screen
    assert h.poll(lambda: any(r["add"] == [old] for r in market_requests(platform, "marketdepth"))
                  and any(r["add"] == [old] for r in market_requests(platform, "timeandsale")))
    session.wait_screen(f"{old} ladder")
    session.wait_screen(f"{old} prints")

    # Down the watch list to another symbol, and Enter focuses it.
    target = None
    for _ in range(3):
        term.keys("Down")
        term.keys("Enter")
        if session.wait_screen(lambda s: focused(s) != old, seconds=20.0, fail=False):
            target = focused(term.screen())
            break
    assert target, f"Down, Enter did not move the focus from {old}:\n{term.screen()}"

    def moved(kind):
        requests = market_requests(platform, kind)
        return any(target in r["add"] for r in requests) and \
            any(old in r["remove"] for r in requests)

    assert h.poll(lambda: moved("marketdepth")), market_requests(platform, "marketdepth")
    assert h.poll(lambda: moved("timeandsale")), market_requests(platform, "timeandsale")
    # The ladder and the prints follow, with the new symbol's prices.
    session.wait_screen(lambda s: f"{target} ladder" in s and f"{target} prints" in s)
    price = "%d." % int(platform.market()["quotes"][target]["bid"])
    screen = session.wait_screen(lambda s: ladder_and_prints(s).count(price) >= 12,
                                 what=f"{target}'s ladder and prints around {price}")
    old_price = "%d." % int(platform.market()["quotes"][old]["bid"])
    assert old_price not in ladder_and_prints(screen), screen


def test_add_symbol_refuse_unknown_and_keep_the_list(session):
    state_file = os.path.join(session.state, "lodestar", "watchlist")
    term = start(session)
    term.text("/")
    session.wait_screen("Add symbol")
    term.text("nvda")
    term.keys("Enter")
    session.wait_screen(lambda s: quote_cells(s, "NVDA"), what="NVDA with a quote")
    assert h.poll(lambda: os.path.exists(state_file)
                  and "NVDA" in open(state_file).read().split()), "NVDA not in the state file"
    assert any(r["kind"] in ("marketdata", "instruments") and "NVDA" in r["add"]
               for r in session.platform.market()["requests"])

    term.text("/")
    term.text("NOPE")
    term.keys("Enter")
    # The broker's answer on the message line.
    screen = session.wait_screen(lambda s: re.search(r"NOPE: .*404", s.splitlines()[-1]),
                                 what="the refusal on the message line")
    assert h.watch_row(screen, "NOPE") is None, screen
    assert "NOPE" not in open(state_file).read().split()
    assert "NVDA" in open(state_file).read().split()


def test_resize_to_too_small_and_back_then_quit(session):
    term = start(session)
    term.resize(70, 20)
    session.wait_screen("terminal too small: 70x20")
    term.resize(h.WIDTH, h.HEIGHT)
    session.wait_screen(lambda s: "WATCH" in s and "POSITIONS" in s and "too small" not in s,
                        what="the full screen again")
    term.text("q")
    session.wait_screen("Quit lodestar-tui?")
    assert not term.dead()  # q alone does not quit
    term.text("y")
    assert session.exit_status() == 0
    # Quitting sends nothing to the broker.
    sent = [r["path"] for r in session.platform.requests()
            if r["path"].startswith(("/api/orders", "/api/positions"))]
    assert sent == []


def test_dropped_websocket_shows_disconnected_then_reconnects_and_resubscribes(session):
    platform = session.platform
    start(session, "-w", "NVDA")
    session.wait_screen(lambda s: quote_cells(s, "NVDA"), what="NVDA with a quote")
    before = set(platform.market()["open_tracking_ids"])
    platform.drop_websockets()
    session.wait_screen(lambda s: "disconnected \u2014 data is stale" in s.splitlines()[0],
                        what="disconnected in the header")
    screen = session.wait_screen(lambda s: "streaming" in s.splitlines()[0],
                                 what="streaming again")

    def resubscribed():
        state = platform.market()
        for tracking_id in set(state["open_tracking_ids"]) - before:
            subs = state["subscriptions"].get(tracking_id, {})
            if {"AAPL", "TSLA", "MSFT", "NVDA"} <= set(subs.get("quotes", [])) \
                    and subs.get("depth") and subs.get("timeandsale"):
                return True
        return False

    assert h.poll(resubscribed), platform.market()["subscriptions"]
    first = quote_cells(session.wait_screen(lambda s: quote_cells(s, "NVDA")), "NVDA")
    session.wait_screen(lambda s: quote_cells(s, "NVDA") not in (None, first),
                        what="NVDA's quote moving after the reconnect")
    assert "disconnected" not in screen.splitlines()[0]


def test_terminal_is_sane_after_sigterm(session):
    config = h.dxtrade_config(session.root, session.platform.port)
    term = session.run(command=["bash", "--norc", "--noprofile"])
    term.text(f"{h.TUI_BIN} -c {config}; echo \"ended $?\"")
    term.keys("Enter")
    session.wait_screen("streaming")

    children = h.poll(term.children)
    assert children, "lodestar-tui is not a child of the pane's shell"
    os.kill(children[0], signal.SIGTERM)
    session.wait_screen(lambda s: re.search(r"^ended \d+", s, re.M), what="the shell again")
    term.text("stty -a")
    term.keys("Enter")
    screen = session.wait_screen(lambda s: re.search(r"\bi?canon\b", s), what="stty -a")
    flags = set(screen.split())
    assert "icanon" in flags and "-icanon" not in flags, screen
    assert "echo" in flags and "-echo" not in flags, screen
