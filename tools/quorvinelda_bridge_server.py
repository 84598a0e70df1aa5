#!/usr/bin/env python3
"""The local bridge between the agent runtime's gateways and Quorvinelda.

Serves HTTP on 127.0.0.1 only, at the port given with --port (8742 when the program starts it).
GET /health answers 200 while the bridge runs. Every other request must carry
"Authorization: Bearer <QUORVINELDA_BRIDGE_KEY>" and is otherwise answered 401; no other route
exists yet, so an authorised request for anything else is answered 404.

Only local programs that speak to it directly are served: a request whose Host is not
127.0.0.1:<port> or localhost:<port> (DNS rebinding), or that carries an Origin header (a web
page in some browser), is answered 403. Bodies over 1 MiB are answered 413. The key is never
logged.

Environment: QUORVINELDA_DATA_DIR, HERMES_HOME, API_SERVER_KEY, QUORVINELDA_BRIDGE_KEY.
Python standard library only.
"""
import argparse
import hmac
import json
import os
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MAX_BODY = 1 << 20
IDLE_TIMEOUT = 10  # seconds a client may stay silent mid-request


class BridgeHandler(BaseHTTPRequestHandler):
    server_version = "QuorvineldaBridge/1"
    timeout = IDLE_TIMEOUT

    def _answer(self, status, payload):
        body = json.dumps(payload).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)
        self.close_connection = True

    def _host_allowed(self):
        host = (self.headers.get("Host") or "").strip().lower()
        port = self.server.server_address[1]
        return host in ("127.0.0.1:%d" % port, "localhost:%d" % port)

    def _authorised(self):
        key = self.server.bridge_key
        given = self.headers.get("Authorization") or ""
        if not key or not given.startswith("Bearer "):
            return False
        return hmac.compare_digest(given[len("Bearer "):].strip().encode("utf-8"),
                                   key.encode("utf-8"))

    def _body_too_large(self):
        length = self.headers.get("Content-Length")
        if self.headers.get("Transfer-Encoding"):
            return True  # no length to check against the limit
        if length is None:
            return False
        try:
            return int(length) > MAX_BODY or int(length) < 0
        except ValueError:
            return True

    def _handle(self):
        if not self._host_allowed() or self.headers.get("Origin") is not None:
            return self._answer(403, {"error": "forbidden"})
        if self._body_too_large():
            return self._answer(413, {"error": "body too large"})
        path = self.path.split("?", 1)[0]
        if self.command in ("GET", "HEAD") and path == "/health":
            return self._answer(200, {"status": "ok"})
        if not self._authorised():
            return self._answer(401, {"error": "unauthorized"})
        return self._answer(404, {"error": "not found"})

    do_GET = do_HEAD = do_POST = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = _handle

    def log_message(self, fmt, *args):
        pass  # request lines may carry tokens in their queries; nothing is logged


class BridgeServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main(argv):
    parser = argparse.ArgumentParser(description="Quorvinelda local bridge")
    parser.add_argument("--port", type=int, required=True)
    args = parser.parse_args(argv)
    if not 0 < args.port < 65536:
        parser.error("--port must be 1 to 65535")
    server = BridgeServer(("127.0.0.1", args.port), BridgeHandler)
    server.bridge_key = os.environ.get("QUORVINELDA_BRIDGE_KEY", "")
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
