#!/usr/bin/python3
"""A local stand-in for TikTok LIVE, so that the studio can be tried and tested
without an account or the internet.

It serves, on 127.0.0.1 and under TikTok's real host names:
  www.tiktok.com                     room lookup JSON, the home page with its ttwid cookie
  webcast.tiktok.com                 the gift list
  webcast-ws.tiktok.com              the webcast socket (global host)
  webcast16-ws-useast1a.tiktok.com   the webcast socket (US host)
  p16-webcast.tiktokcdn.com          gift and avatar pictures
each over TLS with a certificate from a throwaway CA made at start with the
openssl command. The socket checks the upgrade request and the enter-room
frame, expects heartbeats and acknowledgements, and pushes gzipped push frames
of protobuf messages encoded from tests/live/fixtures/webcast.proto.

The first line on standard output is one JSON object:
  {"ca": <CA file>, "resolve": <PELDRA_TEST_RESOLVE value>, "ports": {<host>: <port>},
   "ready": true, "roomId": ..., "scenario": ..., "user": ...}
Then one JSON line per thing seen ("event": "http", "upgrade", "refused",
"rejected", "enter", "heartbeat", "ack", "unexpected", "bad", "closed", ...).

Usage: live_sim.py [--scenario NAME] [--user NAME] [--pace SECONDS] [--forever]
                   [--exit-on-stdin-eof]
"""
import argparse
import asyncio
import json
import logging
import os
import random
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import urllib.parse

import websockets

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import messages  # noqa: E402
import pictures  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PROTO = os.path.normpath(os.path.join(HERE, "..", "..", "tests", "live", "fixtures", "webcast.proto"))

WEB_HOST = "www.tiktok.com"
API_HOST = "webcast.tiktok.com"
WS_GLOBAL = "webcast-ws.tiktok.com"
WS_US = "webcast16-ws-useast1a.tiktok.com"
CDN_HOST = "p16-webcast.tiktokcdn.com"

USER_AGENT = ("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/155.0.0.0 Safari/537.36")
LOOKUP_HEADERS = {"Accept-Language": "en-US,en;q=0.9", "Referer": "https://www.tiktok.com/",
                  "Accept": "application/json", "User-Agent": USER_AGENT}

SOCKET_PATH = "/webcast/im/ws_proxy/ws_reuse_supplement/"
# What a browser sends, written out by hand rather than computed, so that the
# client's encoding is checked against an independent text.
SOCKET_QUERY = (
    "version_code=180800&device_platform=web&cookie_enabled=true&screen_width=1920&screen_height=1080"
    "&browser_language=en-US&browser_platform=Win32&browser_name=Mozilla&browser_online=true"
    "&tz_name=Europe%2FRome&app_name=tiktok_web&sup_ws_ds_opt=1&update_version_code=2.0.0&compress=gzip"
    "&webcast_language=en&ws_direct=1&aid=1988&live_id=12&app_language=en&client_enter=1&identity=audience"
    "&history_comment_count=6&heartbeat_duration=10000&resp_content_type=protobuf&did_rule=3"
    "&browser_version=5.0+%28Windows+NT+10.0%3B+Win64%3B+x64%29+AppleWebKit%2F537.36+%28KHTML%2C+like+Gecko%29"
    "+Chrome%2F155.0.0.0+Safari%2F537.36"
    "&room_id=")

ROOM_ID = "7301234567890123456"
NEXT_ROOM_ID = "7301234567890123999"  # what the lookup says once the room has changed
OWNER_ID = str(messages.OWNER_ID)
TTWID = "1%7CsimulatedTtwid-PELDRA%7C1767000000%7C0123456789abcdef"


def emit(**fields):
    sys.stdout.write(json.dumps(fields, sort_keys=True) + "\n")
    sys.stdout.flush()


# ---- Certificates and schema ----------------------------------------------------

def run(argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_certs(folder, names):
    ca_key, ca_pem = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, pem = (os.path.join(folder, n) for n in ("leaf.key", "leaf.csr", "leaf.pem"))
    ext = os.path.join(folder, "leaf.ext")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run(["openssl", "req", "-x509", *ec, "-keyout", ca_key, "-out", ca_pem, "-days", "2",
         "-subj", "/CN=PELDRA LIVE simulator CA", "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    run(["openssl", "req", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=" + names[0]])
    with open(ext, "w") as f:
        f.write("subjectAltName=" + ",".join("DNS:" + n for n in names) + "\n"
                "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n")
    run(["openssl", "x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key,
         "-set_serial", str(random.getrandbits(63)), "-days", "2", "-extfile", ext, "-out", pem])
    return ca_pem, pem, key


def load_schema(folder):
    run(["protoc", "--python_out=" + folder, "-I", os.path.dirname(PROTO), PROTO])
    sys.path.insert(0, folder)
    import webcast_pb2
    return webcast_pb2


# ---- The simulated TikTok -------------------------------------------------------

class Sim:
    def __init__(self, args, pb):
        self.args = args
        self.scenario = args.scenario
        self.builder = messages.Builder(pb, CDN_HOST)
        self.rng = messages.new_rng(args.seed)
        self.lookups = 0
        self.connections = 0
        self.rooms_handed_out = set()
        self.pictures = {}

    # -- www.tiktok.com --

    def web(self, method, path, query, headers):
        if path == "/api-live/user/room/":
            return self.room_lookup(query, headers)
        if path == "/":
            cookies = ["tt_csrf_token=simulated; Path=/; Domain=.tiktok.com; Secure; HttpOnly",
                       "msToken=simulated; Path=/; Domain=.tiktok.com; Secure"]
            if self.scenario != "no-cookie":
                cookies.insert(1, "ttwid=" + TTWID + "; Path=/; Domain=.tiktok.com; Max-Age=31536000; "
                                  "HttpOnly; Secure")
            body = b"<!doctype html><title>TikTok</title><p>PELDRA LIVE simulator</p>\n"
            return 200, [("Content-Type", "text/html; charset=utf-8")] + [("Set-Cookie", c) for c in cookies], body
        return 404, [], b"not here\n"

    def room_lookup(self, query, headers):
        why = check_headers(headers, LOOKUP_HEADERS)
        user = urllib.parse.unquote(query.split("&uniqueId=", 1)[-1].split("&", 1)[0])
        expected = "aid=1988&app_name=tiktok_web&device_platform=web_pc&uniqueId=%s&sourceType=54" % user
        if query != expected:
            why = "query " + query
        if why:
            emit(event="rejected", host=WEB_HOST, why=why)
            return 400, [], b"{}"
        self.lookups += 1
        emit(event="lookup", user=user, count=self.lookups)
        if self.scenario == "lookup-error":
            return 503, [("Content-Type", "application/json")], b'{"message":"busy"}'
        if user != self.args.user or self.scenario == "offline":
            reply = {"data": {"user": {"id": OWNER_ID, "uniqueId": user, "nickname": user, "roomId": ""},
                              "liveRoom": {"status": 4}}, "statusCode": 0}
        else:
            room = NEXT_ROOM_ID if self.scenario == "room-change" and self.lookups > 1 else ROOM_ID
            self.rooms_handed_out.add(room)
            reply = {"data": {
                "user": {"id": OWNER_ID, "uniqueId": user, "nickname": "PELDRA Demo", "roomId": room, "status": 2},
                "liveRoom": {"status": 2, "title": "Seară de jocuri", "liveRoomStats": {"userCount": 1234}}},
                "statusCode": 0}
        return 200, [("Content-Type", "application/json")], json.dumps(reply).encode()

    # -- webcast.tiktok.com --

    def api(self, method, path, query, headers):
        if path != "/webcast/gift/list/":
            return 404, [], b"{}"
        why = check_headers(headers, LOOKUP_HEADERS)
        prefix = "aid=1988&app_name=tiktok_web&device_platform=web_pc&browser_language=en-US&room_id="
        if not query.startswith(prefix):
            why = "query " + query
        if why:
            emit(event="rejected", host=API_HOST, why=why)
            return 400, [], b"{}"
        emit(event="giftList", roomId=query[len(prefix):])
        gifts = [{"id": gid, "name": name, "diamond_count": coins, "type": 1 if streak else 2,
                  "image": {"url_list": ["https://%s/gift/%d.png" % (CDN_HOST, gid),
                                         "https://%s/gift/%d.webp" % (CDN_HOST, gid)]}}
                 for gid, name, coins, streak in reversed(messages.GIFTS)]
        # One item of a shape the program must skip.
        gifts.insert(2, {"id": "123", "name": "Broken", "diamond_count": 1})
        body = json.dumps({"data": {"gifts": gifts}, "status_code": 0}).encode()
        return 200, [("Content-Type", "application/json")], body

    # -- p16-webcast.tiktokcdn.com --

    def cdn(self, method, path, query, headers):
        for prefix, draw in (("/gift/", pictures.gift_picture), ("/avatar/", pictures.avatar_picture)):
            name = path[len(prefix):]
            if path.startswith(prefix) and name.endswith(".png") and name[:-4].isdigit():
                if path not in self.pictures:
                    self.pictures[path] = draw(int(name[:-4]))
                emit(event="picture", path=path)
                return 200, [("Content-Type", "image/png"), ("Cache-Control", "max-age=86400")], self.pictures[path]
        return 404, [], b"not here\n"

    # -- the webcast socket hosts --

    def check_upgrade(self, host, path, headers):
        target, _, query = path.partition("?")
        if target != SOCKET_PATH:
            return "path " + target
        if not query.startswith(SOCKET_QUERY):
            return "query " + query
        room = query[len(SOCKET_QUERY):]
        if room not in self.rooms_handed_out:
            return "room_id " + room
        return check_headers(headers, {"Host": host, "Origin": "https://www.tiktok.com",
                                       "Cookie": "ttwid=" + TTWID, "User-Agent": USER_AGENT})

    def steps(self, connection):
        return messages.SCENARIOS[self.scenario](self.builder, connection, self.args.forever, self.rng)


def check_headers(headers, expected):
    for name, value in expected.items():
        seen = headers.get_all(name)
        if seen != [value]:
            return "%s %r" % (name, seen)
    return None


class Headers:
    """Request headers; names compare without case."""

    def __init__(self, pairs):
        self.pairs = pairs

    def get_all(self, name):
        return [v for n, v in self.pairs if n.lower() == name.lower()]


# ---- HTTPS hosts ----------------------------------------------------------------

REASONS = {200: "OK", 400: "Bad Request", 404: "Not Found", 503: "Service Unavailable"}


async def serve_https(host, ssl_ctx, route):
    async def on_client(reader, writer):
        try:
            head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 10)
            lines = head.decode("latin-1").split("\r\n")
            method, target, _ = lines[0].split(" ", 2)
            pairs = [tuple(x.strip() for x in line.split(":", 1)) for line in lines[1:] if ":" in line]
            path, _, query = target.partition("?")
            emit(event="http", host=host, method=method, target=target)
            status, extra, body = route(method, path, query, Headers(pairs))
            out = ["HTTP/1.1 %d %s" % (status, REASONS.get(status, "Other"))]
            out += ["%s: %s" % h for h in extra]
            out += ["Content-Length: %d" % len(body), "Connection: close", "", ""]
            writer.write("\r\n".join(out).encode("latin-1") + (b"" if method == "HEAD" else body))
            await writer.drain()
        except (asyncio.TimeoutError, asyncio.IncompleteReadError, asyncio.LimitOverrunError, ValueError,
                ConnectionError, ssl.SSLError):
            pass
        finally:
            writer.close()
            try:
                await writer.wait_closed()
            except (ConnectionError, ssl.SSLError):
                pass

    server = await asyncio.start_server(on_client, "127.0.0.1", 0, ssl=ssl_ctx, ssl_handshake_timeout=10)
    return server, server.sockets[0].getsockname()[1]


# ---- Webcast socket hosts -------------------------------------------------------

async def serve_socket(sim, host, ssl_ctx):
    b = sim.builder
    pb = b.pb

    async def process_request(path, headers):
        emit(event="upgrade", host=host, target=path)
        if sim.scenario == "global-refuses" and host == WS_GLOBAL:
            emit(event="refused", host=host)
            return 503, [], b"busy\n"
        why = sim.check_upgrade(host, path, headers)
        if why:
            emit(event="rejected", host=host, why=why)
            return 400, [], why.encode() + b"\n"
        return None

    async def read_client(ws, n, room):
        try:
            async for data in ws:
                if isinstance(data, str):
                    emit(event="unexpected", connection=n, why="text")
                    continue
                f = pb.PushFrame.FromString(data)
                if f.encoding != b"pb":
                    emit(event="unexpected", connection=n, why="encoding %r" % f.encoding)
                elif f.payload_type == b"hb":
                    hb = pb.Heartbeat.FromString(f.payload)
                    if str(hb.room_id) == room and not f.HasField("log_id"):
                        emit(event="heartbeat", connection=n)
                    else:
                        emit(event="unexpected", connection=n, why="heartbeat for %d" % hb.room_id)
                elif f.payload_type == b"ack" and f.payload == b"-":
                    emit(event="ack", connection=n, logId=f.log_id)
                else:
                    emit(event="unexpected", connection=n, why="frame %r" % f.payload_type)
        except websockets.ConnectionClosed:
            pass
        except Exception as e:  # a frame that does not parse
            emit(event="unexpected", connection=n, why=repr(e))
        emit(event="closed", connection=n, code=ws.close_code)

    async def check_enter(ws, room):
        try:
            data = await asyncio.wait_for(ws.recv(), 5)
        except asyncio.TimeoutError:
            return "no enter-room frame"
        if isinstance(data, str):
            return "text instead of enter-room"
        f = pb.PushFrame.FromString(data)
        e = pb.EnterRoom.FromString(f.payload)
        # Field order is part of what a browser sends.
        expected = pb.PushFrame(encoding=b"pb", payload_type=b"im_enter_room", payload=pb.EnterRoom(
            room_id=int(room), live_id=12, identity=b"audience").SerializeToString()).SerializeToString()
        if data != expected:
            return "enter-room frame %r (room %d, live %d, identity %r)" % (data, e.room_id, e.live_id, e.identity)
        return None

    async def play(ws, n, reader):
        steps = sim.steps(n)
        index = 0
        while True:
            if steps is None:  # endless
                if sim.scenario == "busy":
                    steps = [("frame", f) for f in messages.busy_round(b, sim.rng, sim.args.pace)]
                else:
                    steps = [("frame", f) for f in messages.random_round(b, sim.rng)]
                index = 0
            if index >= len(steps):
                if (sim.args.forever and sim.scenario == "lively") or sim.scenario == "busy":
                    steps = None
                    continue
                steps = [("hold",)]
                index = 0
            step = steps[index]
            index += 1
            if step[0] == "frame":
                await ws.send(step[1])
                emit(event="sent", connection=n, bytes=len(step[1]))
                await asyncio.sleep(sim.args.pace)
            elif step[0] == "close":
                emit(event="closing", connection=n, code=step[1])
                await ws.close(step[1])
                return
            else:
                await reader
                return

    async def handler(ws):
        room = ws.path.rsplit("room_id=", 1)[-1]
        sim.connections += 1
        n = sim.connections
        why = await check_enter(ws, room)
        if why:
            emit(event="bad", host=host, connection=n, why=why)
            await ws.close(1008)
            return
        emit(event="enter", host=host, connection=n, roomId=room)
        reader = asyncio.ensure_future(read_client(ws, n, room))
        try:
            await play(ws, n, reader)
        except websockets.ConnectionClosed:
            pass
        await reader

    server = await websockets.serve(handler, "127.0.0.1", 0, ssl=ssl_ctx, process_request=process_request,
                                    compression=None, max_size=1 << 20, server_header=None)
    return server, server.sockets[0].getsockname()[1]


# ---- Start and stop -------------------------------------------------------------

async def main(args):
    folder = tempfile.mkdtemp(prefix="peldra-live-sim-")
    servers = []
    try:
        names = [WEB_HOST, API_HOST, WS_GLOBAL, WS_US, CDN_HOST]
        ca, cert, key = make_certs(folder, names)
        sim = Sim(args, load_schema(folder))
        ssl_ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ssl_ctx.load_cert_chain(cert, key)

        ports = {}
        for host, route in ((WEB_HOST, sim.web), (API_HOST, sim.api), (CDN_HOST, sim.cdn)):
            server, ports[host] = await serve_https(host, ssl_ctx, route)
            servers.append(server)
        for host in (WS_GLOBAL, WS_US):
            server, ports[host] = await serve_socket(sim, host, ssl_ctx)
            servers.append(server)

        resolve = ",".join("%s:443=127.0.0.1:%d" % (h, p) for h, p in ports.items())
        emit(ready=True, ca=ca, resolve=resolve, ports=ports, user=args.user, roomId=ROOM_ID,
             scenario=args.scenario)

        stop = asyncio.Event()
        loop = asyncio.get_running_loop()
        for s in (signal.SIGINT, signal.SIGTERM):
            loop.add_signal_handler(s, stop.set)
        if args.exit_on_stdin_eof:
            def on_stdin():
                if not os.read(0, 4096):
                    loop.remove_reader(0)
                    stop.set()
            loop.add_reader(0, on_stdin)
        await stop.wait()
    finally:
        for server in servers:
            server.close()
        shutil.rmtree(folder, ignore_errors=True)


def parse_args():
    p = argparse.ArgumentParser(description="A local stand-in for TikTok LIVE.")
    p.add_argument("--scenario", default="lively", choices=sorted(messages.SCENARIOS))
    p.add_argument("--user", default="peldra_demo", help="the user name whose room is live")
    p.add_argument("--pace", type=float, default=0.02, help="seconds between push frames")
    p.add_argument("--forever", action="store_true", help="keep the lively room busy without end")
    p.add_argument("--seed", type=int, default=1, help="seed of the endless room's choices")
    p.add_argument("--exit-on-stdin-eof", action="store_true", help="end when standard input closes")
    return p.parse_args()


if __name__ == "__main__":
    # Peers that vanish mid-handshake are normal here; keep standard error for real faults.
    logging.getLogger("websockets").setLevel(logging.CRITICAL)
    logging.getLogger("asyncio").setLevel(logging.CRITICAL)
    try:
        asyncio.run(main(parse_args()))
    except subprocess.CalledProcessError as e:
        sys.stderr.write("live-sim: %s failed: %s\n" % (e.cmd[0], e.stderr.decode(errors="replace")))
        sys.exit(1)
