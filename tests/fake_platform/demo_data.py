"""Realistic data for the demo scenario: two accounts, metrics, positions, orders,
instruments, routes, settings and short-locate state, as platform envelopes."""

import time

PAPER = "D1001"
SECOND = "D1002"

ACCOUNTS = {
    PAPER: {"id": 1001, "accountCode": PAPER, "paperMoney": True, "cashType": "MARGIN",
            "tradeAssetTypes": ["STOCK", "ETF", "OPTION"], "currency": "USD"},
    SECOND: {"id": 1002, "accountCode": SECOND, "paperMoney": False, "cashType": "CASH",
             "tradeAssetTypes": ["STOCK", "ETF"], "currency": "USD"},
}


def account_key(account_id):
    """Accepts the account code or the numeric id as text."""
    for code, acct in ACCOUNTS.items():
        if account_id in (code, str(acct["id"])):
            return code
    return None


def now_ms():
    return int(time.time() * 1000)


def envelope(msg_type, body, account_id=None):
    env = {"type": msg_type, "body": body}
    if account_id is not None:
        env["accountId"] = account_id
    return env


def accounts_envelope(current):
    return envelope("ACCOUNTS", {
        "currentAccount": ACCOUNTS[current],
        "availableAccounts": [ACCOUNTS[PAPER], ACCOUNTS[SECOND]],
    })


def metrics(current):
    if current == PAPER:
        m = {"availableFunds": 87412.55, "openPl": 1234.5, "equity": 101234.5,
             "initialMargin": 13822.0, "maintenanceMargin": 10366.5, "netLiquidation": 101234.5,
             "cashWithoutLoan": 88000.0, "stockBuyingPower": 349650.2, "settledFunds": 88000.0,
             "dayClosedPl": 310.0, "dayNetPl": 1544.5, "dayOpenPl": 1234.5}
    else:
        m = {"availableFunds": 5000.0, "openPl": 0, "equity": 5000.0, "netLiquidation": 5000.0,
             "cashWithoutLoan": 5000.0, "settledFunds": 5000.0, "dayNetPl": 0}
    return envelope("ACCOUNT_METRICS", {"allMetrics": m}, ACCOUNTS[current]["id"])


def positions(current):
    if current != PAPER:
        return envelope("POSITIONS", [], ACCOUNTS[current]["id"])
    t = now_ms()
    return envelope("POSITIONS", [
        {"uid": "pos-aapl-1", "accountId": "1001",
         "positionKey": {"instrumentId": 2001, "positionCode": "AAPL-LONG-1"},
         "quantity": 100, "cost": 18520.0, "costBasis": 185.2, "openCost": 18520.0,
         "marginRate": 0.25, "time": t - 86400000, "modifiedTime": t - 3600000,
         "userLogin": "demo", "symbol": "AAPL"},
        {"uid": "pos-tsla-1", "accountId": "1001",
         "positionKey": {"instrumentId": 2002, "positionCode": "TSLA-SHORT-1"},
         "quantity": -50, "cost": -12005.0, "costBasis": 240.1, "openCost": -12005.0,
         "marginRate": 0.5, "time": t - 7200000, "modifiedTime": t - 600000,
         "userLogin": "demo", "symbol": "TSLA"},
    ], ACCOUNTS[current]["id"])


def orders(current):
    if current != PAPER:
        return envelope("ORDERS", [], ACCOUNTS[current]["id"])
    t = now_ms()
    return envelope("ORDERS", [
        {"account": "1001", "orderId": 5000101, "orderCode": "O-5000101", "version": 1,
         "clientOrderId": "web-3f1c", "legCount": 1, "type": "LIMIT", "instrument": "MSFT",
         "status": "WORKING", "finalStatus": False, "side": "BUY", "tif": "DAY",
         "timeInForce": "DAY", "quantity": 20, "limitPrice": 402.5, "filledQuantity": 0,
         "remainingQuantity": 20, "createdTime": t - 1800000, "modifiedTime": t - 1800000,
         "legs": [{"instrument": "MSFT", "positionEffect": "OPENING", "price": 402.5,
                   "legRatio": 1, "quantity": 20, "filledQuantity": 0,
                   "remainingQuantity": 20, "averagePrice": 0}]},
        {"account": "1001", "orderId": 5000102, "orderCode": "O-5000102", "version": 2,
         "clientOrderId": "web-9a77", "legCount": 1, "type": "STOP", "instrument": "TSLA",
         "status": "WORKING", "finalStatus": False, "side": "BUY", "tif": "GTC",
         "timeInForce": "GTC", "quantity": 50, "filledQuantity": 0, "remainingQuantity": 50,
         "createdTime": t - 900000, "modifiedTime": t - 600000},
        {"account": "1001", "orderId": 5000099, "orderCode": "O-5000099", "version": 3,
         "clientOrderId": "web-1b20", "legCount": 1, "type": "MARKET", "instrument": "AAPL",
         "status": "FILLED", "finalStatus": True, "side": "BUY", "tif": "DAY",
         "timeInForce": "DAY", "quantity": 100, "averagePrice": 185.2, "filledQuantity": 100,
         "remainingQuantity": 0, "createdTime": t - 86400000, "lastFillTime": t - 86399000},
    ], ACCOUNTS[current]["id"])


INSTRUMENTS = {
    "AAPL": {"id": 2001, "symbol": "AAPL", "description": "Apple Inc.", "type": "STOCK",
             "subtype": "COMMON", "currency": "USD", "currencyPrecision": 2, "precision": 2,
             "pipsSize": 0.01, "quantityIncrement": 1, "quantityPrecision": 0,
             "priceIncrement": 0.01, "lotSize": 1, "multiplier": 1, "open": True,
             "tradingHours": "09:30-16:00 America/New_York",
             "additionalFields": {"EASY_TO_BORROW": "true", "exchange": "NASDAQ"}},
    "TSLA": {"id": 2002, "symbol": "TSLA", "description": "Tesla, Inc.", "type": "STOCK",
             "subtype": "COMMON", "currency": "USD", "currencyPrecision": 2, "precision": 2,
             "pipsSize": 0.01, "quantityIncrement": 1, "quantityPrecision": 0,
             "priceIncrement": 0.01, "lotSize": 1, "multiplier": 1, "open": True,
             "tradingHours": "09:30-16:00 America/New_York",
             "additionalFields": {"EASY_TO_BORROW": "false", "exchange": "NASDAQ"}},
    "MSFT": {"id": 2003, "symbol": "MSFT", "description": "Microsoft Corporation",
             "type": "STOCK", "subtype": "COMMON", "currency": "USD", "currencyPrecision": 2,
             "precision": 2, "pipsSize": 0.01, "quantityIncrement": 1, "quantityPrecision": 0,
             "priceIncrement": 0.01, "lotSize": 1, "multiplier": 1, "open": True,
             "tradingHours": "09:30-16:00 America/New_York",
             "additionalFields": {"easyToBorrow": "Y"}},
}

LOCATE_DESTINATIONS = ["LOCATE-A", "LOCATE-B"]


def locate_orders():
    t = now_ms()
    return envelope("SHORT_LOCATE_ORDER", [
        {"orderId": 7001, "accountId": "1001", "accountCode": PAPER, "createdTime": t - 600000,
         "state": "LOCATE_OFFER_RECEIVED", "symbol": "GME", "requestedQuantity": 200,
         "offerQuantity": 200, "offerPrice": 0.05, "totalPrice": 10.0, "provider": "LOCATE-A",
         "expiresIn": t + 300000},
        {"orderId": 7000, "accountId": "1001", "accountCode": PAPER, "createdTime": t - 7200000,
         "state": "LOCATE_FILLED", "symbol": "TSLA", "requestedQuantity": 50,
         "offerQuantity": 50, "offerPrice": 0.02, "fillPrice": 0.02, "totalPrice": 1.0,
         "provider": "LOCATE-B", "expiresIn": t - 7000000},
    ])


def snapshot(current, settings):
    """What the platform pushes on a fresh connection for the current account."""
    return [
        accounts_envelope(current),
        envelope("ZIRA_DEFAULT_BROKERAGE_ROUTING",
                 {"defaultRoutes": {str(ACCOUNTS[PAPER]["id"]): {"STOCK": "SMART", "ETF": "SMART"},
                                    str(ACCOUNTS[SECOND]["id"]): {"STOCK": "ARCA"}}}),
        envelope("USER_SETTINGS", {"settings": dict(settings)}),
        metrics(current),
        positions(current),
        orders(current),
        envelope("INSTRUMENTS", list(INSTRUMENTS.values())),
        envelope("SHORT_LOCATE_DESTINATIONS", {"destinationCodes": LOCATE_DESTINATIONS}),
        locate_orders(),
    ]


def after_switch(current):
    return [envelope("ACCOUNT_SWITCHED", {"accountId": current}),
            metrics(current), positions(current), orders(current)]


def history(current, from_ms, to_ms):
    """Orders answering an order-history request (the filled ones in range)."""
    body = [o for o in orders(current)["body"] if o.get("finalStatus")]
    body = [o for o in body if from_ms <= o.get("createdTime", 0) <= to_ms] or body
    return envelope("ORDERS", body, ACCOUNTS[current]["id"])
