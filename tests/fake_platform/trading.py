"""Order entry on the fake platform: pre-check, order, cancel and close, scripted
(the default; with --market, matching.py fills orders against a simulated market).

The answer is chosen by the request itself, so one server serves a whole test
module. Request bodies are recorded by the platform's --record like any other.

  POST   /api/prospectiveMetrics/orders/single   by legs[0].symbol of the body:
             PRECHECK-500  -> 500 "pre-check service unavailable"
             PRECHECK-HTML -> 200 with an HTML page (not JSON)
             PRECHECK-NOBP -> 200 JSON without resultingBP
             PDT           -> 200 figures with metrics.potentialDayTrader true
             anything else -> 200 {"resultingBP": 25000.5, "estimatedBPEffect": -1502.25,
                                   "metrics": {"potentialDayTrader": false}}
  POST   /api/orders/single                      by legs[0].symbol: REJECT -> 400
             {"errorCode": "INSUFFICIENT_BUYING_POWER", ...}; a leg with positionEffect
             "CLOSING" and a positionCode that is not one of the demo's positions
             (AAPL-LONG-1, TSLA-SHORT-1) -> 400 {"errorCode": "POSITION_NOT_FOUND", ...}, unless the
             scenario says {"accounting": "netting"} (a netting account closes by symbol);
             else 200 {"orderChainId": n, "requestId": <the order's requestId>}
  DELETE /api/orders/cancel?accountId=&orderChainId=   orderChainId "missing" -> 404
             {"error": "NOT_FOUND", ...}; else 200 {"orderChainId": <id>}
  POST   /api/positions/close                    positionKey.positionCode "missing" -> 404;
             else 200 {"requestId": <the request's requestId>}
"""

import itertools
import json

from aiohttp import web

import demo_data

_chain_ids = itertools.count(9100)


async def _json_body(request):
    try:
        body = json.loads(await request.text())
    except ValueError:
        return None
    return body if isinstance(body, dict) else None


def _first_symbol(order):
    legs = (order or {}).get("legs") or [{}]
    return legs[0].get("symbol", "") if isinstance(legs[0], dict) else ""


async def precheck(request):
    symbol = _first_symbol(await _json_body(request))
    if symbol == "PRECHECK-500":
        return web.Response(status=500, text="pre-check service unavailable")
    if symbol == "PRECHECK-HTML":
        return web.Response(text="<html><body>Session expired</body></html>",
                            content_type="text/html")
    if symbol == "PRECHECK-NOBP":
        return web.json_response({"estimatedBPEffect": -10.0})
    return web.json_response({"resultingBP": 25000.5, "estimatedBPEffect": -1502.25,
                              "metrics": {"potentialDayTrader": symbol == "PDT"}})


def closing_refusal(order, known_codes, scenario):
    """Why a CLOSING leg is refused on a hedging account, or None. Without the
    position's code the platform cannot tell which position the leg reduces."""
    legs = order.get("legs") if isinstance(order.get("legs"), list) else []
    for leg in legs:
        if not isinstance(leg, dict) or leg.get("positionEffect") != "CLOSING":
            continue
        if scenario.get("accounting") == "netting":
            continue
        code = leg.get("positionCode")
        if code is not None and code not in known_codes:
            return web.json_response({"errorCode": "POSITION_NOT_FOUND",
                                      "message": f"Position {code} not found"}, status=400)
    return None


def _demo_codes():
    return {p["positionKey"]["positionCode"]
            for p in demo_data.positions(demo_data.PAPER)["body"]}


def order_handler(platform):
    async def order(request):
        body = await _json_body(request)
        if body is None:
            return web.json_response({"errorCode": "BAD_REQUEST", "message": "body is not JSON"},
                                     status=400)
        if _first_symbol(body) == "REJECT":
            return web.json_response({"errorCode": "INSUFFICIENT_BUYING_POWER",
                                      "message": "Not enough buying power"}, status=400)
        refused = closing_refusal(body, _demo_codes(), platform.scenario)
        if refused is not None:
            return refused
        return web.json_response({"orderChainId": next(_chain_ids),
                                  "requestId": body.get("requestId")})
    return order


async def cancel(request):
    chain = request.query.get("orderChainId", "")
    if chain == "missing":
        return web.json_response({"error": "NOT_FOUND", "message": "Order not found"}, status=404)
    return web.json_response({"orderChainId": chain})


async def close(request):
    body = await _json_body(request) or {}
    key = body.get("positionKey") or {}
    if key.get("positionCode") == "missing":
        return web.json_response({"error": "NOT_FOUND", "message": "Position not found"},
                                 status=404)
    return web.json_response({"requestId": body.get("requestId")})


def add_routes(app, platform):
    app.router.add_post("/api/prospectiveMetrics/orders/single", precheck)
    app.router.add_post("/api/orders/single", order_handler(platform))
    app.router.add_delete("/api/orders/cancel", cancel)
    app.router.add_post("/api/positions/close", close)
