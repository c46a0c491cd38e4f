#!/usr/bin/env python3
"""Loopback HTTP(S) content server for the launcher's tests, demo and benchmarks.

Binds 127.0.0.1 only. Prints the chosen port as the first line of standard
output (and writes it to --port-file when given). Answers scripted routes from
a JSON file and, below them, static files from a directory tree. Every request
line (method and target with its query) is appended to --log, one per line.

Routes file:
  {"routes": {"/path": ROUTE, "/path?exact=query": ROUTE},
   "static_root": "/dir", "default_content_type": "application/octet-stream",
   "static_types": {".txt": "text/plain"}}
ROUTE keys (all optional):
  status         HTTP status (200; 302 with "redirect")
  headers        {"Name": "value"} sent exactly as given (no Content-Type is
                 sent unless named here)
  body           inline text (UTF-8)       body_base64  inline bytes
  body_file      a file whose bytes are the body (sent with sendfile)
  redirect       Location target
  delay          seconds to wait before the status line
  drip_bytes     send the body in chunks of this many bytes ...
  drip_interval  ... this many seconds apart
  drip_after     with drip_bytes: this many body bytes go at once, only the
                 rest drips
  close_after    close the connection after this many body bytes
  stall_after    send this many body bytes, then nothing more, holding the
                 connection open until the client closes it
  no_length      send no Content-Length; the end of the body is the close
  chunked        send the whole body with chunked transfer coding (no
                 Content-Length), a chunk per drip_bytes or one chunk
  endless        send the (inline) body over and over, without a
                 Content-Length, until the client closes the connection
Or {"sequence": [ROUTE, ...]}: request n of that target gets entry n, the last
entry repeats. A target matches with its query first, then by its path.
"""

import argparse
import base64
import http.server
import json
import os
import socket
import ssl
import sys
import threading
import time
import urllib.parse


class ServerState:
    def __init__(self, config, log_path, static_root, default_type):
        self.routes = config.get("routes", {})
        self.static_root = static_root or config.get("static_root")
        self.default_type = default_type or config.get("default_content_type") or "application/octet-stream"
        self.static_types = config.get("static_types", {})
        self.log_path = log_path
        self.lock = threading.Lock()
        self.counts = {}

    def log(self, method, target):
        if not self.log_path:
            return
        with self.lock:
            with open(self.log_path, "a", encoding="utf-8") as log:
                log.write("%s %s\n" % (method, target))

    def route_for(self, target):
        path = urllib.parse.urlsplit(target).path
        key = target if target in self.routes else (path if path in self.routes else None)
        if key is None:
            return None
        route = self.routes[key]
        if "sequence" in route:
            with self.lock:
                n = self.counts.get(key, 0)
                self.counts[key] = n + 1
            entries = route["sequence"]
            route = entries[min(n, len(entries) - 1)]
        return route


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ContentServer/1.0"

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        self.answer(send_body=True)

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        self.answer(send_body=True)

    def do_HEAD(self):
        self.answer(send_body=False)

    def answer(self, send_body):
        state = self.server.state
        state.log(self.command, self.path)
        try:
            route = state.route_for(self.path)
            if route is not None:
                self.answer_route(route, send_body)
            else:
                self.answer_static(send_body)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            self.close_connection = True

    def answer_route(self, route, send_body):
        delay = float(route.get("delay", 0))
        if delay > 0:
            time.sleep(delay)
        status = int(route.get("status", 302 if "redirect" in route else 200))
        body_file = route.get("body_file")
        if body_file:
            size = os.path.getsize(body_file)
        elif "body_base64" in route:
            data = base64.b64decode(route["body_base64"])
            size = len(data)
        else:
            data = route.get("body", "").encode("utf-8")
            size = len(data)
        self.send_response_only(status)
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        if "redirect" in route:
            self.send_header("Location", route["redirect"])
        endless = bool(route.get("endless"))
        no_length = bool(route.get("no_length")) or endless
        chunked = bool(route.get("chunked"))
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        elif not no_length and status != 204 and status != 304:
            self.send_header("Content-Length", str(size))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        if not send_body or status == 204 or status == 304:
            return
        if endless:
            block = (data if not body_file else open(body_file, "rb").read()) or b" "
            while True:
                self.wfile.write(block)
        limit = route.get("close_after")
        limit = size if limit is None else min(int(limit), size)
        stall = route.get("stall_after")
        if stall is not None:
            limit = min(int(stall), limit)
        drip = int(route.get("drip_bytes", 0))
        interval = float(route.get("drip_interval", 0))
        if chunked:
            if body_file:
                with open(body_file, "rb") as source:
                    data = source.read(limit)
            self.send_chunks(data[:limit], drip, interval)
            return
        at_once = min(int(route.get("drip_after", 0)), limit) if drip > 0 else 0
        if body_file:
            if at_once:
                self.send_file(body_file, at_once, 0, 0)
            self.send_file(body_file, limit, drip, interval, at_once)
        else:
            if at_once:
                self.send_bytes(data[:at_once], 0, 0)
            self.send_bytes(data[at_once:limit], drip, interval)
        if stall is not None and limit < size:
            self.wfile.flush()
            self.wait_for_close()
            return
        if limit < size:
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)

    def wait_for_close(self):
        # The request was read whole; anything more from the client, or its
        # close, ends the wait.
        try:
            while self.connection.recv(4096):
                pass
        except OSError:
            pass

    def send_bytes(self, data, drip, interval):
        if drip <= 0:
            self.wfile.write(data)
            return
        for start in range(0, len(data), drip):
            self.wfile.write(data[start:start + drip])
            self.wfile.flush()
            if interval > 0 and start + drip < len(data):
                time.sleep(interval)

    def send_chunks(self, data, drip, interval):
        step = drip if drip > 0 else max(len(data), 1)
        for start in range(0, len(data), step):
            piece = data[start:start + step]
            self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.flush()
            if interval > 0 and start + step < len(data):
                time.sleep(interval)
        self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()

    def send_file(self, path, limit, drip, interval, start=0):
        with open(path, "rb") as source:
            if drip <= 0:
                self.wfile.flush()
                # sendfile keeps the server out of the way of large downloads.
                self.connection.sendfile(source, start, limit - start)
                return
            source.seek(start)
            sent = start
            while sent < limit:
                chunk = source.read(min(drip, limit - sent))
                if not chunk:
                    break
                self.wfile.write(chunk)
                self.wfile.flush()
                sent += len(chunk)
                if interval > 0 and sent < limit:
                    time.sleep(interval)

    def answer_static(self, send_body):
        state = self.server.state
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        full = None
        if state.static_root:
            root = os.path.realpath(state.static_root)
            candidate = os.path.realpath(os.path.join(root, path.lstrip("/")))
            if (candidate == root or candidate.startswith(root + os.sep)) and os.path.isfile(candidate):
                full = candidate
        if full is None:
            body = b"not found\n"
            self.send_response_only(404)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            if send_body:
                self.wfile.write(body)
            return
        ext = os.path.splitext(full)[1]
        content_type = state.static_types.get(ext, state.default_type)
        size = os.path.getsize(full)
        self.send_response_only(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(size))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        if send_body:
            self.send_file(full, size, 0, 0)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    parser.add_argument("--routes", help="JSON routes file")
    parser.add_argument("--static-root")
    parser.add_argument("--default-content-type")
    parser.add_argument("--log", help="append one line per request here")
    parser.add_argument("--cert", help="PEM certificate: serve https")
    parser.add_argument("--key", help="PEM private key for --cert")
    args = parser.parse_args()

    config = {}
    if args.routes:
        with open(args.routes, encoding="utf-8") as routes:
            config = json.load(routes)
    server = Server(("127.0.0.1", args.port), Handler)
    server.state = ServerState(config, args.log, args.static_root, args.default_content_type)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    port = server.server_address[1]
    if args.port_file:
        temp = args.port_file + ".tmp"
        with open(temp, "w", encoding="utf-8") as out:
            out.write("%d\n" % port)
        os.replace(temp, args.port_file)
    sys.stdout.write("%d\n" % port)
    sys.stdout.flush()
    server.serve_forever(poll_interval=0.2)


if __name__ == "__main__":
    main()
