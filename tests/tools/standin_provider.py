#!/usr/bin/env python3
"""Stand-in LLM provider for tests: one loopback HTTP or HTTPS server that answers the three
request shapes the program sends straight to providers (POST .../chat/completions, POST
.../messages, POST .../models/<model>:generateContent) with scripted replies, and records every
request exactly as it arrived.

  standin_provider.py ca DIR
      Makes DIR/ca.pem (a test CA made now) and DIR/server.pem, DIR/server.key for 127.0.0.1
      and localhost, signed by it (needs the openssl program).
  standin_provider.py serve [--tls DIR] [--replies FILE] [--requests FILE] [--ready-file FILE]
      Serves on a free loopback port and writes the port to the ready file once listening.
      FILE of --replies: a JSON list used in turn, the last one repeating; each entry
      {"status": 200, "body": <JSON value or text>, "hold": true, "redirect": "URL",
       "body_after_ms": n}.
      "hold" keeps the connection open without an answer until the client closes it (the
      request is still recorded, and the close is logged as {"closed": true}).
      "body_after_ms" sends the head (status, headers, the body's length) at once and the body
      only n milliseconds later, as a model that thinks long before it answers.
      --requests: one JSON line per request: method, path, headers (as sent, in order), body
      (text), and base64 of the raw body.

Python standard library only.
"""
import argparse
import base64
import http.server
import json
import os
import socketserver
import ssl
import subprocess
import sys
import threading
import time


def make_ca(folder):
    os.makedirs(folder, exist_ok=True)
    def run(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)
    ca_key, ca_pem = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
        "/CN=Quorvinelda provider test CA", "-keyout", ca_key, "-out", ca_pem,
        "-addext", "basicConstraints=critical,CA:TRUE")
    key, csr = os.path.join(folder, "server.key"), os.path.join(folder, "server.csr")
    run("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout", key,
        "-out", csr)
    ext = os.path.join(folder, "ext.cnf")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    run("x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial",
        "-days", "2", "-out", os.path.join(folder, "server.pem"), "-extfile", ext)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def handler_for(replies, log_path):
    lock = threading.Lock()
    state = {"n": 0}

    def log(entry):
        if not log_path:
            return
        with lock, open(log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            raw = self.rfile.read(length)
            log({"method": "POST", "path": self.path,
                 "headers": [[k, v] for k, v in self.headers.items()],
                 "body": raw.decode("utf-8", "replace"),
                 "raw_b64": base64.b64encode(raw).decode()})
            with lock:
                reply = replies[min(state["n"], len(replies) - 1)] if replies else {}
                state["n"] += 1
            if reply.get("hold"):
                # Wait for the client to give up; what it closes is what the test looks for.
                self.connection.settimeout(120)
                try:
                    while self.connection.recv(1024):
                        pass
                except OSError:
                    pass
                log({"closed": True})
                self.close_connection = True
                return
            if "redirect" in reply:
                self.send_response(reply.get("status", 307))
                self.send_header("Location", reply["redirect"])
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            body = reply.get("body", {"choices": [{"message": {"content": "ok"}}]})
            data = (body if isinstance(body, str) else json.dumps(body)).encode()
            self.send_response(reply.get("status", 200))
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            if reply.get("body_after_ms"):
                self.wfile.flush()
                time.sleep(float(reply["body_after_ms"]) / 1000.0)
            self.wfile.write(data)

    return Handler


def serve(args):
    replies = []
    if args.replies:
        with open(args.replies, encoding="utf-8") as f:
            replies = json.load(f)
    server = Server(("127.0.0.1", 0), handler_for(replies, args.requests))
    if args.tls:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(os.path.join(args.tls, "server.pem"), os.path.join(args.tls, "server.key"))
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    port = server.server_address[1]
    if args.ready_file:
        tmp = args.ready_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(str(port))
        os.replace(tmp, args.ready_file)
    else:
        print(port, flush=True)
    server.serve_forever()


def main(argv=None):
    p = argparse.ArgumentParser(description="Stand-in LLM provider (see the module text).")
    sub = p.add_subparsers(dest="cmd", required=True)
    ca = sub.add_parser("ca")
    ca.add_argument("dir")
    s = sub.add_parser("serve")
    s.add_argument("--tls")
    s.add_argument("--replies")
    s.add_argument("--requests")
    s.add_argument("--ready-file")
    args = p.parse_args(argv)
    if args.cmd == "ca":
        make_ca(args.dir)
    else:
        serve(args)


if __name__ == "__main__":
    sys.exit(main())
