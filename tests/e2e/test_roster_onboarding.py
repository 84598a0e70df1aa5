#!/usr/bin/env python3
"""Onboarding from the page while the new agent's gateway is slow to answer: the progress events
reach the page in order as the steps happen (the first four while the command still waits for
the gateway), and the page keeps drawing meanwhile; once the gateway answers, the last step and
then the reply say so. Then stopping the session's gateways
ends the tracked gateway. Runs in private namespaces (the ports are fixed, the stop ends processes by command line)."""
import http.server
import json
import os
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qv_e2e import App, Checks, E2EError, alive, private_namespaces  # noqa: E402

SOURCE = os.environ.get("QV_SOURCE_DIR") or os.path.dirname(os.path.dirname(
    os.path.dirname(os.path.abspath(__file__))))
SLUG = "slowpoke"


def rule_port(slug):
    h = 0
    for c in slug.strip():
        h = (31 * h + ord(c)) % 200
    return 8850 + h




class Health(http.server.BaseHTTPRequestHandler):
    def do_GET(self):  # noqa: N802 (the handler's own name)
        body = b'{"status": "ok"}'
        self.send_response(200 if self.path == "/health" else 404)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


# Collects the events and animation frames, and calls the command without waiting for it.
START = """
window.__onboard = {events: [], frames: 0, reply: null, replyAt: null};
var s = window.__onboard;
(function tick() { s.frames += 1; requestAnimationFrame(tick); })();
window.__QV__.listen('onboard-progress', function (e) {
  s.events.push({step: e.payload.step, at: performance.now(), frames: s.frames});
}).then(function () {
  window.__QV__.invoke('onboard_teammate', {name: 'Slowpoke', soul: 'Takes its time.'}).then(
    function (v) { s.reply = v; s.replyAt = performance.now(); },
    function (e) { s.reply = {rejected: String(e)}; s.replyAt = performance.now(); });
  s.started = true;
});
"""




def main():
    private_namespaces()
    t = Checks("e2e roster onboarding")

    def prepare(app):
        app.hermes = os.path.join(app.local, "hermes")
        runtime = os.path.join(SOURCE, "tests/tools/standin_runtime.py")
        subprocess.run([sys.executable, runtime, "build", app.hermes], check=True,
                       stdout=subprocess.DEVNULL)
        # The stand-in's gateways start but do not listen: this test answers for it, later.
        subprocess.run([sys.executable, runtime, "gateway-mode", app.hermes, "sleep"], check=True)

    app = App(prepare=prepare)
    server = None
    app.start()
    try:
        app.script(START)
        app.wait_for("return window.__onboard.started === true")
        # The first four steps arrive while the command still waits for the gateway.
        app.wait_for("return window.__onboard.events.length >= 4", timeout=40)
        state = app.script("return window.__onboard")
        t.equal("steps while waiting", [e["step"] for e in state["events"]],
                ["profile", "soul", "gateway", "wait"])
        t.check("no reply before the gateway answers", state["reply"] is None, json.dumps(state))
        # The page draws while the command waits for the gateway.
        frames = state["frames"]
        app.wait_for("return window.__onboard.frames > %d" % (frames + 10))
        t.check("still waiting while drawing", app.script("return window.__onboard.reply") is None)

        server = http.server.ThreadingHTTPServer(("127.0.0.1", rule_port(SLUG)), Health)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        app.wait_for("return window.__onboard.reply !== null", timeout=60)
        reply = app.script("return window.__onboard.reply")
        t.equal("reply", [reply.get(k) for k in ("ok", "id", "gateway_online", "error")],
                [True, SLUG, True, None])
        state = app.script("return window.__onboard")
        t.equal("five steps in order", [e["step"] for e in state["events"]],
                ["profile", "soul", "gateway", "wait", "local"])
        t.check("the last step before the reply",
                state["events"][-1]["at"] <= state["replyAt"], json.dumps(state))
        gateway = reply.get("gateway") or {}
        pid = gateway.get("pid")
        t.check("gateway launched", isinstance(pid, int) and alive(pid), json.dumps(gateway))

        stopped = app.invoke("stop_session_gateways")
        t.equal("stopped", stopped, {"ok": {"killed": ["%s:%s" % (SLUG, pid)], "ok": True}})
        t.check("tracked gateway ended", not alive(pid))
    except E2EError as e:
        t.check("driving the window", False, "%s\n%s" % (e, app.log()))
    finally:
        if server:
            server.shutdown()
        app.stop()
    return t.finish()


if __name__ == "__main__":
    sys.exit(main())
