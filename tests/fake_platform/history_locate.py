"""Order history, the instrument catalogue and short locates on the fake platform.

The answer is chosen by the request itself (symbol, locate id) or, for the
order history, by the scenario's "history" member, so one server serves a whole
test module. Pushed messages go to every open WebSocket.

  POST /api/orders/historyToOrders?from=&to=   by the scenario's "history":
         absent               -> 200 {}; ORDERS with the day's finished demo orders follows
         {"orders": [...]}    -> 200 {}; one ORDERS with these orders follows
         {"batches": [[...], [...]]}  -> 200 {}; one ORDERS per list follows
         {"status": 500}      -> that status, body "history unavailable"; nothing follows
         {"drop": true}       -> 200 {}; then every open WebSocket is dropped (no close frame)
         {"silent": true}     -> 200 {}; nothing follows
  GET  /api/suggest/multiasset?text=&instrumentTypes=&groupBy=
         suggestions for the catalogue symbols that start with text (case-insensitive);
         text BADTICK -> one suggestion whose tickSize is a string; text ERROR -> 500
  GET  /api/instruments/info?symbol=   the catalogue entry; others 404 {"error", "message"}
         Catalogue borrow fields, in all three spellings: AAPL EASY_TO_BORROW "true",
         TSLA EASY_TO_BORROW "false", MSFT easyToBorrow "Y", GME easy_to_borrow "N",
         AMC EASY_TO_BORROW "yes" (neither), SPY none; also BRK.B and "A&B=C", and for
         the simulated market NVDA, AMZN, GOOGL, META, NFLX (priceIncrement 0.05), AMD,
         INTC, QQQ, IWM, JPM, BAC, XOM, DIS, KO. SPY's priceIncrement is 0.005, the
         others' 0.01; quantityIncrement is 1 throughout.
  POST /api/shortlocate/issue?accountId=&symbol=&quantity=   by symbol:
         NOSHARES    -> 200 {"status":"FAILED","message":"No shares available"}
         FAILNOMSG   -> 200 {"status":"FAILED"}
         REJECT-JSON -> 422 {"error":"E1","message":""}
         REJECT-MSG  -> 422 {"error":"E1","message":"Not shortable today"}
         REJECT-TEXT -> 422 "Unprocessable Entity" (plain text)
         NOQUOTE     -> 200 {"status":"PENDING",...}; a SHORT_LOCATE_UPDATE without quote follows
         SILENT      -> 200 {"status":"PENDING",...}; nothing follows
         quantity <= 0 -> 400 {"error":"BAD_REQUEST","message":"quantity must be positive"}
         anything else -> 200 {"status":"PENDING","orderId":n}; a SHORT_LOCATE_UPDATE for
                       another symbol follows, then SHORT_LOCATE_QUOTE for this one (symbol in
                       lower case) with a quote at 0.03 per share; the locate is then known
  POST /api/shortlocate/accept?accountId=&shortLocateOrderId=   a SHORT_LOCATE_ORDER with
         LOCATE_OFFER_ACCEPTED follows; id "expired" -> 200 {"status":"ERROR","message":"expired"}
  POST /api/shortlocate/decline?accountId=&locateId=            REJECTED follows
         (unknown locate ids for both: 404 {"error":"NOT_FOUND","message":...})
"""

import asyncio
import datetime

from aiohttp import web

import demo_data


def _with(base, **changes):
    entry = dict(base)
    entry.update(changes)
    return entry


_TEMPLATE = demo_data.INSTRUMENTS["MSFT"]

CATALOGUE = dict(demo_data.INSTRUMENTS)
CATALOGUE.update({
    "GME": _with(_TEMPLATE, id=2004, symbol="GME", description="GameStop Corp.",
                 multiplier=1, additionalFields={"easy_to_borrow": "N", "exchange": "NYSE"}),
    "AMC": _with(_TEMPLATE, id=2005, symbol="AMC", description="AMC Entertainment",
                 open=False, additionalFields={"EASY_TO_BORROW": "yes", "exchange": "NYSE"}),
    "SPY": _with(_TEMPLATE, id=2006, symbol="SPY", description="SPDR S&P 500 ETF Trust",
                 type="ETF", priceIncrement=0.005, additionalFields={"exchange": "ARCA"}),
    "BRK.B": _with(_TEMPLATE, id=2007, symbol="BRK.B", description="Berkshire Hathaway B",
                   additionalFields={"easyToBorrow": "Y", "exchange": "NYSE"}),
    "A&B=C": _with(_TEMPLATE, id=2008, symbol="A&B=C", description="Odd symbol",
                   additionalFields={"EASY_TO_BORROW": "1"}),
})
# More symbols for the simulated market (watch lists of up to 20 symbols); NFLX
# trades in steps of 0.05. None starts with "AA": a search for AA finds AAPL alone.
CATALOGUE.update({
    symbol: _with(_TEMPLATE, id=2100 + i, symbol=symbol, description=name, type=kind,
                  priceIncrement=increment, pipsSize=increment,
                  additionalFields={"exchange": exchange})
    for i, (symbol, name, kind, increment, exchange) in enumerate([
        ("NVDA", "NVIDIA Corporation", "STOCK", 0.01, "NASDAQ"),
        ("AMZN", "Amazon.com, Inc.", "STOCK", 0.01, "NASDAQ"),
        ("GOOGL", "Alphabet Inc. Class A", "STOCK", 0.01, "NASDAQ"),
        ("META", "Meta Platforms, Inc.", "STOCK", 0.01, "NASDAQ"),
        ("NFLX", "Netflix, Inc.", "STOCK", 0.05, "NASDAQ"),
        ("AMD", "Advanced Micro Devices, Inc.", "STOCK", 0.01, "NASDAQ"),
        ("INTC", "Intel Corporation", "STOCK", 0.01, "NASDAQ"),
        ("QQQ", "Invesco QQQ Trust", "ETF", 0.01, "NASDAQ"),
        ("IWM", "iShares Russell 2000 ETF", "ETF", 0.01, "ARCA"),
        ("JPM", "JPMorgan Chase & Co.", "STOCK", 0.01, "NYSE"),
        ("BAC", "Bank of America Corporation", "STOCK", 0.01, "NYSE"),
        ("XOM", "Exxon Mobil Corporation", "STOCK", 0.01, "NYSE"),
        ("DIS", "The Walt Disney Company", "STOCK", 0.01, "NYSE"),
        ("KO", "The Coca-Cola Company", "STOCK", 0.01, "NYSE"),
    ])
})


def _iso(ms):
    return datetime.datetime.fromtimestamp(ms / 1000, datetime.timezone.utc).strftime(
        "%Y-%m-%dT%H:%M:%SZ")


def demo_history(current, from_ms, to_ms):
    """The day's finished orders of the paper account, spread over the range."""
    if current != demo_data.PAPER:
        return []
    span = max(to_ms - from_ms, 0)
    rows = [  # (fraction of the range, symbol, side, type, status, qty, limit, fill)
        (0.62, "AAPL", "BUY", "MARKET", "FILLED", 100, None, 185.2),
        (0.35, "TSLA", "SELL", "LIMIT", "FILLED", 50, 240.1, 240.12),
        (0.80, "MSFT", "BUY", "LIMIT", "CANCELLED", 20, 398.0, None),
        (0.50, "GME", "SELL", "STOP", "REJECTED", 200, None, None),
    ]
    orders = []
    for i, (frac, symbol, side, kind, status, qty, limit, fill) in enumerate(rows):
        t = from_ms + int(span * frac)
        order = {"account": "1001", "orderId": 5000200 + i, "orderCode": f"O-{5000200 + i}",
                 "type": kind, "instrument": symbol, "status": status, "finalStatus": True,
                 "side": side, "tif": "DAY", "quantity": qty,
                 "filledQuantity": qty if status == "FILLED" else 0,
                 "issueTime": _iso(t - 1000), "transactionTime": _iso(t),
                 "orderChainId": 8800 + i}
        if limit is not None:
            order["limitPrice"] = limit
        if fill is not None:
            order["averagePrice"] = fill
        orders.append(order)
    return orders


class HistoryLocate:
    def __init__(self, platform):
        self.platform = platform

    def _later(self, delay, envelopes):
        loop = asyncio.get_running_loop()
        loop.call_later(delay, lambda: asyncio.ensure_future(self.platform.push(envelopes)))

    # --- order history -----------------------------------------------------

    async def history(self, request):
        p = self.platform
        mode = p.scenario.get("history") or {}
        if "status" in mode:
            return web.Response(status=int(mode["status"]), text="history unavailable")
        if mode.get("drop"):
            steps = [{"drop": {}}]
            asyncio.get_running_loop().call_later(
                0.1, lambda: asyncio.ensure_future(p.push(steps, steps=True)))
            return web.json_response({})
        if mode.get("silent"):
            return web.json_response({})
        account = demo_data.ACCOUNTS[p.current]["id"]
        if "batches" in mode or "orders" in mode:
            batches = mode.get("batches") or [mode.get("orders", [])]
            envelopes = [demo_data.envelope("ORDERS", b, account) for b in batches]
        else:
            lo = int(request.query.get("from", "0") or 0)
            hi = int(request.query.get("to", "0") or 0)
            envelopes = [demo_data.envelope("ORDERS", demo_history(p.current, lo, hi), account)]
        self._later(0.1, envelopes)
        return web.json_response({})

    # --- instruments -------------------------------------------------------

    async def suggest(self, request):
        text = request.query.get("text", "")
        if text == "ERROR":
            return web.Response(status=500, text="suggest service down")
        if text == "BADTICK":
            return web.json_response({"root": {"suggests": [{"id": 1, "name": "BADTICK",
                                                             "tickSize": "0.01"}]}})
        hits = []
        for symbol, inst in CATALOGUE.items():
            if text and symbol.upper().startswith(text.upper()):
                hits.append({"id": inst["id"], "name": symbol, "description": inst["description"],
                             "type": inst["type"],
                             "exchange": inst["additionalFields"].get("exchange", "NASDAQ"),
                             "tickSize": inst["priceIncrement"]})
        return web.json_response({"root": {"suggests": hits}})

    async def instrument_info(self, request):
        inst = CATALOGUE.get(request.query.get("symbol", ""))
        if inst is None:
            return web.json_response({"error": "NOT_FOUND", "message": "Unknown symbol"},
                                     status=404)
        return web.json_response(inst)

    # --- short locates -----------------------------------------------------

    async def locate_issue(self, request):
        p = self.platform
        q = request.query
        symbol = q.get("symbol", "")
        try:
            quantity = int(q.get("quantity", "0"))
        except ValueError:
            quantity = 0
        if quantity <= 0:
            return web.json_response({"error": "BAD_REQUEST",
                                      "message": "quantity must be positive"}, status=400)
        if symbol == "NOSHARES":
            return web.json_response({"status": "FAILED", "message": "No shares available"})
        if symbol == "FAILNOMSG":
            return web.json_response({"status": "FAILED"})
        if symbol == "REJECT-JSON":
            return web.json_response({"error": "E1", "message": ""}, status=422)
        if symbol == "REJECT-MSG":
            return web.json_response({"error": "E1", "message": "Not shortable today"}, status=422)
        if symbol == "REJECT-TEXT":
            return web.Response(status=422, text="Unprocessable Entity")

        order_id = 7100 + len(p.locates)
        t = demo_data.now_ms()
        provider = demo_data.LOCATE_DESTINATIONS[0]
        p.locates[str(order_id)] = {
            "orderId": order_id, "accountId": q.get("accountId", ""), "createdTime": t,
            "state": "LOCATE_OFFER_RECEIVED", "symbol": symbol, "requestedQuantity": quantity,
            "offerQuantity": quantity, "offerPrice": 0.03, "totalPrice": round(0.03 * quantity, 2),
            "provider": provider, "expiresIn": t + 300000}
        if symbol == "NOQUOTE":
            self._later(0.1, [demo_data.envelope("SHORT_LOCATE_UPDATE", {
                "id": str(order_id), "symbol": symbol, "requestedQuantity": quantity,
                "status": "PENDING", "destination": provider, "createdTime": t})])
        elif symbol != "SILENT":
            other = "AMC" if symbol.upper() != "AMC" else "GME"
            self._later(0.1, [
                demo_data.envelope("SHORT_LOCATE_UPDATE", {
                    "id": "9999", "symbol": other, "requestedQuantity": 1, "status": "QUOTED",
                    "rate": 0.5, "createdTime": t}),
                demo_data.envelope("SHORT_LOCATE_QUOTE", {
                    "requestId": str(order_id), "symbol": symbol.lower(),
                    "requestedQuantity": quantity, "availableQuantity": quantity,
                    "ratePerShare": 0.03, "totalCost": round(0.03 * quantity, 2),
                    "expiresAt": _iso(t + 300000), "status": "QUOTED",
                    "destination": provider, "createdTime": t}),
            ])
        return web.json_response({"status": "PENDING", "orderId": order_id})

    async def _locate_answer(self, request, id_param, state):
        p = self.platform
        locate_id = request.query.get(id_param, "")
        if locate_id == "expired":
            return web.json_response({"status": "ERROR", "message": "expired"})
        order = p.locates.get(locate_id)
        if order is None:
            return web.json_response({"error": "NOT_FOUND", "message": "Locate order not found"},
                                     status=404)
        order = dict(order, state=state)
        p.locates[locate_id] = order
        self._later(0.1, [demo_data.envelope("SHORT_LOCATE_ORDER", [order])])
        return web.json_response({"status": "OK"})

    async def locate_accept(self, request):
        return await self._locate_answer(request, "shortLocateOrderId", "LOCATE_OFFER_ACCEPTED")

    async def locate_decline(self, request):
        return await self._locate_answer(request, "locateId", "REJECTED")


def add_routes(app, platform):
    h = HistoryLocate(platform)
    app.router.add_post("/api/orders/historyToOrders", h.history)
    app.router.add_get("/api/suggest/multiasset", h.suggest)
    app.router.add_get("/api/instruments/info", h.instrument_info)
    app.router.add_post("/api/shortlocate/issue", h.locate_issue)
    app.router.add_post("/api/shortlocate/accept", h.locate_accept)
    app.router.add_post("/api/shortlocate/decline", h.locate_decline)
