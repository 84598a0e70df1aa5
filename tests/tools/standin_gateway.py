#!/usr/bin/env python3
"""Stand-in agent gateway for tests: a loopback HTTP server that answers like the runtime's API
server, with scripted chat answers. Python standard library only.

Endpoints
  GET  /health                 200 {"status": "ok"}
  GET  /v1/models              200 {"object": "list", "data": [{"id": <model>, ...}]}
  POST /v1/chat/completions    an OpenAI-style chat completion. With "stream": true the answer is
                               server-sent events: one "data: {chunk}" line per script piece, then
                               "data: [DONE]". Otherwise one JSON completion with the whole text.
  OPTIONS *                    CORS preflight
Every answer carries CORS headers for the origin quorvinelda://localhost (or --origin), so the
page can fetch it directly.

Scripts: which answer a request gets. Each script is a JSON object:
  {"match": "text",          # optional: used when the last user message contains this text
   "chunks": ["Hel", "lo"],  # the answer's pieces (streamed one event each; joined otherwise)
   "delay_ms": 0,            # optional pause before each streamed piece
   "status": 200,            # optional: another status answers {"error": {"message": error}}
   "error": "text",          # optional: the error message for a non-200 status
   "finish_reason": "stop"}  # optional
The first script whose "match" is in the last user message wins; a script without "match" is the
default. With no script at all every request gets "Hello from the stand-in gateway.".
  --script TEXT         one default answer: the text split into words (repeatable; each adds a
                        default script, used in turn, the last one repeating)
  --scripts FILE.json   a list of script objects (or {"scripts": [...]})

Other options
  --port N              port to listen on (default 8642, the master gateway's); 0 picks a free one
  --host H              address to bind (default 127.0.0.1)
  --model NAME          model name reported in answers (default "standin-model")
  --api-key KEY         when given, /v1/* requires "Authorization: Bearer KEY" (401 otherwise);
                        /health never does
  --requests FILE       append one JSON line per chat request received (for assertions)
  --ready-file FILE     write the bound port into FILE once listening (for --port 0)

Use from Python tests: `start_in_thread(port=0, scripts=[...])` returns the running server; its
`server_address[1]` is the port and `server.requests` the chat requests received. Stop it with
`server.shutdown(); server.server_close()`.
"""
import argparse
import http.server
import json
import socketserver
import sys
import threading
import time

DEFAULT_ORIGIN = "quorvinelda://localhost"
DEFAULT_TEXT = "Hello from the stand-in gateway."


class Gateway(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, scripts=None, model="standin-model", origin=DEFAULT_ORIGIN,
                 api_key=None, requests_log=None):
        super().__init__(address, Handler)
        self.scripts = list(scripts or [])
        self.model = model
        self.origin = origin
        self.api_key = api_key
        self.requests_log = requests_log
        self.requests = []
        self._lock = threading.Lock()
        self._default_turn = 0

    def choose(self, messages):
        """The script for a request: the first whose "match" is in the last user message, else
        the defaults in turn (the last one repeating)."""
        last_user = ""
        for m in reversed(messages if isinstance(messages, list) else []):
            if isinstance(m, dict) and m.get("role") == "user":
                content = m.get("content")
                if isinstance(content, list):  # content parts
                    content = " ".join(p.get("text", "") for p in content if isinstance(p, dict))
                last_user = content if isinstance(content, str) else ""
                break
        for s in self.scripts:
            if s.get("match") and s["match"] in last_user:
                return s
        defaults = [s for s in self.scripts if not s.get("match")]
        if not defaults:
            return {"chunks": [DEFAULT_TEXT]}
        with self._lock:
            turn = min(self._default_turn, len(defaults) - 1)
            self._default_turn += 1
        return defaults[turn]

    def record(self, body):
        with self._lock:
            self.requests.append(body)
            if self.requests_log:
                with open(self.requests_log, "a", encoding="utf-8") as f:
                    f.write(json.dumps(body, ensure_ascii=False) + "\n")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "standin-gateway/1"

    def log_message(self, *args):
        pass

    def cors(self):
        self.send_header("Access-Control-Allow-Origin", self.server.origin)
        self.send_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS")
        self.send_header("Access-Control-Allow-Headers", "Authorization, Content-Type")
        self.send_header("Vary", "Origin")

    def send_json(self, status, value):
        body = json.dumps(value).encode()
        self.send_response(status)
        self.cors()
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def authorised(self):
        if not self.server.api_key:
            return True
        if self.headers.get("Authorization") == "Bearer " + self.server.api_key:
            return True
        self.send_json(401, {"error": {"message": "invalid api key", "type": "auth"}})
        return False

    def do_OPTIONS(self):
        self.send_response(204)
        self.cors()
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        if path == "/health":
            self.send_json(200, {"status": "ok"})
        elif path == "/v1/models":
            if self.authorised():
                self.send_json(200, {"object": "list", "data": [
                    {"id": self.server.model, "object": "model", "owned_by": "standin"}]})
        else:
            self.send_json(404, {"error": {"message": "not found"}})

    def do_POST(self):
        path = self.path.split("?", 1)[0]
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length > 0 else b""
        if path != "/v1/chat/completions":
            self.send_json(404, {"error": {"message": "not found"}})
            return
        if not self.authorised():
            return
        try:
            body = json.loads(raw or b"{}")
            if not isinstance(body, dict):
                raise ValueError("not an object")
        except ValueError as e:
            self.send_json(400, {"error": {"message": "bad request body: %s" % e}})
            return
        self.server.record(body)
        script = self.server.choose(body.get("messages"))
        status = int(script.get("status", 200))
        if status != 200:
            self.send_json(status, {"error": {"message": script.get("error", "scripted failure")}})
            return
        chunks = [str(c) for c in script.get("chunks", [DEFAULT_TEXT])]
        model = body.get("model") or self.server.model
        finish = script.get("finish_reason", "stop")
        ident = "chatcmpl-standin-%d" % len(self.server.requests)
        created = int(time.time())
        if body.get("stream") is True:
            self.stream(chunks, ident, created, model, finish, script.get("delay_ms", 0))
        else:
            text = "".join(chunks)
            self.send_json(200, {
                "id": ident, "object": "chat.completion", "created": created, "model": model,
                "choices": [{"index": 0, "message": {"role": "assistant", "content": text},
                             "finish_reason": finish}],
                "usage": {"prompt_tokens": 0, "completion_tokens": len(chunks),
                          "total_tokens": len(chunks)}})

    def stream(self, chunks, ident, created, model, finish, delay_ms):
        self.send_response(200)
        self.cors()
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True

        def event(delta, reason=None):
            chunk = {"id": ident, "object": "chat.completion.chunk", "created": created,
                     "model": model,
                     "choices": [{"index": 0, "delta": delta, "finish_reason": reason}]}
            self.wfile.write(b"data: " + json.dumps(chunk, ensure_ascii=False).encode() + b"\n\n")
            self.wfile.flush()

        try:
            event({"role": "assistant", "content": ""})
            for piece in chunks:
                if delay_ms:
                    time.sleep(delay_ms / 1000.0)
                event({"content": piece})
            event({}, finish)
            self.wfile.write(b"data: [DONE]\n\n")
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client stopped reading (a cancelled chat)


def load_scripts(path):
    with open(path, encoding="utf-8") as f:
        value = json.load(f)
    if isinstance(value, dict):
        value = value.get("scripts", [])
    if not isinstance(value, list) or not all(isinstance(s, dict) for s in value):
        raise SystemExit("%s: expected a list of script objects" % path)
    return value


def word_chunks(text):
    words = text.split(" ")
    return [w if i == len(words) - 1 else w + " " for i, w in enumerate(words)]


def start_in_thread(port=0, host="127.0.0.1", **kwargs):
    server = Gateway((host, port), **kwargs)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main(argv=None):
    p = argparse.ArgumentParser(description="Stand-in agent gateway (see the module text).")
    p.add_argument("--port", type=int, default=8642)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--model", default="standin-model")
    p.add_argument("--origin", default=DEFAULT_ORIGIN)
    p.add_argument("--api-key")
    p.add_argument("--script", action="append", default=[])
    p.add_argument("--scripts")
    p.add_argument("--requests")
    p.add_argument("--ready-file")
    args = p.parse_args(argv)
    scripts = load_scripts(args.scripts) if args.scripts else []
    scripts += [{"chunks": word_chunks(text)} for text in args.script]
    server = Gateway((args.host, args.port), scripts=scripts, model=args.model,
                     origin=args.origin, api_key=args.api_key, requests_log=args.requests)
    if args.ready_file:
        with open(args.ready_file, "w") as f:
            f.write(str(server.server_address[1]))
    print("standin gateway on %s:%d" % (args.host, server.server_address[1]), flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
