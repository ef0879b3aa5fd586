#!/usr/bin/env python3
"""HTTP, HTTPS and proxy peer for the transfer tests, on 127.0.0.1 only.

Prints one line "http=PORT [https=PORT cert=PATH] [proxy=PORT]" when it is
ready and serves until its standard input closes (the test ends) or it gets
SIGTERM.  With --tls it makes a certificate for 127.0.0.1 in a folder of its
own, which it removes when it ends.  Responses are written byte for byte, so tests can compare the
response-header text exactly.

Endpoints (any method):
  /echo                 200, the body is the request as received: request line,
                        header lines, an empty line and the body (chunked bodies
                        decoded)
  /auth?user=U&password=P
                        401 with a Basic challenge until the request carries
                        those credentials, then 200 "welcome" (followed by ":"
                        and the request body when there is one)
  /slow?ms=N            waits N milliseconds, then 200 "slow"
  /bytes?n=N            200 with N bytes of a fixed pattern
  /drop?n=N             announces N bytes, sends half of them and closes
  /status?code=C        status C with the body "status C"
  /headers              200 with a header that comes twice in different case
  /latin1               200 with a header whose value is Latin-1, not UTF-8 ("caf" and 0xE9)
  /redirect?to=URL      302 to URL
  /log                  the request lines received so far (not those of /log),
                        one a line

The proxy (--proxy-user/--proxy-password) answers 407 until the request
carries Proxy-Authorization for those credentials, then forwards it to the
origin on 127.0.0.1 and relays the answer with "X-Proxied-By: http_peer".
"""

import argparse
import base64
import http.client
import http.server
import os
import shutil
import signal
import ssl
import sys
import tempfile
import threading
import time
import urllib.parse
from peer_tls import make_certificate  # noqa: E402

PATTERN = bytes(range(256)) * 4096  # 1 MiB
LOG = []
LOG_LOCK = threading.Lock()


def read_body(handler):
    """The request body, chunked or by Content-Length."""
    if handler.headers.get("Transfer-Encoding", "").lower() == "chunked":
        body = b""
        while True:
            size = int(handler.rfile.readline().split(b";")[0].strip(), 16)
            if size == 0:
                while handler.rfile.readline() not in (b"\r\n", b"\n", b""):
                    pass
                return body
            body += handler.rfile.read(size)
            handler.rfile.readline()
    length = int(handler.headers.get("Content-Length", "0") or "0")
    return handler.rfile.read(length) if length > 0 else b""


def respond(handler, status, reason, headers, body=b""):
    head = "HTTP/1.1 %d %s\r\n" % (status, reason)
    for name, value in headers:
        head += "%s: %s\r\n" % (name, value)
    if body is not None:
        head += "Content-Length: %d\r\n" % len(body)
    head += "\r\n"
    handler.wfile.write(head.encode("latin-1") + (body or b""))
    handler.wfile.flush()


class OriginHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (ConnectionError, ssl.SSLError):
            self.close_connection = True

    def __getattr__(self, name):
        if name.startswith("do_"):
            return self.serve
        raise AttributeError(name)

    def serve(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        if url.path != "/log":
            with LOG_LOCK:
                LOG.append(self.requestline)
        body = read_body(self)
        route = getattr(self, "route_" + url.path.strip("/"), None)
        if route is None:
            respond(self, 404, "Not Found", [("Content-Type", "text/plain")], b"no such endpoint")
            return
        route(query, body)

    def route_echo(self, query, body):
        received = self.requestline + "\r\n"
        for name, value in self.headers.items():
            received += "%s: %s\r\n" % (name, value)
        received = received.encode("latin-1") + b"\r\n" + body
        respond(self, 200, "OK", [("Content-Type", "text/plain")], received)

    def route_auth(self, query, body):
        expected = "Basic " + base64.b64encode(
            ("%s:%s" % (query.get("user", ""), query.get("password", ""))).encode("utf-8")).decode("ascii")
        if self.headers.get("Authorization") == expected:
            respond(self, 200, "OK", [("Content-Type", "text/plain")], b"welcome" + (b":" + body if body else b""))
        else:
            respond(self, 401, "Unauthorized", [("WWW-Authenticate", 'Basic realm="quillmate"')], b"")

    def route_slow(self, query, body):
        time.sleep(int(query.get("ms", "1000")) / 1000.0)
        respond(self, 200, "OK", [("Content-Type", "text/plain")], b"slow")

    def route_bytes(self, query, body):
        n = int(query.get("n", "0"))
        self.wfile.write(("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                          "Content-Length: %d\r\n\r\n" % n).encode("ascii"))
        view = memoryview(PATTERN)
        while n > 0:
            chunk = min(n, len(PATTERN))
            self.wfile.write(view[:chunk])
            n -= chunk
        self.wfile.flush()

    def route_drop(self, query, body):
        n = int(query.get("n", "1000"))
        self.wfile.write(("HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % n).encode("ascii"))
        self.wfile.write(PATTERN[: n // 2])
        self.wfile.flush()
        self.close_connection = True

    def route_status(self, query, body):
        code = int(query.get("code", "200"))
        respond(self, code, http.client.responses.get(code, "Status"), [("Content-Type", "text/plain")],
                ("status %d" % code).encode("ascii"))

    def route_headers(self, query, body):
        respond(self, 200, "OK", [("Content-Type", "text/plain"), ("X-Twice", "first"), ("x-twice", " second"),
                                  ("X-Twice-Not", "other")], b"headers")

    def route_latin1(self, query, body):
        respond(self, 200, "OK", [("Content-Type", "text/plain"), ("X-Name", "caf\u00e9")], b"latin1")

    def route_redirect(self, query, body):
        respond(self, 302, "Found", [("Location", query.get("to", "/echo"))], b"")

    def route_log(self, query, body):
        with LOG_LOCK:
            lines = "".join(line + "\n" for line in LOG)
        respond(self, 200, "OK", [("Content-Type", "text/plain")], lines.encode("latin-1"))


class ProxyHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    credentials = ""

    def log_message(self, *args):
        pass

    def __getattr__(self, name):
        if name.startswith("do_"):
            return self.serve
        raise AttributeError(name)

    def serve(self):
        body = read_body(self)
        expected = "Basic " + base64.b64encode(self.credentials.encode("utf-8")).decode("ascii")
        if self.headers.get("Proxy-Authorization") != expected:
            respond(self, 407, "Proxy Authentication Required", [("Proxy-Authenticate", 'Basic realm="proxy"')], b"")
            return
        target = urllib.parse.urlsplit(self.path)
        if target.hostname != "127.0.0.1" or target.scheme != "http":
            respond(self, 403, "Forbidden", [], b"only http://127.0.0.1 is forwarded")
            return
        headers = {name: value for name, value in self.headers.items()
                   if name.lower() not in ("proxy-authorization", "proxy-connection", "connection")}
        origin = http.client.HTTPConnection(target.hostname, target.port, timeout=10)
        path = target.path + ("?" + target.query if target.query else "")
        origin.request(self.command, path, body=body or None, headers=headers)
        answer = origin.getresponse()
        relayed = answer.read()
        passed = [(name, value) for name, value in answer.getheaders()
                  if name.lower() not in ("content-length", "connection", "transfer-encoding")]
        respond(self, answer.status, answer.reason, passed + [("X-Proxied-By", "http_peer")], relayed)
        origin.close()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128


class SingleThreadServer(http.server.HTTPServer):
    """One connection at a time: the least work per connection, for measurements."""
    request_queue_size = 128


def serve(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tls", action="store_true", help="also serve HTTPS")
    parser.add_argument("--single-thread", action="store_true", help="serve HTTP one connection at a time")
    parser.add_argument("--proxy-user")
    parser.add_argument("--proxy-password", default="")
    options = parser.parse_args()

    ready = []
    folder = tempfile.mkdtemp(prefix="qm-http-peer-")

    def finish(*_):
        shutil.rmtree(folder, ignore_errors=True)
        os._exit(0)

    origin = (SingleThreadServer if options.single_thread else Server)(("127.0.0.1", 0), OriginHandler)
    serve(origin)
    ready.append("http=%d" % origin.server_address[1])
    if options.tls:
        cert, key = make_certificate(folder)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        secure = Server(("127.0.0.1", 0), OriginHandler)
        secure.socket = context.wrap_socket(secure.socket, server_side=True)
        serve(secure)
        ready.append("https=%d cert=%s" % (secure.server_address[1], cert))
    if options.proxy_user is not None:
        ProxyHandler.credentials = "%s:%s" % (options.proxy_user, options.proxy_password)
        proxy = Server(("127.0.0.1", 0), ProxyHandler)
        serve(proxy)
        ready.append("proxy=%d" % proxy.server_address[1])

    signal.signal(signal.SIGTERM, finish)
    print(" ".join(ready), flush=True)
    sys.stdin.read()  # the test closes our input when it ends
    finish()


if __name__ == "__main__":
    main()
