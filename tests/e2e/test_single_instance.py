#!/usr/bin/env python3
"""One program per user session and data folder. A first copy (driven through its window) saves a
chat history and runs the master gateway on a stand-in runtime; starting the program a second
time, as from the menu, brings the first copy's window to the front and exits 0, with no second
window, no second gateway and the history file untouched. Without a session bus the data folder's
lock keeps the second copy off the same way. Two copies started at once leave one window. A copy
for another data folder on the same bus and display is a program of its own. Runs in a private
network namespace (the gateway port is fixed) with a private session bus."""
import json
import os
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qv_e2e import (App, Checks, E2EError, PrivateBus, private_network,  # noqa: E402
                    processes_in, program_pids, wait_until)

SOURCE = os.environ.get("QV_SOURCE_DIR") or os.path.dirname(os.path.dirname(
    os.path.dirname(os.path.abspath(__file__))))
HISTORY = {"conversations": [{"id": "c1", "title": "First copy", "messages": [
    {"role": "user", "content": "Keep this conversation"},
    {"role": "assistant", "content": "Kept."}]}]}


class Screen:
    """The X display as a user sees it: which top-level windows show, in stacking order."""

    def __init__(self, name):
        from Xlib import display
        self.d = display.Display(name)
        self.root = self.d.screen().root

    def shown(self):
        """The mapped top-level windows, bottom first, as (window id, title)."""
        from Xlib import X
        out = []
        for w in self.root.query_tree().children:
            try:
                if w.get_attributes().map_state == X.IsViewable:
                    out.append((w.id, w.get_wm_name()))
            except Exception:
                continue
        return out

    def titled(self, title):
        return [wid for wid, name in self.shown() if name == title]

    def cover(self):
        """A window of another program over the whole screen, on top of everything."""
        from Xlib import X
        s = self.d.screen()
        w = self.root.create_window(0, 0, s.width_in_pixels, s.height_in_pixels, 0, s.root_depth,
                                    X.InputOutput, X.CopyFromParent,
                                    background_pixel=s.white_pixel)
        w.set_wm_name("another program")
        w.map()
        self.d.sync()
        return w.id

    def above(self, upper, lower):
        order = [wid for wid, _ in self.shown()]
        return upper in order and lower in order and order.index(upper) > order.index(lower)


def folder_env(env, home):
    """The program's environment with every per-user folder in `home`."""
    env = dict(env)
    env.update({"HOME": home, "USERPROFILE": home, "APPDATA": os.path.join(home, "roaming"),
                "LOCALAPPDATA": os.path.join(home, "local"),
                "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
                "XDG_CACHE_HOME": os.path.join(home, ".cache")})
    return env


def start_plain(env):
    return subprocess.Popen([os.environ["QV_APP"]], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, start_new_session=True)


def end(proc, t, label):
    """SIGTERM, the way a log-out ends the program: it must close as a window close does."""
    proc.send_signal(signal.SIGTERM)
    try:
        code = proc.wait(60)
    except subprocess.TimeoutExpired:
        proc.kill()
        code = proc.wait()
    t.equal(label, code, 0)


def second_start(t, app, screen, env, label, window):
    """Starts the program again with `env`; it must leave at once with 0 and change nothing."""
    history_path = os.path.join(app.roaming, "com.quorvinelda.desktop", "chat_history.json")
    with open(history_path, "rb") as f:
        history = f.read()
    stamp = os.stat(history_path).st_mtime_ns
    gateways = processes_in(app.hermes)
    copies = program_pids(app.home)
    cover = screen.cover()
    t.check(label + ": another program covers the window", screen.above(cover, window), screen.shown())
    second = subprocess.run([os.environ["QV_APP"]], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, timeout=120)
    t.equal(label + ": the second start exits 0", second.returncode, 0)
    t.equal(label + ": one program", program_pids(app.home), copies)
    t.equal(label + ": one window", screen.titled("Quorvinelda"), [window])
    t.equal(label + ": the same gateway processes", processes_in(app.hermes), gateways)
    with open(history_path, "rb") as f:
        t.check(label + ": the first copy's history intact",
                f.read() == history and os.stat(history_path).st_mtime_ns == stamp)
    return second, cover


def main():
    private_network()
    t = Checks("e2e single instance")

    def prepare(app):
        app.hermes = os.path.join(app.local, "hermes")
        subprocess.run([sys.executable, os.path.join(SOURCE, "tests/tools/standin_runtime.py"),
                        "build", app.hermes], check=True, stdout=subprocess.DEVNULL)

    with PrivateBus() as bus:
        app = App(prepare=prepare, extra_env=bus.env)
        app.start()
        others = []
        try:
            t.equal("history saved", app.invoke("save_chat_history", {"history": HISTORY}),
                    {"ok": None})
            master = app.invoke("start_master_gateway")
            t.check("master gateway running", (master.get("ok") or {}).get("gateway_online") is True,
                    json.dumps(master))
            screen = Screen(app.xvfb.display)
            window = screen.titled("Quorvinelda")
            t.equal("the first copy's window", len(window), 1)
            window = window[0]

            # From the menu a second time: the running window comes to the front.
            _, cover = second_start(t, app, screen, app.env, "on the bus", window)
            t.check("on the bus: the running window comes to the front",
                    wait_until(lambda: screen.above(window, cover), 30), screen.shown())

            # Without a session bus: the data folder's lock.
            no_bus = dict(app.env, DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus")
            second, _ = second_start(t, app, screen, no_bus, "without a bus", window)
            t.check("without a bus: says why it left", b"already running" in second.stderr,
                    second.stderr[-2000:])
            t.equal("the first copy still answers", app.invoke("load_chat_history"),
                    {"ok": HISTORY})

            # Another data folder on the same bus and display: a program of its own.
            other = folder_env(app.env, tempfile.mkdtemp(prefix="qv-e2e-other-"))
            others.append(other["HOME"])
            proc = start_plain(other)
            t.check("another data folder opens its own window",
                    wait_until(lambda: len(screen.titled("Quorvinelda")) == 2, 60), screen.shown())
            end(proc, t, "another data folder: SIGTERM ends it with 0")

            # Two starts at once on a fresh data folder: one window.
            fresh = folder_env(app.env, tempfile.mkdtemp(prefix="qv-e2e-twice-"))
            others.append(fresh["HOME"])
            pair = [start_plain(fresh), start_plain(fresh)]
            t.check("two at once: one leaves with 0",
                    wait_until(lambda: any(p.poll() == 0 for p in pair), 60),
                    [p.poll() for p in pair])
            t.check("two at once: the other opens the one window",
                    wait_until(lambda: len(screen.titled("Quorvinelda")) == 2, 60)
                    and len(program_pids(fresh["HOME"])) == 1, screen.shown())
            for p in pair:
                if p.poll() is None:
                    end(p, t, "two at once: SIGTERM ends the one that runs with 0")
        except E2EError as e:
            t.check("driving the window", False, "%s\n%s" % (e, app.log()))
        finally:
            app.stop()
            for home in others:
                subprocess.run(["rm", "-rf", home])
    return t.finish()


if __name__ == "__main__":
    sys.exit(main())
