#!/usr/bin/env python3
"""Font-identification service peer for the tests: the two SOAP operations of the service on
127.0.0.1, checking every request the client sends and answering as the test asks.

The scenario travels in the client key: "<anything>.<mode>" selects how the session call and
the upload are answered (see MODES). Each request is logged as one line of tab-separated
name=value fields (values percent-encoded) so the test can see exactly what arrived:
    op  problems  clientKey  session  filename  data (hex)
"problems" lists every way the request differs from what the service expects; empty when
the request is right.

Usage: peer.py --port-file F --log F --stop-file F [--lifetime S]
The peer binds a free port, writes it to the port file once it listens, and ends when the
stop file appears or the lifetime passes.
"""

import argparse
import base64
import binascii
import http.server
import os
import socketserver
import sys
import threading
import time
import urllib.parse
import xml.etree.ElementTree as ET

SOAP_ENV = "http://schemas.xmlsoap.org/soap/envelope/"
SOAP_ENC = "http://schemas.xmlsoap.org/soap/encoding/"
XSI = "http://www.w3.org/2001/XMLSchema-instance"
SESSION_ACTION = '"myfonts:MyFontsSession:MyFontsSessionPort#requestSessionID"'
UPLOAD_ACTION = '"myfonts:WhatTheFont:WhatTheFontPort#uploadImageData"'

# What a successful upload answers; chosen so that the result URL needs escaping.
RESULT_ID = "f00d&x y"
RESULT_SERVER = "srv/1?#\u00e9"

# mode: what the session call and the upload answer.
MODES = {
    "ok",             # prefixed envelope with xsi:type, Content-Length
    "plain",          # default-namespace envelope without prefixes
    "chunked",        # upload answer in chunks (with an extension and a trailer)
    "close",          # upload answer delimited by the end of the connection
    "multiref",       # upload answer with href="#id" multi-references
    "fault",          # upload answered with a SOAP fault (HTTP 500)
    "faultok",        # upload answered with a SOAP fault but HTTP 200
    "sessionfault",   # session call answered with a SOAP fault
    "httperror",      # upload answered with 503 and an HTML page
    "malformed",      # upload answered with XML cut short
    "doctype",        # upload answered with a document type and an entity
    "stall",          # upload never answered
    "sessionstall",   # session call never answered
    "big",            # upload answer larger than 1 MiB, with Content-Length
    "bigchunked",     # upload answer larger than 1 MiB, in chunks
    "noid",           # success without id and with an empty server
    "nilsession",     # session id nil
    "emptysession",   # session id empty
}


def envelope(body, prefixed=True):
    if prefixed:
        return ('<?xml version="1.0" encoding="UTF-8"?>\n'
                '<SOAP-ENV:Envelope xmlns:SOAP-ENV="%s" xmlns:ns1="{ns}" xmlns:xsd="http://www.w3.org/2001/XMLSchema"'
                ' xmlns:xsi="%s" xmlns:SOAP-ENC="%s" SOAP-ENV:encodingStyle="%s">'
                '<SOAP-ENV:Body>%s</SOAP-ENV:Body></SOAP-ENV:Envelope>') % (SOAP_ENV, XSI, SOAP_ENC, SOAP_ENC, body)
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<Envelope xmlns="%s"><Body>%s</Body></Envelope>'
            % (SOAP_ENV, body))


def xml_text(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def session_answer(session_id, mode):
    if mode == "nilsession":
        value = '<sessionID xsi:nil="true"/>'
    else:
        value = '<sessionID xsi:type="xsd:string">%s</sessionID>' % xml_text(session_id)
    return envelope('<ns1:requestSessionIDResponse>%s</ns1:requestSessionIDResponse>' % value)


def upload_answer(mode):
    if mode == "plain":
        return envelope('<uploadImageDataResponse xmlns="{ns}"><sessionInfo xmlns="">'
                        '<id>%s</id><md5>abc</md5><glyphCount>3</glyphCount><server>%s</server>'
                        '</sessionInfo></uploadImageDataResponse>' % (xml_text(RESULT_ID), xml_text(RESULT_SERVER)),
                        prefixed=False)
    if mode == "multiref":
        return envelope('<ns1:uploadImageDataResponse><sessionInfo href="#id0"/></ns1:uploadImageDataResponse>'
                        '<multiRef id="id0" SOAP-ENC:root="0" xsi:type="ns1:WTFSession">'
                        '<id href="#id1"/><md5 xsi:type="xsd:string">abc</md5>'
                        '<glyphCount xsi:type="xsd:int">3</glyphCount>'
                        '<server xsi:type="xsd:string">%s</server></multiRef>'
                        '<multiRef id="id1" xsi:type="xsd:string">%s</multiRef>'
                        % (xml_text(RESULT_SERVER), xml_text(RESULT_ID)))
    if mode == "noid":
        return envelope('<ns1:uploadImageDataResponse><sessionInfo xsi:type="ns1:WTFSession">'
                        '<id xsi:nil="1"/><md5>abc</md5><glyphCount>0</glyphCount><server></server>'
                        '</sessionInfo></ns1:uploadImageDataResponse>')
    return envelope('<ns1:uploadImageDataResponse><sessionInfo xsi:type="ns1:WTFSession">'
                    '<id xsi:type="xsd:string">%s</id><md5 xsi:type="xsd:string">abc</md5>'
                    '<glyphCount xsi:type="xsd:int">3</glyphCount><server xsi:type="xsd:string">%s</server>'
                    '</sessionInfo></ns1:uploadImageDataResponse>' % (xml_text(RESULT_ID), xml_text(RESULT_SERVER)))


def fault_answer():
    return envelope('<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>'
                    '<faultstring>image refused</faultstring></SOAP-ENV:Fault>')


def is_nil(element):
    return element is not None and element.get("{%s}nil" % XSI) in ("1", "true") and len(element) == 0 \
        and not (element.text or "").strip()


class Peer:
    def __init__(self, log_path, stop_path):
        self.log_path = log_path
        self.stop_path = stop_path
        self.lock = threading.Lock()
        self.sessions = {}  # issued session id -> mode
        self.counter = 0

    def stopped(self):
        return os.path.exists(self.stop_path)

    def log(self, fields):
        line = "\t".join("%s=%s" % (k, urllib.parse.quote(v, safe="")) for k, v in fields)
        with self.lock, open(self.log_path, "a", encoding="utf-8") as f:
            f.write(line + "\n")

    def new_session(self, mode):
        with self.lock:
            self.counter += 1
            session = "S%d.%s" % (self.counter, mode)
            self.sessions[session] = mode
            return session


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FontIdPeer/1.0"

    def log_message(self, *args):  # quiet: the log file says what matters
        pass

    def do_GET(self):
        self.server.peer.log([("op", "GET"), ("problems", "method GET")])
        self.send_plain(405, b"method not allowed")

    def send_plain(self, status, body, content_type="text/plain"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def send_xml(self, status, text, framing="length"):
        body = text.replace("{ns}", self.namespace).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "text/xml; charset=utf-8")
        if framing == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
            self.send_header("Connection", "close")
            self.end_headers()
            for i in range(0, len(body), 7):
                piece = body[i:i + 7]
                self.wfile.write(b"%x;piece=%d\r\n%s\r\n" % (len(piece), i, piece))
            self.wfile.write(b"0\r\nX-Trailer: done\r\n\r\n")
        elif framing == "close":
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
        else:
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
        self.close_connection = True

    def stall(self):
        # Hold the connection open without a byte of answer until the test ends.
        deadline = time.time() + 120
        while time.time() < deadline and not self.server.peer.stopped():
            time.sleep(0.1)
        self.close_connection = True

    def do_POST(self):
        peer = self.server.peer
        host, port = self.server.server_address[:2]
        self.namespace = "http://%s:%d/soap/" % (host, port)
        problems = []
        fields = []

        def expect(what, actual, wanted):
            if actual != wanted:
                problems.append("%s %r (wanted %r)" % (what, actual, wanted))

        expect("path", self.path, "/soap/wtf.php")
        expect("Host", self.headers.get("Host"), "%s:%d" % (host, port))
        expect("Content-Type", self.headers.get("Content-Type"), "text/xml; charset=utf-8")
        expect("Accept", self.headers.get("Accept"), "text/xml")
        length = self.headers.get("Content-Length")
        if length is None or not length.isdigit():
            problems.append("no Content-Length")
            raw = b""
        else:
            raw = self.rfile.read(int(length))
        action = self.headers.get("SOAPAction")
        op = {SESSION_ACTION: "requestSessionID", UPLOAD_ACTION: "uploadImageData"}.get(action)
        if op is None:
            problems.append("SOAPAction %r" % action)

        try:
            root = ET.fromstring(raw)
        except ET.ParseError as e:
            problems.append("XML: %s" % e)
            root = None
        mode = "ok"
        if root is not None:
            expect("envelope", root.tag, "{%s}Envelope" % SOAP_ENV)
            body = root.find("{%s}Body" % SOAP_ENV)
            header = root.find("{%s}Header" % SOAP_ENV)
            call = body[0] if body is not None and len(body) == 1 else None
            if body is None or call is None:
                problems.append("no single operation in the body")
            else:
                expect("encodingStyle", body.get("{%s}encodingStyle" % SOAP_ENV), SOAP_ENC)
                expect("operation", call.tag, "{%s}%s" % (self.namespace, op))
                params = {child.tag: child for child in call}
                if op == "requestSessionID":
                    if header is not None and len(header):
                        problems.append("a SOAP header on the session call")
                    expect("parameters", sorted(params), ["clientKey", "userAgent"])
                    key = params.get("clientKey")
                    key_text = key.text or "" if key is not None else ""
                    fields.append(("clientKey", key_text))
                    if not is_nil(params.get("userAgent")):
                        problems.append("userAgent not nil")
                    mode = key_text.rsplit(".", 1)[-1] if "." in key_text else "ok"
                elif op == "uploadImageData":
                    expect("parameters", sorted(params), ["data", "filename"])
                    entry = header.find("{%s}sessionID" % self.namespace) if header is not None else None
                    session = ""
                    if entry is None:
                        problems.append("no sessionID header")
                    else:
                        if entry.get("{%s}mustUnderstand" % SOAP_ENV) not in (None, "0", "false"):
                            problems.append("sessionID header mustUnderstand")
                        members = {child.tag: child for child in entry}
                        expect("session header members", sorted(members), ["sessionID", "userAgent"])
                        session = (members["sessionID"].text or "") if "sessionID" in members else ""
                        if not is_nil(members.get("userAgent")):
                            problems.append("session header userAgent not nil")
                    fields.append(("session", session))
                    if session not in peer.sessions:
                        problems.append("session %r was never issued" % session)
                    mode = peer.sessions.get(session, "ok")
                    filename = params.get("filename")
                    fields.append(("filename", (filename.text or "") if filename is not None else ""))
                    data = params.get("data")
                    if data is None:
                        problems.append("no data")
                    else:
                        text = "".join((data.text or "").split())
                        try:
                            decoded = base64.b64decode(text, validate=True)
                        except (binascii.Error, ValueError) as e:
                            problems.append("data not base64: %s" % e)
                            decoded = b""
                        fields.append(("data", decoded.hex()))
        peer.log([("op", op or "?"), ("problems", "; ".join(problems))] + fields)

        if mode not in MODES:
            self.send_plain(400, b"unknown mode")
        elif op == "requestSessionID":
            self.answer_session(mode)
        else:
            self.answer_upload(mode)

    def answer_session(self, mode):
        if mode == "sessionfault":
            return self.send_xml(500, fault_answer())
        if mode == "sessionstall":
            return self.stall()
        session = "" if mode == "emptysession" else self.server.peer.new_session(mode)
        framing = "chunked" if mode == "chunked" else "close" if mode == "close" else "length"
        self.send_xml(200, session_answer(session, mode).replace("SOAP-ENV", "soapenv"), framing)

    def answer_upload(self, mode):
        if mode == "fault":
            return self.send_xml(500, fault_answer())
        if mode == "faultok":
            return self.send_xml(200, fault_answer())
        if mode == "httperror":
            return self.send_plain(503, b"<html><body>Service Unavailable</body></html>", "text/html")
        if mode == "malformed":
            return self.send_xml(200, upload_answer("ok")[:-40])
        if mode == "doctype":
            text = upload_answer("ok").replace(
                '<?xml version="1.0" encoding="UTF-8"?>\n',
                '<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE x [<!ENTITY e "entity">]>\n')
            return self.send_xml(200, text)
        if mode == "stall":
            return self.stall()
        if mode in ("big", "bigchunked"):
            padding = "<!-- %s -->" % ("x" * (1100 * 1024))
            text = upload_answer("ok").replace("<SOAP-ENV:Body>", padding + "<SOAP-ENV:Body>")
            return self.send_xml(200, text, "chunked" if mode == "bigchunked" else "length")
        framing = {"chunked": "chunked", "close": "close"}.get(mode, "length")
        self.send_xml(200, upload_answer(mode), framing)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--stop-file", required=True)
    parser.add_argument("--lifetime", type=float, default=600)
    args = parser.parse_args()

    # Started from a Wine program, the peer must not hold the test runner's output pipes.
    devnull = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(devnull, fd)

    peer = Peer(args.log, args.stop_file)
    server = Server(("127.0.0.1", 0), Handler)
    server.peer = peer
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True).start()
    temporary = args.port_file + ".tmp"
    with open(temporary, "w") as f:
        f.write("%d\n" % server.server_address[1])
    os.replace(temporary, args.port_file)

    end = time.time() + args.lifetime
    while time.time() < end and not peer.stopped():
        time.sleep(0.1)
    server.shutdown()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
