#!/usr/bin/env python3
"""Runs the benchmarks side by side (the first two under one private X server, in a private
network of their own) and prints their ratios, each with the load average of the machine when it
was taken (the machine may be shared: ratios taken side by side in one run are what count).

  startup    start of the process to the first painted page: the program against a bare
             WebKitGTK window loading the same interface page from disk
  usable     start of the process to a usable office (the boot done past a completed set-up, the
             online chip settled against a stand-in master gateway that answers at once, the
             composer shown, all of it painted) against the same bare window's first paint, then
             where the time went in the median run: the page's boot steps and every command call
             (arrival and reply at the native side), in order
  roundtrip  one command's round trip (page -> capability check -> dispatcher -> reply in the page)
             against a bare WebKit script-message echo
  chat relay a 10,000-event stream from the stand-in gateway through the agent chat relay against a
             bare libcurl client reading the same stream; then the first event's arrival and how
             soon a cancel closes the connection (bench/chat_relay_bench.cpp)
  unpack     content packs of a few hundred files (about 100 MiB; deflate, zstd and xz entries)
             unpacked by the program's extractor and by bsdtar, in alternating order

usage: run_bench.py BUILD_DIR [--rounds N] [--calls N] [--only startup,usable,roundtrip,relay,unpack]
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
sys.path.insert(0, os.path.join(HERE, "..", "tests", "tools"))
from qv_e2e import PrivateBus, Xvfb, private_network  # noqa: E402
from stage_cpu import private_home  # noqa: E402
from contain import Contained, print_leftovers, summarize_left  # noqa: E402
import standin_gateway  # noqa: E402

MASTER_PORT = 8642

# The run's own session bus (set by main): what it starts on demand ends with it.
SESSION_BUS = {}

# The run's own folder: every private home is made in it, so that what is still running of the
# run can be found at its end. What the programs left running when they were ended, and how many
# runs there were.
WORK = None
LEFT = []
RUNS = [0]


def load():
    return "load %.1f" % os.getloadavg()[0]


def private_env(display, home):
    env = dict(os.environ)
    for k in list(env):
        if k.startswith(("WAYLAND", "DBUS_SESSION")):
            del env[k]
    env.update({"DISPLAY": display, "HOME": home, "APPDATA": os.path.join(home, "roaming"),
                "LOCALAPPDATA": os.path.join(home, "local"), "USERPROFILE": home,
                "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
                "XDG_CACHE_HOME": os.path.join(home, ".cache"), "NO_AT_BRIDGE": "1"})
    env.update(SESSION_BUS)
    return env


def read_marker(path):
    try:
        with open(path) as f:
            text = f.read().strip()
        return text or None
    except OSError:
        return None


def first_paint_ms(cmd, display, home=None, first=None, usable=False, timeout=60):
    """Milliseconds from the start of `cmd` to its first painted page; with `usable`, the pair
    (first paint, the program's usable-office record with every time in ms from the start).
    The command runs in a process namespace of its own (bench/contain.py), ended with all it
    started, after `first` (see Contained); its start is taken just before the command itself
    is started in there."""
    home = home or tempfile.mkdtemp(prefix="qv-bench-", dir=WORK)
    marker = os.path.join(home, "first-paint")
    usable_file = os.path.join(home, "usable.json")
    started = os.path.join(home, "started")
    env = private_env(display, home)
    env["QUORVINELDA_FIRST_PAINT_FILE"] = marker
    if usable:
        env["QUORVINELDA_USABLE_FILE"] = usable_file
    run = Contained(cmd, started_file=started, first=first, env=env, stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL)
    try:
        deadline = time.time() + timeout
        painted = None
        while time.time() < deadline:
            text = read_marker(marker)
            if text and painted is None:
                painted = (int(text) - int(read_marker(started))) / 1e6
                if not usable:
                    return painted
            record = read_marker(usable_file) if painted is not None else None
            if record:
                return painted, relative_record(json.loads(record), int(read_marker(started)))
            if run.poll() is not None:
                raise RuntimeError("%s ended before %s" % (cmd[0], "painting" if painted is None
                                                             else "the office was usable"))
            time.sleep(0.005)
        raise RuntimeError("%s did not %s within %ds" % (cmd[0], "paint" if painted is None
                                                          else "reach a usable office", timeout))
    finally:
        left = run.stop()
        RUNS[0] += 1
        if left:
            LEFT.append(left)
        shutil.rmtree(home, ignore_errors=True)


def relative_record(record, start_ns):
    """The usable-office record with every time in ms from the process start; the page's marks
    are placed on the same clock through the page's time at the moment it answered."""
    ms = lambda ns: (ns - start_ns) / 1e6  # noqa: E731
    usable = ms(record["usable_ns"])
    page = record.get("page") or {}
    offset = usable - page.get("now_ms", 0.0)
    return {"usable": usable,
            "milestones": [(m["name"], ms(m["ns"])) for m in record["milestones"]],
            "marks": [(m["name"], m["ms"] + offset) for m in page.get("marks", [])],
            "late_frames": [(f["from"] + offset, f["ms"]) for f in page.get("late_frames", [])],
            "calls": [(c["name"], ms(c["arrive_ns"]),
                       None if c["reply_ns"] is None else ms(c["reply_ns"]), c["ok"])
                      for c in record["calls"]]}


def print_breakdown(paint, r):
    """Where the time to a usable office went: a time line of the shell's load milestones, the
    page's boot steps and each command call, and for each call what ended last before it came
    (what it waited on)."""
    events = [(t, "shell", name) for name, t in r["milestones"]]
    events.append((paint, "shell", "first paint (double animation frame after load)"))
    events += [(t, "page", name) for name, t in r["marks"]]
    events += [(t, "frame", "no frame for %.1f ms (the page's thread busy)" % ms)
               for t, ms in r["late_frames"]]
    ended = [(t, name) for name, t in r["marks"]]
    ended += [(end, name) for name, _, end, _ in r["calls"] if end is not None]
    for name, arrive, end, ok in r["calls"]:
        before = [e for e in ended if e[0] <= arrive]
        after = max(before)[1] if before else "-"
        took = "pending" if end is None else "%6.1f ms%s" % (end - arrive, "" if ok else " (error)")
        events.append((arrive, "call", "%-28s %s  (after %s)" % (name, took, after)))
    print("usable breakdown (median run; ms from process start):")
    for t, kind, text in sorted(events, key=lambda e: e[0]):
        print("  %8.1f  %-5s %s" % (t, kind, text))
    print("  %8.1f  page  office usable and painted" % r["usable"])
    # The share of the wait spent inside native commands (overlapping calls counted once).
    spans = sorted((a, e if e is not None else r["usable"]) for _, a, e, _ in r["calls"])
    busy, reach = 0.0, None
    for a, e in spans:
        a, e = max(a, paint), min(e, r["usable"])
        if e <= a:
            continue
        if reach is None or a > reach:
            busy += e - a
            reach = e
        elif e > reach:
            busy += e - reach
            reach = e
    print("usable breakdown: first paint %.1f ms; then %.1f ms to usable, %.1f ms of it with a"
          " command call outstanding, %.1f ms in frames later than 50 ms"
          % (paint, r["usable"] - paint, busy, sum(ms for _, ms in r["late_frames"])))
    print_beside_starts(r)


# What the boot starts without waiting for it: each may wait many seconds on what it starts.
BOOT_STARTS = ("start_master_gateway", "start_quorvinelda_bridge", "ensure_browser_use")


def print_beside_starts(r):
    """The boot's other calls (its document reads) made while one of its starts was outstanding,
    and how long the slowest of them took: a read queued behind a start would take as long as
    the rest of that start."""
    starts = [(a, e if e is not None else r["usable"]) for name, a, e, _ in r["calls"]
              if name in BOOT_STARTS]
    beside = [(name, (e if e is not None else r["usable"]) - a) for name, a, e, _ in r["calls"]
              if name not in BOOT_STARTS and any(s <= a < end for s, end in starts)]
    longest = max(starts, key=lambda s: s[1] - s[0], default=None)
    slowest = max(beside, key=lambda c: c[1], default=None)
    print("usable: %d of the boot's other calls arrived while a start (%s) was outstanding (the"
          " longest start %.1f ms); the slowest of them answered in %s"
          % (len(beside), ", ".join(BOOT_STARTS), longest[1] - longest[0] if longest else 0.0,
             "%.1f ms (%s)" % (slowest[1], slowest[0]) if slowest else "-"))


def office_home():
    """A completed set-up whose master gateway already runs and answers at once: a stand-in
    gateway started in the program's own process namespace just before it, named as the runtime
    home's own by the home's marker file (so the boot's master start finds it running instead of
    launching one). Answers the home and what to start first."""
    home = private_home(False, WORK)
    runtime = os.path.join(home, "runtime")
    ready = os.path.join(home, "master-ready")
    first = {"argv": [sys.executable, standin_gateway.__file__, "--port", str(MASTER_PORT),
                      "--ready-file", ready],
             "ready_file": ready, "pid_file": os.path.join(runtime, "gateway.hydrated.pid")}
    return home, first


def usable_office(paths, display, rounds):
    """The program from start to a usable office against the bare window's first paint, taken
    alternately in one run with a stand-in master gateway answering at once on its port."""
    first_paint_ms([paths["app"]], display, *office_home(), usable=True)  # warm
    runs, bare = [], []
    for _ in range(rounds):
        runs.append(first_paint_ms([paths["app"]], display, *office_home(), usable=True))
        bare.append(first_paint_ms([paths["bare_window"], paths["ui_folder"]], display))
    runs.sort(key=lambda run: run[1]["usable"])
    median_run = runs[len(runs) // 2]
    u, b = median_run[1]["usable"], statistics.median(bare)
    print("usable: program to a usable office %.1f ms, bare WebKitGTK window first paint %.1f ms"
          " (medians of %d; %s)" % (u, b, rounds, load()))
    print("usable ratio (usable office / bare first paint): %.2f (goal <= 1.10; %s)"
          % (u / b, load()))
    print_breakdown(*median_run)


def round_trip_us(binary, mode, calls, display):
    home = tempfile.mkdtemp(prefix="qv-bench-", dir=WORK)
    try:
        run = Contained([binary, mode, str(calls)], hold=False, env=private_env(display, home),
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            out, err = run.proc.communicate(timeout=300)
        finally:
            run.stop()
        if run.proc.returncode != 0:
            raise RuntimeError("%s %s failed: %s" % (binary, mode, err[-2000:]))
        return json.loads(out.strip().splitlines()[-1])["us_per_call"]
    finally:
        shutil.rmtree(home, ignore_errors=True)


def unpack(build, binary, rounds):
    archives_dir = os.path.join(build, "bench", "archives")
    made = subprocess.run([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                        "pack_archives.py"), archives_dir],
                          capture_output=True, text=True, check=True)
    archives = made.stdout.split()
    work = tempfile.mkdtemp(prefix="qv-bench-unpack-", dir=os.path.join(build, "bench"))
    try:
        out = subprocess.run([binary, work, str(rounds)] + archives, capture_output=True, text=True,
                             timeout=3600)
        if out.returncode != 0:
            raise RuntimeError("%s failed: %s" % (binary, out.stderr[-2000:]))
        for line in out.stdout.strip().splitlines():
            r = json.loads(line)
            mib = r["bytes"] / 1048576
            print("unpack %s: %.0f MiB, extractor %.0f ms (%.0f MiB/s), bsdtar %.0f ms (%.0f MiB/s)"
                  % (r["archive"], mib, r["ours_ms"], mib / r["ours_ms"] * 1000, r["bsdtar_ms"],
                     mib / r["bsdtar_ms"] * 1000))
            print("unpack %s ratio (extractor throughput / bsdtar): %.2f" % (r["archive"], r["ratio"]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


PARTS = ("startup", "usable", "roundtrip", "relay", "unpack")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--calls", type=int, default=2000)
    parser.add_argument("--only", default=",".join(PARTS),
                        help="comma-separated parts to run, of: " + ", ".join(PARTS))
    args = parser.parse_args()
    only = set(args.only.split(","))
    # The stand-in master needs the master's fixed port: a loopback of this run's own.
    private_network()
    global WORK
    WORK = tempfile.mkdtemp(prefix="qv-bench-")
    with open(os.path.join(args.build, "bench", "bench_paths.json")) as f:
        paths = json.load(f)

    bus = PrivateBus()
    SESSION_BUS.update(bus.env)
    xvfb = Xvfb()
    try:
        if "startup" in only:
            # Start-up, alternating so that both see the same machine state.
            app, bare = [], []
            first_paint_ms([paths["bare_window"], paths["ui_folder"]], xvfb.display)  # warm caches
            first_paint_ms([paths["app"]], xvfb.display)
            for _ in range(args.rounds):
                app.append(first_paint_ms([paths["app"]], xvfb.display))
                bare.append(first_paint_ms([paths["bare_window"], paths["ui_folder"]], xvfb.display))
            a, b = statistics.median(app), statistics.median(bare)
            print("startup: program %.1f ms, bare WebKitGTK window %.1f ms (medians of %d; page from"
                  " %s; %s)" % (a, b, args.rounds, paths["ui_folder"], load()))
            print("startup ratio (program / bare): %.2f (%s)" % (a / b, load()))

        if "usable" in only:
            usable_office(paths, xvfb.display, args.rounds)

        if "roundtrip" in only:
            shell, echo = [], []
            # Each pair is short and the machine may be shared: as many pairs as start-up rounds.
            for _ in range(max(5, args.rounds)):
                shell.append(round_trip_us(paths["roundtrip"], "shell", args.calls, xvfb.display))
                echo.append(round_trip_us(paths["roundtrip"], "bare", args.calls, xvfb.display))
            s, e = statistics.median(shell), statistics.median(echo)
            print("roundtrip: command %.1f us/call, bare echo %.1f us/call (medians of %d x %d"
                  " calls; %s)" % (s, e, len(shell), args.calls, load()))
            print("roundtrip ratio (command / echo): %.2f (goal <= 1.00; %s)" % (s / e, load()))
    finally:
        xvfb.stop()
        bus.stop()
        summarize_left("programs under test", RUNS[0], LEFT, WORK)
        print_leftovers("window benchmarks: after them", WORK)
        shutil.rmtree(WORK, ignore_errors=True)

    if "relay" in only:
        relay = Contained([paths["chat_relay"], "--rounds", str(args.rounds)], hold=False,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            out, err = relay.proc.communicate(timeout=600)
        finally:
            relay.stop()
        sys.stdout.write(out)
        if relay.proc.returncode != 0:
            sys.stderr.write(err[-2000:])
            return relay.proc.returncode

    if "unpack" in only:
        unpack(args.build, paths["unpack"], max(3, args.rounds // 2))
    return 0


if __name__ == "__main__":
    sys.exit(main())
