#!/usr/bin/python3
"""A local fake of the DXtrade web platform, for tests and the demo.

Command line:
  fake_platform.py [--tls] [--cert-dir DIR] [--record FILE] [--exit-on-stdin-eof]

  --tls               serve HTTPS with a test CA generated at start (openssl CLI);
                      the CA certificate is written to DIR/ca.pem (a fresh temporary
                      directory without --cert-dir) so clients can set SSL_CERT_FILE.
  --record FILE       append one JSON line per request received (see "Recording").
  --exit-on-stdin-eof stop when standard input closes (only for callers holding a pipe).

Start-up output on standard output, one line each, then nothing more:
  CA <path>      (with --tls) the test CA certificate
  READY <port>   listening on 127.0.0.1:<port> (port chosen by the system)
Stop it with SIGTERM.

Recording: each request is written as it arrives, before it is answered:
  {"method": "POST", "path": "/api/auth/login", "query": "a=1", "raw_path": "/api/...?a=1",
   "headers": [["Host", "127.0.0.1:1234"], ...], "body": "<text>", "body_len": 42}
"headers" is the raw header list in arrival order, with the client's case and repeats.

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
  POST /api/accounts/switch  ?accountId=<id>: "forbidden" -> 403 "Account not allowed",
                             else 200 {"accountId": <id>} with Set-Cookie DXT-ACCOUNT

Test helpers (any method):
  /test/status/<code>        that status, body "body of <code>", two Set-Cookie headers
  /test/big/<n>              n bytes of ASCII text, one line: "0123456789" then dots
  /test/binary               10 bytes that are not UTF-8
  /test/encoded/<enc>        a JSON body encoded as gzip or deflate (br when python3-brotli is there)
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
import zlib

from aiohttp import web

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


class FakePlatform:
    def __init__(self, args):
        self.args = args
        self.recorder = Recorder(args.record)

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
        resp = web.json_response({"accountId": account})
        add_cookie(resp, "DXT-ACCOUNT=acct-cookie-9; Path=/")
        return resp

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
        await self.recorder.record(request)
        return await handler(request)

    def app(self):
        app = web.Application(middlewares=[self.record_middleware], client_max_size=64 << 20)
        app.router.add_get("/", self.index)
        app.router.add_get("/page/{variant}", self.page_variant)
        app.router.add_get("/hop/{n}", self.hop)
        app.router.add_post("/api/auth/login", self.auth_login)
        app.router.add_post("/api/accounts/switch", self.accounts_switch)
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

    runner = web.AppRunner(FakePlatform(args).app(), access_log=None)
    await runner.setup()
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", 0))
    site = web.SockSite(runner, sock, ssl_context=ssl_ctx)
    await site.start()
    print(f"READY {sock.getsockname()[1]}", flush=True)

    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    loop.add_signal_handler(signal.SIGINT, stop.set)
    if args.exit_on_stdin_eof:
        loop.run_in_executor(None, lambda: (sys.stdin.read(), loop.call_soon_threadsafe(stop.set)))
    await stop.wait()
    await runner.cleanup()


def main():
    parser = argparse.ArgumentParser(description="Local fake DXtrade platform")
    parser.add_argument("--tls", action="store_true")
    parser.add_argument("--cert-dir")
    parser.add_argument("--record")
    parser.add_argument("--exit-on-stdin-eof", action="store_true")
    asyncio.run(serve(parser.parse_args()))


if __name__ == "__main__":
    main()
