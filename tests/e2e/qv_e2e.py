"""End-to-end harness: the real program under a private X server, driven by WebKitWebDriver.

Python standard library only. Typical use in a test:

    from qv_e2e import App
    with App() as app:                    # private HOME/APPDATA/LOCALAPPDATA, Xvfb, driver, session
        app.wait_for("return document.readyState === 'complete'")
        reply = app.invoke("plugin:app|version")          # through the page's command channel
        app.script("return window.innerWidth")            # synchronous script
        app.async_script("arguments[0](42)")              # asynchronous script (callback last)
        app.click("a#link")                               # a real click on an element
        app.screenshot("name")                            # PNG into $QV_E2E_ARTIFACTS or the build

Environment: QV_APP (the program), QV_BINARY_DIR (for screenshots). Every process started here is
stopped when the `with` block ends, whatever happens inside it.

`PrivateKeyring()` gives a test a Secret Service of its own (pass `keyring.env` as `extra_env`).
Tests that need the fixed gateway ports call `private_network()` first: the test then runs again
inside a network namespace of its own with only loopback up, so the X server, the driver, the
program and any stand-in peer it starts share a loopback that no parallel test can collide with.
`App(prepare=fn)` calls fn(app) after the private folders exist and before the program starts:
the place to write documents (`app.write_document`) and build a runtime home.

Secrets: the tokens of every session saved through `app.invoke("save_session", ...)` and every
text passed to `app.secret(text)` must never be found in clear in the private home. When the app
stops, every file under it (documents, .env files, logs, the program's console in the driver's
log) is searched for them, and a secret found fails the test.
"""
import base64
import http.server
import json
import os
import shutil
import signal
import socket
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from private_net import loopback_up  # noqa: E402
import xvfb_display  # noqa: E402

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


def private_network(mounts=False):
    """Runs the calling test script again inside a private network namespace (unshare -n as
    root, a user namespace with -rn otherwise) and exits with its status; inside, brings loopback
    up and returns. With `mounts`, the namespace has its own mounts too (for PrivateBackend)."""
    if os.environ.get("QV_E2E_NETNS") == "1":
        loopback_up()
        return
    flags = ("-n" if os.geteuid() == 0 else "-rn") + ("m" if mounts else "")
    env = dict(os.environ, QV_E2E_NETNS="1")
    argv = ["unshare", flags, "--", sys.executable, os.path.abspath(sys.argv[0])] + sys.argv[1:]
    sys.stdout.flush()
    sys.exit(subprocess.run(argv, env=env).returncode)


def private_namespaces():
    """Runs the calling test script again inside private network, process and mount namespaces
    (with its own /proc) and exits with its status; inside, brings loopback up and returns. For
    tests that end processes by their command line or count them: they see and reach no other
    test's processes."""
    if os.environ.get("QV_E2E_NETNS") == "1":
        loopback_up()
        return
    flags = "-npfm" if os.geteuid() == 0 else "-rnpfm"
    env = dict(os.environ, QV_E2E_NETNS="1")
    argv = ["unshare", flags, "--mount-proc", "--", sys.executable,
            os.path.abspath(sys.argv[0])] + sys.argv[1:]
    sys.stdout.flush()
    sys.exit(subprocess.run(argv, env=env).returncode)


def alive(pid):
    """The process exists and has not ended (a zombie counts as ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except (OSError, IndexError):
        return False


def command_line(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return [a.decode(errors="replace") for a in f.read().split(b"\0")[:-1]]
    except OSError:
        return None


def processes_in(folder):
    """Live processes whose command line or working folder lies in `folder`: {pid: argv}."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        pid = int(entry)
        argv = command_line(pid)
        try:
            cwd = os.readlink("/proc/%d/cwd" % pid)
        except OSError:
            continue
        if argv is not None and alive(pid) and (any(folder in a for a in argv)
                                                or cwd == folder or cwd.startswith(folder + "/")):
            found[pid] = argv
    return found


def program_pids(home):
    """The program's processes (not its web processes) that run with `home` as HOME."""
    app = os.path.realpath(os.environ["QV_APP"])
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.path.realpath("/proc/%s/exe" % entry) != app:
                continue
            with open("/proc/%s/environ" % entry, "rb") as f:
                env = f.read().split(b"\0")
        except OSError:
            continue
        if ("HOME=" + home).encode() in env and alive(int(entry)):
            pids.append(int(entry))
    return pids


class PrivateBackend:
    """The stand-in hosted backend (tests/tools/standin_backend.py) on port 443 for `names`,
    inside a namespace from private_network(mounts=True): a test CA made here, the names mapped to
    127.0.0.1 in a private /etc/hosts and the CA added to a private copy of the CA bundle (bind
    mounts), so the program's own host and certificate checks run unchanged.

        backend.route("/functions/v1/skins/catalog", {"body": "{...}"})
        backend.requests()      # every request so far, oldest first
    """

    def __init__(self, names):
        if os.environ.get("QV_E2E_NETNS") != "1":
            raise E2EError("PrivateBackend needs private_network(mounts=True)")
        self.dir = tempfile.mkdtemp(prefix="qv-backend-")
        tool = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "standin_backend.py")
        subprocess.run([sys.executable, tool, "ca", os.path.join(self.dir, "ca")] + list(names), check=True)
        hosts = os.path.join(self.dir, "hosts")
        with open("/etc/hosts") as f, open(hosts, "w") as out:
            out.write(f.read() + "".join("127.0.0.1 %s\n" % n for n in names if "*" not in n))
        bundle = os.path.join(self.dir, "ca-bundle.crt")
        with open("/etc/ssl/certs/ca-certificates.crt") as f, open(bundle, "w") as out, \
                open(os.path.join(self.dir, "ca", "ca.pem")) as ca:
            out.write(f.read() + ca.read())
        for source, target in ((hosts, "/etc/hosts"), (bundle, "/etc/ssl/certs/ca-certificates.crt")):
            subprocess.run(["mount", "--bind", source, target], check=True)
        self.routes_path = os.path.join(self.dir, "routes.json")
        self.log_path = os.path.join(self.dir, "requests.log")
        self.routes = {}
        self._write_routes()
        ready = os.path.join(self.dir, "ready")
        os.mkfifo(ready)
        self.proc = subprocess.Popen(
            [sys.executable, tool, "serve", "--cert", os.path.join(self.dir, "ca", "server.pem"),
             "--key", os.path.join(self.dir, "ca", "server.key"), "--routes", self.routes_path,
             "--log", self.log_path, "--ready-file", ready], start_new_session=True)
        with open(ready) as f:  # the stand-in writes its port once it listens
            f.readline()

    def _write_routes(self):
        tmp = self.routes_path + ".tmp"
        with open(tmp, "w") as f:
            json.dump(self.routes, f)
        os.replace(tmp, self.routes_path)

    def route(self, path, answer):
        """Sets the answer for a path (query not included); None removes it."""
        if answer is None:
            self.routes.pop(path, None)
        else:
            self.routes[path] = answer
        self._write_routes()

    def requests(self):
        try:
            with open(self.log_path) as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def stop(self):
        _stop(self.proc)
        for target in ("/etc/ssl/certs/ca-certificates.crt", "/etc/hosts"):
            subprocess.run(["umount", target], check=False)
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False


class PrivateBus:
    """A private D-Bus session bus. Whatever it starts on demand (the accessibility bus launcher
    among them) runs in the bus's own process group, so `stop()` ends all of it and nothing is
    left behind on the machine.

        with PrivateBus() as bus:
            App(extra_env=bus.env) ...
    """

    def __init__(self):
        self.proc = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, process_group=0)
        self.address = self.proc.stdout.readline().decode().strip()
        if not self.address:
            self.stop()
            raise E2EError("the private D-Bus session did not start")
        self.env = {"DBUS_SESSION_BUS_ADDRESS": self.address}

    def stop(self):
        _stop(self.proc)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False


class PrivateKeyring:
    """A private D-Bus session with its own unlocked gnome-keyring (Secret Service), for tests of
    what the program keeps there. The bus, the keyring daemon and whatever the bus starts on
    demand run in one process group of their own, ended by `stop()`.

        with PrivateKeyring() as keyring:
            App(extra_env=keyring.env) ...
            keyring.lookup("Quorvinelda/env/GITHUB_TOKEN")
    """

    def __init__(self):
        self.home = tempfile.mkdtemp(prefix="qv-keyring-")
        runtime = os.path.join(self.home, "runtime")
        os.makedirs(runtime, mode=0o700)
        os.makedirs(os.path.join(self.home, "data"))
        try:
            self.bus = PrivateBus()
        except E2EError:
            shutil.rmtree(self.home, ignore_errors=True)
            raise
        self.address = self.bus.address
        self.env = dict(self.bus.env)
        group = self.bus.proc.pid
        daemon_env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address,
                          XDG_DATA_HOME=os.path.join(self.home, "data"), XDG_RUNTIME_DIR=runtime)
        # Unlocking with a password up front makes the login keyring the default collection;
        # without it every call would wait on a prompt nobody answers.
        self.daemon = subprocess.Popen(
            ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets",
             "--control-directory=" + os.path.join(runtime, "keyring")],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            env=daemon_env, process_group=group)
        self.daemon.stdin.write(b"pw")
        self.daemon.stdin.close()
        deadline = time.time() + 20
        while not self._has_secrets():
            if time.time() > deadline or self.daemon.poll() is not None:
                self.stop()
                raise E2EError("the private keyring did not come up")
            time.sleep(0.1)

    def _has_secrets(self):
        out = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
             "string:org.freedesktop.secrets"],
            env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address), capture_output=True,
            text=True, timeout=10)
        return "boolean true" in out.stdout

    def lookup(self, target):
        """The secret stored for the program under `target`, as raw bytes; None when absent."""
        out = subprocess.run(["secret-tool", "lookup", "app", "Quorvinelda", "target", target],
                             env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address),
                             capture_output=True, timeout=10)
        return out.stdout if out.returncode == 0 else None

    def stop(self):
        bus = getattr(self, "bus", None)
        if bus is not None:
            bus.stop()
        daemon = getattr(self, "daemon", None)
        if daemon is not None:
            try:
                daemon.wait(5)
            except subprocess.TimeoutExpired:
                pass
        shutil.rmtree(self.home, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False


class Xvfb:
    """A private X server on a display number no other server holds."""

    def __init__(self, size="1920x1080x24"):
        try:
            self.proc, number = xvfb_display.start(size)
        except RuntimeError as e:
            raise E2EError("Xvfb did not start: %s" % e)
        self.display = ":%d" % number

    def stop(self):
        _stop(self.proc)


def _native_dialog(d):
    """The program's shown message dialog: a managed top-level window titled "Quorvinelda" that
    is transient for another. Tooltips (shown while the pointer rests on a button with a title)
    are transient too, but bypass the window manager (override-redirect), and carry no title."""
    from Xlib import X

    transient = d.intern_atom("WM_TRANSIENT_FOR")
    stack = [d.screen().root]
    while stack:
        w = stack.pop()
        try:
            attributes = w.get_attributes()
            if (w.get_full_property(transient, X.AnyPropertyType) is not None
                    and attributes.map_state == X.IsViewable and not attributes.override_redirect
                    and w.get_wm_name() == "Quorvinelda"):
                return w
            stack.extend(w.query_tree().children)
        except Exception:
            continue
    return None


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


# The program draws its page without GPU compositing; a WebDriver screenshot then waits for the
# next painted frame, and a page where nothing moves paints none. A mark of one pixel, all but
# transparent, is repainted on every frame until the screenshot has been taken.
SCREENSHOT_NUDGE = """
var m = document.getElementById('qv-e2e-nudge');
if (!m) {
  m = document.createElement('div');
  m.id = 'qv-e2e-nudge';
  m.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;'
    + 'z-index:2147483647;background:#000;opacity:0.004';
  document.documentElement.appendChild(m);
}
var until = performance.now() + 20000;
(function tick() {
  m.style.opacity = m.style.opacity === '0.004' ? '0.005' : '0.004';
  if (m.isConnected && performance.now() < until) requestAnimationFrame(tick);
})();
"""


class App:
    """The program in automation mode with a private home, one WebDriver session on its window."""

    def __init__(self, app=None, extra_env=None, start_timeout=60, prepare=None,
                 screen="1920x1080x24", home=None, ready=None):
        self.app = app or os.environ["QV_APP"]
        # The page counts as started when this script answers true (another browser than the
        # program has no command channel).
        self.ready = ready or "return document.readyState === 'complete' && !!window.__QV__"
        # A home handed in is an earlier run's (a restart): it is used as it is and kept.
        self.given_home = home
        self.screen = screen
        self.extra_env = extra_env or {}
        self.prepare = prepare
        self.start_timeout = start_timeout
        self.xvfb = None
        self.driver_proc = None
        self.driver = None
        self.home = None
        self.secrets = set()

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
        self.home = self.given_home or tempfile.mkdtemp(prefix="qv-e2e-")
        self.roaming = os.path.join(self.home, "roaming")
        self.local = os.path.join(self.home, "local")
        for d in (self.roaming, self.local, os.path.join(self.home, "tmp")):
            os.makedirs(d, exist_ok=True)
        if self.prepare:
            self.prepare(self)
        self.xvfb = Xvfb(self.screen)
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
        # The program's environment, for a test that starts the program a second time as a user
        # would (on the same display, bus and folders).
        self.env = env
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
        self.wait_for(self.ready, timeout=self.start_timeout)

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
        found = self.secrets_in_clear() if self.home else []
        if self.home and not self.given_home and os.environ.get("QV_E2E_KEEP") != "1":
            shutil.rmtree(self.home, ignore_errors=True)
        if found:
            raise E2EError("secrets in clear in the private home: " + ", ".join(found))

    # ---- secrets ----
    def secret(self, text):
        """Registers a test secret (at least 8 characters) that must never be stored in clear;
        returns it."""
        if len(text) < 8:
            raise ValueError("a test secret needs at least 8 characters to be searched for")
        self.secrets.add(text)
        return text

    def secrets_in_clear(self):
        """The files under the private home that hold a registered secret, as "path: secret"."""
        needles = {s: [s.encode(), s.encode("utf-16-le")] for s in self.secrets}
        found = []
        for folder, _dirs, files in os.walk(self.home):
            for name in files:
                path = os.path.join(folder, name)
                try:
                    if not os.path.isfile(path) or os.path.islink(path):
                        continue
                    with open(path, "rb") as f:
                        data = f.read()
                except OSError:
                    continue
                for secret, forms in needles.items():
                    if any(form in data for form in forms):
                        found.append("%s: %s" % (os.path.relpath(path, self.home), secret))
        return found

    def log(self, tail=4000):
        """The driver's output, which holds the program's: under automation the page's console
        messages and the security policy's refusals are written there."""
        try:
            with open(self.log_path, "rb") as f:
                text = f.read().decode(errors="replace")
        except OSError:
            return ""
        return text[-tail:] if tail else text

    # ---- driving the page ----
    def script(self, body, *args, timeout=60):
        return self.driver.s("POST", "/execute/sync", {"script": body, "args": list(args)}, timeout)

    def async_script(self, body, *args, timeout=60):
        return self.driver.s("POST", "/execute/async", {"script": body, "args": list(args)}, timeout)

    def invoke(self, name, args=None):
        """Calls a command through the page's channel: {"ok": value} or {"error": text}."""
        if name == "save_session" and isinstance((args or {}).get("session"), dict):
            for key, value in args["session"].items():
                if key.endswith("_token") and isinstance(value, str) and len(value) >= 8:
                    self.secrets.add(value)
        return self.async_script(
            "var done = arguments[arguments.length - 1];"
            "window.__QV__.invoke(arguments[0], arguments[1]).then("
            "  function (v) { done({ok: v === undefined ? null : v}); },"
            "  function (e) { done({error: (e && e.message) || String(e)}); });",
            name, {} if args is None else args)

    def click(self, css):
        """Clicks the first element matching `css` as the user would (real pointer input, so the
        page sees a user gesture)."""
        found = self.driver.s("POST", "/element", {"using": "css selector", "value": css})
        element = next(iter(found.values()))
        return self.driver.s("POST", "/element/%s/click" % element, {})

    def click_text(self, css, text):
        """Clicks, as `click` does, the first element matching `css` whose trimmed text (or
        title) is exactly `text`."""
        found = self.script(
            "var css = arguments[0], text = arguments[1];"
            "var el = Array.from(document.querySelectorAll(css)).find(function (e) {"
            "  return e.textContent.trim() === text || e.getAttribute('title') === text;"
            "});"
            "document.querySelectorAll('[data-e2e-target]').forEach(function (e) {"
            "  e.removeAttribute('data-e2e-target'); });"
            "if (el) el.setAttribute('data-e2e-target', '1');"
            "return !!el;", css, text)
        if not found:
            raise E2EError("nothing matches %s with the text %r" % (css, text))
        return self.click("[data-e2e-target]")

    def press(self, *keys):
        """Presses keys one after another on the focused element (WebDriver key values, e.g.
        "\ue004" Tab, "\ue007" Enter, "\ue00c" Escape, or plain characters)."""
        actions = []
        for key in keys:
            actions += [{"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]
        self.driver.s("POST", "/actions", {"actions": [{"type": "key", "id": "kb", "actions": actions}]})

    def type_text(self, text):
        self.press(*list(text))

    def replace_text(self, css, text):
        """Clicks the field matching `css`, selects what it holds and types `text` over it, as a
        user would: the page sees every keystroke, so a field it controls keeps what was typed
        (a value set by script is put back by the page's next render)."""
        self.click(css)
        control, backspace = "\ue009", "\ue003"
        self.driver.s("POST", "/actions", {"actions": [{"type": "key", "id": "kb", "actions": [
            {"type": "keyDown", "value": control}, {"type": "keyDown", "value": "a"},
            {"type": "keyUp", "value": "a"}, {"type": "keyUp", "value": control},
            {"type": "keyDown", "value": backspace}, {"type": "keyUp", "value": backspace}]}]})
        self.type_text(text)
        self.wait_for("return document.querySelector(%s).value === %s" % (json.dumps(css), json.dumps(text)),
                      timeout=10)

    # The page's own dialogs (window.confirm), which the automation session holds.
    def alert_text(self):
        return self.driver.s("GET", "/alert/text")

    def accept_alert(self):
        return self.driver.s("POST", "/alert/accept", {})

    def dismiss_alert(self):
        return self.driver.s("POST", "/alert/dismiss", {})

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
        # What is in the page is on screen only once its transitions have ended and it has been
        # painted: wait for every animation that ends, then two frames. On a loaded machine a
        # frame can take seconds; after 20 s the picture is taken all the same.
        painted = self.async_script(
            "var done = arguments[arguments.length - 1];"
            "var timer = setTimeout(function () { done(false); }, 20000);"
            "var ending = document.getAnimations().filter(function (a) {"
            "  return a.effect && isFinite(a.effect.getComputedTiming().endTime); });"
            "Promise.all(ending.map(function (a) { return a.finished.catch(function () {}); }))"
            ".then(function () {"
            "  requestAnimationFrame(function () { requestAnimationFrame(function () {"
            "    clearTimeout(timer); done(true); }); }); });")
        if not painted:
            print("note: screenshot %s taken before the page painted" % name)
        folder = os.environ.get("QV_E2E_ARTIFACTS") or os.path.join(
            os.environ.get("QV_BINARY_DIR", tempfile.gettempdir()), "e2e-artifacts")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name + ".png")
        self.script(SCREENSHOT_NUDGE)
        try:
            shot = self.driver.s("GET", "/screenshot", timeout=180)
        finally:
            self.script("var m = document.getElementById('qv-e2e-nudge'); if (m) m.remove();")
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot))
        return path

    def answer_dialog(self, yes, timeout=60):
        """Answers the program's native Yes/No question at the keyboard, as a user would: the
        dialog gets the focus, then Alt+Y (its Yes button's mnemonic) or Return (No is the
        default button). Waits for the dialog to show and then to go; fails when it does not.
        A connection the X server drops while it keeps running is opened again; a server that
        ended is reported as such."""
        from Xlib import X, XK, display as xdisplay, error as xerror
        from Xlib.ext import xtest

        deadline = time.time() + timeout
        answered = False
        dropped = None
        for _ in range(3):
            d = None
            try:
                d = xdisplay.Display(self.xvfb.display)
                if not answered:
                    dialog = _native_dialog(d)
                    while dialog is None:
                        if time.time() > deadline:
                            raise E2EError("no native dialog was shown")
                        time.sleep(0.05)
                        dialog = _native_dialog(d)
                    dialog.set_input_focus(X.RevertToParent, X.CurrentTime)
                    d.sync()
                    time.sleep(0.2)  # the toolkit takes the focus before it reads keys
                    keys = ["Alt_L", "y"] if yes else ["Return"]
                    codes = [d.keysym_to_keycode(XK.string_to_keysym(k)) for k in keys]
                    for code in codes:
                        xtest.fake_input(d, X.KeyPress, code)
                    for code in reversed(codes):
                        xtest.fake_input(d, X.KeyRelease, code)
                    d.sync()
                    answered = True
                while _native_dialog(d) is not None:
                    if time.time() > deadline:
                        raise E2EError("the native dialog stayed after the answer")
                    time.sleep(0.05)
                return
            except (xerror.ConnectionClosedError, ConnectionError) as e:
                if self.xvfb.proc.poll() is not None:
                    raise E2EError("the X server ended (code %s) while a dialog was awaited"
                                   % self.xvfb.proc.returncode)
                dropped = e
            finally:
                if d is not None:
                    try:
                        d.close()
                    except Exception:
                        pass
        raise E2EError("the X server kept dropping the connection: %s" % dropped)

    def data_path(self, *parts):
        """A path inside the program's roaming data folder (the asset scope)."""
        return os.path.join(self.roaming, APP_ID, *parts)

    def write_document(self, name, value):
        """Writes a per-user JSON document (settings.json, quorvinelda_setup.json, ...)."""
        path = self.data_path(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            json.dump(value, f, ensure_ascii=False, indent=2)
        return path

    def wait_document(self, name, predicate, timeout=30):
        """A per-user document once `predicate` holds for it (the program writes documents when
        the page's calls reach it); None when it does not within the time."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                doc = self.read_document(name)
                if predicate(doc):
                    return doc
            except (OSError, ValueError):
                pass
            time.sleep(0.1)
        return None

    def read_document(self, name):
        with open(self.data_path(name), encoding="utf-8") as f:
            return json.load(f)


def complete_setup(app, settings=None):
    """Prepares a profile that finished the wizard: a ready stand-in runtime home under the
    private home (a model on the local provider, so no key is needed), settings.json with `settings`
    and that home, and the finished setup state. For `App(prepare=...)`."""
    home = os.path.join(app.home, "runtime")
    tools = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools")
    subprocess.run([sys.executable, os.path.join(tools, "standin_runtime.py"), "build", home],
                   check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(home, "config.yaml"), "w", encoding="utf-8") as f:
        f.write("model:\n  provider: custom\n  default: standin-model\n")
    app.write_document("settings.json", dict(settings or {}, paths={"hermes_root": home}))
    app.write_document("quorvinelda_setup.json", {
        "completed": True, "completed_at": "2026-01-02T03:04:05.678Z",
        "hermes_path": home, "tos_accepted": True})
    return home


def wait_until(condition, timeout):
    """Whether `condition()` comes to hold within `timeout` seconds, asked every tenth of one."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return False


def request_header(request, name):
    """A header of a request the stand-in backend recorded ([name, value] pairs), any case."""
    for k, v in request["headers"]:
        if k.lower() == name.lower():
            return v
    return None


class _LoopbackServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class QuietHandler(http.server.BaseHTTPRequestHandler):
    """A request handler that keeps the test's output to its own lines."""

    def log_message(self, *args):
        pass


def serve_loopback(handler, host="127.0.0.1"):
    """Serves `handler` (a request handler class) on a free port of `host` from a thread of its
    own; the caller ends it with `shutdown()`. The port is `server.server_address[1]`."""
    server = _LoopbackServer((host, 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


# An asynchronous script: loads the picture at arguments[0]; "loaded <width>" or "error".
LOAD_IMAGE = """
var url = arguments[0], done = arguments[arguments.length - 1];
var img = new Image();
img.onload = function () { done('loaded ' + img.naturalWidth); };
img.onerror = function () { done('error'); };
img.src = url;
"""


def copy_text(locale, key, *args):
    """A text of the interface's copy table for `locale` ("en" or "zh-TW"), with "%s" filled."""
    root = os.environ.get("QV_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..")
    with open(os.path.join(root, "ui", "public", "data", "locales", locale, "copy.json"),
              encoding="utf-8") as f:
        value = json.load(f)
    for part in key.split("."):
        value = value[part]
    for a in args:
        value = value.replace("%s", str(a), 1)
    return value


PAGE_HEALTH = """
var done = arguments[arguments.length - 1];
// Pictures still loading are waited for (at most 5 s), then the fonts.
var pending = Array.from(document.images).filter(function (i) { return !i.complete; })
  .map(function (i) {
    return new Promise(function (r) { i.addEventListener('load', r); i.addEventListener('error', r); });
  });
var capped = Promise.race([Promise.all(pending), new Promise(function (r) { setTimeout(r, 5000); })]);
capped.then(function () { return document.fonts.ready; }).then(function () {
  var images = Array.from(document.images).map(function (i) {
    return {src: i.currentSrc || i.src, ok: i.complete && i.naturalWidth > 0};
  });
  var fonts = Array.from(document.fonts).filter(function (f) { return f.status === 'loaded'; })
    .map(function (f) { return f.family.replace(/["']/g, '') + ' ' + f.weight; });
  var failedFonts = Array.from(document.fonts).filter(function (f) { return f.status === 'error'; })
    .map(function (f) { return f.family.replace(/["']/g, '') + ' ' + f.weight; });
  var sheets = Array.from(document.styleSheets).map(function (s) { return s.href || 'inline'; });
  done({images: images, fonts: fonts, failedFonts: failedFonts, sheets: sheets,
        bodyFont: getComputedStyle(document.body).fontFamily});
});
"""


def texts(app, css):
    """The trimmed text of every element matching `css`, in document order."""
    return app.script("return Array.from(document.querySelectorAll(arguments[0]))"
                      ".map(function (e) { return e.textContent.trim(); })", css)


def page_health(app):
    """What the page loaded: its images (and whether each decoded), the fonts in use and the ones
    that failed, its style sheets, and the security-policy refusals the program logged."""
    report = app.async_script(PAGE_HEALTH)
    log = app.log(tail=0)
    report["refusals"] = [line for line in log.splitlines()
                          if "Refused to" in line or "Content Security Policy" in line]
    report["console_errors"] = [line for line in log.splitlines() if "CONSOLE" in line and "ERROR" in line]
    return report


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
