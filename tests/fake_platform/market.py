"""The simulated market of the fake platform's market mode (--market).

Every catalogue symbol (history_locate.CATALOGUE) has a seeded random walk kept
in whole price increments: an inside bid/ask one or two increments apart, a last
trade price and a running volume. Step n of a symbol is the same in every run
with the same seed; only the wall-clock times in the messages differ. A symbol
walks only while some open WebSocket is subscribed to it (quotes, depth or
time-and-sale), at --market-rate steps a second each, or, with
--market-total-rate, at that many steps a second shared by the walking symbols.
A trend (POST /__fake/market {"trend": {"AAPL": -3}}) adds that many increments
to every step of the symbol besides its random move: a market that runs against
a position, so a losing day comes within a minute (scripts/demo.sh --tui
--losing-day).

Subscriptions belong to a WebSocket: a subscription request goes to the
connection whose tracking id it names in X-Atmosphere-tracking-id (the client
sends the id of its handshake); without the header, or naming no open
connection, it goes to every open connection. A new connection (a reconnect)
starts with nothing subscribed.
  PUT /api/instruments/subscribeInstrumentSymbols {"instruments": [...]}
        the connection's quote set becomes exactly these symbols: one left out
        stops being quoted (the client sends its whole list each time)
  PUT /api/marketdata   {"symbolsToAdd": [...], "symbolsToRemove": [...]}  quote set
  PUT /api/marketdepth  {"symbolsToAdd": [{"modelFilter", "symbol"}, ...], "symbolsToRemove": [...]}
  PUT /api/timeandsale  {"symbolsToAdd": [...], "symbolsToRemove": [...]}
All answer 200 {}. Symbols outside the catalogue are kept but never quoted.
A symbol added to the quote set gets its current quote at once, one added to
depth its current ladder; prints follow as they happen.

Pushed on every step (one WebSocket text per connection and timer tick, holding
every envelope of the tick in "<len>|<json>" form):
  QUOTE          [{"symbol", "bid", "ask", "markPrice": last trade, "date": ms}]
  TRADE          [{"symbol", "last", "volume": day volume, "quantity": print size,
                   "time": ms, "lastDirection": -1|0|1}]    (quote set, on a print)
  TIME_AND_SALE  [{"symbol", "list": [{"time", "exchangeCode", "price", "size", "type"}]}]
                 (time-and-sale set; the tick's prints of the symbol, oldest first)
  LADDER         [book ORDER, book COMPOSITE_REGIONAL] (depth set; the last step of the
                 tick); a book is {"orderBookSymbol": {"symbol", "modelFilter"},
                 "bids": [level...], "asks": [level...]}, level {"price", "size",
                 "marketMakerTOs": [{"exchangeCode", "size"}...]}: ten levels a side
                 from the inside outwards, one increment apart
"""

import asyncio
import json
import random
import sys
import time

VENUES = ["NSDQ", "ARCA", "BATS", "EDGX", "NYSE", "IEXG"]
PRINT_SIZES = [100, 100, 100, 200, 50, 300, 500, 10, 25, 1000]
LADDER_LEVELS = 10
TICK_S = 0.05  # timer period: steps due within one tick go out in one text

START_PRICES = {
    "AAPL": 187.40, "TSLA": 238.60, "MSFT": 405.10, "NVDA": 880.20, "SPY": 512.35,
    "GME": 14.85, "AMC": 4.62, "BRK.B": 412.50, "AMZN": 178.25, "GOOGL": 152.40,
    "META": 492.10, "NFLX": 611.50, "AMD": 164.30, "INTC": 31.42, "QQQ": 438.75,
    "IWM": 201.18, "JPM": 197.60, "BAC": 37.84, "XOM": 118.22, "DIS": 111.35,
    "KO": 60.12,
}


def now_ms():
    return int(time.time() * 1000)


def decimals(increment):
    text = f"{increment:.10f}".rstrip("0")
    return len(text.split(".")[1]) if "." in text else 0


class Walk:
    """One symbol's inside market, in whole price increments."""

    def __init__(self, symbol, increment, start, seed, trend=0):
        self.symbol = symbol
        self.trend = trend  # increments added to every step (a market that runs one way)
        self.seed = seed
        self.inc = increment
        self.places = decimals(increment)
        self.rng = random.Random(f"{seed}/{symbol}")
        self.phase = self.rng.random()  # spreads the symbols' steps over time
        self.bid_t = max(1, round(start / increment))
        self.ask_t = self.bid_t + 1
        self.last_t = self.bid_t
        self.volume = 0
        self.steps = 0

    def price(self, ticks):
        return round(ticks * self.inc, self.places)

    @property
    def bid(self):
        return self.price(self.bid_t)

    @property
    def ask(self):
        return self.price(self.ask_t)

    @property
    def last(self):
        return self.price(self.last_t)

    def step(self):
        """Moves the inside; returns the print of this step or None. Draws the
        same number of random values whatever happens, so step n is fixed."""
        r_move, r_spread, r_print, r_where, r_size, r_venue = (self.rng.random() for _ in range(6))
        move = (-2 if r_move < 0.05 else -1 if r_move < 0.3 else
                2 if r_move >= 0.95 else 1 if r_move >= 0.7 else 0)
        self.bid_t = max(1, self.bid_t + move + self.trend)
        self.ask_t = self.bid_t + (2 if r_spread < 0.3 else 1)
        self.steps += 1
        if r_print >= 0.6:
            return None
        where = self.bid_t if r_where < 0.45 else self.ask_t if r_where < 0.9 else (self.bid_t + self.ask_t) // 2
        direction = (where > self.last_t) - (where < self.last_t)
        self.last_t = where
        size = PRINT_SIZES[int(r_size * len(PRINT_SIZES))]
        self.volume += size
        return {"price": self.price(where), "size": size,
                "venue": VENUES[int(r_venue * len(VENUES))], "direction": direction}

    def set(self, bid=None, ask=None, last=None):
        """Puts the inside where a test wants it (crossed quotes allowed)."""
        if bid is not None:
            self.bid_t = round(bid / self.inc)
        if ask is not None:
            self.ask_t = round(ask / self.inc)
        if last is not None:
            self.last_t = round(last / self.inc)

    def quote(self, t):
        return {"symbol": self.symbol, "bid": self.bid, "ask": self.ask,
                "markPrice": self.last, "date": t}

    def ladder(self):
        # Sizes from the step number, so a ladder is the same whenever it is asked for.
        rng = random.Random(f"{self.seed}/{self.symbol}/{self.steps}")

        def level(ticks):
            venues = rng.sample(VENUES, 1 + int(rng.random() * 3))
            shares = [100 * (1 + int(rng.random() * 10)) for _ in venues]
            return {"price": self.price(ticks), "size": sum(shares),
                    "marketMakerTOs": [{"exchangeCode": v, "size": s}
                                       for v, s in zip(venues, shares)]}
        bids = [level(self.bid_t - i) for i in range(LADDER_LEVELS) if self.bid_t - i > 0]
        asks = [level(self.ask_t + i) for i in range(LADDER_LEVELS)]
        order = {"orderBookSymbol": {"symbol": self.symbol, "modelFilter": "ORDER"},
                 "bids": bids, "asks": asks}
        regional = {"orderBookSymbol": {"symbol": self.symbol, "modelFilter": "COMPOSITE_REGIONAL"},
                    "bids": bids[:1], "asks": asks[:1]}
        return [order, regional]


class Subscriptions:
    def __init__(self):
        self.quotes = {}  # dicts as ordered sets
        self.depth = {}
        self.timeandsale = {}

    def to_json(self):
        return {"quotes": list(self.quotes), "depth": list(self.depth),
                "timeandsale": list(self.timeandsale)}


def _symbols(values):
    """Symbol texts of a request list; depth entries give their "symbol"."""
    out = []
    for v in values if isinstance(values, list) else []:
        if isinstance(v, dict):
            v = v.get("symbol")
        if isinstance(v, str) and v not in out:
            out.append(v)
    return out


class Market:
    def __init__(self, platform, catalogue, seed=1, rate=4.0, total_rate=None):
        self.platform = platform
        self.catalogue = catalogue
        self.seed = seed
        self.rate = rate
        self.total_rate = total_rate
        self.paused = False
        self.on_step = []  # callbacks (walk) after every step: order matching
        self.on_tick = []  # callbacks () once per timer tick while running
        self.reset()

    def reset(self):
        self.walks = {}
        self.trends = {}  # symbol -> increments a step (POST /__fake/market "trend")
        self.subs = {}  # tracking id -> Subscriptions
        self.credit = {}
        self.requests = []  # every subscription request, parsed, in arrival order

    def walk(self, symbol):
        """The symbol's walk, created on first use; None outside the catalogue."""
        w = self.walks.get(symbol)
        if w is None and symbol in self.catalogue:
            inc = float(self.catalogue[symbol].get("priceIncrement") or 0.01)
            w = Walk(symbol, inc, START_PRICES.get(symbol, 50.0), self.seed,
                     self.trends.get(symbol, 0))
            self.walks[symbol] = w
        return w

    # --- subscriptions ------------------------------------------------------

    def subs_of(self, conn):
        return self.subs.setdefault(conn.tracking_id, Subscriptions())

    def targets(self, tracking_id):
        conns = [c for c in self.platform.open_connections if c.tracking_id == tracking_id]
        return conns or list(self.platform.open_connections)

    async def subscribe(self, request, kind, body):
        tracking_id = request.headers.get("X-Atmosphere-tracking-id", "")
        body = body if isinstance(body, dict) else {}
        if kind == "instruments":
            replace, add, remove = True, _symbols(body.get("instruments")), []
        else:
            replace = False
            add, remove = _symbols(body.get("symbolsToAdd")), _symbols(body.get("symbolsToRemove"))
        self.requests.append({"kind": kind, "tracking_id": tracking_id, "add": add,
                              "remove": remove, "t": time.time()})
        attr = {"instruments": "quotes", "marketdata": "quotes", "marketdepth": "depth",
                "timeandsale": "timeandsale"}[kind]
        for conn in self.targets(tracking_id):
            chosen = getattr(self.subs_of(conn), attr)
            if replace:
                for s in [s for s in chosen if s not in add]:
                    del chosen[s]
            for s in remove:
                chosen.pop(s, None)
            fresh = [s for s in add if s not in chosen]
            chosen.update((s, True) for s in add)
            walks = [w for w in map(self.walk, fresh) if w is not None]
            if not walks:
                continue
            if attr == "quotes":
                t = now_ms()
                envs = [envelope("QUOTE", [w.quote(t) for w in walks])]
            elif attr == "depth":
                envs = [envelope("LADDER", w.ladder()) for w in walks]
            else:
                envs = []
            await self.send(conn, envs)

    def active(self):
        """Symbols some open connection is subscribed to, in a stable order."""
        seen = {}
        for conn in self.platform.open_connections:
            s = self.subs.get(conn.tracking_id)
            if s:
                for sym in (*s.quotes, *s.depth, *s.timeandsale):
                    if sym in self.catalogue:
                        seen[sym] = True
        return list(seen)

    # --- stepping -----------------------------------------------------------

    async def run(self):
        last = time.monotonic()
        while True:
            await asyncio.sleep(TICK_S)
            now = time.monotonic()
            dt, last = now - last, now
            if self.paused:
                continue
            try:
                await self.tick(dt)
            except Exception as e:  # a bad tick must not end the market
                print(f"market tick failed: {e!r}", file=sys.stderr, flush=True)

    async def tick(self, dt):
        symbols = self.active()
        if symbols:
            per = self.total_rate / len(symbols) if self.total_rate else self.rate
            due = {}
            for sym in symbols:
                w = self.walk(sym)
                credit = self.credit.get(sym, w.phase) + dt * per
                n = int(credit)
                self.credit[sym] = credit - n
                if n:
                    due[sym] = min(n, max(1, int(per)))  # at most a second's worth after a stall
            if due:
                await self.advance(due)
        for callback in self.on_tick:
            await callback()

    async def advance(self, due):
        """Steps each symbol of `due` (symbol -> count) and pushes what came of it."""
        t = now_ms()
        quotes, prints = {}, {}
        for sym, n in due.items():
            w = self.walk(sym)
            if w is None:
                continue
            for _ in range(n):
                p = w.step()
                quotes.setdefault(sym, []).append((w.quote(t), p and dict(p, volume=w.volume)))
                if p:
                    prints.setdefault(sym, []).append(p)
                for callback in self.on_step:
                    await callback(w)
        for conn in list(self.platform.open_connections):
            s = self.subs.get(conn.tracking_id)
            if not s:
                continue
            envs = []
            for sym, steps in quotes.items():
                if sym in s.quotes:
                    for quote, p in steps:
                        envs.append(envelope("QUOTE", [quote]))
                        if p:
                            envs.append(envelope("TRADE", [{
                                "symbol": sym, "last": p["price"], "volume": p["volume"],
                                "quantity": p["size"], "time": t, "lastDirection": p["direction"]}]))
                if sym in s.depth:
                    envs.append(envelope("LADDER", self.walks[sym].ladder()))
                if sym in s.timeandsale and prints.get(sym):
                    envs.append(envelope("TIME_AND_SALE", [{"symbol": sym, "list": [
                        {"time": t, "exchangeCode": p["venue"], "price": p["price"],
                         "size": float(p["size"]), "type": "REGULAR"} for p in prints[sym]]}]))
            await self.send(conn, envs)

    async def set_quotes(self, quotes):
        """{"AAPL": {"bid", "ask", "last"}}: moves the inside and pushes the quote
        (and ladder) to the subscribers; resting orders are matched against it."""
        t = now_ms()
        changed = []
        for sym, q in quotes.items():
            w = self.walk(sym)
            if w is None:
                continue
            w.set(q.get("bid"), q.get("ask"), q.get("last"))
            changed.append(w)
            for callback in self.on_step:
                await callback(w)
        for conn in list(self.platform.open_connections):
            s = self.subs.get(conn.tracking_id)
            if not s:
                continue
            envs = [envelope("QUOTE", [w.quote(t)]) for w in changed if w.symbol in s.quotes]
            envs += [envelope("LADDER", w.ladder()) for w in changed if w.symbol in s.depth]
            await self.send(conn, envs)

    async def send(self, conn, envs):
        if not envs or conn.ws.closed:
            return
        try:
            await conn.send_text("".join(atmosphere(compact(e)) for e in envs))
        except (ConnectionError, RuntimeError):
            pass  # the connection went away; its reader ends it

    # --- control --------------------------------------------------------------

    def state(self):
        return {"paused": self.paused, "seed": self.seed, "rate": self.rate,
                "total_rate": self.total_rate, "trend": self.trends,
                "quotes": {s: {"bid": w.bid, "ask": w.ask, "last": w.last, "steps": w.steps,
                               "volume": w.volume} for s, w in self.walks.items()},
                "subscriptions": {tid: s.to_json() for tid, s in self.subs.items()},
                "open_tracking_ids": [c.tracking_id for c in self.platform.open_connections],
                "requests": self.requests}

    async def control(self, body):
        if "paused" in body:
            self.paused = bool(body["paused"])
        if "rate" in body:
            self.rate = float(body["rate"])
        if "total_rate" in body:
            self.total_rate = float(body["total_rate"]) if body["total_rate"] else None
        if "trend" in body:
            for symbol, ticks in body["trend"].items():
                self.trends[symbol] = int(ticks)
                if symbol in self.walks:
                    self.walks[symbol].trend = int(ticks)
        if body.get("drop"):
            # Before the quotes move, with no wait in between: whatever they
            # fill happens while no client is connected.
            self.platform.drop_all()
        if "set" in body:
            await self.set_quotes(body["set"])
        if body.get("step"):
            await self.advance({s: int(body["step"]) for s in self.active()})


def envelope(msg_type, body, account_id=None):
    env = {"type": msg_type, "body": body}
    if account_id is not None:
        env["accountId"] = account_id
    return env


def utf16_len(text):
    return len(text.encode("utf-16-le")) // 2


def atmosphere(text):
    return f"{utf16_len(text)}|{text}"


def compact(obj):
    return json.dumps(obj, separators=(",", ":"), ensure_ascii=False)


def add_routes(app, market):
    from aiohttp import web

    def handler(kind):
        async def handle(request):
            try:
                body = json.loads(await request.text())
            except ValueError:
                body = {}
            await market.subscribe(request, kind, body)
            return web.json_response({})
        return handle

    app.router.add_put("/api/instruments/subscribeInstrumentSymbols", handler("instruments"))
    app.router.add_put("/api/marketdata", handler("marketdata"))
    app.router.add_put("/api/marketdepth", handler("marketdepth"))
    app.router.add_put("/api/timeandsale", handler("timeandsale"))

    async def control_get(request):
        return web.json_response(market.state())

    async def control_post(request):
        await market.control(await request.json())
        return web.json_response(market.state())

    app.router.add_get("/__fake/market", control_get)
    app.router.add_post("/__fake/market", control_post)
