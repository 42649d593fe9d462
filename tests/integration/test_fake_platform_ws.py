"""The fake platform's WebSocket side, checked with aiohttp's own client, so the
WebSocket and connect tests that build on it stand on known ground."""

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


class Server:
    def __init__(self, tls=False):
        self.dir = tempfile.mkdtemp(prefix="fake-ws-test-")
        self.ws_record = os.path.join(self.dir, "ws.jsonl")
        args = ["/usr/bin/python3", SCRIPT, "--ws-record", self.ws_record,
                "--record", os.path.join(self.dir, "http.jsonl")]
        if tls:
            args += ["--tls", "--cert-dir", os.path.join(self.dir, "certs")]
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
        self.ca = None
        for line in self.proc.stdout:
            if line.startswith("CA "):
                self.ca = line[3:].strip()
            if line.startswith("READY "):
                self.port = int(line.split()[1])
                break
        scheme = "https" if tls else "http"
        self.base = f"{scheme}://127.0.0.1:{self.port}"
        self.ssl = ssl.create_default_context(cafile=self.ca) if tls else None

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait()

    def events(self):
        with open(self.ws_record) as f:
            return [json.loads(line) for line in f]


@pytest.fixture(scope="module")
def server():
    s = Server()
    yield s
    s.stop()


def run(coro):
    return asyncio.run(coro)


async def control(s, session, path, body):
    async with session.post(s.base + path, json=body, ssl=s.ssl) as r:
        assert r.status == 200


def split_envelopes(text):
    """Honours the length prefixes (UTF-16 code units)."""
    out = []
    while text:
        n, _, rest = text.partition("|")
        units = rest.encode("utf-16-le")[: int(n) * 2].decode("utf-16-le")
        out.append(units)
        text = rest[len(units):]
    return out


def test_demo_connection_sends_opening_text_then_snapshot(server):
    async def go():
        async with aiohttp.ClientSession() as session:
            await control(server, session, "/__fake/scenario", {})
            url = server.base + "/client/connector?X-Atmosphere-tracking-id=0"
            async with session.ws_connect(url) as ws:
                first = (await ws.receive(timeout=5)).data
                kinds = []
                for _ in range(9):
                    kinds += [json.loads(e)["type"] for e in split_envelopes((await ws.receive(timeout=5)).data)]
                return first, kinds

    first, kinds = run(go())
    length, tracking_id, interval, x, empty = first.split("|")
    assert int(length) == len(first) - len(length) - 1
    assert len(tracking_id) == 36 and (interval, x, empty) == ("60000", "X", "")
    assert kinds == ["ACCOUNTS", "ZIRA_DEFAULT_BROKERAGE_ROUTING", "USER_SETTINGS",
                     "ACCOUNT_METRICS", "POSITIONS", "ORDERS", "INSTRUMENTS",
                     "SHORT_LOCATE_DESTINATIONS", "SHORT_LOCATE_ORDER"]


def test_scripted_steps_batches_and_close(server):
    scenario = {"connections": [{"autoping": False, "steps": [
        {"handshake": {}},
        {"ping": "srv-ping"},
        {"batch": [{"type": "ACCOUNT_SWITCHED", "body": {"accountId": "a|b"}},
                   {"type": "NOPE", "body": ["\u00e9\U0001F600"]}]},
        {"wait_client_ms": 2000},
        {"close": {"code": 1000, "reason": "bye"}}]}]}

    async def go():
        async with aiohttp.ClientSession() as session:
            await control(server, session, "/__fake/scenario", scenario)
            url = server.base + "/client/connector?X-Atmosphere-tracking-id=0"
            async with session.ws_connect(url, autoping=False) as ws:
                got = [await ws.receive(timeout=5) for _ in range(3)]
                await ws.pong(b"srv-ping")
                await ws.send_str("X")
                closing = await ws.receive(timeout=5)
                return got, closing

    mark = len(server.events())
    got, closing = run(go())
    assert got[1].type == aiohttp.WSMsgType.PING and got[1].data == b"srv-ping"
    envelopes = split_envelopes(got[2].data)
    assert [json.loads(e)["type"] for e in envelopes] == ["ACCOUNT_SWITCHED", "NOPE"]
    assert (closing.type, closing.data, closing.extra) == (aiohttp.WSMsgType.CLOSE, 1000, "bye")
    rx = [(e["kind"], e.get("data")) for e in server.events()[mark:] if e["dir"] == "rx"]
    assert ("pong", "srv-ping") in rx and ("text", "X") in rx


def test_switch_and_saved_settings_reach_open_sockets(server):
    async def go():
        async with aiohttp.ClientSession() as session:
            await control(server, session, "/__fake/scenario",
                          {"connections": [{"steps": [{"handshake": {}}]}]})
            url = server.base + "/client/connector?X-Atmosphere-tracking-id=0"
            async with session.ws_connect(url) as ws:
                await ws.receive(timeout=5)
                await ws.send_str(json.dumps({"body": {"settings": {"DEFAULT_ORDER_ROUTE_1001 STOCK": "SMART"}},
                                              "type": "SAVE_USER_SETTINGS"}))
                saved = split_envelopes((await ws.receive(timeout=5)).data)
                async with session.post(server.base + "/api/accounts/switch?accountId=1002") as r:
                    assert r.status == 200
                switched = [json.loads(split_envelopes((await ws.receive(timeout=5)).data)[0])
                            for _ in range(4)]
                async with session.get(server.base + "/__fake/state") as r:
                    state = await r.json()
                return saved, switched, state

    saved, switched, state = run(go())
    assert json.loads(saved[0])["body"]["settings"] == {"DEFAULT_ORDER_ROUTE_1001 STOCK": "SMART"}
    assert switched[0] == {"type": "ACCOUNT_SWITCHED", "body": {"accountId": "D1002"}}
    assert [e["type"] for e in switched[1:]] == ["ACCOUNT_METRICS", "POSITIONS", "ORDERS"]
    assert state["current_account"] == "D1002"


def test_tls_with_generated_ca():
    s = Server(tls=True)
    try:
        async def go():
            async with aiohttp.ClientSession() as session:
                url = s.base.replace("https", "wss") + "/client/connector?X-Atmosphere-tracking-id=0"
                async with session.ws_connect(url, ssl=s.ssl) as ws:
                    return (await ws.receive(timeout=5)).data
        assert run(go()).endswith("|60000|X|")
        with pytest.raises(aiohttp.ClientConnectorCertificateError):
            async def untrusted():
                async with aiohttp.ClientSession() as session:
                    await session.get(s.base + "/")
            run(untrusted())
    finally:
        s.stop()
