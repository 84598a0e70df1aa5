#!/usr/bin/env python3
"""Stand-in n8n workflow server for tests: an npm-style install, its launcher and a small API.
Python standard library only.

Usage:
    standin_n8n.py install PREFIX     creates PREFIX/bin/n8n, a launcher that runs `serve`
    standin_n8n.py npm ARGS...        a stand-in `npm`: "install -g --prefix PREFIX n8n" does
                                      `install PREFIX` and exits 0 (anything else exits 1);
                                      $QV_STANDIN_NPM "fail" makes the install fail
    standin_n8n.py serve --log FILE start
                                      what the launcher runs

`serve` appends one JSON line to FILE when it starts, {"event": "start", "argv": [...],
"env": {the nine N8N_/CI/WEBHOOK_URL settings}}, then serves HTTP on $N8N_LISTEN_ADDRESS
(default 127.0.0.1) port $N8N_PORT (default 5678) until killed:

    GET /healthz                  200 {"status": "ok"}
    GET /api/v1/workflows         200 {"data": [...]} when the header X-N8N-API-KEY equals
                                  $QV_STANDIN_N8N_KEY (default "n8n-test-key"), else 401;
                                  every call appends {"event": "api", "path", "key"} to FILE
    GET /api/v1/workflows/<id>    the same for one workflow (404 when unknown)
"""
import json
import os
import sys
from http.server import BaseHTTPRequestHandler, HTTPServer
from pathlib import Path

SETTINGS = ("N8N_HOST", "N8N_PORT", "N8N_PROTOCOL", "N8N_LISTEN_ADDRESS", "N8N_EDITOR_BASE_URL",
            "WEBHOOK_URL", "N8N_SECURE_COOKIE", "N8N_OPEN_BROWSER", "CI")
WORKFLOWS = [{"id": "1", "name": "Stand-in flow", "active": True, "nodes": []},
             {"id": "2", "name": "Second flow", "active": False, "nodes": []}]


def _sh_quote(value):
    return "'" + str(value).replace("'", "'\\''") + "'"


def install(prefix):
    prefix = Path(prefix).resolve()
    launcher = prefix / "bin" / "n8n"
    launcher.parent.mkdir(parents=True, exist_ok=True)
    launcher.write_text("#!/bin/sh\nexec {} {} serve --log {} \"$@\"\n".format(
        _sh_quote(os.path.realpath(sys.executable)), _sh_quote(os.path.realpath(__file__)),
        _sh_quote(prefix / "standin-n8n.log")), encoding="utf-8")
    launcher.chmod(0o755)
    return launcher


def npm(args):
    if os.environ.get("QV_STANDIN_NPM") == "fail":
        print("stand-in npm: install failed", file=sys.stderr)
        return 1
    rest = [a for a in args if a not in ("-g", "--global")]
    if len(rest) == 4 and rest[0] == "install" and rest[1] == "--prefix" and rest[3] == "n8n":
        print("stand-in npm: installed", install(rest[2]))
        return 0
    print("stand-in npm: unknown call", args, file=sys.stderr)
    return 1


def serve(log, argv):
    def record(entry):
        with open(log, "a", encoding="utf-8") as fh:
            fh.write(json.dumps(entry, sort_keys=True) + "\n")

    record({"event": "start", "argv": argv,
            "env": {k: os.environ[k] for k in SETTINGS if k in os.environ}})
    expected = os.environ.get("QV_STANDIN_N8N_KEY", "n8n-test-key")

    class Api(BaseHTTPRequestHandler):
        def answer(self, status, value):
            body = json.dumps(value).encode("utf-8")
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            if self.path == "/healthz":
                return self.answer(200, {"status": "ok"})
            key = self.headers.get("X-N8N-API-KEY")
            if self.path.startswith("/api/v1/"):
                record({"event": "api", "path": self.path, "key": key})
                if key != expected:
                    return self.answer(401, {"message": "unauthorized"})
            if self.path == "/api/v1/workflows":
                return self.answer(200, {"data": WORKFLOWS, "nextCursor": None})
            if self.path.startswith("/api/v1/workflows/"):
                wanted = self.path[len("/api/v1/workflows/"):]
                for flow in WORKFLOWS:
                    if flow["id"] == wanted:
                        return self.answer(200, flow)
            return self.answer(404, {"message": "not found"})

        def log_message(self, *a):
            pass

    host = os.environ.get("N8N_LISTEN_ADDRESS") or "127.0.0.1"
    port = int(os.environ.get("N8N_PORT") or 5678)
    HTTPServer((host, port), Api).serve_forever()
    return 0


def main(argv):
    if len(argv) == 2 and argv[0] == "install":
        print(install(argv[1]))
        return 0
    if argv[:1] == ["npm"]:
        return npm(argv[1:])
    if len(argv) >= 3 and argv[0] == "serve" and argv[1] == "--log":
        return serve(argv[2], argv[3:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
