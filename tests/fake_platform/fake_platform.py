#!/usr/bin/python3
"""A local fake of the DXtrade web platform, for tests and the demo.

Command line:
  fake_platform.py [--tls] [--cert-dir DIR] [--record FILE] [--ws-record FILE]
                   [--scenario demo|FILE] [--exit-on-stdin-eof]
                   [--market [--market-seed N] [--market-rate R] [--market-total-rate R]]

  --tls               serve HTTPS/WSS with a test CA generated at start (openssl CLI);
                      the CA certificate is written to DIR/ca.pem (a fresh temporary
                      directory without --cert-dir) so clients can set SSL_CERT_FILE.
  --record FILE       append one JSON line per HTTP request received (see "Recording").
  --ws-record FILE    append one JSON line per WebSocket event, both directions.
  --scenario          "demo" (the default: realistic data on every WebSocket) or a JSON
                      scenario file (see "Scenarios"); replaceable at run time through
                      POST /__fake/scenario.
  --exit-on-stdin-eof stop when standard input closes (only for callers holding a pipe).
  --market            market mode (the demo's trading screen): a simulated market answers
                      the market-data subscriptions and order entry fills against it
                      (market.py, matching.py). Without it, subscriptions are only
                      answered and order entry gives the scripted answers of trading.py.
  --market-seed N     seed of every symbol's random walk (default 1)
  --market-rate R     walk steps (quote updates) a second per subscribed symbol (default 4)
  --market-total-rate R  instead, R steps a second shared by the subscribed symbols
                      (e.g. 1000 for a load test)

Start-up output on standard output, one line each, then nothing more:
  CA <path>      (with --tls) the test CA certificate
  READY <port>   listening on 127.0.0.1:<port> (port chosen by the system)
Stop it with SIGTERM (immediate) or Ctrl-C (open WebSockets get close 1001 first).
SIGUSR1 drops every open WebSocket (TCP abort, no close frame), as the
{"drop": {}} step does through POST /__fake/push: a client sees the stream end
and can reconnect.

Recording. HTTP requests are written as they arrive, before they are answered:
  {"method": "POST", "path": "/api/auth/login", "query": "a=1", "raw_path": "/api/...?a=1",
   "headers": [["Host", "127.0.0.1:1234"], ...], "body": "<text>", "body_len": 42}
"headers" is the raw header list in arrival order, with the client's case and repeats (the
WebSocket upgrade request is recorded the same way). WebSocket events:
  {"conn": 0, "dir": "rx"|"tx", "kind": "open"|"text"|"binary"|"ping"|"pong"|"close"|
   "closing"|"closed"|"error"|"drop", "data": ..., "code": ..., "reason": ..., "t": <epoch s>}
conn counts WebSockets from 0 in the order they were opened; binary data is hex.
/__fake/* requests are not recorded.

Scenarios (JSON):
  {"current_account": "D1001",   # account the platform starts on (D1001 paper, D1002 live)
   "settings": {},               # user settings at start
   "connections": [conn, ...],   # the i-th WebSocket follows entry min(i, last);
                                 # absent: every WebSocket gets the demo connection
   "on_switch": [step, ...]}     # run on every open WebSocket after an accepted
                                 # account switch; absent: [{"switched": {}}]
  conn: {"steps": [step, ...], "then": "hold" | "close",   # after the steps (default hold:
                                                          # read until the client closes)
         "autoping": true,       # false: client pings are recorded and answered by hand,
                                 # client pongs are recorded
         "close_timeout": 1.0}   # seconds the server waits for the client's close reply
  steps, one key each, run in order:
    {"handshake": {"interval": 60000, "tracking_id": "<id>"}}
        the Atmosphere opening text "<len>|<id>|<interval>|X|"; the id is the one the
        client asked for in X-Atmosphere-tracking-id, or a new UUID for "0"
    {"envelope": {"type": ..., "accountId": ..., "body": ...}}   one "<len>|<json>" text
    {"batch": [envelope, ...]}   several "<len>|<json>" in one text (lengths in UTF-16 units)
    {"demo": {"batched": false}} the demo snapshot of the current account (ACCOUNTS, routes,
                                 USER_SETTINGS, metrics, positions, orders, instruments,
                                 short-locate destinations and orders)
    {"demo": {"omit": ["SHORT_LOCATE_ORDER", ...]}}   the same without envelopes of those types
    {"switched": {}}             ACCOUNT_SWITCHED plus metrics, positions, orders
    {"send": "<raw text>"}       a text message exactly as given
    {"text_of_size": n}          a text message of n characters (oversized frames)
    {"binary": "<hex>"}          a binary message
    {"ping": "<payload>"}        a ping
    {"sleep_ms": n}              pause
    {"wait_client_ms": n}        wait for the client's next text or binary message (at most n ms)
    {"close": {"code": 1000, "reason": "bye"}}   close handshake with code and reason
    {"drop": {}}                 abort the TCP connection without a close frame
  Client messages: SAVE_USER_SETTINGS updates the settings and is answered with
  USER_SETTINGS; "X" and anything else are only recorded.

Control (not recorded):
  POST /__fake/scenario  body: a scenario; resets connection count, account, settings, locates
  POST /__fake/push      body: {"steps": [...]}; runs them on every open WebSocket now
  GET  /__fake/state     {"current_account", "settings", "connections_opened", "open_connections"}
  Market mode only:
  GET  /__fake/market    {"paused", "seed", "rate", "total_rate", "quotes": {symbol: {"bid",
                         "ask", "last", "steps", "volume"}}, "subscriptions": {tracking id:
                         {"quotes", "depth", "timeandsale"}}, "open_tracking_ids",
                         "requests": [{"kind": "instruments"|"marketdata"|"marketdepth"|
                         "timeandsale", "tracking_id", "add", "remove", "t"}, ...]}
                         (every subscription request parsed, in arrival order; the raw
                         requests are in --record like any other)
  POST /__fake/market    any of {"paused": true|false, "rate": R, "total_rate": R|null,
                         "set": {"AAPL": {"bid", "ask", "last"}}  (pushed at once; resting
                         limits are matched against it), "step": n (n steps of every
                         subscribed symbol now), "drop": true (every open WebSocket
                         dropped first, as SIGUSR1 does, so what "set" fills happens
                         while no client listens)}; answers the state as GET does
  POST /__fake/scenario  also resets the market (walks, subscriptions) and the accounts

Platform endpoints (behaviour chosen by the request itself, so one server serves a
whole test module):
  GET  /                     login page: <meta name="csrf" content="csrf-token-123">,
                             Set-Cookie JSESSIONID and DXT-LB
  GET  /page/no-csrf         login page without the csrf meta tag
  GET  /page/two-csrf        login page with two csrf meta tags (first: first-token)
  GET  /hop/<n>              302 to /hop/<n-1> (to / after /hop/1), each setting cookie hop<n>
  POST /api/auth/login       JSON {"username", "password"}; by username:
                               fail -> {"loginInfoTO":{"successful":false}}
                               string-true -> {"loginInfoTO":{"successful":"true"}}
                               not-json -> 200 with an HTML body
                               unauthorized -> 401 "Bad credentials"
                               anything else -> success with Set-Cookie DXT-SESSION
  POST /api/accounts/switch  ?accountId=<id>: "forbidden" -> 403 "Account not allowed";
                             1001/D1001 or 1002/D1002 -> 200, becomes the current account
                             and the on_switch steps run; anything else -> 200, no change
  GET  /client/connector     the Atmosphere WebSocket (Scenarios)
  PUT  /api/users/settings   {"settings": {...}} merged into the user settings
  GET  /api/users/settings   {"settings": {...}} with a Set-Cookie DXT-REFRESH
  Order history, symbol suggest, instrument info and short locates: see history_locate.py
  PUT  /api/marketdata, /api/marketdepth, /api/timeandsale,
       /api/instruments/subscribeInstrumentSymbols   200 {} (market mode: see market.py)
  Order entry (pre-check, order, cancel, close position): see trading.py, or in market
  mode matching.py

Test helpers (any method):
  /test/status/<code>        that status, body "body of <code>", two Set-Cookie headers
  /test/big/<n>              n bytes of ASCII text, one line: "0123456789" then dots
  /test/binary               10 bytes that are not UTF-8
  /test/encoded/<enc>        a JSON body encoded as gzip, deflate or br (br: python3-brotli)
  /test/sleep/<ms>           answers after <ms> milliseconds
  /test/echo                 {"method": ..., "body": ...}
"""

import argparse
import asyncio
import gzip
import json
import os
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import uuid
import zlib

from aiohttp import WSMsgType, web

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import demo_data  # noqa: E402
import history_locate  # noqa: E402
import market  # noqa: E402
import matching  # noqa: E402
import trading  # noqa: E402

CSRF_TOKEN = "csrf-token-123"

LOGIN_PAGE = """<!DOCTYPE html>
<html><head>
<meta charset="utf-8">
{meta}
<title>Trading Platform</title>
</head><body><div id="app"></div></body></html>
"""


def login_page(meta):
    return web.Response(text=LOGIN_PAGE.format(meta=meta), content_type="text/html")


def add_cookie(resp, raw):
    # By hand: set_cookie() would emit cookies after every hand-added header.
    resp.headers.add("Set-Cookie", raw)


class Recorder:
    def __init__(self, path):
        self.path = path

    async def record(self, request):
        body = await request.read()
        if not self.path:
            return
        entry = {
            "method": request.method,
            "path": request.path,
            "query": request.query_string,
            "raw_path": request.raw_path,
            "headers": [[k.decode("latin-1"), v.decode("latin-1")] for k, v in request.raw_headers],
            "body": body.decode("utf-8", "replace"),
            "body_len": len(body),
        }
        with open(self.path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")


def utf16_len(text):
    """Atmosphere counts message sizes in UTF-16 code units, as JavaScript does."""
    return len(text.encode("utf-16-le")) // 2


def atmosphere(text):
    return f"{utf16_len(text)}|{text}"


def compact(obj):
    return json.dumps(obj, separators=(",", ":"), ensure_ascii=False)


DEMO_CONNECTION = {"steps": [{"handshake": {}}, {"demo": {}}]}


def load_scenario(name):
    if not name or name == "demo":
        return {}
    with open(name, encoding="utf-8") as f:
        return json.load(f)


class Connection:
    """One accepted WebSocket: runs its scripted steps and records both directions."""

    def __init__(self, platform, ws, index, request):
        self.platform = platform
        self.ws = ws
        self.index = index
        self.request = request
        self.received = asyncio.Event()
        asked = request.query.get("X-Atmosphere-tracking-id", "0")
        self.tracking_id = asked if asked not in ("", "0") else str(uuid.uuid4())

    def record(self, direction, kind, **fields):
        self.platform.ws_record({"conn": self.index, "dir": direction, "kind": kind, **fields})

    async def send_text(self, text):
        self.record("tx", "text", data=text)
        await self.ws.send_str(text)

    async def send_envelopes(self, envelopes, batched=False):
        if batched:
            await self.send_text("".join(atmosphere(compact(e)) for e in envelopes))
        else:
            for e in envelopes:
                await self.send_text(atmosphere(compact(e)))

    async def run(self, steps):
        for step in steps:
            if self.ws.closed:
                return
            await self.run_step(step)

    async def run_step(self, step):
        ws = self.ws
        if "handshake" in step:
            opts = step["handshake"] or {}
            tid = opts.get("tracking_id", self.tracking_id)
            await self.send_text(atmosphere(f"{tid}|{opts.get('interval', 60000)}|X|"))
        elif "send" in step:
            await self.send_text(step["send"])
        elif "envelope" in step:
            await self.send_envelopes([step["envelope"]])
        elif "batch" in step:
            await self.send_envelopes(step["batch"], batched=True)
        elif "demo" in step:
            p = self.platform
            opts = step["demo"] or {}
            omit = set(opts.get("omit", []))
            envelopes = demo_data.snapshot(p.current, p.settings)
            if p.book:
                envelopes = p.book.snapshot(envelopes, p.current)
            envelopes = [e for e in envelopes if e["type"] not in omit]
            await self.send_envelopes(envelopes, batched=opts.get("batched", False))
        elif "switched" in step:
            p = self.platform
            envelopes = demo_data.after_switch(p.current)
            if p.book:
                envelopes = p.book.snapshot(envelopes, p.current)
            await self.send_envelopes(envelopes)
        elif "ping" in step:
            self.record("tx", "ping", data=step["ping"])
            await ws.ping(step["ping"].encode())
        elif "binary" in step:
            self.record("tx", "binary", data=step["binary"])
            await ws.send_bytes(bytes.fromhex(step["binary"]))
        elif "text_of_size" in step:
            n = int(step["text_of_size"])
            self.record("tx", "text", data=f"<{n} characters>")
            await ws.send_str("x" * n)
        elif "sleep_ms" in step:
            await asyncio.sleep(step["sleep_ms"] / 1000)
        elif "wait_client_ms" in step:
            self.received.clear()
            try:
                await asyncio.wait_for(self.received.wait(), step["wait_client_ms"] / 1000)
            except asyncio.TimeoutError:
                pass
        elif "close" in step:
            opts = step["close"] or {}
            self.record("tx", "close", code=opts.get("code", 1000), reason=opts.get("reason", ""))
            await ws.close(code=opts.get("code", 1000), message=opts.get("reason", "").encode())
        elif "drop" in step:
            self.record("tx", "drop")
            self.request.transport.abort()
        else:
            raise ValueError(f"unknown step {step}")

    async def read_loop(self):
        while True:
            msg = await self.ws.receive()
            if msg.type == WSMsgType.TEXT:
                self.record("rx", "text", data=msg.data)
                self.received.set()
                await self.platform.on_client_text(self, msg.data)
            elif msg.type == WSMsgType.BINARY:
                self.record("rx", "binary", data=msg.data.hex())
                self.received.set()
            elif msg.type == WSMsgType.PING:
                self.record("rx", "ping", data=msg.data.decode("utf-8", "replace"))
                await self.ws.pong(msg.data)
            elif msg.type == WSMsgType.PONG:
                self.record("rx", "pong", data=msg.data.decode("utf-8", "replace"))
            elif msg.type == WSMsgType.CLOSE:
                self.record("rx", "close", code=msg.data, reason=msg.extra or "")
                return
            else:  # CLOSING, CLOSED, ERROR
                self.record("rx", msg.type.name.lower())
                return


class FakePlatform:
    def __init__(self, args):
        self.args = args
        self.recorder = Recorder(args.record)
        self.ws_record_path = args.ws_record
        self.open_connections = []
        self.market = self.book = None
        if args.market:
            self.market = market.Market(self, history_locate.CATALOGUE, seed=args.market_seed,
                                        rate=args.market_rate, total_rate=args.market_total_rate)
            self.book = matching.Book(self, self.market, history_locate.CATALOGUE)
        self.set_scenario(load_scenario(args.scenario))

    def set_scenario(self, scenario):
        self.scenario = scenario
        self.connections_opened = 0
        self.current = demo_data.account_key(scenario.get("current_account", demo_data.PAPER))
        self.settings = dict(scenario.get("settings", {}))
        self.locates = {str(o["orderId"]): o for o in demo_data.locate_orders()["body"]}
        if self.market:
            self.market.reset()
            self.book.reset()

    def ws_record(self, entry):
        if self.ws_record_path:
            entry["t"] = time.time()
            with open(self.ws_record_path, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

    def drop_all(self):
        for conn in list(self.open_connections):
            conn.record("tx", "drop")
            conn.request.transport.abort()

    async def push(self, envelopes_or_steps, steps=False):
        for conn in list(self.open_connections):
            try:
                if steps:
                    await conn.run(envelopes_or_steps)
                else:
                    await conn.send_envelopes(envelopes_or_steps)
            except ConnectionError:
                pass  # dropped, not yet gone from the list; the others still get it

    # --- WebSocket --------------------------------------------------------

    async def connector(self, request):
        index = self.connections_opened
        self.connections_opened += 1
        plans = self.scenario.get("connections") or [DEMO_CONNECTION]
        plan = plans[min(index, len(plans) - 1)]
        ws = web.WebSocketResponse(autoping=plan.get("autoping", True), heartbeat=None,
                                   timeout=plan.get("close_timeout", 1.0), compress=False,
                                   max_msg_size=64 << 20)
        await ws.prepare(request)
        conn = Connection(self, ws, index, request)
        conn.record("rx", "open", query=request.query_string)
        self.open_connections.append(conn)
        reader = asyncio.create_task(conn.read_loop())
        try:
            await conn.run(plan.get("steps", []))
            if plan.get("then", "hold") == "close" and not ws.closed:
                await conn.run_step({"close": {}})
            await reader
        except (ConnectionResetError, asyncio.CancelledError):
            pass
        finally:
            self.open_connections.remove(conn)
            reader.cancel()
        return ws

    async def on_client_text(self, conn, text):
        try:
            msg = json.loads(text)
        except ValueError:
            return  # the keepalive "X" and anything else that is not JSON
        if isinstance(msg, dict) and msg.get("type") == "SAVE_USER_SETTINGS":
            self.settings.update((msg.get("body") or {}).get("settings") or {})
            await conn.send_envelopes([demo_data.envelope("USER_SETTINGS",
                                                          {"settings": dict(self.settings)})])

    # --- control (not recorded) --------------------------------------------

    async def control_scenario(self, request):
        self.set_scenario(await request.json())
        return web.json_response({"ok": True})

    async def control_push(self, request):
        body = await request.json()
        await self.push(body.get("steps", []), steps=True)
        return web.json_response({"connections": len(self.open_connections)})

    async def control_state(self, request):
        return web.json_response({"current_account": self.current, "settings": self.settings,
                                  "connections_opened": self.connections_opened,
                                  "open_connections": len(self.open_connections)})

    # --- login, session ---------------------------------------------------

    async def index(self, request):
        resp = login_page(f'<meta name="csrf" content="{CSRF_TOKEN}">')
        add_cookie(resp, "JSESSIONID=page-session-1; Path=/; HttpOnly")
        add_cookie(resp, "DXT-LB=node-7; Path=/")
        return resp

    async def page_variant(self, request):
        variant = request.match_info["variant"]
        if variant == "no-csrf":
            return login_page('<meta name="viewport" content="width=device-width">')
        if variant == "two-csrf":
            return login_page('<meta name="csrf" content="first-token">\n'
                              '<meta name="csrf" content="second-token">')
        raise web.HTTPNotFound(text=f"no page {variant}")

    async def hop(self, request):
        n = int(request.match_info["n"])
        target = "/" if n <= 1 else f"/hop/{n - 1}"
        resp = web.Response(status=302, headers={"Location": target})
        add_cookie(resp, f"hop{n}=seen; Path=/")
        return resp

    async def auth_login(self, request):
        try:
            creds = json.loads(await request.text())
        except ValueError:
            return web.Response(status=400, text="body is not JSON")
        user = creds.get("username")
        if user == "unauthorized":
            return web.Response(status=401, text="Bad credentials")
        if user == "not-json":
            return web.Response(text="<html>maintenance</html>", content_type="text/html")
        if user == "fail":
            return web.json_response({"loginInfoTO": {"successful": False, "reason": "bad"}})
        if user == "string-true":
            return web.json_response({"loginInfoTO": {"successful": "true"}})
        resp = web.json_response({"loginInfoTO": {"successful": True, "username": user}})
        add_cookie(resp, "DXT-SESSION=sess-abc-1; Path=/; Secure; HttpOnly")
        add_cookie(resp, "JSESSIONID=login-session-2; Path=/")
        return resp

    async def accounts_switch(self, request):
        account = request.query.get("accountId", "")
        if account == "forbidden":
            return web.Response(status=403, text="Account not allowed")
        known = demo_data.account_key(account)
        if known:
            self.current = known
            steps = self.scenario.get("on_switch", [{"switched": {}}])
            asyncio.get_running_loop().call_later(
                0.05, lambda: asyncio.ensure_future(self.push(steps, steps=True)))
        resp = web.json_response({"accountId": account})
        add_cookie(resp, "DXT-ACCOUNT=acct-cookie-9; Path=/")
        return resp

    # --- REST operations ----------------------------------------------------

    async def settings_put(self, request):
        body = await request.json()
        self.settings.update(body.get("settings") or {})
        return web.json_response({})

    async def settings_get(self, request):
        resp = web.json_response({"settings": self.settings})
        add_cookie(resp, "DXT-REFRESH=r-" + str(int(time.time())) + "; Path=/")
        return resp

    async def accepted(self, request):
        await request.read()
        return web.json_response({})

    # --- test helpers -----------------------------------------------------

    async def status(self, request):
        code = int(request.match_info["code"])
        resp = web.Response(status=code, text=f"body of {code}")
        add_cookie(resp, "S1=one; Path=/")
        add_cookie(resp, "S2=two; Path=/")
        return resp

    async def big(self, request):
        n = int(request.match_info["n"])
        return web.Response(text=("0123456789" + "." * n)[:n], content_type="text/plain")

    async def binary(self, request):
        return web.Response(body=bytes([0xff, 0xfe, 0x00, 0x01, 0x80, 0x81, 0xc0, 0xc1, 0xf5, 0x10]),
                            content_type="application/octet-stream")

    async def encoded(self, request):
        enc = request.match_info["enc"]
        payload = json.dumps({"encoding": enc, "ok": True}).encode()
        if enc == "gzip":
            data = gzip.compress(payload)
        elif enc == "deflate":
            data = zlib.compress(payload)
        elif enc == "br":
            try:
                import brotli  # optional: python3-brotli
            except ImportError:
                raise web.HTTPNotImplemented(text="python3-brotli is not installed")
            data = brotli.compress(payload)
        else:
            raise web.HTTPNotFound(text=f"no encoding {enc}")
        return web.Response(body=data, headers={"Content-Encoding": enc,
                                                "Content-Type": "application/json"})

    async def sleep(self, request):
        await asyncio.sleep(int(request.match_info["ms"]) / 1000)
        return web.Response(text="slept")

    async def echo(self, request):
        return web.json_response({"method": request.method, "body": await request.text()})

    # --- wiring -----------------------------------------------------------

    @web.middleware
    async def record_middleware(self, request, handler):
        if not request.path.startswith("/__fake/"):
            await self.recorder.record(request)
        return await handler(request)

    def app(self):
        app = web.Application(middlewares=[self.record_middleware], client_max_size=64 << 20)
        app.router.add_get("/", self.index)
        app.router.add_get("/page/{variant}", self.page_variant)
        app.router.add_get("/hop/{n}", self.hop)
        app.router.add_post("/api/auth/login", self.auth_login)
        app.router.add_post("/api/accounts/switch", self.accounts_switch)
        app.router.add_get("/client/connector", self.connector)
        app.router.add_put("/api/users/settings", self.settings_put)
        app.router.add_get("/api/users/settings", self.settings_get)
        history_locate.add_routes(app, self)  # history, suggest, info, locates
        if self.market:
            market.add_routes(app, self.market)  # subscriptions, /__fake/market
            matching.add_routes(app, self.book)  # pre-check, order, cancel, close
        else:
            for path in ("/api/marketdata", "/api/marketdepth", "/api/timeandsale",
                         "/api/instruments/subscribeInstrumentSymbols"):
                app.router.add_put(path, self.accepted)
            trading.add_routes(app, self)  # pre-check, order, cancel, close (trading.py)
        app.router.add_post("/__fake/scenario", self.control_scenario)
        app.router.add_post("/__fake/push", self.control_push)
        app.router.add_get("/__fake/state", self.control_state)
        app.router.add_route("*", "/test/status/{code}", self.status)
        app.router.add_route("*", "/test/big/{n}", self.big)
        app.router.add_route("*", "/test/binary", self.binary)
        app.router.add_route("*", "/test/encoded/{enc}", self.encoded)
        app.router.add_route("*", "/test/sleep/{ms}", self.sleep)
        app.router.add_route("*", "/test/echo", self.echo)
        return app


def make_test_ca(directory):
    """A throw-away CA and a server certificate for 127.0.0.1 / localhost."""
    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=directory, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-days", "2", "-subj", "/CN=Lodestar Test CA", "-keyout", "ca.key", "-out", "ca.pem",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-subj", "/CN=127.0.0.1", "-keyout", "server.key", "-out", "server.csr")
    with open(os.path.join(directory, "server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                "basicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-CAserial", "ca.srl", "-days", "2", "-extfile", "server.ext",
            "-out", "server.pem")
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(os.path.join(directory, "server.pem"), os.path.join(directory, "server.key"))
    return os.path.join(directory, "ca.pem"), ctx


async def serve(args):
    ssl_ctx = None
    if args.tls:
        cert_dir = args.cert_dir or tempfile.mkdtemp(prefix="fake-platform-ca-")
        os.makedirs(cert_dir, exist_ok=True)
        ca_path, ssl_ctx = make_test_ca(cert_dir)
        print(f"CA {ca_path}", flush=True)

    platform = FakePlatform(args)
    app = platform.app()

    async def close_sockets(_app):
        await asyncio.gather(*(conn.ws.close(code=1001, message=b"server shutdown")
                               for conn in list(platform.open_connections)),
                             return_exceptions=True)
    app.on_shutdown.append(close_sockets)
    runner = web.AppRunner(app, access_log=None)
    await runner.setup()
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", 0))
    site = web.SockSite(runner, sock, ssl_context=ssl_ctx, shutdown_timeout=0.5)
    await site.start()
    print(f"READY {sock.getsockname()[1]}", flush=True)

    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    # SIGTERM keeps its default action and ends the process at once: every record
    # line is already on disk. Ctrl-C (the demo) shuts down in order.
    loop.add_signal_handler(signal.SIGINT, stop.set)
    loop.add_signal_handler(signal.SIGUSR1, platform.drop_all)
    if platform.market:
        market_task = asyncio.ensure_future(platform.market.run())  # noqa: F841 (kept alive)
    if args.exit_on_stdin_eof:
        loop.run_in_executor(None, lambda: (sys.stdin.read(), loop.call_soon_threadsafe(stop.set)))
    await stop.wait()
    await runner.cleanup()


def main():
    parser = argparse.ArgumentParser(description="Local fake DXtrade platform")
    parser.add_argument("--tls", action="store_true")
    parser.add_argument("--cert-dir")
    parser.add_argument("--record")
    parser.add_argument("--ws-record")
    parser.add_argument("--scenario", default="demo")
    parser.add_argument("--exit-on-stdin-eof", action="store_true")
    parser.add_argument("--market", action="store_true")
    parser.add_argument("--market-seed", type=int, default=1)
    parser.add_argument("--market-rate", type=float, default=4.0)
    parser.add_argument("--market-total-rate", type=float, default=None)
    asyncio.run(serve(parser.parse_args()))


if __name__ == "__main__":
    main()
