#!/usr/bin/python3
"""Stand-in web service for the sealed world.

Runs inside the world's namespaces. Listens on the addresses named in its
config, answers every host name from a routes file that it re-reads on each
request (so the test can change pages while the client runs), and appends
every request as one JSON line to the requests file.

Routes file: {"<host or *>": {"<path or *>": route}} with route keys
status, headers (list of [name, value]), body (text) or body_b64,
content_type, delay (seconds before answering), reset_after (bytes of the
body to send before the connection is reset).
"""
import argparse
import base64
import fcntl
import json
import os
import socket
import ssl
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

NOT_FOUND = {"status": 404, "body": "not found", "content_type": "text/plain; charset=utf-8"}
HANDSHAKE_TIMEOUT = 10
IDLE_TIMEOUT = 30


def append_json_line(path, record):
    line = (json.dumps(record, sort_keys=True) + "\n").encode()
    # Several listeners and threads write the same file; one write per
    # record under a lock keeps lines whole.
    with open(path, "ab") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        f.write(line)
        f.flush()


def load_routes(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (FileNotFoundError, json.JSONDecodeError):
        return {}


def find_route(routes, host, path):
    for h in (host, "*"):
        table = routes.get(h) or {}
        for p in (path, "*"):
            if p in table:
                return table[p]
    return NOT_FOUND


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = IDLE_TIMEOUT

    def version_string(self):
        return "stand-in"

    def setup(self):
        if isinstance(self.request, ssl.SSLSocket):
            self.request.settimeout(HANDSHAKE_TIMEOUT)
            try:
                self.request.do_handshake()
            except (ssl.SSLError, OSError) as e:
                sys.stderr.write(f"handshake failed from {self.client_address}: {e}\n")
                self.server.record_tls_failure(self.client_address, str(e))
                raise
        super().setup()

    def log_message(self, fmt, *args):
        sys.stderr.write("%s %s\n" % (self.server.name, fmt % args))

    def _handle(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        host = (self.headers.get("Host") or "").strip()
        if host.startswith("["):
            host_name = host.split("]")[0] + "]"
        else:
            host_name = host.rsplit(":", 1)[0] if ":" in host else host
        path, _, query = self.path.partition("?")
        sni = getattr(self.request, "stand_in_sni", None)
        record = {
            "listener": self.server.name,
            "scheme": self.server.scheme,
            "host": host_name.lower(),
            "host_header": host,
            "sni": sni,
            "method": self.command,
            "path": path,
            "query": query,
            "target": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("utf-8", "replace"),
            "body_b64": base64.b64encode(body).decode(),
            "client": "%s:%s" % self.client_address[:2],
            "time": time.time(),
        }
        append_json_line(self.server.requests_file, record)
        route = find_route(load_routes(self.server.routes_file), host_name.lower(), path)
        self._answer(route)

    def _answer(self, route):
        delay = min(float(route.get("delay", 0)), 120.0)
        if delay > 0:
            time.sleep(delay)
        if "body_b64" in route:
            payload = base64.b64decode(route["body_b64"])
        else:
            payload = str(route.get("body", "")).encode("utf-8")
        status = int(route.get("status", 200))
        self.send_response(status)
        names = set()
        for name, value in route.get("headers", []):
            self.send_header(name, value)
            names.add(name.lower())
        if "content-type" not in names:
            self.send_header("Content-Type", route.get("content_type", "text/html; charset=utf-8"))
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if self.command == "HEAD":
            return
        reset_after = route.get("reset_after")
        if reset_after is None:
            self.wfile.write(payload)
            return
        self.wfile.write(payload[: int(reset_after)])
        self.wfile.flush()
        # A zero linger time makes close() send RST instead of FIN, which is
        # what a connection broken mid-page looks like to the client.
        raw = self.request
        raw.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        try:
            os.close(raw.detach())
        finally:
            self.close_connection = True
            self.wfile = _Sink()

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_OPTIONS = _handle


class _Sink:
    def write(self, data):
        return len(data)

    def flush(self):
        pass

    def close(self):
        pass


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, port, name, context, requests_file, routes_file, tls_file):
        self.name = name
        self.context = context
        self.scheme = "https" if context else "http"
        self.requests_file = requests_file
        self.routes_file = routes_file
        self.tls_file = tls_file
        super().__init__((address, port), Handler)

    def get_request(self):
        sock, addr = super().get_request()
        if self.context is None:
            return sock, addr
        # The handshake runs in the handler's thread, so a client that
        # stalls during it cannot block accept() for everyone else.
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr

    def record_tls_failure(self, client, error):
        append_json_line(self.tls_file, {"listener": self.name, "client": "%s:%s" % client[:2],
                                         "error": error, "time": time.time()})

    def handle_error(self, request, client_address):
        exc = sys.exc_info()[1]
        if isinstance(exc, (ssl.SSLError, ConnectionError, TimeoutError, OSError)):
            return
        super().handle_error(request, client_address)


def make_context(cert, key):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    ctx.set_alpn_protocols(["http/1.1"])

    def remember_sni(sslsock, server_name, _ctx):
        sslsock.stand_in_sni = server_name

    ctx.sni_callback = remember_sni
    return ctx


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--config", required=True)
    args = ap.parse_args()
    with open(args.config, encoding="utf-8") as f:
        cfg = json.load(f)
    servers = []
    for lst in cfg["listeners"]:
        ctx = make_context(lst["cert"], lst["key"]) if lst.get("cert") else None
        name = "%s:%d" % (lst["address"], lst["port"])
        servers.append(Server(lst["address"], lst["port"], name, ctx,
                              cfg["requests_file"], cfg["routes_file"], cfg["tls_failures_file"]))
    for s in servers:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    # The world waits for this file, so it appears only once every socket
    # is bound and listening.
    tmp = cfg["ready_file"] + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(os.getpid()))
    os.rename(tmp, cfg["ready_file"])
    threading.Event().wait()


if __name__ == "__main__":
    main()
