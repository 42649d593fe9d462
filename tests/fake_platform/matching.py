"""Order entry in the fake platform's market mode (--market): orders matched
against the simulated market (market.py), positions and metrics kept per account.

Each account starts from the demo data (the paper account D1001 holds AAPL +100
and TSLA -50 and has a working MSFT buy limit and a TSLA stop; D1002 is empty).
What a request does, besides its answer:
  POST   /api/prospectiveMetrics/orders/single   answered at once: {"resultingBP":
             buying power after the order, "estimatedBPEffect": -notional,
             "metrics": {"potentialDayTrader": false}}; unknown symbol -> 400
  POST   /api/orders/single   unknown symbol -> 400 {"errorCode": "INSTRUMENT_NOT_FOUND",
             "message"}; otherwise 200 {"orderChainId": n, "requestId"} and then, pushed:
             - a leg with positionEffect "CLOSING" and a positionCode that is none of the
               account's positions: 400 {"errorCode": "POSITION_NOT_FOUND"} (a hedging
               account; the scenario's {"accounting": "netting"} accepts it);
             - refused (quantity not a positive multiple of quantityIncrement, side not
               BUY/SELL, type not MARKET/LIMIT/STOP_MARKET/STOP_LIMIT, a limit or stop
               price missing or off the instrument's priceIncrement): ORDERS with the
               order REJECTED (rejectReason) and a MESSAGE whose TRADE_LOG entry carries
               the reason;
             - MARKET, BUY LIMIT >= ask or SELL LIMIT <= bid: filled at once at the ask
               (buy) or bid (sell): ORDERS, POSITIONS, ACCOUNT_METRICS;
             - any other LIMIT: ORDERS with it WORKING. A working limit fills later, at
               its own price, on the first step of the walk (or quote set through
               /__fake/market) where the ask falls to a buy limit or the bid rises to a
               sell limit. The demo's TSLA stop never triggers.
             - STOP_MARKET / STOP_LIMIT: WORKING until the walk crosses the stop (the bid
               falls to a sell stop, the ask rises to a buy stop; at once when it already
               has). Then a stop-market fills at the bid/ask; a stop-limit works on as a
               limit at its limitPrice (filled at once when marketable).
  DELETE /api/orders/cancel?accountId=&orderChainId=   the working order whose
             orderChainId (= orderId) or orderCode matches: 200 {"orderChainId"} and
             ORDERS with it CANCELLED; unknown -> 404 {"error": "NOT_FOUND"}; already
             final -> 400 {"error": "ORDER_NOT_WORKING", "message"}
  POST   /__fake/cancels {"hold": true}   cancels wait, unanswered, until {"hold": false}
             (the order may fill meanwhile: the cancel then finds it final); GET answers
             {"held": cancels waiting}
  POST   /api/positions/close   {"positionKey": {"positionCode"}}: a MARKET order for the
             whole position on the reducing side, filled at the bid/ask as above;
             200 {"requestId"}; an unknown code -> 404 {"error": "NOT_FOUND"}
Positions net per symbol: the average price (costBasis) moves with fills that grow a
position, a reducing fill books its realized P/L, one that flips it starts anew at
the fill price; a flat position leaves the list. ORDERS and POSITIONS always carry
the account's whole lists (as snapshots do). ACCOUNT_METRICS of the current account
is pushed after every fill and once a second while the market runs: openPl against
the simulated last price, dayClosedPl the realized P/L, equity and buying power
following from them.
"""

import asyncio
import itertools
import json
import math

from aiohttp import web

import demo_data
import trading
from market import envelope, now_ms

START_CASH = {demo_data.PAPER: 100000.0, demo_data.SECOND: 5000.0}
FINAL_KEPT = 200  # finished orders kept per account (the ORDERS lists stay bounded)


def on_increment(value, increment):
    n = value / increment
    return abs(n - round(n)) < 1e-6


class Account:
    def __init__(self, code):
        self.code = code
        self.id = demo_data.ACCOUNTS[code]["id"]
        self.positions = {}  # symbol -> position record (wire form)
        self.orders = []     # order records (wire form), oldest first
        self.realized = 0.0
        for p in demo_data.positions(code)["body"]:
            self.positions[p["symbol"]] = dict(p)
        for o in demo_data.orders(code)["body"]:
            o = dict(o)
            o.setdefault("orderChainId", o["orderId"])
            self.orders.append(o)


class Book:
    def __init__(self, platform, market, catalogue):
        self.platform = platform
        self.market = market
        self.catalogue = catalogue
        self.ids = itertools.count(5001000)
        self.position_codes = itertools.count(1)
        self.since_metrics = 0.0
        self.cancel_gate = None  # set while cancels are held (POST /__fake/cancels)
        self.held = 0
        self.reset()
        market.on_step.append(self.match_resting)
        market.on_tick.append(self.periodic_metrics)

    def reset(self):
        self.accounts = {code: Account(code) for code in demo_data.ACCOUNTS}
        self.triggered = set()  # ids of stop-limits whose stop was reached

    def account(self, account_id):
        return self.accounts[demo_data.account_key(str(account_id or "")) or self.platform.current]

    # --- wire messages --------------------------------------------------------

    def orders_env(self, acct):
        return envelope("ORDERS", [dict(o) for o in acct.orders], acct.id)

    def positions_env(self, acct):
        return envelope("POSITIONS", [dict(p) for p in acct.positions.values()], acct.id)

    def figures(self, acct):
        open_pl = gross = 0.0
        for sym, p in acct.positions.items():
            w = self.market.walk(sym)
            last = w.last if w else p["costBasis"]
            open_pl += (last - p["costBasis"]) * p["quantity"]
            gross += abs(p["quantity"]) * last
        equity = START_CASH.get(acct.code, 0.0) + acct.realized + open_pl
        margin = 0.25 * gross
        return {"open_pl": open_pl, "equity": equity, "margin": margin,
                "buying_power": max(0.0, 4 * (equity - margin))}

    def metrics_env(self, acct):
        f = self.figures(acct)
        r2 = lambda v: round(v, 2)  # noqa: E731
        return envelope("ACCOUNT_METRICS", {"allMetrics": {
            "availableFunds": r2(f["equity"] - f["margin"]), "openPl": r2(f["open_pl"]),
            "equity": r2(f["equity"]), "initialMargin": r2(f["margin"]),
            "maintenanceMargin": r2(0.75 * f["margin"]), "netLiquidation": r2(f["equity"]),
            "cashWithoutLoan": r2(START_CASH.get(acct.code, 0.0) + acct.realized),
            "stockBuyingPower": r2(f["buying_power"]),
            "settledFunds": r2(START_CASH.get(acct.code, 0.0)),
            "dayClosedPl": r2(acct.realized), "dayNetPl": r2(acct.realized + f["open_pl"]),
            "dayOpenPl": r2(f["open_pl"])}}, acct.id)

    def snapshot(self, envelopes, current):
        """The demo snapshot with this book's metrics, positions and orders."""
        acct = self.accounts[current]
        mine = {"ACCOUNT_METRICS": self.metrics_env(acct), "POSITIONS": self.positions_env(acct),
                "ORDERS": self.orders_env(acct)}
        return [mine.get(e["type"], e) for e in envelopes]

    def push_soon(self, envelopes):
        asyncio.ensure_future(self.platform.push(envelopes))

    # --- orders -----------------------------------------------------------------

    def new_order(self, acct, body, symbol, side, kind, qty, limit, stop=None):
        order_id = next(self.ids)
        t = now_ms()
        legs = body.get("legs") or [{}]
        effect = legs[0].get("positionEffect", "OPENING") if isinstance(legs[0], dict) else "OPENING"
        order = {"account": str(acct.id), "orderId": order_id, "orderCode": f"O-{order_id}",
                 "orderChainId": order_id, "version": 1,
                 "clientOrderId": str(body.get("requestId", "")), "legCount": 1, "type": kind,
                 "instrument": symbol, "status": "WORKING", "finalStatus": False, "side": side,
                 "tif": body.get("timeInForce", "DAY"), "timeInForce": body.get("timeInForce", "DAY"),
                 "quantity": qty, "filledQuantity": 0, "remainingQuantity": qty,
                 "createdTime": t, "modifiedTime": t,
                 "legs": [{"instrument": symbol, "positionEffect": effect, "price": limit,
                           "legRatio": 1, "quantity": qty, "filledQuantity": 0,
                           "remainingQuantity": qty, "averagePrice": 0}]}
        if limit is not None:
            order["limitPrice"] = limit
        if stop is not None:
            order["stopPrice"] = stop
        acct.orders.append(order)
        finals = [o for o in acct.orders if o.get("finalStatus")]
        for old in finals[:max(0, len(finals) - FINAL_KEPT)]:
            acct.orders.remove(old)
        return order

    def refusal(self, inst, side, kind, qty, limit, stop=None):
        inc_q = float(inst.get("quantityIncrement") or 1)
        inc_p = float(inst.get("priceIncrement") or 0.01)
        if side not in ("BUY", "SELL"):
            return f"Unsupported side {side}"
        if kind not in ("MARKET", "LIMIT", "STOP_MARKET", "STOP_LIMIT"):
            return f"Order type {kind} is not supported"
        if not (isinstance(qty, (int, float)) and math.isfinite(qty) and qty > 0
                and on_increment(qty, inc_q)):
            return f"Quantity must be a positive multiple of {inc_q:g}"
        if kind in ("LIMIT", "STOP_LIMIT"):
            if limit is None or not (limit > 0):
                return "Limit price required"
            if not on_increment(limit, inc_p):
                return f"Limit price {limit:g} is not a multiple of the price increment {inc_p:g}"
        if kind in ("STOP_MARKET", "STOP_LIMIT"):
            if stop is None or not (stop > 0):
                return "Stop price required"
            if not on_increment(stop, inc_p):
                return f"Stop price {stop:g} is not a multiple of the price increment {inc_p:g}"
        return None

    @staticmethod
    def stop_reached(order, walk):
        stop = order.get("stopPrice")
        if order["side"] == "SELL":
            return walk.bid <= stop
        return walk.ask >= stop

    @staticmethod
    def limit_reached(order, walk):
        limit = order["limitPrice"]
        return (order["side"] == "BUY" and walk.ask <= limit) or (
            order["side"] == "SELL" and walk.bid >= limit)

    def trigger(self, acct, order, walk):
        """A stop the market reached: a stop-market fills at the inside, a stop-limit
        works on as a limit. True when it filled."""
        self.triggered.add(order["orderId"])
        if order["type"] == "STOP_MARKET":
            self.fill(acct, order, walk.bid if order["side"] == "SELL" else walk.ask)
            return True
        if self.limit_reached(order, walk):
            self.fill(acct, order, order["limitPrice"])
            return True
        return False

    def fill(self, acct, order, price):
        t = now_ms()
        qty = order["quantity"]
        order.update(status="FILLED", finalStatus=True, filledQuantity=qty, remainingQuantity=0,
                     averagePrice=price, lastFillTime=t, modifiedTime=t,
                     version=order.get("version", 1) + 1)
        for leg in order.get("legs") or []:
            leg.update(filledQuantity=qty, remainingQuantity=0, averagePrice=price)
        signed = qty if order["side"] == "BUY" else -qty
        self.apply_fill(acct, order["instrument"], signed, price, t)

    def apply_fill(self, acct, symbol, dq, price, t):
        p = acct.positions.get(symbol)
        if p is None:
            n = next(self.position_codes)
            inst = self.catalogue.get(symbol, {})
            p = {"uid": f"pos-{symbol.lower()}-m{n}", "accountId": str(acct.id),
                 "positionKey": {"instrumentId": inst.get("id"), "positionCode": f"{symbol}-M{n}"},
                 "quantity": 0, "cost": 0.0, "costBasis": price, "openCost": 0.0,
                 "marginRate": 0.25, "time": t, "modifiedTime": t, "userLogin": "demo",
                 "symbol": symbol}
            acct.positions[symbol] = p
        q, avg = p["quantity"], p["costBasis"]
        if q == 0 or (q > 0) == (dq > 0):
            new_q = q + dq
            avg = (abs(q) * avg + abs(dq) * price) / abs(new_q)
        else:
            closed = min(abs(dq), abs(q))
            acct.realized += (price - avg) * closed * (1 if q > 0 else -1)
            new_q = q + dq
            if new_q != 0 and (new_q > 0) != (q > 0):
                avg = price  # flipped: the remainder opened at this fill
        if new_q == 0:
            del acct.positions[symbol]
            return
        p.update(quantity=new_q, costBasis=round(avg, 6), cost=round(avg * new_q, 4),
                 openCost=round(avg * new_q, 4), modifiedTime=t)

    def after_fill(self, acct):
        out = [self.orders_env(acct), self.positions_env(acct)]
        if acct.code == self.platform.current:
            out.append(self.metrics_env(acct))
        return out

    async def match_resting(self, walk):
        """A step of the walk: working limits the new inside reaches fill at their price."""
        for acct in self.accounts.values():
            filled = False
            for o in acct.orders:
                if o["status"] != "WORKING" or o["instrument"] != walk.symbol:
                    continue
                if o["type"] in ("STOP_MARKET", "STOP_LIMIT") and "stopPrice" in o:
                    if o["orderId"] in self.triggered:
                        if self.limit_reached(o, walk):
                            self.fill(acct, o, o["limitPrice"])
                            filled = True
                    elif self.stop_reached(o, walk):
                        filled = self.trigger(acct, o, walk) or filled
                    continue
                if o["type"] != "LIMIT":
                    continue
                if self.limit_reached(o, walk):
                    self.fill(acct, o, o["limitPrice"])
                    filled = True
            if filled:
                await self.platform.push(self.after_fill(acct))

    async def periodic_metrics(self):
        self.since_metrics += 1
        if self.since_metrics * 0.05 < 1.0:
            return
        self.since_metrics = 0
        acct = self.accounts.get(self.platform.current)
        if acct and acct.positions and self.platform.open_connections:
            await self.platform.push([self.metrics_env(acct)])

    # --- HTTP -------------------------------------------------------------------

    async def precheck(self, request):
        body = await json_body(request) or {}
        symbol = first_symbol(body)
        w = self.market.walk(symbol)
        if w is None:
            return web.json_response({"errorCode": "INSTRUMENT_NOT_FOUND",
                                      "message": f"Unknown symbol {symbol}"}, status=400)
        qty = abs(body.get("quantity") or 0) if isinstance(body.get("quantity"), (int, float)) else 0
        notional = qty * (w.ask if body.get("orderSide") == "BUY" else w.bid)
        bp = self.figures(self.account(body.get("accountId")))["buying_power"]
        return web.json_response({"resultingBP": round(bp - notional, 2),
                                  "estimatedBPEffect": round(-notional, 4),
                                  "metrics": {"potentialDayTrader": False}})

    async def order(self, request):
        body = await json_body(request)
        if body is None:
            return web.json_response({"errorCode": "BAD_REQUEST", "message": "body is not JSON"},
                                     status=400)
        symbol = first_symbol(body)
        inst = self.catalogue.get(symbol)
        w = self.market.walk(symbol)
        if inst is None or w is None:
            return web.json_response({"errorCode": "INSTRUMENT_NOT_FOUND",
                                      "message": f"Unknown symbol {symbol}"}, status=400)
        acct = self.account(body.get("accountId"))
        known = {(p.get("positionKey") or {}).get("positionCode") for p in acct.positions.values()}
        refused = trading.closing_refusal(body, known, self.platform.scenario)
        if refused is not None:
            return refused
        side, kind = body.get("orderSide"), body.get("orderType")
        qty = body.get("quantity")
        qty = abs(qty) if isinstance(qty, (int, float)) and not isinstance(qty, bool) else None
        limit = body.get("limitPrice") if kind in ("LIMIT", "STOP_LIMIT") else None
        limit = limit if isinstance(limit, (int, float)) and not isinstance(limit, bool) else None
        stop = body.get("stopPrice") if kind in ("STOP_MARKET", "STOP_LIMIT") else None
        stop = stop if isinstance(stop, (int, float)) and not isinstance(stop, bool) else None
        order = self.new_order(acct, body, symbol, side, kind, qty, limit, stop)
        reason = self.refusal(inst, side, kind, qty, limit, stop)
        if reason:
            order.update(status="REJECTED", finalStatus=True, rejectReason=reason,
                         remainingQuantity=0)
            self.push_soon([self.orders_env(acct), envelope("MESSAGE", [{
                "messageCategory": "TRADE_LOG", "parametersTO": {
                    "orderStatus": "REJECTED", "rejectReason": reason, "symbol": symbol,
                    "orderKey": order["orderCode"]}}], acct.id)])
        elif kind in ("STOP_MARKET", "STOP_LIMIT"):
            if self.stop_reached(order, w) and self.trigger(acct, order, w):
                self.push_soon(self.after_fill(acct))
            else:
                self.push_soon([self.orders_env(acct)])
        elif kind == "MARKET" or (side == "BUY" and limit >= w.ask) or (side == "SELL" and limit <= w.bid):
            self.fill(acct, order, w.ask if side == "BUY" else w.bid)
            self.push_soon(self.after_fill(acct))
        else:
            self.push_soon([self.orders_env(acct)])
        return web.json_response({"orderChainId": order["orderChainId"],
                                  "requestId": body.get("requestId")})

    async def hold_cancels(self, request):
        if request.method == "POST":
            hold = bool((await json_body(request) or {}).get("hold"))
            if hold and self.cancel_gate is None:
                self.cancel_gate = asyncio.Event()
            elif not hold and self.cancel_gate is not None:
                self.cancel_gate.set()
                self.cancel_gate = None
        return web.json_response({"held": self.held})

    async def cancel(self, request):
        if self.cancel_gate is not None:
            self.held += 1
            try:
                await self.cancel_gate.wait()
            finally:
                self.held -= 1
        acct = self.account(request.query.get("accountId"))
        chain = request.query.get("orderChainId", "")
        found = [(a, o) for a in [acct, *self.accounts.values()] for o in a.orders
                 if chain in (str(o.get("orderChainId")), str(o.get("orderId")), o.get("orderCode"))]
        if not found:
            return web.json_response({"error": "NOT_FOUND", "message": "Order not found"}, status=404)
        acct, o = found[0]
        if o.get("finalStatus"):
            return web.json_response({"error": "ORDER_NOT_WORKING",
                                      "message": f"Order {o['orderId']} is {o['status']}"},
                                     status=400)
        o.update(status="CANCELLED", finalStatus=True, remainingQuantity=0, modifiedTime=now_ms(),
                 version=o.get("version", 1) + 1)
        self.push_soon([self.orders_env(acct)])
        return web.json_response({"orderChainId": chain})

    async def close(self, request):
        body = await json_body(request) or {}
        key = body.get("positionKey") if isinstance(body.get("positionKey"), dict) else {}
        acct = self.account(key.get("accountId"))
        code = key.get("positionCode")
        found = [p for p in acct.positions.values()
                 if (p.get("positionKey") or {}).get("positionCode") == code]
        w = self.market.walk(found[0]["symbol"]) if found else None
        if not found or w is None:
            return web.json_response({"error": "NOT_FOUND", "message": "Position not found"},
                                     status=404)
        p = found[0]
        side = "SELL" if p["quantity"] > 0 else "BUY"
        order = self.new_order(acct, {"requestId": body.get("requestId"),
                                      "legs": [{"positionEffect": "CLOSING"}]},
                               p["symbol"], side, "MARKET", abs(p["quantity"]), None)
        self.fill(acct, order, w.bid if side == "SELL" else w.ask)
        self.push_soon(self.after_fill(acct))
        return web.json_response({"requestId": body.get("requestId")})


async def json_body(request):
    try:
        body = json.loads(await request.text())
    except ValueError:
        return None
    return body if isinstance(body, dict) else None


def first_symbol(order):
    legs = (order or {}).get("legs") or [{}]
    return legs[0].get("symbol", "") if isinstance(legs, list) and isinstance(legs[0], dict) else ""


def add_routes(app, book):
    app.router.add_post("/api/prospectiveMetrics/orders/single", book.precheck)
    app.router.add_post("/api/orders/single", book.order)
    app.router.add_delete("/api/orders/cancel", book.cancel)
    app.router.add_post("/api/positions/close", book.close)
    app.router.add_get("/__fake/cancels", book.hold_cancels)
    app.router.add_post("/__fake/cancels", book.hold_cancels)
