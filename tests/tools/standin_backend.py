#!/usr/bin/env python3
"""Stand-in hosted backend and download host for tests: an HTTPS server with scripted answers, and
the test certificate authority it is trusted through. Python standard library only (the
certificates are made with the openssl program).

  standin_backend.py ca DIR NAME...
      Makes DIR/ca.pem (a fresh test CA) and DIR/server.pem, DIR/server.key: a certificate for
      every NAME (wildcards allowed), signed by that CA.

  standin_backend.py serve --cert PEM --key KEY --routes FILE.json [--port 443]
                           [--host 127.0.0.1] [--log FILE] [--ready-file FILE|FIFO]
      Serves HTTPS. FILE.json maps a path (query not included) to an answer:
        {"status": 200,                 # default 200
         "headers": {"Name": "value"},  # added as given
         "body": "text" | "body_b64": "..." | "body_file": "path" | "zeros": N,
         "chunked": true,               # send without Content-Length, in chunks
         "length": N,                   # announce this Content-Length, send the body as it is
         "echo": true,                  # answer {"method","path","headers","body"} as JSON
         "redirect_query": "NAME",      # 302 to the request's query value NAME, with the
         "redirect_add": {"k": "v"},    #   pairs of redirect_add added to its query (an
                                        #   authorisation server sending the browser back)
         "body_template": "text",       # the body with each {{body.NAME}} replaced by the
                                        #   percent-encoded member NAME of the request's JSON body
         "gate": "PREFIX"}              # the n-th request to any gated route (n from 1)
                                        #   waits until the test writes to the named pipe
                                        #   PREFIX.n: `echo >PREFIX.n` returns once that request
                                        #   waits and lets it go on (calls held mid-download)
      A path without an answer gets 404 {"message": "no route"}. Each request is appended to
      --log as one JSON line {"method", "host", "path", "headers": [[name, value]...], "body"}.
      The routes file is read again for every request, so a test may change it between calls.
"""
import argparse
import base64
import http.server
import json
import os
import re
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import urllib.parse


def make_ca(folder, names):
    os.makedirs(folder, exist_ok=True)
    ca_key, ca_pem = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, pem = os.path.join(folder, "server.key"), os.path.join(folder, "server.pem")
    run = lambda *args: subprocess.run(["openssl", *args], check=True, capture_output=True)
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
        "/CN=Quorvinelda test CA", "-keyout", ca_key, "-out", ca_pem,
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    csr = os.path.join(folder, "server.csr")
    run("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + names[0], "-keyout", key,
        "-out", csr)
    with tempfile.NamedTemporaryFile("w", suffix=".ext", delete=False) as ext:
        ext.write("subjectAltName=" + ",".join("DNS:" + n for n in names) + "\n")
        ext.write("extendedKeyUsage=serverAuth\n")
    try:
        run("x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial",
            "-days", "2", "-out", pem, "-extfile", ext.name)
    finally:
        os.unlink(ext.name)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    routes_file = None
    log_file = None
    log_lock = threading.Lock()
    gated = 0


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path = self.path.split("?", 1)[0]
        record = {"method": self.command, "host": self.headers.get("Host", ""),
                  "path": self.path, "headers": [[k, v] for k, v in self.headers.items()],
                  "body": body.decode("utf-8", "replace")}
        if self.server.log_file:
            with self.server.log_lock, open(self.server.log_file, "a") as log:
                log.write(json.dumps(record) + "\n")
        with open(self.server.routes_file) as f:
            routes = json.load(f)
        answer = routes.get(path)
        if answer is None:
            return self.send_bytes(404, {"Content-Type": "application/json"},
                                   b'{"message": "no route"}')
        if "gate" in answer:
            with self.server.log_lock:
                self.server.gated += 1
                name = "%s.%d" % (answer["gate"], self.server.gated)
            with open(name, "rb") as gate:  # waits for the test's writer
                gate.read()
        headers = dict(answer.get("headers", {}))
        if "redirect_query" in answer:
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
            target = query.get(answer["redirect_query"], [""])[0]
            extra = urllib.parse.urlencode(answer.get("redirect_add", {}))
            if extra:
                target += ("&" if "?" in target else "?") + extra
            headers["Location"] = target
            return self.send_bytes(answer.get("status", 302), headers, b"")
        if answer.get("echo"):
            data = json.dumps(record).encode()
            headers.setdefault("Content-Type", "application/json")
        elif "body_b64" in answer:
            data = base64.b64decode(answer["body_b64"])
        elif "body_file" in answer:
            with open(answer["body_file"], "rb") as f:
                data = f.read()
        elif "zeros" in answer:
            return self.send_zeros(answer.get("status", 200), headers, answer["zeros"])
        elif "body_template" in answer:
            try:
                fields = json.loads(body or b"{}")
            except ValueError:
                fields = {}
            fields = fields if isinstance(fields, dict) else {}
            data = re.sub(r"\{\{body\.(\w+)\}\}",
                          lambda m: urllib.parse.quote(str(fields.get(m.group(1), "")), safe=""),
                          answer["body_template"]).encode()
        else:
            data = answer.get("body", "").encode()
        if answer.get("chunked"):
            return self.send_chunked(answer.get("status", 200), headers, data)
        self.send_bytes(answer.get("status", 200), headers, data, answer.get("length"))

    def send_bytes(self, status, headers, data, length=None):
        self.send_response(status)
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data) if length is None else length))
        self.send_header("Connection", "close")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)
        self.close_connection = True

    def send_chunked(self, status, headers, data):
        self.send_response(status)
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Connection", "close")
        self.end_headers()
        for i in range(0, len(data), 1 << 16):
            piece = data[i:i + (1 << 16)]
            self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
        self.wfile.write(b"0\r\n\r\n")
        self.close_connection = True

    def send_zeros(self, status, headers, count):
        self.send_response(status)
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Connection", "close")
        self.end_headers()
        piece = bytes(1 << 20)
        try:
            while count > 0:
                n = min(count, len(piece))
                self.wfile.write(b"%x\r\n%s\r\n" % (n, piece[:n]))
                count -= n
            self.wfile.write(b"0\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass  # the client stopped reading, as it should past its limit
        self.close_connection = True

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = do_OPTIONS = handle_any


def serve(args):
    server = Server((args.host, args.port), Handler)
    server.routes_file = args.routes
    server.log_file = args.log
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    if args.ready_file:  # may be a named pipe the test waits on
        with open(args.ready_file, "w") as f:
            f.write("%d\n" % server.server_address[1])
    server.serve_forever()


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    ca = sub.add_parser("ca")
    ca.add_argument("folder")
    ca.add_argument("names", nargs="+")
    s = sub.add_parser("serve")
    s.add_argument("--cert", required=True)
    s.add_argument("--key", required=True)
    s.add_argument("--routes", required=True)
    s.add_argument("--port", type=int, default=443)
    s.add_argument("--host", default="127.0.0.1")
    s.add_argument("--log")
    s.add_argument("--ready-file")
    args = parser.parse_args(argv)
    if args.command == "ca":
        make_ca(args.folder, args.names)
    else:
        serve(args)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
