#!/usr/bin/python3
"""Local HTTPS test service on loopback: HTTP test routes, the update service from a JSON scenario, and a forward proxy."""
# Usage:
#   update_service.py start --state FILE [serve options]   start detached, wait until it listens
#   update_service.py stop --state FILE                    end the service started with FILE
#   update_service.py serve [--state FILE] [options]        run in the foreground
# Serve options:
#   --cert PEM --key KEY       server certificate chain and key (tools/test_ca.py makes them)
#   --bind ADDR[:PORT]         an HTTPS listener (repeatable; port 0 or none = a free port)
#   --proxy-bind ADDR[:PORT]   a plain-HTTP forward proxy (CONNECT and absolute-form requests);
#                              it takes 127.0.0.3, where nothing listens, for 127.0.0.1, so that
#                              a request to 127.0.0.3 succeeds only when it goes through the proxy
#   --scenario FILE            update-service answers, re-read on every request (below)
#   --files DIR                served under /files/<name>
#   --request-log FILE         one JSON line per request received
#   --lifetime SECONDS         stop by itself after this long (default 3600)
# FILE (the state) is JSON: {"pid": n, "https": {"127.0.0.1": port, ...}, "proxy": {...}};
# FILE.txt holds the same as lines "https ADDR PORT", "proxy ADDR PORT", "pid N".
#
# Scenario: {"update.php": ANSWER, "update_pepper.php": ANSWER}, where ANSWER is
#   {"status": 200, "headers": {"Vorn-Version": "2.0.0.1", "Vorn-Location": "{origin}/files/x.exe"},
#    "body": "text", "raw_headers": ["Name: value", ...]}; "{origin}" becomes
#   https://ADDR:PORT of the listener that answers. "raw_headers" are written after
#   "headers" exactly as given (a name may repeat, a value may hold any character).
#   "signed": SIGNED adds a signed answer header (tools/answer_statement.py) after them:
#   {"key": PEM, "statement": {"product", "variant", "channel", "version", "location",
#    "size", "sha256", "expires"} or "text": the statement's exact text,
#   "tamper": "signature" or "statement" (one bit changed after signing),
#   "header": NAME (default by route), "times": N (the header written N times)};
#   "{origin}" in the statement's location or text becomes the listener's origin.
#   "body_size": N sends N bytes of a fixed pattern as the body instead of "body", in
#   "body_mode" chunked (the default), length or close (as /bytes), and writes the number
#   of body bytes it got out before the client went away to the file "sent_file" if given.
#
# Test routes (query parameters in brackets; the table ROUTES maps each path to its handler):
#   /echo                      the request line, headers and body, as text
#   /respond[status,h,body]    that status, raw header lines h ("Name: value", repeatable,
#                              written exactly), and body
#   /redirect/CODE[to]         CODE with "Location: to" (default /echo?redirected)
#   /bytes[size,mode,chunk,seed] size bytes of a fixed pattern; mode length (Content-Length),
#                              close (neither length nor chunks) or chunked; chunk = write size
#   /charset[cs]               "é" in UTF-8 with Content-Type text/plain; charset=cs
#   /silent[seconds]           accepts and never answers (for that long, default 60)
#   /loop                      302 to itself, for ever
#   /short[size,sent]          "Content-Length: size", then sent bytes ("s"), then closes
#                              (/short, /bytes and /drip also as /ROUTE/NAME, a file name)
#   /drip[size,interval,step]  "Content-Length: size", then step bytes ("d") every interval
#                              seconds until size bytes are sent (defaults 1000, 0.1, 100);
#                              a client that goes away ends it
#   /ranged/<name>             a file of --files as a static server sends it: ETag and
#                              Last-Modified, "Range: bytes=N-" answered with 206 when
#                              "If-Range" names the current ETag (else 200); <name>.serve.json
#                              beside the file, re-read on every request, changes it:
#                              {"etag": E, "ranges": false (200 to every range),
#                               "cut_at": N (a body that reaches byte N of the file closes
#                               the connection there), "down_after_cut": true (every later
#                               request is closed unanswered), "drop_every": N (each answer
#                               closes after N bytes), "rate": B (bytes a second)}
#   /proxy.pac[proxy]          a PAC script naming "PROXY proxy"
#   /_hits[path]               how many requests reached path (without query)
#   /_proxy_log                the request lines the proxy received
import argparse
import http.server
import json
import os
import random
import select
import signal
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import answer_statement  # noqa: E402  (tools/ is not a package)

HITS = {}
CUT_FILES = {}  # name of a /ranged/ file -> its control file's time when it was cut
PROXY_LOG = []
LOCK = threading.Lock()
PATTERN_CACHE = {}


def pattern_block(seed: int) -> bytes:
    """1 MiB of pseudo-random bytes (with zero bytes in it, like a package)."""
    if seed not in PATTERN_CACHE:
        PATTERN_CACHE[seed] = random.Random(seed).randbytes(1 << 20)
    return PATTERN_CACHE[seed]


def pattern_bytes(size: int, seed: int):
    block = pattern_block(seed)
    while size > 0:
        piece = block[:size]
        size -= len(piece)
        yield piece


class ServiceHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "VornTestService/1"

    def log_message(self, *args):
        pass

    # --- plumbing ---
    def parsed(self):
        target = self.path
        if target.startswith(("http://", "https://")):  # absolute form, as Wine sends via a proxy
            split = urllib.parse.urlsplit(target)
            target = split.path + ("?" + split.query if split.query else "")
        split = urllib.parse.urlsplit(target)
        return split.path, urllib.parse.parse_qs(split.query, keep_blank_values=True)

    def read_body(self) -> bytes:
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def send_raw(self, status: int, header_lines, body: bytes = b"", length=True):
        reason = self.responses.get(status, ("Status",))[0]
        head = [f"HTTP/1.1 {status} {reason}", f"Server: {self.server_version}"]
        head += list(header_lines)
        if length:
            head.append(f"Content-Length: {len(body)}")
        self.wfile.write(("\r\n".join(head) + "\r\n\r\n").encode("utf-8") + body)

    def record(self, path: str, body: bytes):
        with LOCK:
            HITS[path] = HITS.get(path, 0) + 1
        log = self.server.options.request_log
        if log:
            entry = {"listener": self.server.origin, "client": self.client_address[0],
                     "method": self.command, "path": self.path,
                     "headers": dict(self.headers.items()), "body": body.decode("latin-1")}
            with LOCK, open(log, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

    def do_GET(self):
        self.handle_request()

    def do_POST(self):
        self.handle_request()

    def handle_request(self):
        path, query = self.parsed()
        body = self.read_body()
        self.record(path, body)
        handler, rest = find_route(path)
        if handler is None:
            return self.send_raw(404, ["Content-Type: text/plain"], b"no such route")
        return handler(self, Request(path, rest, query, body))

    # --- routes (the table ROUTES below names each one) ---
    def update_answer(self, request):
        scenario = self.server.options.scenario
        exists = scenario and Path(scenario).is_file()
        answers = json.loads(Path(scenario).read_text(encoding="utf-8")) if exists else {}
        answer = answers.get(request.path.lstrip("/"))
        if answer is None:
            return self.send_raw(404, ["Content-Type: text/plain"], b"no scenario")
        lines = [f"{k}: {str(v).replace('{origin}', self.server.origin)}"
                 for k, v in answer.get("headers", {}).items()]
        lines += [line.replace("{origin}", self.server.origin)
                  for line in answer.get("raw_headers", [])]
        if "signed" in answer:
            lines += signed_answer_lines(answer["signed"], request.path, self.server.origin)
        if "body_size" in answer:
            sent = self.stream_pattern(int(answer.get("status", 200)), lines,
                                       int(answer["body_size"]), answer.get("body_mode", "chunked"))
            if answer.get("sent_file"):
                Path(answer["sent_file"]).write_text(str(sent))
            return None
        return self.send_raw(int(answer.get("status", 200)), lines,
                             answer.get("body", "").encode("utf-8"))

    def serve_file(self, request):
        folder = self.server.options.files
        safe = Path(urllib.parse.unquote(request.rest)).name
        path = Path(folder) / safe if folder and safe else None
        if path is None or not path.is_file():
            return self.send_raw(404, ["Content-Type: text/plain"], b"no such file")
        return self.send_raw(200, ["Content-Type: application/octet-stream"], path.read_bytes())

    def serve_ranged(self, request):
        folder = self.server.options.files
        safe = Path(urllib.parse.unquote(request.rest)).name
        path = Path(folder) / safe if folder and safe else None
        if path is None or not path.is_file():
            return self.send_raw(404, ["Content-Type: text/plain"], b"no such file")
        control_file = path.with_name(path.name + ".serve.json")
        control = json.loads(control_file.read_text()) if control_file.is_file() else {}
        with LOCK:
            down = CUT_FILES.get(safe) == control_file.stat().st_mtime_ns if control_file.is_file() else False
        if down and control.get("down_after_cut"):
            self.close_connection = True
            return None
        size = path.stat().st_size
        etag = '"%s"' % control.get("etag", f"{size:x}-{int(path.stat().st_mtime):x}")
        start = 0
        wanted = self.headers.get("Range", "")
        if wanted and "range_status" in control:
            return self.send_raw(int(control["range_status"]),
                                 ["Content-Type: text/plain", f"Content-Range: bytes */{size}"],
                                 b"<html><body>range not satisfiable</body></html>")
        if (wanted.startswith("bytes=") and wanted.endswith("-") and control.get("ranges", True)
                and self.headers.get("If-Range") == etag):
            start = int(wanted[len("bytes="):-1])
        lines = ["Content-Type: application/octet-stream", f"ETag: {etag}",
                 "Last-Modified: Tue, 01 Dec 2026 10:00:00 GMT", "Accept-Ranges: bytes"]
        if 0 < start < size:
            head = 206
            lines.append(f"Content-Range: bytes {start}-{size - 1}/{size}")
        else:
            head, start = 200, 0
        lines.append(f"Content-Length: {size - start}")
        self.send_raw(head, lines, length=False)
        end = size
        cut_before = down if control.get("cut_once") else False
        if "cut_at" in control and start < int(control["cut_at"]) < size and not cut_before:
            end = int(control["cut_at"])
        if "drop_every" in control:
            end = min(end, start + int(control["drop_every"]))
        try:
            with open(path, "rb") as f:
                f.seek(start)
                left = end - start
                rate = float(control.get("rate", 0))
                while left > 0:
                    piece = f.read(min(left, 1 << 16 if rate else 1 << 20))
                    self.wfile.write(piece)
                    left -= len(piece)
                    if rate:
                        self.wfile.flush()
                        time.sleep(len(piece) / rate)
                self.wfile.flush()
        except OSError:  # the client went away
            pass
        if end < size:
            if end == int(control.get("cut_at", -1)):
                with LOCK:
                    CUT_FILES[safe] = control_file.stat().st_mtime_ns
            self.close_connection = True
        return None

    def echo(self, request):
        text = f"{self.requestline}\r\n{self.headers}".encode("utf-8") + request.body
        return self.send_raw(200, ["Content-Type: text/plain; charset=utf-8"], text)

    def respond(self, request):
        return self.send_raw(int(request.arg("status", "200")), request.query.get("h", []),
                             request.arg("body").encode("utf-8"))

    def redirect(self, request):
        code = int(request.path.rsplit("/", 1)[1])
        return self.send_raw(code, ["Location: " + request.arg("to", "/echo?redirected")],
                             b"moved")

    def loop(self, request):
        return self.send_raw(302, ["Location: /loop"], b"again")

    def short(self, request):
        self.send_raw(200, ["Content-Type: application/octet-stream",
                            f"Content-Length: {int(request.arg('size', '1000'))}"], length=False)
        self.wfile.write(b"s" * int(request.arg("sent", "500")))
        self.wfile.flush()
        self.close_connection = True

    def send_bytes(self, request):
        size, mode = int(request.arg("size", "0")), request.arg("mode", "length")
        chunk, seed = int(request.arg("chunk", "65536")), int(request.arg("seed", "1"))
        self.stream_pattern(200, [], size, mode, chunk, seed, tolerate_close=False)

    def stream_pattern(self, status, header_lines, size, mode, chunk=65536, seed=1,
                       tolerate_close=True) -> int:
        """`status` with `header_lines` and `size` pattern bytes in `mode`
        (length, chunked or close); returns the body bytes written."""
        lines = list(header_lines) + ["Content-Type: application/octet-stream"]
        if mode == "length":
            lines.append(f"Content-Length: {size}")
        elif mode == "chunked":
            lines.append("Transfer-Encoding: chunked")
        else:
            lines.append("Connection: close")
            self.close_connection = True
        self.send_raw(status, lines, length=False)
        sent = 0
        try:
            for piece in pattern_bytes(size, seed):
                for start in range(0, len(piece), chunk):
                    part = piece[start:start + chunk]
                    if mode == "chunked":
                        self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
                    else:
                        self.wfile.write(part)
                    self.wfile.flush()
                    sent += len(part)
            if mode == "chunked":
                self.wfile.write(b"0\r\n\r\n")
        except OSError:  # the client went away
            if not tolerate_close:
                raise
            self.close_connection = True
        return sent

    def charset(self, request):
        return self.send_raw(200, ["Content-Type: text/plain; charset=" + request.arg("cs")],
                             "\u00e9".encode("utf-8"))

    def silent(self, request):
        time.sleep(float(request.arg("seconds", "60")))
        self.close_connection = True

    def drip(self, request):
        size, interval = int(request.arg("size", "1000")), float(request.arg("interval", "0.1"))
        step = int(request.arg("step", "100"))
        self.send_raw(200, ["Content-Type: application/octet-stream",
                            f"Content-Length: {size}"], length=False)
        self.wfile.flush()
        sent = 0
        try:
            while sent < size:
                time.sleep(interval)
                part = min(max(step, 1), size - sent)
                self.wfile.write(b"d" * part)
                self.wfile.flush()
                sent += part
        except OSError:  # the client closed the connection
            self.close_connection = True

    def proxy_pac(self, request):
        script = 'function FindProxyForURL(url, host) { return "PROXY %s"; }' % request.arg("proxy")
        return self.send_raw(200, ["Content-Type: application/x-ns-proxy-autoconfig"],
                             script.encode())

    def hits(self, request):
        with LOCK:
            count = HITS.get(request.arg("path"), 0)
        return self.send_raw(200, ["Content-Type: text/plain"], str(count).encode())

    def proxy_log(self, request):
        with LOCK:
            text = "\n".join(PROXY_LOG)
        return self.send_raw(200, ["Content-Type: text/plain"], text.encode())


ANSWER_HEADERS = {"/update.php": "Vorn-Answer", "/update_pepper.php": "Vorn-Flash-Answer"}


def signed_answer_lines(signed: dict, path: str, origin: str) -> list:
    """The answer header lines a scenario's "signed" setting asks for."""
    key = answer_statement.load_private_key(signed["key"])
    if "text" in signed:
        statement = signed["text"].replace("{origin}", origin).encode("utf-8")
    else:
        fields = dict(signed["statement"])
        fields["location"] = fields.get("location", "").replace("{origin}", origin)
        fields.setdefault("size", None)
        fields.setdefault("sha256", "")
        statement = answer_statement.Statement(**fields).to_bytes()
    signature = answer_statement.signature_bytes(key, statement)
    tamper = signed.get("tamper")
    if tamper == "signature":
        signature = signature[:-1] + bytes([signature[-1] ^ 1])
    elif tamper == "statement":
        statement = statement[:-2] + bytes([statement[-2] ^ 1]) + statement[-1:]
    value = answer_statement.header_value(answer_statement.key_id(key), statement, signature)
    return [f"{signed.get('header', ANSWER_HEADERS[path])}: {value}"] * int(signed.get("times", 1))


class Request:
    """What a route sees of a request: its path, the part of the path after a
    prefix route's prefix, the parsed query and the body."""

    def __init__(self, path: str, rest: str, query: dict, body: bytes):
        self.path, self.rest, self.query, self.body = path, rest, query, body

    def arg(self, name: str, default: str = "") -> str:
        """The first value of query parameter `name`."""
        return self.query.get(name, [default])[0]


# The routes: a path answered by a handler of ServiceHandler. A path ending in
# "/" is a prefix: it answers every path below it, and the handler finds the
# rest in request.rest. Adding a route is one entry here and one handler above.
ROUTES = {
    "/update.php": ServiceHandler.update_answer,
    "/update_pepper.php": ServiceHandler.update_answer,
    "/files/": ServiceHandler.serve_file,
    "/ranged/": ServiceHandler.serve_ranged,
    "/echo": ServiceHandler.echo,
    "/respond": ServiceHandler.respond,
    "/redirect/": ServiceHandler.redirect,
    "/loop": ServiceHandler.loop,
    "/short": ServiceHandler.short,
    "/bytes": ServiceHandler.send_bytes,
    "/charset": ServiceHandler.charset,
    "/silent": ServiceHandler.silent,
    "/drip": ServiceHandler.drip,
    # The body routes also below a file name ("/drip/pkg.exe"): the updater
    # saves only a package whose URL names a program.
    "/short/": ServiceHandler.short,
    "/bytes/": ServiceHandler.send_bytes,
    "/drip/": ServiceHandler.drip,
    "/proxy.pac": ServiceHandler.proxy_pac,
    "/_hits": ServiceHandler.hits,
    "/_proxy_log": ServiceHandler.proxy_log,
}


def find_route(path: str):
    """The handler for `path` and the rest of the path after its prefix: an
    exact route first, else the longest prefix route; (None, "") for none."""
    if path in ROUTES:
        return ROUTES[path], ""
    prefixes = [p for p in ROUTES if p.endswith("/") and path.startswith(p)]
    if not prefixes:
        return None, ""
    prefix = max(prefixes, key=len)
    return ROUTES[prefix], path[len(prefix):]


PROXY_ONLY_HOSTS = {"127.0.0.3": "127.0.0.1"}


class ProxyHandler(http.server.BaseHTTPRequestHandler):
    """A forward proxy for plain requests in absolute form and CONNECT tunnels."""
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_CONNECT(self):
        with LOCK:
            PROXY_LOG.append(self.requestline)
        host, port = self.path.rsplit(":", 1)
        host = PROXY_ONLY_HOSTS.get(host, host)
        try:
            upstream = socket.create_connection((host, int(port)), timeout=10)
        except OSError:
            self.send_response(502)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200, "Connection established")
        self.end_headers()
        self.close_connection = True
        sockets = [self.connection, upstream]
        while True:
            ready, _, _ = select.select(sockets, [], [], 30)
            if not ready:
                break
            for s in ready:
                data = s.recv(65536)
                if not data:
                    upstream.close()
                    return
                (upstream if s is self.connection else self.connection).sendall(data)

    def forward(self):
        with LOCK:
            PROXY_LOG.append(self.requestline)
        split = urllib.parse.urlsplit(self.path)
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        target = split.path + ("?" + split.query if split.query else "")
        host = PROXY_ONLY_HOSTS.get(split.hostname, split.hostname)
        with socket.create_connection((host, split.port or 80), timeout=10) as up:
            head = [f"{self.command} {target} HTTP/1.1"]
            head += [f"{k}: {v}" for k, v in self.headers.items() if k.lower() != "proxy-connection"]
            up.sendall(("\r\n".join(head) + "\r\n\r\n").encode() + body)
            data = b""
            while chunk := up.recv(65536):
                data += chunk
        self.wfile.write(data)
        self.close_connection = True

    do_GET = forward
    do_POST = forward


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def listen(spec: str, handler, options, context=None):
    host, _, port = spec.partition(":")
    server = Server((host, int(port or 0)), handler)
    if context is not None:
        server.socket = context.wrap_socket(server.socket, server_side=True)
    server.options = options
    server.origin = f"https://{host}:{server.server_address[1]}"
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def write_state(state_file: str, https, proxies):
    state = {"pid": os.getpid(),
             "https": {s.server_address[0]: s.server_address[1] for s in https},
             "proxy": {s.server_address[0]: s.server_address[1] for s in proxies}}
    lines = [f"https {a} {p}" for a, p in state["https"].items()]
    lines += [f"proxy {a} {p}" for a, p in state["proxy"].items()]
    lines.append(f"pid {os.getpid()}")
    for path, text in ((state_file + ".txt", "\n".join(lines) + "\n"),
                       (state_file, json.dumps(state))):
        Path(path + ".tmp").write_text(text)
        os.replace(path + ".tmp", path)


def serve(options) -> None:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.cert, options.key)
    https = [listen(b, ServiceHandler, options, context) for b in options.bind or ["127.0.0.1"]]
    proxies = [listen(b, ProxyHandler, options) for b in options.proxy_bind]
    if options.state:
        write_state(options.state, https, proxies)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    time.sleep(options.lifetime)


def start(options, argv) -> None:
    for path in (options.state, options.state + ".txt"):
        Path(path).unlink(missing_ok=True)
    log = open(options.state + ".log", "w")
    child = subprocess.Popen([sys.executable, __file__, "serve"] + argv,
                             stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                             start_new_session=True)
    deadline = time.time() + 20
    while time.time() < deadline:
        if Path(options.state).exists():
            print(Path(options.state + ".txt").read_text(), end="")
            return
        if child.poll() is not None:
            sys.exit(f"the service ended at once; see {options.state}.log")
        time.sleep(0.05)
    child.kill()
    sys.exit("the service did not start listening")


def stop(options) -> None:
    try:
        pid = json.loads(Path(options.state).read_text())["pid"]
    except (OSError, ValueError, KeyError):
        return
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    Path(options.state).unlink(missing_ok=True)
    Path(options.state + ".txt").unlink(missing_ok=True)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("command", choices=["start", "stop", "serve"])
    parser.add_argument("--state")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--bind", action="append", default=[])
    parser.add_argument("--proxy-bind", action="append", default=[])
    parser.add_argument("--scenario")
    parser.add_argument("--files")
    parser.add_argument("--request-log")
    parser.add_argument("--lifetime", type=float, default=3600)
    options = parser.parse_args()
    if options.command in ("start", "stop") and not options.state:
        parser.error("start and stop need --state")
    if options.command == "start":
        argv = sys.argv[1:]
        argv.remove("start")  # the first one: the command itself
        start(options, argv)
    elif options.command == "stop":
        stop(options)
    else:
        serve(options)


if __name__ == "__main__":
    main()
