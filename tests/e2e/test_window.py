#!/usr/bin/env python3
"""The real window: its size and minimum size, the page's security policy, a loopback address the
policy does not list, the capability refusal, events, and local files through the asset scheme."""
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qv_e2e import LOAD_IMAGE, App, Checks, QuietHandler, serve_loopback  # noqa: E402

ORIGIN = "quorvinelda://localhost"


def start_server():
    seen = []

    class Handler(QuietHandler):
        def do_GET(self):
            seen.append((self.headers.get("Host"), self.path))
            body = b"pong"
            self.send_response(200)
            self.send_header("Access-Control-Allow-Origin", ORIGIN)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    return serve_loopback(Handler, "0.0.0.0"), seen


def min_size_hint(display):
    """The window's WM_NORMAL_HINTS minimum size, as the X server holds it."""
    out = subprocess.run(["xprop", "-display", display, "-name", "Quorvinelda", "WM_NORMAL_HINTS"],
                         capture_output=True, text=True, timeout=10).stdout
    m = re.search(r"minimum size: (\d+) by (\d+)", out)
    return (int(m.group(1)), int(m.group(2))) if m else out


FETCH_POLICY = """
var done = arguments[arguments.length - 1];
fetch('/index.html').then(function (r) {
  return r.text().then(function (body) {
    done({policy: r.headers.get('content-security-policy'), body: body});
  });
}).catch(function (e) { done({error: String(e)}); });
"""

FETCH_WITH_VIOLATION = """
var url = arguments[0], done = arguments[arguments.length - 1];
var violations = [];
function onViolation(e) { violations.push({uri: e.blockedURI, directive: e.violatedDirective}); }
document.addEventListener('securitypolicyviolation', onViolation);
fetch(url).then(function (r) { return r.text(); }).then(
  function (t) { return {ok: t}; }, function (e) { return {error: String(e)}; }
).then(function (result) {
  setTimeout(function () {
    document.removeEventListener('securitypolicyviolation', onViolation);
    result.violations = violations;
    done(result);
  }, 200);
});
"""

EVENT_ROUND_TRIP = """
var done = arguments[arguments.length - 1];
var got = [];
window.__QV__.listen('qv-e2e', function (e) { got.push(e.payload); }).then(function (id) {
  return window.__QV__.emit('qv-e2e', {n: 1}).then(function () {
    return new Promise(function (r) { setTimeout(r, 300); });
  }).then(function () { return window.__QV__.unlisten('qv-e2e', id); });
}).then(function () {
  return window.__QV__.emit('qv-e2e', {n: 2});
}).then(function () {
  setTimeout(function () { done(got); }, 300);
}).catch(function (e) { done('error: ' + e); });
"""

PNG_1x1 = bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
    "1f15c4890000000d49444154789c63f8cff0bf1e0005fe02fea7d6a4f80000000049454e44ae426082")


def main():
    t = Checks("e2e window")
    server, seen = start_server()
    port = server.server_address[1]
    try:
        with App() as app:
            # Size and minimum size.
            t.equal("inner size in the page", app.script("return [innerWidth, innerHeight]"), [1280, 800])
            t.equal("inner size from the window plugin",
                    app.invoke("plugin:window|inner_size"), {"ok": {"height": 800, "width": 1280}})
            t.equal("minimum size hint", min_size_hint(app.xvfb.display), (960, 640))
            app.screenshot("window")
            app.set_window_rect(width=500, height=400)
            rect = app.window_rect()
            t.check("cannot be made smaller than 960 x 640",
                    rect["width"] >= 960 and rect["height"] >= 640, rect)
            t.equal("title", app.script("return document.title"), "Quorvinelda")
            t.equal("version", app.invoke("plugin:app|version"), {"ok": "2.2.33"})

            # The security policy of the page: script hashes, a style nonce that changes per answer.
            first = app.async_script(FETCH_POLICY)
            second = app.async_script(FETCH_POLICY)
            policy = first.get("policy") or ""
            hashes = re.findall(r"'sha256-[A-Za-z0-9+/]{43}='", policy)
            script_src = re.search(r"script-src ([^;]*)", policy)
            t.check("script-src holds the script hashes",
                    script_src is not None and script_src.group(1).startswith("'self' 'sha256-")
                    and len(hashes) >= 1, policy)
            nonces = [re.search(r"'nonce-(\d+)'", p.get("policy") or "") for p in (first, second)]
            t.check("style-src carries a nonce", all(nonces), policy)
            if all(nonces):
                t.check("the nonce changes per answer", nonces[0].group(1) != nonces[1].group(1))
                t.check("the page's style nonce is the header's",
                        'nonce="%s"' % nonces[0].group(1) in first.get("body", ""))
            t.check("the policy forbids plug-ins, base changes and form targets",
                    all(d in policy for d in ("object-src 'none'", "base-uri 'none'",
                                              "form-action 'none'")), policy)
            t.check("connect-src admits loopback http only by its two names",
                    "http://localhost:*" in policy and "http://127.0.0.1:*" in policy
                    and "127.0.0.2" not in policy, policy)
            injected = app.async_script(
                "var done = arguments[arguments.length - 1];"
                "window.__qvInjected = false;"
                "var s = document.createElement('script'); s.textContent = 'window.__qvInjected = true';"
                "document.head.appendChild(s); setTimeout(function () { done(window.__qvInjected); }, 100);")
            t.equal("an injected inline script does not run", injected, False)

            # Loopback fetches: listed address allowed, another loopback address blocked.
            allowed = app.async_script(FETCH_WITH_VIOLATION, "http://127.0.0.1:%d/allowed" % port)
            t.equal("fetch to 127.0.0.1 passes", allowed.get("ok"), "pong")
            blocked = app.async_script(FETCH_WITH_VIOLATION, "http://127.0.0.2:%d/blocked" % port)
            t.check("fetch to 127.0.0.2 is refused", "error" in blocked, blocked)
            t.check("the refusal is the policy's (connect-src)",
                    any(v["directive"].startswith("connect-src") for v in blocked.get("violations", [])),
                    blocked)
            t.check("the blocked request never reached the server",
                    all(path != "/blocked" for _, path in seen), seen)

            # The capability check.
            for name in ("no_such_command", "plugin:opener|open_path", "plugin:window|set_title"):
                t.equal("refused: " + name, app.invoke(name),
                        {"error": "Command %s not allowed by ACL" % name})
            # An answer's text reaches the page exactly, whatever it holds.
            odd = "q'\"\\</script>\u2028\u2029\U0001F43E\u00e9 $`${x}`"
            t.equal("an answer's text arrives whole", app.invoke(odd),
                    {"error": "Command %s not allowed by ACL" % odd})
            t.equal("opener scope", app.invoke("plugin:opener|open_url", {"url": "file:///etc/passwd"}),
                    {"error": "Not allowed to open url file:///etc/passwd"})
            unsupported = app.invoke("plugin:tray|new")
            t.check("granted but meaningless here: its own error",
                    "not allowed by ACL" not in unsupported.get("error", "ACL"), unsupported)

            # Link interception: links meant for another window go to the opener, others stay.
            clicks = app.script(
                "function click(href, target, ctrl) {"
                "  var a = document.createElement('a'); a.href = href; if (target) a.target = target;"
                "  document.body.appendChild(a);"
                "  var e = new MouseEvent('click', {bubbles: true, cancelable: true, button: 0, ctrlKey: !!ctrl});"
                "  a.dispatchEvent(e); a.remove(); return e.defaultPrevented; }"
                "return [click('https://example.test/', '_blank'), click('http://example.test/', '', true),"
                "        click('file:///etc/passwd', '_blank')];")
            t.equal("links for another window are taken over (http, https) and others are not",
                    clicks, [True, True, False])

            # Events through the page's hub.
            t.equal("listen, emit, unlisten", app.async_script(EVENT_ROUND_TRIP), [{"n": 1}])

            # Local files: inside the asset scope they load, outside they are refused.
            inside = app.data_path("skins", "dot.png")
            os.makedirs(os.path.dirname(inside), exist_ok=True)
            with open(inside, "wb") as f:
                f.write(PNG_1x1)
            outside = os.path.join(app.home, "documents", "dot.png")
            os.makedirs(os.path.dirname(outside), exist_ok=True)
            with open(outside, "wb") as f:
                f.write(PNG_1x1)
            url_in = app.script("return window.__QV__.convertFileSrc(arguments[0])", inside)
            url_out = app.script("return window.__QV__.convertFileSrc(arguments[0])", outside)
            t.equal("a file inside the scope loads", app.async_script(LOAD_IMAGE, url_in), "loaded 1")
            t.equal("a file outside the scope is refused", app.async_script(LOAD_IMAGE, url_out), "error")
            status = app.async_script(
                "var done = arguments[arguments.length - 1];"
                "var x = new XMLHttpRequest(); x.open('GET', arguments[0]);"
                "x.onload = function () { done([x.status, x.responseText.length]); };"
                "x.onerror = function () { done('network error'); }; x.send();", url_out)
            t.check("outside the scope: 403 with an empty body (or refused outright)",
                    status in ([403, 0], "network error"), status)
    finally:
        server.shutdown()
    return t.finish()


if __name__ == "__main__":
    sys.exit(main())
