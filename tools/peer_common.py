"""Plumbing shared by the test peers (msgserver.py, damserver.py): the request log, files
confined to the fixture folder, and the serving loop with its port file and ways to stop.

Each peer is started as `python3 <peer>.py`; it finds this module beside itself."""

import json
import os
import signal
import threading
import time
from http.server import ThreadingHTTPServer


def add_serving_arguments(parser):
    """The options every peer takes: where to announce its port and log requests, how it stops."""
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--stop-file")
    parser.add_argument("--lifetime", type=float, default=600)


class PeerBase:
    """A fixture folder, a log of one JSON line per request, and the stopping flag."""

    def __init__(self, root, log):
        self.root = os.path.realpath(root)
        self.log = log
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.port = 0

    def record(self, entry):
        with self.lock, open(self.log, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")
            f.flush()

    def confined(self, rel):
        """The full path of the fixture file rel, or None when absent or outside the folder."""
        full = os.path.realpath(os.path.join(self.root, rel))
        if not full.startswith(self.root + os.sep) or not os.path.isfile(full):
            return None
        return full


class QuietServer(ThreadingHTTPServer):
    # Clients that hang up early (size caps, time-outs) are part of the tests.
    def handle_error(self, request, client_address):
        pass


def serve(peer, handler, args):
    """Serves on 127.0.0.1 (any free port, written to args.port_file once listening) until the
    stop file appears, SIGTERM arrives or args.lifetime seconds pass."""
    server = QuietServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    peer.port = server.server_address[1]

    def stop(*_):
        peer.stopping.set()
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)

    def watch():
        deadline = time.monotonic() + args.lifetime
        while not peer.stopping.is_set():
            if (args.stop_file and os.path.exists(args.stop_file)) or time.monotonic() > deadline:
                stop()
                return
            time.sleep(0.1)

    threading.Thread(target=watch, daemon=True).start()
    # Written aside and renamed so that a reader never sees half a number.
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(peer.port))
    os.replace(tmp, args.port_file)
    server.serve_forever(poll_interval=0.1)
    server.server_close()
    return 0
