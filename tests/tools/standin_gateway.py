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
   "finish_reason": "stop",  # optional
   "reasoning": ["Let", " me"],  # optional: reasoning pieces before the answer (streamed after an
                             #   "event: reasoning" line as "reasoning_content" deltas; whole
                             #   answers carry them as the message's "reasoning_content")
   "tool_progress": [{...}]} # optional: tool progress objects streamed before the answer, each
                             #   after an "event: hermes.tool.progress" line
Byte-level scripts: a script with "raw" answers with exactly the bytes it lists, for tests of a
stream reader (any split, a character split between pieces, CRLF, comments, no final line feed):
  {"raw": [step, ...],       # each step: a text (sent as UTF-8), {"b64": "..."} (raw bytes),
                             #   {"pause_ms": n}, {"hold": true} (send nothing until the client
                             #   closes the connection, at most "hold_ms"), or {"release": true}
                             #   (send nothing until a GET /_release made after the request
                             #   arrived; the n-th such step of a script waits for the n-th
                             #   release; at most "hold_ms")
   "status": 200,            # the answer's status (any; the body is the steps all the same)
   "content_type": "text/event-stream",
   "chunked": false,         # true: each text or bytes step is one chunk of a chunked body
   "cut": false,             # with "chunked": close the connection without the last chunk
   "hold_before_head": false,  # send nothing at all until the client closes (at most hold_ms)
   "hold_ms": 30000,
   "child": false}           # true: after the head, a child process of its own writes the
                             #   steps (text, bytes, pause_ms and hold only); its pid is the
                             #   record's "child_pid", so a test can kill it mid-answer as a
                             #   gateway that dies, while the stand-in goes on serving
Without "chunked" the body ends when the connection closes (no length is sent).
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
  --requests FILE       append one JSON line per chat request once it is answered: its record
                        (below)
  --ready-file FILE     write the bound port into FILE once listening (for --port 0)

Records: for every chat request, {"path", "headers" (name -> value, names lower-cased), "body"
(the parsed JSON), "pieces_sent" (text or bytes steps written), "sent_at" (time.monotonic() as each
of a byte-level script's pieces is written), "client_closed" (the client closed the connection while a
step held), "closed_at" (time.monotonic() of that close, else null)}.
  GET /_records            the records so far; "?settled=1" first waits (at most 30 s) until no
                           chat answer is still being written, "?count=N" until N chat requests
                           have arrived
  GET /_release            counts one release: lets the waiting {"release": true} steps go on
                           (a script's n-th release step needs n releases after its request)

Use from Python tests: `start_in_thread(port=0, scripts=[...])` returns the running server; its
`server_address[1]` is the port, `server.requests` the chat request bodies received and
`server.records` their records. Stop it with `server.shutdown(); server.server_close()`.
"""
import argparse
import base64
import http.server
import json
import os
import select
import socket
import socketserver
import subprocess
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
        self.records = []
        self._lock = threading.Lock()
        self._default_turn = 0
        self._active = 0
        self._settled = threading.Condition(self._lock)
        self._release_turn = 0
        self._handed = set()  # connections a child process answers: not shut down here
        self.children = []

    def hand_over(self, connection, child):
        with self._lock:
            self._handed.add(id(connection))
            self.children.append(child)

    def shutdown_request(self, request):
        with self._lock:
            handed = id(request) in self._handed
            self._handed.discard(id(request))
        if handed:
            request.close()  # this copy only: the child's keeps the connection open
        else:
            super().shutdown_request(request)

    def server_close(self):
        super().server_close()
        for child in self.children:
            if child.poll() is None:
                child.kill()
            child.wait()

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

    def record(self, path, headers, body):
        """Starts the record of a chat request; finish() completes it."""
        record = {"path": path, "headers": {k.lower(): v for k, v in headers.items()},
                  "body": body, "pieces_sent": 0, "sent_at": [], "client_closed": False,
                  "closed_at": None}
        with self._lock:
            self.requests.append(body)
            self.records.append(record)
            self._active += 1
            self._settled.notify_all()
        return record

    def finish(self, record):
        with self._lock:
            self._active -= 1
            if self.requests_log:
                with open(self.requests_log, "a", encoding="utf-8") as f:
                    f.write(json.dumps(record, ensure_ascii=False) + "\n")
            self._settled.notify_all()

    def settled_records(self, settled, count):
        with self._lock:
            self._settled.wait_for(
                lambda: len(self.records) >= count and (not settled or self._active == 0),
                timeout=30)
            return list(self.records)

    def release(self):
        with self._lock:
            self._release_turn += 1
            self._settled.notify_all()

    def release_turn(self):
        with self._lock:
            return self._release_turn

    def released_since(self, turn):
        with self._lock:
            return self._release_turn > turn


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
        path, _, query = self.path.partition("?")
        if path == "/_records":
            params = dict(p.partition("=")[::2] for p in query.split("&") if p)
            self.send_json(200, self.server.settled_records(params.get("settled") == "1",
                                                            int(params.get("count") or 0)))
        elif path == "/_release":
            self.server.release()
            self.send_json(200, {"released": True})
        elif path == "/health":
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
        record = self.server.record(path, self.headers, body)
        try:
            self.answer(body, record)
        finally:
            self.server.finish(record)

    def answer(self, body, record):
        script = self.server.choose(body.get("messages"))
        if "raw" in script:
            self.raw(script, record)
            return
        status = int(script.get("status", 200))
        if status != 200:
            self.send_json(status, {"error": {"message": script.get("error", "scripted failure")}})
            return
        chunks = [str(c) for c in script.get("chunks", [DEFAULT_TEXT])]
        model = body.get("model") or self.server.model
        finish = script.get("finish_reason", "stop")
        ident = "chatcmpl-standin-%d" % len(self.server.requests)
        created = int(time.time())
        reasoning = [str(r) for r in script.get("reasoning", [])]
        tools = [t for t in script.get("tool_progress", []) if isinstance(t, dict)]
        if body.get("stream") is True:
            self.stream(chunks, ident, created, model, finish, script.get("delay_ms", 0), record,
                        reasoning, tools)
        else:
            message = {"role": "assistant", "content": "".join(chunks)}
            if reasoning:
                message["reasoning_content"] = "".join(reasoning)
            self.send_json(200, {
                "id": ident, "object": "chat.completion", "created": created, "model": model,
                "choices": [{"index": 0, "message": message, "finish_reason": finish}],
                "usage": {"prompt_tokens": 0, "completion_tokens": len(chunks),
                          "total_tokens": len(chunks)}})

    def stream(self, chunks, ident, created, model, finish, delay_ms, record, reasoning=(),
               tools=()):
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

        def named(name):
            self.wfile.write(b"event: " + name.encode() + b"\n")

        try:
            for progress in tools:
                named("hermes.tool.progress")
                self.wfile.write(b"data: " + json.dumps(progress, ensure_ascii=False).encode()
                                 + b"\n\n")
                self.wfile.flush()
            for piece in reasoning:
                named("reasoning")
                event({"reasoning_content": piece})
            event({"role": "assistant", "content": ""})
            for piece in chunks:
                if delay_ms:
                    time.sleep(delay_ms / 1000.0)
                event({"content": piece})
                record["pieces_sent"] += 1
            event({}, finish)
            self.wfile.write(b"data: [DONE]\n\n")
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client stopped reading (a cancelled chat)


    def client_closed(self, seconds, release=None):
        """Waits up to `seconds` (or until `release()` says so) for the client to close the
        connection; True when it did."""
        end = time.monotonic() + seconds
        sock = self.connection
        while time.monotonic() < end:
            if release is not None and release():
                return False
            ready, _, _ = select.select([sock], [], [], 0.005)
            if ready:
                try:
                    if sock.recv(4096, socket.MSG_PEEK) == b"":
                        return True
                except OSError:
                    return True
                sock.recv(4096)  # bytes the client sent after its request: not a close
        return False

    def raw(self, script, record):
        hold = float(script.get("hold_ms", 30000)) / 1000.0
        # Releases made before this request arrived do not count for it.
        release_base = self.server.release_turn()
        releases = 0
        self.close_connection = True
        if script.get("hold_before_head"):
            if self.client_closed(hold):
                record["client_closed"] = True
                record["closed_at"] = time.monotonic()
            return
        chunked = bool(script.get("chunked"))
        self.send_response(int(script.get("status", 200)))
        self.cors()
        self.send_header("Content-Type", script.get("content_type", "text/event-stream"))
        self.send_header("Cache-Control", "no-cache")
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.flush()
        if script.get("child"):
            child = subprocess.Popen(
                [sys.executable, os.path.abspath(__file__), "--answer-fd",
                 str(self.connection.fileno())],
                stdin=subprocess.PIPE, pass_fds=(self.connection.fileno(),),
                start_new_session=True)
            child.stdin.write(json.dumps({"steps": script["raw"], "chunked": chunked,
                                          "cut": bool(script.get("cut")),
                                          "hold_ms": hold * 1000}).encode())
            child.stdin.close()
            self.server.hand_over(self.connection, child)
            record["child_pid"] = child.pid
            return
        try:
            for step in script["raw"]:
                if isinstance(step, dict) and "pause_ms" in step:
                    time.sleep(float(step["pause_ms"]) / 1000.0)
                    continue
                if isinstance(step, dict) and (step.get("hold") or step.get("release")):
                    gate = None
                    if step.get("release"):
                        turn = release_base + releases
                        releases += 1
                        gate = lambda: self.server.released_since(turn)  # noqa: E731
                    if self.client_closed(hold, gate):
                        record["client_closed"] = True
                        record["closed_at"] = time.monotonic()
                        return
                    continue
                data = (base64.b64decode(step["b64"]) if isinstance(step, dict)
                        else str(step).encode("utf-8"))
                if chunked:
                    data = b"%x\r\n" % len(data) + data + b"\r\n"
                record["sent_at"].append(time.monotonic())
                self.wfile.write(data)
                self.wfile.flush()
                record["pieces_sent"] += 1
            if chunked and not script.get("cut"):
                self.wfile.write(b"0\r\n\r\n")
                self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            record["client_closed"] = True
            record["closed_at"] = time.monotonic()


def answer_from_child(fd):
    """The child's side of a "child" script: writes the steps to the inherited connection, then
    closes it (or is killed before that)."""
    job = json.load(sys.stdin)
    sock = socket.socket(fileno=fd)
    try:
        for step in job["steps"]:
            if isinstance(step, dict) and "pause_ms" in step:
                time.sleep(float(step["pause_ms"]) / 1000.0)
                continue
            if isinstance(step, dict) and step.get("hold"):
                sock.settimeout(job["hold_ms"] / 1000.0)
                try:
                    while sock.recv(4096):
                        pass
                except OSError:
                    pass
                return 0
            data = (base64.b64decode(step["b64"]) if isinstance(step, dict)
                    else str(step).encode("utf-8"))
            if job["chunked"]:
                data = b"%x\r\n" % len(data) + data + b"\r\n"
            sock.sendall(data)
        if job["chunked"] and not job["cut"]:
            sock.sendall(b"0\r\n\r\n")
    except OSError:
        pass
    finally:
        sock.close()
    return 0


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
    argv = sys.argv[1:] if argv is None else argv
    if argv[:1] == ["--answer-fd"]:
        return answer_from_child(int(argv[1]))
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
