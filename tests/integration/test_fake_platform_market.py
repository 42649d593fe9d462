"""The fake platform's market mode (--market), over TLS and the WebSocket as the
client sees it: quotes, ladders and prints that follow the subscriptions, a walk
fixed by its seed, and orders matched against the simulated quotes."""

import asyncio
import json
import os
import signal
import ssl
import subprocess
import tempfile

import aiohttp
import pytest

SCRIPT = os.path.join(os.environ.get("LODESTAR_TESTS_DIR", os.path.dirname(__file__) + "/.."),
                      "fake_platform", "fake_platform.py")
WAIT_S = 30.0  # generous: the machine is shared and busy


class Server:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="fake-market-test-")
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", SCRIPT, "--tls", "--cert-dir", os.path.join(self.dir, "certs"),
             "--record", os.path.join(self.dir, "http.jsonl"), "--market",
             "--market-seed", "7", "--market-rate", "40"],
            stdout=subprocess.PIPE, text=True)
        ca = None
        for line in self.proc.stdout:
            if line.startswith("CA "):
                ca = line[3:].strip()
            if line.startswith("READY "):
                self.port = int(line.split()[1])
                break
        self.base = f"https://127.0.0.1:{self.port}"
        self.ssl = ssl.create_default_context(cafile=ca)

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait()


@pytest.fixture(scope="module")
def server():
    s = Server()
    yield s
    s.stop()


def split_envelopes(text):
    out = []
    while text:
        n, _, rest = text.partition("|")
        units = rest.encode("utf-16-le")[: int(n) * 2].decode("utf-16-le")
        out.append(json.loads(units))
        text = rest[len(units):]
    return out


class Client:
    """One platform session: a WebSocket whose envelopes pile up in `seen`, and
    REST calls carrying its tracking id as the real client's do. By default the
    platform is reset first (fresh accounts and walks, market running)."""

    def __init__(self, server, reset=True):
        self.s = server
        self.reset = reset
        self.seen = []
        self.marks = 0
        self.tracking_id = ""

    async def __aenter__(self):
        self.http = aiohttp.ClientSession()
        if self.reset:
            await self.call("POST", "/__fake/scenario", {})
            await self.call("POST", "/__fake/market", {"paused": False})
        url = self.s.base.replace("https", "wss") + "/client/connector?X-Atmosphere-tracking-id=0"
        self.ws = await self.http.ws_connect(url, ssl=self.s.ssl)
        self.tracking_id = (await self.ws.receive(timeout=WAIT_S)).data.split("|")[1]
        self.reader = asyncio.create_task(self.read())
        return self

    async def __aexit__(self, *exc):
        self.reader.cancel()
        await self.ws.close()
        await self.http.close()

    async def read(self):
        async for msg in self.ws:
            if msg.type != aiohttp.WSMsgType.TEXT:
                break
            if msg.data.startswith("MARK"):
                self.seen.append(msg.data)
            else:
                self.seen.extend(split_envelopes(msg.data))

    async def call(self, method, path, body=None, status=200):
        headers = {"X-Atmosphere-tracking-id": self.tracking_id}
        async with self.http.request(method, self.s.base + path, json=body, headers=headers,
                                     ssl=self.s.ssl) as r:
            text = await r.text()
            assert r.status == status, text
            return json.loads(text) if text else None

    async def subscribe(self, quotes, depth_add=(), depth_remove=(), tas_add=(), tas_remove=()):
        entries = lambda syms: [{"modelFilter": m, "symbol": s}  # noqa: E731
                                for s in syms for m in ("ORDER", "COMPOSITE_REGIONAL")]
        await self.call("PUT", "/api/instruments/subscribeInstrumentSymbols", {"instruments": quotes})
        await self.call("PUT", "/api/marketdata", {"symbolsToAdd": quotes, "symbolsToRemove": []})
        await self.call("PUT", "/api/marketdepth", {"symbolsToAdd": entries(depth_add),
                                                    "symbolsToRemove": entries(depth_remove)})
        await self.call("PUT", "/api/timeandsale", {"symbolsToAdd": list(tas_add),
                                                    "symbolsToRemove": list(tas_remove)})

    async def mark(self):
        """Index in `seen` after which everything was sent after this call."""
        self.marks += 1
        text = f"MARK{self.marks}"
        await self.call("POST", "/__fake/push", {"steps": [{"send": text}]})
        await self.until(lambda: text in self.seen)
        return self.seen.index(text)

    async def until(self, condition):
        deadline = asyncio.get_running_loop().time() + WAIT_S
        while not condition():
            assert asyncio.get_running_loop().time() < deadline, "timed out"
            await asyncio.sleep(0.02)

    def of(self, kind, since=0, symbol=None):
        """Envelopes of one type (after index `since`), optionally for one symbol."""
        out = [e for e in self.seen[since:] if isinstance(e, dict) and e["type"] == kind]
        return [e for e in out if symbol is None or symbol in symbols_in(e)]

    async def order(self, symbol, side, kind, qty, limit=None, status=200):
        body = {"accountId": "1001", "legs": [{"positionEffect": "OPENING", "ratioQuantity": 1,
                                               "symbol": symbol}],
                "orderSide": side, "orderType": kind, "quantity": qty if side == "BUY" else -qty,
                "requestId": "gwt-uid-1234-t", "timeInForce": "DAY"}
        if limit is not None:
            body["limitPrice"] = limit
        return await self.call("POST", "/api/orders/single", body, status)

    async def order_state(self, order_id, status):
        """The order as the first ORDERS push that shows it with this status."""
        def find():
            for e in self.of("ORDERS"):
                for o in e["body"]:
                    if o["orderId"] == order_id and o["status"] == status:
                        return e, o
            return None
        await self.until(find)
        return find()


def symbols_in(env):
    body = env["body"]
    if env["type"] == "LADDER":
        return {b["orderBookSymbol"]["symbol"] for b in body}
    return {q["symbol"] for q in body}


def last_positions(client):
    return {p["symbol"]: p for p in client.of("POSITIONS")[-1]["body"]}


def run(coro):
    return asyncio.run(coro)


def test_market_data_follows_the_subscriptions(server):
    async def go():
        async with Client(server) as c:
            await c.subscribe(["AAPL", "TSLA", "NOPE"], depth_add=["AAPL"], tas_add=["AAPL"])
            await c.until(lambda: len(c.of("QUOTE", symbol="TSLA")) >= 3
                          and len(c.of("LADDER")) >= 3 and c.of("TIME_AND_SALE")
                          and c.of("TRADE", symbol="AAPL"))
            subscribed = list(c.seen)
            state = await c.call("GET", "/__fake/market")

            await c.subscribe(["AAPL"], depth_remove=["AAPL"], tas_remove=["AAPL"])
            mark = await c.mark()
            await c.until(lambda: len(c.of("QUOTE", mark, "AAPL")) >= 5)
            return subscribed, state, c.seen[mark:]

    subscribed, state, after = run(go())
    market = [e for e in subscribed if e["type"] in ("QUOTE", "TRADE", "LADDER", "TIME_AND_SALE")]
    assert set().union(*map(symbols_in, market)) == {"AAPL", "TSLA"}  # NOPE is not quoted
    assert all(symbols_in(e) == {"AAPL"} for e in market if e["type"] in ("LADDER", "TIME_AND_SALE"))

    # Every ladder sits on the quote sent just before it; levels one cent apart.
    inside = {}
    for e in market:
        if e["type"] == "QUOTE":
            for q in e["body"]:
                assert q["bid"] < q["ask"] and isinstance(q["date"], int)
                inside[q["symbol"]] = (q["bid"], q["ask"])
        elif e["type"] == "LADDER":
            order, regional = e["body"]
            assert (order["orderBookSymbol"]["modelFilter"],
                    regional["orderBookSymbol"]["modelFilter"]) == ("ORDER", "COMPOSITE_REGIONAL")
            bids, asks = order["bids"], order["asks"]
            assert (bids[0]["price"], asks[0]["price"]) == inside["AAPL"]
            assert [round(a["price"] - b["price"], 2) for a, b in zip(bids, bids[1:])] == [0.01] * 9
            assert [round(b["price"] - a["price"], 2) for a, b in zip(asks, asks[1:])] == [0.01] * 9
            assert all(lv["size"] == sum(v["size"] for v in lv["marketMakerTOs"]) for lv in bids + asks)
        elif e["type"] == "TIME_AND_SALE":
            for p in e["body"][0]["list"]:
                assert p["size"] > 0 and p["exchangeCode"] and isinstance(p["time"], int)

    mine = [(r["kind"], r["add"], r["remove"]) for r in state["requests"]]
    assert mine == [("instruments", ["AAPL", "TSLA", "NOPE"], []),
                    ("marketdata", ["AAPL", "TSLA", "NOPE"], []),
                    ("marketdepth", ["AAPL"], []), ("timeandsale", ["AAPL"], [])]

    # After the removals: AAPL quotes only.
    kinds = {(e["type"], s) for e in after if isinstance(e, dict) and e["type"] in
             ("QUOTE", "TRADE", "LADDER", "TIME_AND_SALE") for s in symbols_in(e)}
    assert kinds <= {("QUOTE", "AAPL"), ("TRADE", "AAPL")}


def test_the_walk_is_fixed_by_the_seed(server):
    async def walk_once(c):
        await c.call("POST", "/__fake/scenario", {})
        mark = await c.mark()
        await c.subscribe(["MSFT", "NFLX"])
        await c.until(lambda: len(c.of("QUOTE", mark)) >= 1)  # the snapshot quote
        state = await c.call("POST", "/__fake/market", {"step": 25})
        await c.until(lambda: len(c.of("QUOTE", mark)) >= 51)
        seen = [(q["symbol"], q["bid"], q["ask"], q["markPrice"])
                for e in c.of("QUOTE", mark) for q in e["body"]]
        return seen, {s: state["quotes"][s] for s in ("MSFT", "NFLX")}

    async def go():
        async with Client(server) as c:
            await c.call("POST", "/__fake/market", {"paused": True})
            return await walk_once(c), await walk_once(c)

    first, second = run(go())
    assert first == second
    assert first[1]["MSFT"]["steps"] == 25 and first[1]["NFLX"]["volume"] > 0
    nflx = [q[1:] for q in first[0] if q[0] == "NFLX"]
    assert len(set(nflx)) > 1
    assert all(abs(p * 20 - round(p * 20)) < 1e-9 for q in nflx for p in q)  # 0.05 steps


def test_orders_fill_rest_cancel_and_close_against_the_quotes(server):
    async def go():
        async with Client(server) as c:
            await c.call("POST", "/__fake/market", {"paused": True, "set": {
                "AAPL": {"bid": 150.24, "ask": 150.26, "last": 150.25}}})
            out = {}
            pre = await c.call("POST", "/api/prospectiveMetrics/orders/single",
                               {"legs": [{"symbol": "AAPL"}], "orderSide": "BUY", "quantity": 10})
            out["precheck"] = pre

            # Marketable limit: filled at the ask. (Paused: no metrics but the fills'.)
            before = len(c.seen)
            placed = await c.order("AAPL", "BUY", "LIMIT", 10, 150.30)
            _, out["bought"] = await c.order_state(placed["orderChainId"], "FILLED")
            await c.until(lambda: last_positions(c)["AAPL"]["quantity"] == 110)
            out["after_buy"] = last_positions(c)
            await c.until(lambda: c.of("ACCOUNT_METRICS", before))
            out["metrics_buy"] = c.of("ACCOUNT_METRICS")[-1]["body"]["allMetrics"]
            out["quotes"] = (await c.call("GET", "/__fake/market"))["quotes"]

            # A resting sell fills at its limit once the bid reaches it.
            resting = await c.order("AAPL", "SELL", "LIMIT", 10, 150.40)
            await c.order_state(resting["orderChainId"], "WORKING")
            await c.call("POST", "/__fake/market", {"set": {"AAPL": {"bid": 150.41, "ask": 150.43}}})
            _, out["sold"] = await c.order_state(resting["orderChainId"], "FILLED")

            # A resting buy, cancelled; then cancelled again and an unknown one.
            low = await c.order("AAPL", "BUY", "LIMIT", 5, 150.00)
            await c.order_state(low["orderChainId"], "WORKING")
            await c.call("DELETE", f"/api/orders/cancel?accountId=1001&orderChainId={low['orderChainId']}")
            _, out["cancelled"] = await c.order_state(low["orderChainId"], "CANCELLED")
            out["again"] = await c.call(
                "DELETE", f"/api/orders/cancel?accountId=1001&orderChainId={low['orderChainId']}",
                status=400)
            await c.call("DELETE", "/api/orders/cancel?accountId=1001&orderChainId=missing", status=404)

            # Close: a market sell of the whole position at the bid.
            close = {"positionKey": {"accountId": "1001", "positionCode": "AAPL-LONG-1",
                                     "symbol": "AAPL"}, "requestId": "gwt-uid-2000-c"}
            before = len(c.seen)
            await c.call("POST", "/api/positions/close", close)
            await c.until(lambda: "AAPL" not in last_positions(c) and c.of("ACCOUNT_METRICS", before))
            out["closed"] = [o for o in c.of("ORDERS")[-1]["body"]
                             if o["side"] == "SELL" and o["type"] == "MARKET"]
            out["metrics_close"] = c.of("ACCOUNT_METRICS")[-1]["body"]["allMetrics"]
            await c.call("POST", "/api/positions/close", close, status=404)
            return out

    out = run(go())
    assert out["precheck"]["estimatedBPEffect"] == -1502.6
    assert out["bought"]["averagePrice"] == 150.26 and out["bought"]["finalStatus"] is True
    avg = (100 * 185.2 + 10 * 150.26) / 110
    aapl = out["after_buy"]["AAPL"]
    assert aapl["costBasis"] == pytest.approx(avg, abs=1e-6)
    assert aapl["positionKey"]["positionCode"] == "AAPL-LONG-1"
    tsla_last = out["quotes"]["TSLA"]["last"]
    open_pl = (150.25 - avg) * 110 + (tsla_last - 240.1) * -50
    assert out["metrics_buy"]["openPl"] == pytest.approx(open_pl, abs=0.01)
    assert out["sold"]["averagePrice"] == 150.40
    assert out["cancelled"]["finalStatus"] is True
    assert out["again"]["error"] == "ORDER_NOT_WORKING"
    assert [(o["quantity"], o["status"], o["averagePrice"]) for o in out["closed"]] == [
        (100, "FILLED", 150.41)]
    realized = (150.40 - avg) * 10 + (150.41 - avg) * 100
    assert out["metrics_close"]["dayClosedPl"] == pytest.approx(realized, abs=0.01)


def test_refused_orders_and_the_instrument_catalogue(server):
    async def go():
        async with Client(server) as c:
            unknown = await c.order("NOPE", "BUY", "MARKET", 1, status=400)
            cases = [("NFLX", "BUY", "LIMIT", 1, 600.03, "price increment 0.05"),
                     ("AAPL", "BUY", "LIMIT", 2.5, 100.0, "multiple of 1"),
                     ("AAPL", "BUY", "STOP", 1, None, "STOP is not supported")]
            refused = []
            for symbol, side, kind, qty, limit, _ in cases:
                placed = await c.order(symbol, side, kind, qty, limit)
                _, o = await c.order_state(placed["orderChainId"], "REJECTED")
                await c.until(lambda: any(o["orderCode"] == m["parametersTO"]["orderKey"]
                                          for e in c.of("MESSAGE") for m in e["body"]))
                refused.append(o["rejectReason"])
            info = {s: await c.call("GET", f"/api/instruments/info?symbol={s}")
                    for s in ("NVDA", "NFLX", "KO")}
            await c.call("GET", "/api/instruments/info?symbol=NOPE", status=404)
            return unknown, cases, refused, info

    unknown, cases, refused, info = run(go())
    assert unknown["errorCode"] == "INSTRUMENT_NOT_FOUND"
    for case, reason in zip(cases, refused):
        assert case[-1] in reason
    assert {s: (i["priceIncrement"], i["quantityIncrement"]) for s, i in info.items()} == {
        "NVDA": (0.01, 1), "NFLX": (0.05, 1), "KO": (0.01, 1)}


def test_sigusr1_drops_the_socket_and_a_new_one_starts_unsubscribed(server):
    async def go():
        async with Client(server) as c:
            await c.subscribe(["AAPL"])
            await c.until(lambda: c.of("QUOTE"))
            server.proc.send_signal(signal.SIGUSR1)
            await asyncio.wait_for(c.reader, WAIT_S)
            old = c.tracking_id
        async with Client(server, reset=False) as d:
            state = await d.call("GET", "/__fake/market")
            await d.until(lambda: d.of("ORDERS"))  # the snapshot came
            await d.subscribe(["TSLA"])
            await d.until(lambda: d.of("QUOTE", symbol="TSLA"))
            return old, d.tracking_id, state

    old, new, state = run(go())
    assert old != new and state["open_tracking_ids"] == [new]
    assert new not in state["subscriptions"]
