#!/usr/bin/env python3
"""Message-server peer for the tests: serves fixture files from a folder on 127.0.0.1,
records every request (method, path, headers, body) as one JSON line, and offers hostile
answers per path ("/mode/<name>/...") or for every request through a control file.

    msgserver.py --root DIR --port-file FILE --log FILE [--stop-file FILE] [--control FILE]

Modes: short (body short of Content-Length), status500, status404, self302 (302 to the same
path), redirect (302 to the query's "to"), fullredirect (302 to a full URL of a fixture),
huge (200 MiB streamed with its length), hugenolength (streamed without a length), stall
(headers, then silence), stallhead (the request read, then silence before any header),
slow (five pieces of 16 KiB 0.2 s apart), nolength (fixture body without
Content-Length), echo (the request body back). The control file holds one mode name (or is
absent).
Stops when the stop file appears, on SIGTERM, or after --lifetime seconds."""

import argparse
import email.utils
import os
import sys
import urllib.parse
from http.server import BaseHTTPRequestHandler

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_common import PeerBase, add_serving_arguments, serve  # noqa: E402

HUGE = 200 * 1024 * 1024
STALL_SECONDS = 120
SLOW_PIECES, SLOW_PIECE, SLOW_GAP_SECONDS = 5, 16384, 0.2


class Peer(PeerBase):
    def __init__(self, args):
        super().__init__(args.root, args.log)
        self.control = args.control

    def global_mode(self):
        if not self.control:
            return None
        try:
            with open(self.control, encoding="utf-8") as f:
                return f.read().strip() or None
        except OSError:
            return None

    def fixture(self, path):
        return self.confined(urllib.parse.unquote(path.lstrip("/")))


def make_handler(peer):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, fmt, *args):
            pass

        def _read_body(self):
            length = int(self.headers.get("Content-Length") or 0)
            return self.rfile.read(length) if length > 0 else b""

        def _answer(self, status, body=b"", headers=None, length=True):
            self.send_response(status)
            for name, value in (headers or {}).items():
                self.send_header(name, value)
            if length:
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if body:
                self.wfile.write(body)

        def _stream(self, total, declare):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            if declare:
                self.send_header("Content-Length", str(total))
            self.end_headers()
            chunk = b"x" * 65536
            sent = 0
            try:
                while sent < total and not peer.stopping.is_set():
                    n = min(len(chunk), total - sent)
                    self.wfile.write(chunk[:n])
                    sent += n
            except (BrokenPipeError, ConnectionResetError):
                pass

        def _handle(self, method):
            body = self._read_body()
            parsed = urllib.parse.urlsplit(self.path)
            peer.record({"method": method, "path": self.path,
                         "headers": {k: v for k, v in self.headers.items()},
                         "body": body.decode("utf-8", "replace")})
            mode, rest = None, parsed.path
            if parsed.path.startswith("/mode/"):
                parts = parsed.path.split("/", 3)
                mode = parts[2]
                rest = "/" + (parts[3] if len(parts) > 3 else "")
            mode = mode or peer.global_mode()
            query = urllib.parse.parse_qs(parsed.query)
            get_headers = {"Cache-Control": "no-store"} if method == "GET" else {}

            if mode == "short":
                self.send_response(200)
                self.send_header("Content-Length", "1000")
                self.end_headers()
                self.wfile.write(b"y" * 100)
                return
            if mode == "status500":
                return self._answer(500, b"internal trouble")
            if mode == "status404":
                return self._answer(404, b"not here")
            if mode == "self302":
                return self._answer(302, b"", {"Location": self.path})
            if mode == "redirect":
                return self._answer(302, b"", {"Location": query.get("to", ["/"])[0]})
            if mode == "fullredirect":
                host, port = self.server.server_address[:2]
                return self._answer(302, b"", {"Location": "http://%s:%d%s" % (host, port, rest)})
            if mode == "huge":
                return self._stream(HUGE, True)
            if mode == "hugenolength":
                return self._stream(HUGE, False)
            if mode == "stall":
                self.send_response(200)
                self.send_header("Content-Length", "100")
                self.end_headers()
                self.wfile.flush()
                peer.stopping.wait(STALL_SECONDS)
                return
            if mode == "stallhead":
                peer.stopping.wait(STALL_SECONDS)
                return
            if mode == "slow":
                self.send_response(200)
                self.send_header("Content-Length", str(SLOW_PIECES * SLOW_PIECE))
                self.end_headers()
                for _ in range(SLOW_PIECES):
                    self.wfile.write(b"s" * SLOW_PIECE)
                    self.wfile.flush()
                    peer.stopping.wait(SLOW_GAP_SECONDS)
                return
            if mode == "echo":
                return self._answer(200, body, {"Content-Type": "text/plain"})

            if rest == "/":
                return self._answer(200, b"ok", get_headers)
            full = peer.fixture(rest)
            if full is None:
                return self._answer(404, b"no such fixture", get_headers)
            with open(full, "rb") as f:
                data = f.read()
            if method == "GET":
                mtime = int(os.path.getmtime(full))
                since = self.headers.get("If-Modified-Since")
                if since:
                    try:
                        stamp = email.utils.parsedate_to_datetime(since).timestamp()
                        if mtime <= stamp:
                            return self._answer(304, b"", get_headers, length=False)
                    except (TypeError, ValueError):
                        pass
                get_headers["Last-Modified"] = email.utils.formatdate(mtime, usegmt=True)
            if mode == "nolength":
                self._answer(200, b"", get_headers, length=False)
                self.wfile.write(data)
                return
            return self._answer(200, data, get_headers)

        def do_GET(self):
            self._handle("GET")

        def do_POST(self):
            self._handle("POST")

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--control")
    add_serving_arguments(parser)
    args = parser.parse_args()
    peer = Peer(args)
    return serve(peer, make_handler(peer), args)


if __name__ == "__main__":
    sys.exit(main())
