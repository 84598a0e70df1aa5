"""End-to-end harness: the real program under a private X server, driven by WebKitWebDriver.

Python standard library only. Typical use in a test:

    from qv_e2e import App
    with App() as app:                    # private HOME/APPDATA/LOCALAPPDATA, Xvfb, driver, session
        app.wait_for("return document.readyState === 'complete'")
        reply = app.invoke("plugin:app|version")          # through the page's command channel
        app.script("return window.innerWidth")            # synchronous script
        app.async_script("arguments[0](42)")              # asynchronous script (callback last)
        app.screenshot("name")                            # PNG into $QV_E2E_ARTIFACTS or the build

Environment: QV_APP (the program), QV_BINARY_DIR (for screenshots). Every process started here is
stopped when the `with` block ends, whatever happens inside it.
"""
import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

APP_ID = "com.quorvinelda.desktop"


class E2EError(AssertionError):
    pass


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _stop(proc, grace=5.0):
    if proc is None or proc.poll() is not None:
        return
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait(grace)


class Xvfb:
    """A private X server; the display number is chosen by the server itself."""

    def __init__(self, size="1920x1080x24"):
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", size, "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        os.close(write_fd)
        with os.fdopen(read_fd) as r:
            number = r.readline().strip()
        if not number:
            _stop(self.proc)
            raise E2EError("Xvfb did not start")
        self.display = ":" + number

    def stop(self):
        _stop(self.proc)


class WebDriver:
    """A minimal W3C WebDriver client over HTTP."""

    def __init__(self, port):
        self.base = "http://127.0.0.1:%d" % port
        self.session = None

    def request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                payload = json.loads(resp.read() or b"{}")
        except urllib.error.HTTPError as e:
            payload = json.loads(e.read() or b"{}")
            value = payload.get("value", {})
            raise E2EError("%s %s: %s: %s" % (method, path, value.get("error"), value.get("message")))
        return payload.get("value")

    def s(self, method, path, body=None, timeout=60):
        return self.request(method, "/session/%s%s" % (self.session, path), body, timeout)


class App:
    """The program in automation mode with a private home, one WebDriver session on its window."""

    def __init__(self, app=None, extra_env=None, start_timeout=60):
        self.app = app or os.environ["QV_APP"]
        self.extra_env = extra_env or {}
        self.start_timeout = start_timeout
        self.xvfb = None
        self.driver_proc = None
        self.driver = None
        self.home = None

    # ---- life cycle ----
    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self):
        self.home = tempfile.mkdtemp(prefix="qv-e2e-")
        self.roaming = os.path.join(self.home, "roaming")
        self.local = os.path.join(self.home, "local")
        for d in (self.roaming, self.local, os.path.join(self.home, "tmp")):
            os.makedirs(d, exist_ok=True)
        self.xvfb = Xvfb()
        env = {k: v for k, v in os.environ.items() if not k.startswith(("WAYLAND", "DBUS_SESSION"))}
        env.update({
            "DISPLAY": self.xvfb.display,
            "HOME": self.home,
            "USERPROFILE": self.home,
            "APPDATA": self.roaming,
            "LOCALAPPDATA": self.local,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "TMPDIR": os.path.join(self.home, "tmp"),
            "GTK_A11Y": "none",
            "NO_AT_BRIDGE": "1",
        })
        env.update(self.extra_env)
        port = free_port()
        self.log_path = os.path.join(self.home, "driver.log")
        self.driver_proc = subprocess.Popen(
            ["WebKitWebDriver", "--port=%d" % port], env=env, stdout=open(self.log_path, "wb"),
            stderr=subprocess.STDOUT, start_new_session=True)
        self.driver = WebDriver(port)
        deadline = time.time() + 20
        while True:
            try:
                self.driver.request("GET", "/status", timeout=2)
                break
            except (OSError, E2EError):
                if time.time() > deadline or self.driver_proc.poll() is not None:
                    raise E2EError("WebKitWebDriver did not start:\n" + self.log())
                time.sleep(0.1)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": self.app, "args": ["--automation"]}}}}
        value = self.driver.request("POST", "/session", caps, timeout=self.start_timeout)
        self.driver.session = value["sessionId"]
        self.wait_for("return document.readyState === 'complete' && !!window.__QV__",
                      timeout=self.start_timeout)

    def stop(self):
        if self.driver and self.driver.session:
            try:
                self.driver.s("DELETE", "", timeout=10)
            except (OSError, E2EError):
                pass
            self.driver.session = None
        _stop(self.driver_proc)
        if self.xvfb:
            self.xvfb.stop()
        if self.home and os.environ.get("QV_E2E_KEEP") != "1":
            shutil.rmtree(self.home, ignore_errors=True)

    def log(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode(errors="replace")[-4000:]
        except OSError:
            return ""

    # ---- driving the page ----
    def script(self, body, *args, timeout=60):
        return self.driver.s("POST", "/execute/sync", {"script": body, "args": list(args)}, timeout)

    def async_script(self, body, *args, timeout=60):
        return self.driver.s("POST", "/execute/async", {"script": body, "args": list(args)}, timeout)

    def invoke(self, name, args=None):
        """Calls a command through the page's channel: {"ok": value} or {"error": text}."""
        return self.async_script(
            "var done = arguments[arguments.length - 1];"
            "window.__QV__.invoke(arguments[0], arguments[1]).then("
            "  function (v) { done({ok: v === undefined ? null : v}); },"
            "  function (e) { done({error: (e && e.message) || String(e)}); });",
            name, {} if args is None else args)

    def wait_for(self, condition, timeout=30, interval=0.1):
        deadline = time.time() + timeout
        last = None
        while time.time() < deadline:
            try:
                if self.script(condition):
                    return
            except E2EError as e:
                last = e
            time.sleep(interval)
        raise E2EError("timed out waiting for: %s (%s)" % (condition, last))

    def window_rect(self):
        return self.driver.s("GET", "/window/rect")

    def set_window_rect(self, **rect):
        return self.driver.s("POST", "/window/rect", rect)

    def navigate(self, url):
        return self.driver.s("POST", "/url", {"url": url})

    def screenshot(self, name):
        folder = os.environ.get("QV_E2E_ARTIFACTS") or os.path.join(
            os.environ.get("QV_BINARY_DIR", tempfile.gettempdir()), "e2e-artifacts")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name + ".png")
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.driver.s("GET", "/screenshot")))
        return path

    def data_path(self, *parts):
        """A path inside the program's roaming data folder (the asset scope)."""
        return os.path.join(self.roaming, APP_ID, *parts)


class Checks:
    """Collects named checks and prints a summary; exits non-zero when one failed."""

    def __init__(self, name):
        self.name, self.passed, self.failed = name, 0, []

    def check(self, label, condition, detail=""):
        if condition:
            self.passed += 1
            print("ok   %s" % label)
        else:
            self.failed.append(label)
            print("FAIL %s %s" % (label, detail))

    def equal(self, label, actual, expected):
        self.check(label, actual == expected, "got %r, expected %r" % (actual, expected))

    def finish(self):
        print("%s: %d passed, %d failed" % (self.name, self.passed, len(self.failed)))
        return 1 if self.failed else 0
