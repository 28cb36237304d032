#!/usr/bin/env python3
"""Content-service peer for the tests: answers the content client's SOAP operations, file
GETs, the upload servlet and the import service from a fixture folder on 127.0.0.1, checks
the wire contract of every SOAP request, and records each request as one JSON line.

    damserver.py --fixtures DIR --port-file FILE --log FILE [--stop-file FILE] [--ttl MS]

SOAP POST (any other path): the operation is the first element in soap:Body. The answer is
DIR/<operation>.<n>.xml for its n-th call when present, else DIR/<operation>.xml, re-read per
request: "RAW\\n" + text is sent as it stands; any other text is
the <response> element, wrapped in Envelope/Body/<operation>Response with prefixes that change
from answer to answer (the service namespace is the default inside). Without a fixture, login
and loginWithProduct give a session (key "KEY-<n>", --ttl, URLs on this peer), others
<response status="true"/>.
POST .../servlet/FileUploader: DIR/FileUploader[.<n>].xml, else <exogen>done</exogen>.
POST .../FlexService: DIR/importAsset[.<n>].xml (or FlexService.xml), else an importAssetReturn
of 4242. Both as they stand (no wrapping; "RAW\n" is dropped when present).
GET <path>: DIR/get/<path>, else for /files/<rest> DIR/files/<rest>, each first with ".<n>" before
the extension for the path's n-th GET (files/a.xml, files/a.2.xml); confined to DIR; else 404.
Hostile modes, per operation or path, re-read per request from DIR/_modes.json:
fault:<code> (status false, error code), http500, cut (half the answer, full length announced),
notxml, empty, dtd (an entity declaration), stall (headers, then silence), oversized (33 MiB
streamed), expire (3011 for every request with a session key).
Stops when the stop file appears, on SIGTERM, or after --lifetime seconds."""

import argparse
import base64
import json
import os
import re
import sys
import time
import urllib.parse
import xml.etree.ElementTree as ET
from http.server import BaseHTTPRequestHandler

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_common import PeerBase, add_serving_arguments, serve  # noqa: E402

SOAP_ENV = "http://schemas.xmlsoap.org/soap/envelope/"
XSI = "http://www.w3.org/2001/XMLSchema-instance"
XSD = "http://www.w3.org/2001/XMLSchema"
SERVICE_NS = "http://tobek.invalid/damservice/v1/"
OVERSIZED = 33 * 1024 * 1024
STALL_SECONDS = 120
ENVELOPE_PREFIXES = ["soapenv", "S", "env"]
# Operations whose requests carry the XML declaration; every other one must not.
# Headers the HTTP stack adds by itself; anything else besides SOAPAction breaks the contract.
TRANSPORT_HEADERS = {"host", "user-agent", "content-length", "connection", "cache-control", "pragma", "accept",
                     "accept-encoding", "accept-language", "cookie", "soapaction"}
DECLARED = {"getAssetData", "updateAssetMetadata", "addAssetToCategory"}

for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy"):
    os.environ.pop(name, None)


class Peer(PeerBase):
    def __init__(self, args):
        super().__init__(args.fixtures, args.log)
        self.ttl = args.ttl
        self.sessions = 0
        self.answers = 0
        self.calls = {}

    def next_answer(self):
        with self.lock:
            self.answers += 1
            return self.answers

    def next_call(self, name):
        with self.lock:
            self.calls[name] = self.calls.get(name, 0) + 1
            return self.calls[name]

    def answer_fixture(self, name):
        """DIR/<name>.<n>.xml for the n-th call when present, else DIR/<name>.xml."""
        n = self.next_call(name)
        numbered = self.read_fixture("%s.%d.xml" % (name, n))
        return numbered if numbered is not None else self.read_fixture(name + ".xml")

    def numbered_fixture(self, rel, n):
        """rel with ".<n>" before its extension when present, else rel itself (None when neither)."""
        stem, ext = os.path.splitext(rel)
        numbered = self.read_fixture("%s.%d%s" % (stem, n, ext))
        return numbered if numbered is not None else self.read_fixture(rel)

    def next_session(self):
        with self.lock:
            self.sessions += 1
            return self.sessions

    def read_fixture(self, rel):
        full = self.confined(rel)
        if not full:
            return None
        with open(full, "rb") as f:
            return f.read()

    def modes(self):
        data = self.read_fixture("_modes.json")
        if not data:
            return {}
        try:
            return json.loads(data.decode("utf-8"))
        except ValueError:
            return {}


def contract_problems(headers, raw):
    """What the request breaks of the SOAP wire contract ([] when nothing)."""
    problems = []
    soap_action = headers.get("SOAPAction")
    if soap_action != '""':
        problems.append("SOAPAction header is %r" % soap_action)
    extra = [k for k in headers.keys() if k.lower() not in TRANSPORT_HEADERS]
    if extra:
        problems.append("unexpected headers %s" % extra)
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        return problems + ["body is not UTF-8"], None
    body = text
    declaration = text.startswith("<?xml")
    if declaration:
        if not text.startswith('<?xml version="1.0" encoding="utf-8"?><soap:Envelope'):
            problems.append("declaration not immediately followed by the envelope")
        body = text[text.index("?>") + 2:]
    start = re.match(r"<soap:Envelope([^>]*)>", body)
    if not start:
        problems.append("no soap:Envelope start")
    else:
        declared = re.findall(r'xmlns:(\w+)="([^"]*)"', start.group(1))
        if declared != [("xsi", XSI), ("xsd", XSD), ("soap", SOAP_ENV)]:
            problems.append("envelope declares %s" % declared)
    if re.search(r">\s+<", body):
        problems.append("white space between elements")
    if re.search(r"xsi:type", body):
        problems.append("typed fields")
    operation = None
    try:
        root = ET.fromstring(raw)
        body_element = root.find("{%s}Body" % SOAP_ENV)
        op = list(body_element)[0] if body_element is not None and len(body_element) else None
        if op is None:
            problems.append("no operation element")
        else:
            ns, _, local = op.tag[1:].partition("}") if op.tag.startswith("{") else ("", "", op.tag)
            operation = local
            if ns != SERVICE_NS:
                problems.append("operation namespace %r" % ns)
            if not re.search(r"<%s xmlns=\"%s\">" % (re.escape(local), re.escape(SERVICE_NS)), body):
                problems.append("operation element does not carry the default namespace")
    except ET.ParseError as e:
        problems.append("not XML: %s" % e)
    if operation and (operation in DECLARED) != declaration:
        problems.append("declaration %s for %s" % ("present" if declaration else "missing", operation))
    return problems, operation


def make_handler(peer):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *args):
            pass

        def send_bytes(self, status, body, content_type="text/xml; charset=utf-8"):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def hostile(self, mode, answer):
            """Answers in a hostile mode; False when the mode is not one."""
            if mode == "http500":
                self.send_bytes(500, b"<error>internal</error>")
            elif mode == "cut":
                self.send_response(200)
                self.send_header("Content-Length", str(len(answer)))
                self.end_headers()
                self.wfile.write(answer[: len(answer) // 2])
                self.wfile.flush()
                self.close_connection = True
            elif mode == "notxml":
                self.send_bytes(200, b"this is not xml at all")
            elif mode == "empty":
                self.send_bytes(200, b"")
            elif mode == "dtd":
                self.send_bytes(200, b'<?xml version="1.0"?><!DOCTYPE r [<!ENTITY x "boom">]><r>&x;</r>')
            elif mode == "stall":
                self.send_response(200)
                self.send_header("Content-Length", "100000")
                self.end_headers()
                self.wfile.flush()
                deadline = time.monotonic() + STALL_SECONDS
                while time.monotonic() < deadline and not peer.stopping.is_set():
                    time.sleep(0.1)
                self.close_connection = True
            elif mode == "oversized":
                self.send_response(200)
                self.send_header("Content-Length", str(OVERSIZED))
                self.end_headers()
                chunk = b"<!--" + b"x" * (1024 * 1024 - 7) + b"-->"
                try:
                    for _ in range(OVERSIZED // len(chunk)):
                        self.wfile.write(chunk)
                    self.wfile.write(b" " * (OVERSIZED % len(chunk)))
                except OSError:
                    pass
                self.close_connection = True
            else:
                return False
            return True

        def wrapped(self, operation, response_xml):
            n = peer.next_answer()
            env = ENVELOPE_PREFIXES[n % len(ENVELOPE_PREFIXES)]
            p = "ns%d" % n
            return ('<?xml version="1.0" encoding="utf-8"?><%s:Envelope xmlns:%s="%s"><%s:Body>'
                    '<%s:%sResponse xmlns:%s="%s" xmlns="%s">%s</%s:%sResponse></%s:Body></%s:Envelope>'
                    % (env, env, SOAP_ENV, env, p, operation, p, SERVICE_NS, SERVICE_NS, response_xml, p,
                       operation, env, env)).encode("utf-8")

        def session_answer(self, operation):
            n = peer.next_session()
            base = "http://127.0.0.1:%d" % peer.port
            response = ('<response status="true"><sessionKey>KEY-%d</sessionKey><ttl>%d</ttl>'
                        '<url tag="default">%s/portal/services/IPService</url>'
                        '<url tag="getCategoryXML">%s/files/categories.xml?label_en</url>'
                        '<usernickname>nick-peer</usernickname>'
                        '<entitlements maingroup="G"><entitlement group="G" state="on">'
                        '<feature enabledWhenState="on">a</feature></entitlement></entitlements></response>'
                        % (n, peer.ttl, base, base))
            return self.wrapped(operation, response)

        def answer_for(self, name, default):
            data = peer.read_fixture(name)
            if data is None:
                return default
            if data.startswith(b"RAW\n"):
                return data[4:]
            return None if default is None else data

        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            entry = {"method": "GET", "path": url.path, "query": url.query, "target": self.path,
                     "headers": dict(self.headers.items()), "body": "", "operation": None, "contract": []}
            peer.record(entry)
            mode = peer.modes().get(url.path)
            rel = urllib.parse.unquote(url.path.lstrip("/"))
            n = peer.next_call("GET " + url.path)
            data = peer.numbered_fixture(os.path.join("get", rel), n)
            if data is None and url.path.startswith("/files/"):
                data = peer.numbered_fixture(os.path.join("files", urllib.parse.unquote(url.path[len("/files/"):])), n)
            if mode and self.hostile(mode, data or b"<nodes/>"):
                return
            if data is None:
                self.send_bytes(404, b"")
                return
            self.send_bytes(200, data, "application/octet-stream")

        def do_POST(self):
            url = urllib.parse.urlsplit(self.path)
            length = int(self.headers.get("Content-Length", "0") or 0)
            raw = self.rfile.read(length) if length > 0 else b""
            entry = {"method": "POST", "path": url.path, "query": url.query, "target": self.path,
                     "headers": dict(self.headers.items()),
                     "body": raw.decode("utf-8", "replace"), "body_b64": base64.b64encode(raw).decode("ascii"),
                     "operation": None, "contract": []}
            modes = peer.modes()
            if url.path.endswith("/servlet/FileUploader"):
                entry["operation"] = "UploadFile"
                peer.record(entry)
                answer = peer.answer_fixture("FileUploader")
                answer = answer[4:] if answer is not None and answer.startswith(b"RAW\n") else answer
                if answer is None:
                    answer = b"<exogen>done</exogen>"
                if not self.hostile(modes.get(url.path) or modes.get("UploadFile"), answer):
                    self.send_bytes(200, answer)
                return
            if url.path.endswith("/FlexService"):
                entry["operation"] = "importAsset"
                peer.record(entry)
                answer = peer.answer_fixture("importAsset")
                if answer is None:
                    answer = peer.read_fixture("FlexService.xml")
                answer = answer[4:] if answer is not None and answer.startswith(b"RAW\n") else answer
                answer = answer or (
                    '<soapenv:Envelope xmlns:soapenv="%s"><soapenv:Body><ns1:importAssetResponse '
                    'xmlns:ns1="urn:portal"><importAssetReturn>4242</importAssetReturn></ns1:importAssetResponse>'
                    '</soapenv:Body></soapenv:Envelope>' % SOAP_ENV).encode("utf-8")
                if not self.hostile(modes.get(url.path) or modes.get("importAsset"), answer):
                    self.send_bytes(200, answer)
                return
            problems, operation = contract_problems(self.headers, raw)
            entry["operation"] = operation
            entry["contract"] = problems
            peer.record(entry)
            op = operation or "unknown"
            mode = modes.get(op) or modes.get(url.path)
            if mode == "expire":
                if op not in ("login", "loginWithProduct"):
                    self.send_bytes(200, self.wrapped(op, '<response status="false"><error code="3011"/></response>'))
                    return
                mode = None
            if mode and mode.startswith("fault:"):
                code = mode.split(":", 1)[1]
                self.send_bytes(200, self.wrapped(op, '<response status="false"><error code="%s"/></response>' % code))
                return
            fixture = peer.answer_fixture(op)
            if fixture is not None and fixture.startswith(b"RAW\n"):
                answer = fixture[4:]
            elif fixture is not None:
                answer = self.wrapped(op, fixture.decode("utf-8"))
            elif op in ("login", "loginWithProduct"):
                answer = self.session_answer(op)
            else:
                answer = self.wrapped(op, '<response status="true"/>')
            if mode and self.hostile(mode, answer):
                return
            self.send_bytes(200, answer)

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--ttl", type=int, default=3600000)
    add_serving_arguments(parser)
    args = parser.parse_args()
    peer = Peer(args)
    return serve(peer, make_handler(peer), args)


if __name__ == "__main__":
    raise SystemExit(main())
