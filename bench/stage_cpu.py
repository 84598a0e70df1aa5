#!/usr/bin/env python3
"""The pet stage's cost, side by side in one run under one private X server and software GL.

Three figures, each the CPU used by a process and all its descendants (the web processes) while
the pointer rests outside the window:
  stage      the program with a completed set-up, the stand-in runtime and the stage shown
  no stage   the same with "railCollapsed": true (no stage is mounted)
  frame loop a bare WebKitGTK window whose page runs an empty animation-frame loop, the floor any
             per-frame loop pays here
and the stage's extra CPU (stage - no stage) as a ratio of the frame loop's, which should stay at
or below 1.5. Then the window is unmapped, and the program with the stage must cost no more than
without it. Finally a long run prints the memory of the program and its web processes at minute
1 and at the last minute.

usage: stage_cpu.py BUILD_DIR [--seconds N] [--rounds N] [--memory-minutes N]
"""
import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from qv_e2e import APP_ID, PrivateBus, Xvfb, private_network  # noqa: E402

from Xlib import X, display  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
PAGE = os.sysconf("SC_PAGE_SIZE")


def tree(root):
    """The pid and every live descendant of it."""
    parents = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open("/proc/%s/stat" % name) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                parents[int(name)] = int(fields[1])
            except OSError:
                continue
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(p for p, parent in parents.items() if parent == pid)
    return found


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            continue
    return total / TICKS


def memory_kib(pids):
    """Proportional set size of the processes (shared pages split among their users)."""
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            continue
    return total


def cpu_percent(proc, seconds):
    pids = tree(proc.pid)
    start, t0 = cpu_seconds(pids), time.monotonic()
    time.sleep(seconds)
    pids = tree(proc.pid)
    return 100.0 * (cpu_seconds(pids) - start) / (time.monotonic() - t0)


def private_home(collapsed):
    home = tempfile.mkdtemp(prefix="qv-bench-stage-")
    runtime = os.path.join(home, "runtime")
    subprocess.run([sys.executable, os.path.join(HERE, "..", "tests", "tools", "standin_runtime.py"),
                    "build", runtime], check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(runtime, "config.yaml"), "w", encoding="utf-8") as f:
        f.write("model:\n  provider: custom\n  default: standin-model\n")
    data = os.path.join(home, "roaming", APP_ID)
    os.makedirs(data)
    with open(os.path.join(data, "settings.json"), "w", encoding="utf-8") as f:
        json.dump({"locale": "en", "railCollapsed": collapsed, "paths": {"hermes_root": runtime}}, f)
    with open(os.path.join(data, "quorvinelda_setup.json"), "w", encoding="utf-8") as f:
        json.dump({"completed": True, "completed_at": "2026-01-02T03:04:05.678Z",
                   "hermes_path": runtime, "tos_accepted": True}, f)
    return home


# The run's own session bus (set by main): what it starts on demand ends with it.
SESSION_BUS = {}


def environment(xdisplay, home):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("WAYLAND", "DBUS_SESSION"))}
    env.update({"DISPLAY": xdisplay, "HOME": home, "USERPROFILE": home,
                "APPDATA": os.path.join(home, "roaming"), "LOCALAPPDATA": os.path.join(home, "local"),
                "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
                "XDG_CACHE_HOME": os.path.join(home, ".cache"), "NO_AT_BRIDGE": "1",
                "GTK_A11Y": "none", "LIBGL_ALWAYS_SOFTWARE": "1"})
    env.update(SESSION_BUS)
    return env


def pointer_away(xdisplay):
    d = display.Display(xdisplay)
    screen = d.screen()
    screen.root.warp_pointer(screen.width_in_pixels - 1, screen.height_in_pixels - 1)
    d.sync()
    d.close()


def unmap_window(xdisplay, title="Quorvinelda", timeout=10.0):
    """Unmaps the program's top-level window, as a minimised or hidden window is; answers whether
    it is unmapped."""
    d = display.Display(xdisplay)
    try:
        deadline = time.time() + timeout
        while time.time() < deadline:
            stack = [d.screen().root]
            while stack:
                w = stack.pop()
                try:
                    if w.get_wm_name() == title and w.get_attributes().map_state == X.IsViewable:
                        w.unmap()
                        d.sync()
                    stack.extend(w.query_tree().children)
                except Exception:
                    continue
            time.sleep(0.5)
            shown = []
            stack = [d.screen().root]
            while stack:
                w = stack.pop()
                try:
                    if w.get_wm_name() == title and w.get_attributes().map_state == X.IsViewable:
                        shown.append(w)
                    stack.extend(w.query_tree().children)
                except Exception:
                    continue
            if not shown:
                return True
        return False
    finally:
        d.close()


class Running:
    """One process tree under the X server, ended on exit."""

    def __init__(self, cmd, xdisplay, home=None, settle=20.0):
        self.home = home or tempfile.mkdtemp(prefix="qv-bench-stage-")
        self.log = os.path.join(self.home, "output.log")
        with open(self.log, "wb") as out:
            self.proc = subprocess.Popen(cmd, env=environment(xdisplay, self.home), stdout=out,
                                         stderr=subprocess.STDOUT, start_new_session=True)
        self.xdisplay = xdisplay
        self.settle = settle

    def ended(self):
        if self.proc.poll() is None:
            return None
        with open(self.log, "rb") as f:
            return "%s ended (%s): %s" % (os.path.basename(self.proc.args[0]), self.proc.returncode,
                                           f.read()[-1500:].decode(errors="replace"))

    def __enter__(self):
        time.sleep(self.settle)
        if self.ended():
            raise RuntimeError(self.ended())
        pointer_away(self.xdisplay)
        time.sleep(1.0)
        return self

    def __exit__(self, *exc):
        try:
            os.killpg(self.proc.pid, signal.SIGTERM)
            self.proc.wait(10)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait()
        shutil.rmtree(self.home, ignore_errors=True)
        return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--memory-minutes", type=int, default=10)
    args = parser.parse_args()
    private_network()
    with open(os.path.join(args.build, "bench", "bench_paths.json")) as f:
        paths = json.load(f)
    app = [paths["app"]]
    loop = [paths["bare_window"], "--frame-loop"]

    bus = PrivateBus()
    SESSION_BUS.update(bus.env)
    xvfb = Xvfb()
    try:
        figures = {"stage": [], "no stage": [], "frame loop": []}
        for _ in range(args.rounds):
            for name, cmd, home in (("stage", app, lambda: private_home(False)),
                                    ("no stage", app, lambda: private_home(True)),
                                    ("frame loop", loop, lambda: None)):
                with Running(cmd, xvfb.display, home()) as run:
                    figures[name].append(cpu_percent(run.proc, args.seconds))
                    if run.ended():
                        raise RuntimeError(run.ended())
        m = {k: statistics.median(v) for k, v in figures.items()}
        for k, v in figures.items():
            print("stage cpu: %-10s %5.1f %% of a core (median of %s)"
                  % (k, m[k], ", ".join("%.1f" % x for x in v)))
        extra = m["stage"] - m["no stage"]
        print("stage cpu: the stage's extra %.1f %%, %.2f x the empty frame loop's %.1f %% (goal <= 1.5)"
              % (extra, extra / m["frame loop"] if m["frame loop"] > 0 else float("inf"), m["frame loop"]))

        hidden = {}
        for name, collapsed in (("stage", False), ("no stage", True)):
            with Running(app, xvfb.display, private_home(collapsed)) as run:
                if not unmap_window(xvfb.display):
                    raise RuntimeError("the window could not be unmapped")
                time.sleep(2)
                hidden[name] = cpu_percent(run.proc, args.seconds)
        print("stage cpu: window unmapped: stage %.1f %%, no stage %.1f %% (extra %.1f %%)"
              % (hidden["stage"], hidden["no stage"], hidden["stage"] - hidden["no stage"]))

        if args.memory_minutes >= 2:
            with Running(app, xvfb.display, private_home(False), settle=1.0) as run:
                time.sleep(max(0.0, 60 - 2.0))
                first = memory_kib(tree(run.proc.pid))
                time.sleep(60 * (args.memory_minutes - 1))
                last = memory_kib(tree(run.proc.pid))
            print("stage memory: %.1f MiB at minute 1, %.1f MiB at minute %d (growth %+.1f %%, goal <= 5 %%)"
                  % (first / 1024, last / 1024, args.memory_minutes, 100.0 * (last - first) / first))
    finally:
        xvfb.stop()
        bus.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
