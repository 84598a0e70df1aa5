#!/usr/bin/env python3
"""The pet stage's cost, side by side in one run under one private X server and software GL.

Three figures, each the CPU used by the program of one run and its web processes (the run's
processes live in a process namespace of their own) while the pointer rests outside the window:
  stage      the program with a completed set-up, the stand-in runtime and the stage shown
  no stage   the same with "railCollapsed": true (no stage is mounted)
  frame loop a bare WebKitGTK window whose page runs an empty animation-frame loop, the floor any
             per-frame loop pays here
The three alternate round by round (each round in another order), each round a fresh start that
settles before it is measured; each mode's minimum, median and maximum are printed, and the
stage's extra CPU (stage - no stage) as a ratio of the frame loop's, which should stay at or below
1.5. Then the window is unmapped, and the program with the stage must cost no more than without
it. Finally a long run prints the private memory (Private_Clean + Private_Dirty, and Pss_Anon) of
the program and its web processes at minute 1 and at the last minute: unlike the proportional
set size it does not fall when other processes map the same libraries.

Every run ends with all it started (bench/contain.py); the benchmark prints what a run left
running when the program was ended, and last what is still running of the whole benchmark.

usage: stage_cpu.py BUILD_DIR [--seconds N] [--settle N] [--rounds N] [--memory-minutes N]
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from qv_e2e import APP_ID, PrivateBus, Xvfb, private_network  # noqa: E402
from contain import Contained, print_leftovers, summarize_left  # noqa: E402

from Xlib import X, display  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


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
    """Private memory of the processes (Private_Clean + Private_Dirty) and their Pss_Anon."""
    private = anon = 0
    for pid in pids:
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                for line in f:
                    if line.startswith(("Private_Clean:", "Private_Dirty:")):
                        private += int(line.split()[1])
                    elif line.startswith("Pss_Anon:"):
                        anon += int(line.split()[1])
        except OSError:
            continue
    return private, anon


def own_pids(run):
    """The program of a run and its web processes (not the stand-in runtime's gateways and tools,
    which run alike with and without the stage)."""
    found = []
    for pid in run.pids():
        try:
            exe = os.readlink("/proc/%d/exe" % pid)
        except OSError:
            continue
        if exe == run.exe or os.path.basename(exe).startswith("WebKit"):
            found.append(pid)
    return found


def cpu_percent(run, seconds):
    start, t0 = cpu_seconds(own_pids(run)), time.monotonic()
    time.sleep(seconds)
    return 100.0 * (cpu_seconds(own_pids(run)) - start) / (time.monotonic() - t0)


def private_home(collapsed, parent=None):
    home = tempfile.mkdtemp(prefix="qv-bench-stage-", dir=parent)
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
    """One run of a program under the X server, in a process namespace of its own; ended, with
    everything it started, on exit. What the program left running when it was ended goes to
    `LEFT`."""

    def __init__(self, cmd, xdisplay, home, settle):
        self.home = home
        self.log = os.path.join(self.home, "output.log")
        with open(self.log, "wb") as out:
            self.run = Contained(cmd, env=environment(xdisplay, self.home), stdout=out,
                                 stderr=subprocess.STDOUT)
        self.run.exe = os.path.realpath(cmd[0])
        self.name = os.path.basename(cmd[0])
        self.xdisplay = xdisplay
        self.settle = settle

    def ended(self):
        if self.run.poll() is None:
            return None
        with open(self.log, "rb") as f:
            return "%s ended: %s" % (self.name, f.read()[-1500:].decode(errors="replace"))

    def __enter__(self):
        time.sleep(self.settle)
        if self.ended():
            raise RuntimeError(self.ended())
        pointer_away(self.xdisplay)
        time.sleep(1.0)
        return self

    def __exit__(self, *exc):
        left = self.run.stop()
        RUNS[0] += 1
        if left:
            LEFT.append(left)
        shutil.rmtree(self.home, ignore_errors=True)
        return False


# What the programs left running when they were ended (the namespace then ended it), and how many
# runs there were.
LEFT = []
RUNS = [0]


def spread(values):
    return "min %.1f, median %.1f, max %.1f" % (min(values), statistics.median(values), max(values))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--settle", type=float, default=5)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--memory-minutes", type=int, default=10)
    args = parser.parse_args()
    private_network()
    with open(os.path.join(args.build, "bench", "bench_paths.json")) as f:
        paths = json.load(f)
    app = [paths["app"]]
    loop = [paths["bare_window"], "--frame-loop"]
    work = tempfile.mkdtemp(prefix="qv-bench-stage-")

    bus = PrivateBus()
    SESSION_BUS.update(bus.env)
    xvfb = Xvfb()
    try:
        modes = (("stage", app, lambda: private_home(False, work)),
                 ("no stage", app, lambda: private_home(True, work)),
                 ("frame loop", loop, lambda: tempfile.mkdtemp(prefix="qv-bench-stage-", dir=work)))
        figures = {name: [] for name, _, _ in modes}
        ratios = []
        for r in range(args.rounds):
            for name, cmd, home in modes[r % 3:] + modes[:r % 3]:
                with Running(cmd, xvfb.display, home(), args.settle) as run:
                    figures[name].append(cpu_percent(run.run, args.seconds))
                    if run.ended():
                        raise RuntimeError(run.ended())
            loop_cpu = figures["frame loop"][-1]
            if loop_cpu > 0:
                ratios.append((figures["stage"][-1] - figures["no stage"][-1]) / loop_cpu)
        m = {k: statistics.median(v) for k, v in figures.items()}
        for k, v in figures.items():
            print("stage cpu: %-10s %5.1f %% of a core (%s; rounds %s; load %.1f)"
                  % (k, m[k], spread(v), ", ".join("%.1f" % x for x in v), os.getloadavg()[0]))
        extra = m["stage"] - m["no stage"]
        print("stage cpu: the stage's extra %.1f %%, %.2f x the empty frame loop's %.1f %% (goal <= 1.5;"
              " per round %s; load %.1f)"
              % (extra, extra / m["frame loop"] if m["frame loop"] > 0 else float("inf"),
                 m["frame loop"], spread(ratios) if ratios else "-", os.getloadavg()[0]))

        hidden = {"stage": [], "no stage": []}
        for r in range(max(1, args.rounds // 2)):
            for name, collapsed in (("stage", False), ("no stage", True))[::1 if r % 2 == 0 else -1]:
                with Running(app, xvfb.display, private_home(collapsed, work), args.settle) as run:
                    if not unmap_window(xvfb.display):
                        raise RuntimeError("the window could not be unmapped")
                    time.sleep(2)
                    hidden[name].append(cpu_percent(run.run, args.seconds))
        hs, hn = statistics.median(hidden["stage"]), statistics.median(hidden["no stage"])
        print("stage cpu: window unmapped: stage %.1f %% (%s), no stage %.1f %% (%s), extra %.1f %%"
              % (hs, spread(hidden["stage"]), hn, spread(hidden["no stage"]), hs - hn))

        if args.memory_minutes >= 2:
            with Running(app, xvfb.display, private_home(False, work), 1.0) as run:
                time.sleep(max(0.0, 60 - 2.0))
                first = memory_kib(own_pids(run.run))
                time.sleep(60 * (args.memory_minutes - 1))
                last = memory_kib(own_pids(run.run))
            print("stage memory: private %.1f MiB at minute 1, %.1f MiB at minute %d (growth %+.1f %%,"
                  " goal <= 5 %%); Pss_Anon %.1f -> %.1f MiB"
                  % (first[0] / 1024, last[0] / 1024, args.memory_minutes,
                     100.0 * (last[0] - first[0]) / first[0], first[1] / 1024, last[1] / 1024))
    finally:
        xvfb.stop()
        bus.stop()
        summarize_left("stage cpu", RUNS[0], LEFT, work)
        print_leftovers("stage cpu: after the benchmark", work)
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
