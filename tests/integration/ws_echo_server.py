#!/usr/bin/python3
"""A small WebSocket server (aiohttp) for the WebSocket client's integration tests.

Command line:
  ws_echo_server.py [--tls --cert-dir DIR] [--record FILE]

Start-up output on standard output: "CA <path>" (with --tls), then "READY <port>".
Listens on 127.0.0.1 (port chosen by the system). Stop it with SIGTERM.

Endpoints (behaviour chosen by the path, so one server serves a whole test program):
  /echo             echoes every text and binary message; on the text "ping-me" it sends
                    a ping "srv-ping" and answers "pong:<payload>" once a pong arrives
                    (the server does not answer pings or pongs by itself)
  /headers          first sends the upgrade request as JSON text
                    {"path_qs": ..., "headers": [[name, value], ...]} (raw order), then echoes
  /delay/<ms>       sends "late" after <ms> milliseconds, then echoes
  /close/<code>     sends a close frame with <code> and reason "bye"
  /big/<n>          sends one text message of n bytes ("a" repeated)
  /fragmented       sends "Hel" "lo" as two frames with a ping in between

Atmosphere connector scripts, for the platform's WebSocket session (the scenario is the
last segment of the base URL, so the client's fixed "/client/connector" path selects it):
  /<scenario>/client/connector
    closed     closes right after the upgrade
    silent     sends nothing and keeps the socket open
    accounts   tracking-id frame, a ping, an ACCOUNTS message, then silence
    stream     tracking-id frame; one text carrying ACCOUNTS, ORDERS and POSITIONS; a ping
               (answers "pong-ok" once the pong arrives); after 600 ms close 1000 "bye"
  With --record FILE each upgrade request is appended as one JSON line
  {"path_qs": ..., "headers": [[name, value], ...]}.
"""

import argparse
import asyncio
import json
import os
import signal
import socket
import ssl
import subprocess

from aiohttp import WSMsgType, web


def make_test_ca(directory):
    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=directory, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-days", "2", "-subj", "/CN=WS Test CA", "-keyout", "ca.key", "-out", "ca.pem",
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
    ctx.load_cert_chain(os.path.join(directory, "server.pem"),
                        os.path.join(directory, "server.key"))
    return os.path.join(directory, "ca.pem"), ctx


async def open_ws(request):
    ws = web.WebSocketResponse(autoping=False, heartbeat=None, timeout=1.0, compress=False,
                               max_msg_size=0)
    await ws.prepare(request)
    return ws


async def echo_loop(ws):
    async for msg in ws:
        if msg.type == WSMsgType.TEXT:
            if msg.data == "ping-me":
                await ws.ping(b"srv-ping")
                reply = await ws.receive(timeout=5)
                if reply.type == WSMsgType.PONG:
                    await ws.send_str("pong:" + reply.data.decode())
                else:
                    await ws.send_str("no pong: " + str(reply.type))
            else:
                await ws.send_str(msg.data)
        elif msg.type == WSMsgType.BINARY:
            await ws.send_bytes(msg.data)
        elif msg.type == WSMsgType.PING:
            await ws.send_str("got-ping:" + msg.data.decode())
    return ws


async def echo(request):
    return await echo_loop(await open_ws(request))


async def headers(request):
    ws = await open_ws(request)
    raw = [[k.decode("latin-1"), v.decode("latin-1")] for k, v in request.raw_headers]
    await ws.send_str(json.dumps({"path_qs": request.path_qs, "headers": raw}))
    return await echo_loop(ws)


async def delay(request):
    ws = await open_ws(request)
    await asyncio.sleep(int(request.match_info["ms"]) / 1000)
    await ws.send_str("late")
    return await echo_loop(ws)


async def close(request):
    ws = await open_ws(request)
    await ws.close(code=int(request.match_info["code"]), message=b"bye")
    return ws


async def big(request):
    ws = await open_ws(request)
    await ws.send_str("a" * int(request.match_info["n"]))
    return await echo_loop(ws)


TRACKING_ID = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"
ACCOUNTS = json.dumps({"type": "ACCOUNTS", "body": {
    "currentAccount": {"id": 101, "accountCode": "PAPER1", "paperMoney": True,
                       "currency": "USD"},
    "availableAccounts": [
        {"id": 101, "accountCode": "PAPER1", "paperMoney": True, "currency": "USD"},
        {"id": 102, "accountCode": "LIVE2", "paperMoney": False, "currency": "USD"}]}})
ORDERS = json.dumps({"type": "ORDERS", "accountId": 101, "body": []})
POSITIONS = json.dumps({"type": "POSITIONS", "accountId": 101, "body": []})
RECORD = None


async def hold_open(ws):
    async for _ in ws:
        pass
    return ws


async def connector(request):
    if RECORD:
        raw = [[k.decode("latin-1"), v.decode("latin-1")] for k, v in request.raw_headers]
        with open(RECORD, "a") as f:
            f.write(json.dumps({"path_qs": request.path_qs, "headers": raw}) + "\n")
    ws = await open_ws(request)
    scenario = request.match_info["scenario"]
    if scenario == "closed":
        await ws.close()
        return ws
    if scenario == "accounts":
        await ws.send_str(f"53|{TRACKING_ID}|1700000000000|X|")
        await ws.ping(b"srv-ping")
        await ws.send_str(f"{len(ACCOUNTS)}|{ACCOUNTS}")
    if scenario == "stream":
        await ws.send_str(f"53|{TRACKING_ID}|1700000000000|X|")
        await ws.send_str(f"{ACCOUNTS}|{ORDERS}|{POSITIONS}")
        await ws.ping(b"srv-ping")
        reply = await ws.receive(timeout=5)
        if reply.type == WSMsgType.PONG:
            await ws.send_str("pong-ok")
        await asyncio.sleep(0.6)
        await ws.close(code=1000, message=b"bye")
        return ws
    return await hold_open(ws)


async def fragmented(request):
    ws = await open_ws(request)
    # aiohttp has no API for fragments; write the raw frames on its transport.
    transport = request.transport
    transport.write(bytes([0x01, 3]) + b"Hel")
    transport.write(bytes([0x89, 1]) + b"p")
    transport.write(bytes([0x80, 2]) + b"lo")
    return await echo_loop(ws)


async def serve(args):
    global RECORD
    RECORD = args.record
    ssl_ctx = None
    if args.tls:
        os.makedirs(args.cert_dir, exist_ok=True)
        ca_path, ssl_ctx = make_test_ca(args.cert_dir)
        print(f"CA {ca_path}", flush=True)
    app = web.Application()
    app.router.add_get("/echo", echo)
    app.router.add_get("/headers", headers)
    app.router.add_get("/delay/{ms}", delay)
    app.router.add_get("/close/{code}", close)
    app.router.add_get("/big/{n}", big)
    app.router.add_get("/fragmented", fragmented)
    app.router.add_get("/{scenario}/client/connector", connector)
    runner = web.AppRunner(app, access_log=None)
    await runner.setup()
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", 0))
    await web.SockSite(runner, sock, ssl_context=ssl_ctx).start()
    print(f"READY {sock.getsockname()[1]}", flush=True)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    await stop.wait()
    await runner.cleanup()


def main():
    parser = argparse.ArgumentParser(description="WebSocket test server")
    parser.add_argument("--tls", action="store_true")
    parser.add_argument("--cert-dir")
    parser.add_argument("--record")
    asyncio.run(serve(parser.parse_args()))


if __name__ == "__main__":
    main()
