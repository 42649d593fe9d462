#!/usr/bin/python3
"""A local fake of Trader Workstation / IB Gateway speaking the TWS API socket
protocol at server version 176, for tests and the demo.

Command line:
  fake_tws.py [--scenario FILE] [--record FILE] [--port N]

  --scenario FILE  a JSON scenario (below); without it the demo scenario is served
  --record FILE    append one JSON line per message received (see "Recording")
  --port N         listen on 127.0.0.1:N (default 0: chosen by the system)

Start-up output on standard output: "READY <port>", then nothing more.
Stop it with SIGTERM.

Wire format: the client's hello ("API\\0", 4-byte big-endian length, "v100..176"),
then length-prefixed messages of NUL-terminated fields in both directions.

Recording. One JSON line per connection event, flushed at once:
  {"conn": 0, "hello": "v100..176"}             the version range the client announced
  {"conn": 0, "fields": ["71", "2", "2001", ""]}  every message after the hello
conn counts connections from 0.

Scenario (JSON object; every key optional, defaults in brackets):
  "server_version": 176          the version answered in the handshake
  "connection_time": "..."       the second field of the handshake reply
  "accounts": ["DU1234567"]      MANAGED_ACCTS at connect and on REQ_MANAGED_ACCTS
  "next_valid_id": 1             NEXT_VALID_ID at connect and on REQ_IDS
  "connect_notices": [[2104, "Market data farm connection is OK:usfarm"], ...]
                                 ERR_MSG id -1 notices sent after the next valid id
  "failure": null                one of the failure modes below
  "failure_error": [326, "Unable to connect as the client id is already in use. ..."]
                                 the ERR_MSG of "error_before_close"

  "summary":   [{"account", "tag", "value", "currency"}, ...]
               REQ_ACCOUNT_SUMMARY: one ACCOUNT_SUMMARY per row, then the end
  "positions": [{"account", "con_id", "symbol", "position", "avg_cost",
                 optional "sec_type" [STK], "exchange" [NASDAQ], "currency" [USD]}, ...]
               REQ_POSITIONS: one POSITION_DATA each, then POSITION_END
  "open_orders": [{"order_id", "con_id", "symbol", "action", "quantity", "order_type",
                   "lmt_price" ["0.0"], "aux_price" ["0.0"], "tif" [DAY], "account",
                   "client_id" [0], "perm_id", "status" [Submitted], "filled" ["0"],
                   "remaining" [quantity], "avg_fill_price" ["0"], "sec_type" [STK]}, ...]
               REQ_ALL_OPEN_ORDERS: OPEN_ORDER + ORDER_STATUS each, then OPEN_ORDER_END;
               "status_first": true sends the ORDER_STATUS before the OPEN_ORDER, and
               "status_report": {...} overrides fields of the ORDER_STATUS only
  "pnl":       [{"daily", "unrealized", "realized"}, ...]   (numbers as text; "" or
               "1.7976931348623157E308" for "not available")
               REQ_PNL: one PNL message each; the subscription then stays quiet
  "contracts": {"TSLA": [{"con_id", "long_name" [""], "min_tick" ["0.01"],
                          "multiplier" [""], "trading_hours" [""], "liquid_hours" [""],
                          "primary_exchange" [NASDAQ], "currency" [USD], "sec_type" [STK],
                          "exchange" [SMART], "stock_type" [COMMON]}, ...]}
               REQ_CONTRACT_DATA by symbol: CONTRACT_DATA each, then CONTRACT_DATA_END;
               a symbol not listed: ERR_MSG 200 "No security definition has been found
               for the request" and no end
  "symbols":   {"TSLA": [{"con_id", "symbol", "sec_type" [STK], "primary_exchange",
                          "currency" [USD], "derivative_sec_types" [[]],
                          "description" [""], "issuer_id" [""]}, ...]}
               REQ_MATCHING_SYMBOLS by pattern: one SYMBOL_SAMPLES (empty when unknown)
  "on_place_order": "submit"     PLACE_ORDER answer: "submit" (OPEN_ORDER + ORDER_STATUS
                                 Submitted), "fill" (submit, then EXECUTION_DATA, OPEN_ORDER
                                 and ORDER_STATUS Filled, COMMISSION_REPORT), "reject"
                                 (ERR_MSG 201 + ORDER_STATUS Inactive) or "none"
  PLACE_ORDER with the id of an order placed before (a modify): a working order takes the
  new values and is answered with OPEN_ORDER + ORDER_STATUS carrying them; a finished one
  with ERR_MSG 104. "on_modify": "321" answers ERR_MSG 321 instead and changes nothing.
  CANCEL_ORDER of an order placed or listed in open_orders and not final: ORDER_STATUS
  Cancelled and ERR_MSG 202; of another id: ERR_MSG 10147.
  Cancels of summaries, positions and P&L get no answer.

  "replies": {"<outgoing message id>": [reply, ...]}
               replaces the built-in answer to that request. A reply is a list of fields
               (one message; "{req_id}" and "{order_id}" in a field are replaced by the
               request's field 2 for ids 62, 92, 9 and 81 (field 1), and the order id for
               3 and 4; "{now_us}" by the wall clock in microseconds as it is written),
               or an object:
                 {"half": [fields]}    the first half of that framed message
                 {"bytes_hex": "..."}  raw bytes
                 {"close": true}       close the connection
                 {"sleep": seconds}    pause
  "after_ready": [reply, ...]    sent right after the connect burst
  "executions": [{"order_id", "exec_id", "symbol", "side" [BOT], "shares", "price",
                  "account" [first account], "con_id" [0], "time" ["20250415  19:38:31"]}, ...]
               REQ_EXECUTIONS (7): one EXECUTION_DATA each, then EXECUTION_DATA_END
  "contract_delay": {"SLOW": seconds or null}
               REQ_CONTRACT_DATA of that symbol answered after so many seconds (the
               conversation goes on meanwhile), or never (null)
  "timeline":  [{"after": seconds, "conn": 0, "replies": [reply, ...], "set": {...},
                 "restart": seconds}, ...]
               played beside the conversation of connection "conn" (default 0), each
               entry "after" seconds from the end of the connect burst: "replies" are
               sent (connection notices, -1 ticks ...), "set" replaces scenario keys
               for every later answer and connection (positions, open_orders,
               executions ...), "restart" closes every connection and refuses new
               ones for that many seconds, then accepts again on the same port
               (recorded as {"listening": <epoch s>})
  "triggers":  [{"on": "<message id>", "count": n [1], "replies": [...], "set": {...},
                 "restart": seconds}, ...]
               like a timeline entry, played once right after the answer to the n-th
               message of that id (on any connection); "{req_id}" is that message's id

  "market_data": {"AAPL": {"quotes": [reply, ...], "quotes_delayed": [reply, ...],
                           "depth": [reply, ...], "prints": [reply, ...]}, ...}
               scripted answers to REQ_MKT_DATA (1), REQ_MKT_DEPTH (10) and
               REQ_TICK_BY_TICK_DATA (97) for a symbol, asked by symbol or by a con_id
               listed under "contracts"; "{req_id}" in a field is the request's id.
               "quotes_delayed" replaces "quotes" once REQ_MARKET_DATA_TYPE (59) asked
               for type 3 or 4. A symbol or kind not listed gets no answer. Cancels
               (2, 11, 98) and REQ_MARKET_DATA_TYPE are recorded, never answered.

Failure modes ("failure"):
  "refuse"              nothing listens on the announced port
  "close_on_hello"      read the hello, then close
  "silent"              accept and read, never answer
  "silent_after_start"  answer the hello, then never send the next valid id or accounts
  "cut_message"         send half of the handshake reply, then close
  "absurd_length"       after START_API, announce a frame of 0xFFFFFFF0 bytes
  "error_before_close"  after START_API, send the ERR_MSG of "failure_error", then close
  A different "server_version" makes the client refuse the version.
"""

import argparse
import asyncio
import json
import signal
import socket
import struct
import sys
import time

DBL_MAX = "1.7976931348623157E308"

# The captured OPEN_ORDER of an AAPL market order (136 fields); orders are built on it.
OPEN_ORDER_TEMPLATE = (
    "5|5|265598|AAPL|STK||0|?||SMART|USD|AAPL|NMS|BUY|100|MKT|0.0|0.0|DAY||DU1234567||0||100|"
    "600745656|0|0|0||600745656.0/DU1234567/100||||||||||0||-1|0||||||2147483647|0|0|0||3|0|0||"
    "0|0||0|None||0||||?|0|0||0|0||||||0|0|0|2147483647|2147483647|||0||IB|0|0||0|0|"
    "PreSubmitted|" + "|".join([DBL_MAX] * 9) + "||||||0|0|0|None|" + "|".join([DBL_MAX] * 6) +
    "|0||||0|1|0|0|0|||0||100|0.02|||"
).split("|")[:-1]

DEMO = {
    "accounts": ["DU1234567"],
    "next_valid_id": 1,
    "summary": [
        {"account": "DU1234567", "tag": "AccountType", "value": "INDIVIDUAL", "currency": ""},
        {"account": "DU1234567", "tag": "NetLiquidation", "value": "1002345.67", "currency": "USD"},
        {"account": "DU1234567", "tag": "TotalCashValue", "value": "998765.43", "currency": "USD"},
        {"account": "DU1234567", "tag": "BuyingPower", "value": "4009382.68", "currency": "USD"},
        {"account": "DU1234567", "tag": "AvailableFunds", "value": "990123.45", "currency": "USD"},
        {"account": "DU1234567", "tag": "EquityWithLoanValue", "value": "1001234.56",
         "currency": "USD"},
        {"account": "DU1234567", "tag": "InitMarginReq", "value": "11111.11", "currency": "USD"},
        {"account": "DU1234567", "tag": "MaintMarginReq", "value": "10101.01", "currency": "USD"},
        {"account": "DU1234567", "tag": "UnrealizedPnL", "value": "-1.24", "currency": "USD"},
        {"account": "DU1234567", "tag": "RealizedPnL", "value": "-9.84", "currency": "USD"},
    ],
    "positions": [
        {"account": "DU1234567", "con_id": 76792991, "symbol": "TSLA", "position": "500",
         "avg_cost": "196.77"},
        {"account": "DU1234567", "con_id": 47527197, "symbol": "EVK", "position": "-5",
         "avg_cost": "3.2541642"},
    ],
    "open_orders": [
        {"order_id": 7, "con_id": 265598, "symbol": "AAPL", "action": "BUY", "quantity": "100",
         "order_type": "LMT", "lmt_price": "180.5", "tif": "GTC", "account": "DU1234567",
         "client_id": 2001, "perm_id": 600745660, "status": "Submitted"},
    ],
    "pnl": [{"daily": "-152.37", "unrealized": "1031.5", "realized": "27.8"}],
    "contracts": {
        "TSLA": [{"con_id": 76792991, "long_name": "TESLA INC", "min_tick": "0.01",
                  "trading_hours": "20221229:0400-20221229:2000;20221230:0400-20221230:2000",
                  "liquid_hours": "20221229:0930-20221229:1600;20221230:0930-20221230:1600"}],
        "AAPL": [{"con_id": 265598, "long_name": "APPLE INC", "min_tick": "0.01",
                  "trading_hours": "20221229:0400-20221229:2000"}],
    },
    "symbols": {
        "TSLA": [{"con_id": 76792991, "symbol": "TSLA", "primary_exchange": "NASDAQ",
                  "derivative_sec_types": ["CFD", "OPT"], "description": "TESLA INC"}],
        "AAPL": [{"con_id": 265598, "symbol": "AAPL", "primary_exchange": "NASDAQ",
                  "derivative_sec_types": ["OPT"], "description": "APPLE INC"}],
    },
}

FINAL = {"Cancelled", "ApiCancelled", "Filled", "Inactive"}


def frame(fields):
    payload = b"".join(str(f).encode("utf-8") + b"\0" for f in fields)
    return struct.pack(">I", len(payload)) + payload


def open_order_fields(o):
    f = list(OPEN_ORDER_TEMPLATE)
    f[1] = str(o["order_id"])
    f[2] = str(o.get("con_id", 0))
    f[3] = o["symbol"]
    f[4] = o.get("sec_type", "STK")
    f[11] = o["symbol"]
    f[13] = o.get("action", "BUY")
    f[14] = str(o.get("quantity", "100"))
    f[15] = o.get("order_type", "MKT")
    f[16] = str(o.get("lmt_price", "0.0"))
    f[17] = str(o.get("aux_price", "0.0"))
    f[18] = o.get("tif", "DAY")
    f[20] = o.get("account", "")
    f[24] = str(o.get("client_id", 0))
    f[25] = str(o.get("perm_id", 0))
    f[30] = "%s.0/%s/100" % (o.get("perm_id", 0), o.get("account", ""))
    f[94] = o.get("status", "Submitted")
    return f


def order_status_fields(o):
    quantity = str(o.get("quantity", "100"))
    return ["3", str(o["order_id"]), o.get("status", "Submitted"), str(o.get("filled", "0")),
            str(o.get("remaining", quantity)), str(o.get("avg_fill_price", "0")),
            str(o.get("perm_id", 0)), "0", str(o.get("last_fill_price", "0")),
            str(o.get("client_id", 0)), "", "0"]


class Connection:
    def __init__(self, server, conn_id, reader, writer):
        self.server = server
        self.scenario = server.scenario
        self.conn = conn_id
        self.reader = reader
        self.writer = writer
        self.client_id = 0
        self.orders = {}  # order id -> order dict (placed or listed)
        for o in self.scenario.get("open_orders", []):
            self.orders[int(o["order_id"])] = dict(o)
        self.next_id = int(self.scenario.get("next_valid_id", 1))
        self.perm_id = 900000000
        self.exec_seq = 0
        self.market_data_type = 1

    def record(self, entry):
        self.server.record(dict(conn=self.conn, **entry))

    async def send(self, fields):
        self.writer.write(frame(fields))
        await self.writer.drain()

    async def read_message(self):
        header = await self.reader.readexactly(4)
        (length,) = struct.unpack(">I", header)
        payload = await self.reader.readexactly(length)
        text = payload.decode("utf-8", errors="replace")
        fields = text.split("\0")
        if fields and fields[-1] == "":
            fields.pop()
        self.record({"fields": fields})
        return fields

    async def run(self):
        s = self.scenario
        failure = s.get("failure")
        prefix = await self.reader.readexactly(4)
        if prefix != b"API\0":
            return
        (length,) = struct.unpack(">I", await self.reader.readexactly(4))
        hello = (await self.reader.readexactly(length)).decode("ascii", errors="replace")
        self.record({"hello": hello})
        if failure == "close_on_hello":
            return
        if failure == "silent":
            await self.drain_forever()
            return
        reply = frame([str(s.get("server_version", 176)),
                       s.get("connection_time", "20250415 19:38:30 British Summer Time")])
        if failure == "cut_message":
            self.writer.write(reply[: len(reply) // 2])
            await self.writer.drain()
            return
        self.writer.write(reply)
        await self.writer.drain()
        start = await self.read_message()
        if len(start) >= 3 and start[0] == "71":
            self.client_id = int(start[2] or 0)
        if failure == "silent_after_start":
            await self.drain_forever()
            return
        if failure == "absurd_length":
            self.writer.write(struct.pack(">I", 0xFFFFFFF0) + b"x" * 16)
            await self.writer.drain()
            await self.drain_forever()
            return
        if failure == "error_before_close":
            code, text = s.get("failure_error", [
                326, "Unable to connect as the client id is already in use. "
                     "Retry with a unique client id."])
            await self.send(["4", "2", "-1", str(code), text, ""])
            return
        await self.send(["15", "1", ",".join(s.get("accounts", ["DU1234567"]))])
        await self.send(["9", "1", str(self.next_id)])
        for code, text in s.get("connect_notices", [
                [2104, "Market data farm connection is OK:usfarm"],
                [2158, "Sec-def data farm connection is OK:secdefil"]]):
            await self.send(["4", "2", "-1", str(code), text, ""])
        if not await self.play(s.get("after_ready", []), {}):
            return
        timeline = [t for t in s.get("timeline", []) if int(t.get("conn", 0)) == self.conn]
        if timeline:
            self.server.tasks.add(asyncio.ensure_future(self.play_timeline(timeline)))
        while True:
            fields = await self.read_message()
            if not fields:
                continue
            if not await self.answer(fields):
                return

    async def play_timeline(self, timeline):
        start = asyncio.get_running_loop().time()
        for entry in sorted(timeline, key=lambda t: float(t.get("after", 0))):
            wait = start + float(entry.get("after", 0)) - asyncio.get_running_loop().time()
            if wait > 0:
                await asyncio.sleep(wait)
            if not await self.run_entry(entry, {}):
                return

    async def run_entry(self, entry, values):
        """One timeline or trigger entry; False once the connection is gone."""
        self.server.scenario.update(entry.get("set", {}))
        if "replies" in entry:
            try:
                if not await self.play(entry["replies"], values):
                    return False
            except (ConnectionError, OSError):
                return False
        if "restart" in entry:
            self.server.tasks.add(asyncio.ensure_future(
                self.server.restart(float(entry["restart"]))))
            return False
        return True

    async def fire_triggers(self, mid, values):
        counts = self.server.message_counts
        counts[mid] = counts.get(mid, 0) + 1
        for t in self.scenario.get("triggers", []):
            if t.get("on") == mid and int(t.get("count", 1)) == counts[mid]:
                if not await self.run_entry(t, values):
                    return False
        return True

    async def on_executions(self, fields):
        req = fields[2] if len(fields) > 2 else "0"
        accounts = self.scenario.get("accounts", ["DU1234567"])
        for e in self.scenario.get("executions", []):
            await self.send(["11", req, str(e["order_id"]), str(e.get("con_id", 0)), e["symbol"],
                             "STK", "", "0.0", "", "", "IEX", "USD", e["symbol"], "NMS",
                             e["exec_id"], e.get("time", "20250415  19:38:31"),
                             e.get("account", accounts[0]), "IEX", e.get("side", "BOT"),
                             str(e["shares"]), str(e["price"]), "0", str(self.client_id), "0",
                             str(e["shares"]), str(e["price"]), "", "", "", "", "2"])
        await self.send(["55", "1", req])

    async def drain_forever(self):
        while await self.reader.read(65536):
            pass

    async def play(self, replies, values):
        """Plays scripted replies; False once the connection was closed."""
        for r in replies:
            if isinstance(r, list):
                # "{now_us}": the wall clock in microseconds as the message is written.
                now = dict(values, now_us=str(time.time_ns() // 1000))
                await self.send([str(f).format(**now) if isinstance(f, str) else str(f)
                                 for f in r])
            elif "half" in r:
                data = frame(r["half"])
                self.writer.write(data[: len(data) // 2])
                await self.writer.drain()
            elif "bytes_hex" in r:
                self.writer.write(bytes.fromhex(r["bytes_hex"]))
                await self.writer.drain()
            elif r.get("close"):
                return False
            elif "sleep" in r:
                await asyncio.sleep(float(r["sleep"]))
        return True

    async def answer(self, fields):
        s = self.scenario
        mid = fields[0]
        values = {}
        if mid in ("62", "9") and len(fields) > 2:
            values["req_id"] = fields[2]
        elif mid in ("1", "10") and len(fields) > 2:
            values["req_id"] = fields[2]
        elif mid in ("92", "81", "93", "97") and len(fields) > 1:
            values["req_id"] = fields[1]
        elif mid == "3" and len(fields) > 1:
            values["order_id"] = fields[1]
        elif mid == "4" and len(fields) > 2:
            values["order_id"] = fields[2]
        if not await self.answer_only(fields, mid, values):
            return False
        return await self.fire_triggers(mid, values)

    async def answer_only(self, fields, mid, values):
        s = self.scenario
        scripted = s.get("replies", {}).get(mid)
        if scripted is not None:
            return await self.play(scripted, values)
        handler = {
            "17": self.on_managed_accounts, "8": self.on_req_ids, "62": self.on_summary,
            "61": self.on_positions, "16": self.on_open_orders, "92": self.on_pnl,
            "9": self.on_contract_data, "81": self.on_matching_symbols,
            "3": self.on_place_order, "4": self.on_cancel_order,
            "59": self.on_market_data_type, "7": self.on_executions,
        }.get(mid)
        if handler is not None:
            await handler(fields)
        market = {"1": (2, 4, 3, "quotes"), "10": (2, 4, 3, "depth"),
                  "97": (1, 3, 2, "prints")}.get(mid)
        if market is not None:
            return await self.on_market_data(fields, values, *market)
        return True

    async def on_market_data_type(self, fields):
        if len(fields) > 2:
            self.market_data_type = int(fields[2] or 1)

    async def on_market_data(self, fields, values, req_at, symbol_at, con_id_at, kind):
        """Plays the scripted answer of one market-data request."""
        if len(fields) <= symbol_at:
            return True
        symbol = fields[symbol_at]
        if not symbol:
            for name, contracts in self.scenario.get("contracts", {}).items():
                if any(str(c.get("con_id", 0)) == fields[con_id_at] for c in contracts):
                    symbol = name
        script = self.scenario.get("market_data", {}).get(symbol, {})
        replies = script.get(kind, [])
        if kind == "quotes" and self.market_data_type >= 3:
            replies = script.get("quotes_delayed", replies)
        return await self.play(replies, values)

    async def on_managed_accounts(self, fields):
        await self.send(["15", "1", ",".join(self.scenario.get("accounts", ["DU1234567"]))])

    async def on_req_ids(self, fields):
        await self.send(["9", "1", str(self.next_id)])

    async def on_summary(self, fields):
        req = fields[2]
        for row in self.scenario.get("summary", []):
            await self.send(["63", "1", req, row["account"], row["tag"], row.get("value", ""),
                             row.get("currency", "")])
        await self.send(["64", "1", req])

    async def on_positions(self, fields):
        for p in self.scenario.get("positions", []):
            await self.send(["61", "3", p["account"], str(p["con_id"]), p["symbol"],
                             p.get("sec_type", "STK"), "", "0.0", "", "",
                             p.get("exchange", "NASDAQ"), p.get("currency", "USD"), p["symbol"],
                             "NMS", str(p["position"]), str(p["avg_cost"])])
        await self.send(["62", "1"])

    async def on_open_orders(self, fields):
        for o in self.scenario.get("open_orders", []):
            status = order_status_fields(dict(o, **o.get("status_report", {})))
            if o.get("status_first"):
                await self.send(status)
            await self.send(open_order_fields(o))
            if not o.get("status_first"):
                await self.send(status)
        await self.send(["53", "1"])

    async def on_pnl(self, fields):
        req = fields[1]
        for p in self.scenario.get("pnl", []):
            await self.send(["94", req, p.get("daily", ""), p.get("unrealized", ""),
                             p.get("realized", "")])

    async def on_contract_data(self, fields):
        delays = self.scenario.get("contract_delay", {})
        if len(fields) > 4 and fields[4] in delays:
            if delays[fields[4]] is None:
                return  # never answered

            async def later(seconds=float(delays[fields[4]])):
                await asyncio.sleep(seconds)
                try:
                    await self.answer_contract_data(fields)
                except (ConnectionError, OSError):
                    pass
            self.server.tasks.add(asyncio.ensure_future(later()))
            return
        await self.answer_contract_data(fields)

    async def answer_contract_data(self, fields):
        req, symbol = fields[2], fields[4]
        contracts = self.scenario.get("contracts", {}).get(symbol)
        if contracts is None:
            await self.send(["4", "2", req, "200",
                             "No security definition has been found for the request", ""])
            return
        for c in contracts:
            await self.send([
                "10", req, symbol, c.get("sec_type", "STK"), "", "0", "",
                c.get("exchange", "SMART"), c.get("currency", "USD"), symbol, "NMS", "NMS",
                str(c.get("con_id", 0)), c.get("min_tick", "0.01"), c.get("multiplier", ""),
                "LMT,MKT,STP", "SMART,NASDAQ", "1", "0", c.get("long_name", ""),
                c.get("primary_exchange", "NASDAQ"), "", "", "", "", "US/Eastern",
                c.get("trading_hours", ""), c.get("liquid_hours", ""), "", "", "0", "1", "", "",
                "26", "", c.get("stock_type", "COMMON"), "1", "1", "100"])
        await self.send(["52", "1", req])

    async def on_matching_symbols(self, fields):
        req, pattern = fields[1], fields[2]
        entries = self.scenario.get("symbols", {}).get(pattern, [])
        out = ["79", req, str(len(entries))]
        for e in entries:
            derivatives = e.get("derivative_sec_types", [])
            out += [str(e.get("con_id", 0)), e.get("symbol", ""), e.get("sec_type", "STK"),
                    e.get("primary_exchange", ""), e.get("currency", "USD"),
                    str(len(derivatives))] + derivatives
            out += [e.get("description", ""), e.get("issuer_id", "")]
        await self.send(out)

    async def on_place_order(self, fields):
        mode = self.scenario.get("on_place_order", "submit")
        if mode == "none" or len(fields) < 24:
            return
        order_id = int(fields[1])
        if order_id in self.orders:
            await self.on_modify_order(order_id, fields)
            return
        self.next_id = max(self.next_id, order_id + 1)
        self.perm_id += 1
        o = {"order_id": order_id, "con_id": int(fields[2] or 0), "symbol": fields[3],
             "sec_type": fields[4], "action": fields[16], "quantity": fields[17],
             "order_type": fields[18], "lmt_price": fields[19] or "0.0",
             "aux_price": fields[20] or "0.0", "tif": fields[21], "account": fields[23],
             "client_id": self.client_id, "perm_id": self.perm_id, "status": "Submitted"}
        if mode == "reject":
            await self.send(["4", "2", str(order_id), "201",
                             "Order rejected - reason: scripted rejection", ""])
            o["status"] = "Inactive"
            await self.send(order_status_fields(o))
            return
        self.orders[order_id] = o
        await self.send(open_order_fields(o))
        await self.send(order_status_fields(o))
        if mode != "fill":
            return
        self.exec_seq += 1
        exec_id = "0000e0d5.67fe667b.01.%02d" % self.exec_seq
        price = o["lmt_price"] if o["lmt_price"] not in ("", "0.0") else "201.94"
        side = "BOT" if o["action"] == "BUY" else "SLD"
        await self.send(["11", "-1", str(order_id), str(o["con_id"]), o["symbol"], o["sec_type"],
                         "", "0.0", "", "", "IEX", "USD", o["symbol"], "NMS", exec_id,
                         "20250415  19:38:31", o["account"], "IEX", side, o["quantity"], price,
                         str(o["perm_id"]), str(self.client_id), "0", o["quantity"], price, "",
                         "", "", "", "2"])
        o.update(status="Filled", filled=o["quantity"], remaining="0", avg_fill_price=price,
                 last_fill_price=price)
        await self.send(open_order_fields(o))
        await self.send(order_status_fields(o))
        await self.send(["59", "1", exec_id, "1.0", "USD", DBL_MAX, DBL_MAX, ""])

    async def on_modify_order(self, order_id, fields):
        """PLACE_ORDER with the id of a known order: a modify. A working order
        takes the new values (OPEN_ORDER + ORDER_STATUS with them); a finished one
        gets 104; the scenario's "on_modify": "321" answers 321 and leaves the
        order as it was."""
        o = self.orders[order_id]
        if o.get("status") in FINAL:
            await self.send(["4", "2", str(order_id), "104",
                             "Cannot modify a filled order.", ""])
            return
        if self.scenario.get("on_modify") == "321":
            await self.send(["4", "2", str(order_id), "321",
                             "Error validating request.-'bN' : cause - scripted", ""])
            return
        o.update(action=fields[16], quantity=fields[17], order_type=fields[18],
                 lmt_price=fields[19] or "0.0", aux_price=fields[20] or "0.0", tif=fields[21])
        await self.send(open_order_fields(o))
        await self.send(order_status_fields(o))

    async def on_cancel_order(self, fields):
        order_id = int(fields[2] or 0)
        o = self.orders.get(order_id)
        if o is None or o.get("status") in FINAL:
            await self.send(["4", "2", str(order_id), "10147",
                             "OrderId %d that needs to be cancelled is not found." % order_id, ""])
            return
        o["status"] = "Cancelled"
        await self.send(order_status_fields(o))
        await self.send(["4", "2", str(order_id), "202", "Order Canceled - reason:", ""])


class Server:
    def __init__(self, scenario, record_path):
        self.scenario = scenario
        self.record_file = open(record_path, "a", encoding="utf-8") if record_path else None
        self.connections = 0
        self.tasks = set()
        self.message_counts = {}
        self.writers = set()
        self.tcp = None
        self.port = 0

    async def restart(self, refuse_seconds):
        """Closes every connection, refuses new ones for a while, then listens again."""
        self.tcp.close()
        for w in list(self.writers):
            w.close()
        await asyncio.sleep(refuse_seconds)
        self.tcp = await asyncio.start_server(self.handle, "127.0.0.1", self.port,
                                              reuse_address=True)
        self.record({"listening": time.time()})

    def record(self, entry):
        if self.record_file:
            self.record_file.write(json.dumps(entry) + "\n")
            self.record_file.flush()

    async def handle(self, reader, writer):
        conn = Connection(self, self.connections, reader, writer)
        self.connections += 1
        self.writers.add(writer)
        try:
            await conn.run()
        except (asyncio.IncompleteReadError, ConnectionError):
            pass
        finally:
            self.writers.discard(writer)
            try:
                writer.close()
                await writer.wait_closed()
            except (ConnectionError, OSError):
                pass


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scenario")
    parser.add_argument("--record")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    scenario = DEMO
    if args.scenario:
        with open(args.scenario, encoding="utf-8") as f:
            scenario = json.load(f)
    server = Server(scenario, args.record)
    loop = asyncio.get_running_loop()
    stop = loop.create_future()
    loop.add_signal_handler(signal.SIGTERM, lambda: stop.done() or stop.set_result(None))
    loop.add_signal_handler(signal.SIGINT, lambda: stop.done() or stop.set_result(None))

    if scenario.get("failure") == "refuse":
        # Take a free port and let it go again: connecting to it is refused.
        probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        probe.bind(("127.0.0.1", args.port))
        port = probe.getsockname()[1]
        probe.close()
        print("READY %d" % port, flush=True)
        await stop
        return

    server.tcp = await asyncio.start_server(server.handle, "127.0.0.1", args.port,
                                            reuse_address=True)
    server.port = server.tcp.sockets[0].getsockname()[1]
    print("READY %d" % server.port, flush=True)
    await stop
    server.tcp.close()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
