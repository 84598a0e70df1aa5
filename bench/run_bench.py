#!/usr/bin/env python3
"""Runs the benchmarks side by side (the first two under one private X server) and prints their
ratios.

  startup    start of the process to the first painted page: the program against a bare
             WebKitGTK window loading the same interface page from disk
  roundtrip  one command's round trip (page -> capability check -> dispatcher -> reply in the page)
             against a bare WebKit script-message echo
  chat relay a 10,000-event stream from the stand-in gateway through the agent chat relay against a
             bare libcurl client reading the same stream; then the first event's arrival and how
             soon a cancel closes the connection (bench/chat_relay_bench.cpp)
  unpack     content packs of a few hundred files (about 100 MiB; deflate, zstd and xz entries)
             unpacked by the program's extractor and by bsdtar, in alternating order

usage: run_bench.py BUILD_DIR [--rounds N] [--calls N]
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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from qv_e2e import Xvfb  # noqa: E402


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
    return env


def first_paint_ms(cmd, display, timeout=60):
    home = tempfile.mkdtemp(prefix="qv-bench-")
    marker = os.path.join(home, "first-paint")
    env = private_env(display, home)
    env["QUORVINELDA_FIRST_PAINT_FILE"] = marker
    start = time.monotonic_ns()
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                with open(marker) as f:
                    text = f.read().strip()
                if text:
                    return (int(text) - start) / 1e6
            except OSError:
                pass
            if proc.poll() is not None:
                raise RuntimeError("%s ended before painting" % cmd[0])
            time.sleep(0.005)
        raise RuntimeError("%s did not paint within %ds" % (cmd[0], timeout))
    finally:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()
        shutil.rmtree(home, ignore_errors=True)


def round_trip_us(binary, mode, calls, display):
    home = tempfile.mkdtemp(prefix="qv-bench-")
    try:
        out = subprocess.run([binary, mode, str(calls)], env=private_env(display, home),
                             capture_output=True, text=True, timeout=300, start_new_session=True)
        if out.returncode != 0:
            raise RuntimeError("%s %s failed: %s" % (binary, mode, out.stderr[-2000:]))
        return json.loads(out.stdout.strip().splitlines()[-1])["us_per_call"]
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--calls", type=int, default=2000)
    args = parser.parse_args()
    with open(os.path.join(args.build, "bench", "bench_paths.json")) as f:
        paths = json.load(f)

    xvfb = Xvfb()
    try:
        # Start-up, alternating so that both see the same machine state.
        app, bare = [], []
        first_paint_ms([paths["bare_window"], paths["ui_folder"]], xvfb.display)  # warm caches
        first_paint_ms([paths["app"]], xvfb.display)
        for _ in range(args.rounds):
            app.append(first_paint_ms([paths["app"]], xvfb.display))
            bare.append(first_paint_ms([paths["bare_window"], paths["ui_folder"]], xvfb.display))
        a, b = statistics.median(app), statistics.median(bare)
        print("startup: program %.1f ms, bare WebKitGTK window %.1f ms (medians of %d; page from %s)"
              % (a, b, args.rounds, paths["ui_folder"]))
        print("startup ratio (program / bare): %.2f" % (a / b))

        shell, echo = [], []
        for _ in range(max(3, args.rounds // 2)):
            shell.append(round_trip_us(paths["roundtrip"], "shell", args.calls, xvfb.display))
            echo.append(round_trip_us(paths["roundtrip"], "bare", args.calls, xvfb.display))
        s, e = statistics.median(shell), statistics.median(echo)
        print("roundtrip: command %.1f us/call, bare echo %.1f us/call (medians of %d x %d calls)"
              % (s, e, len(shell), args.calls))
        print("roundtrip ratio (command / echo): %.2f" % (s / e))
    finally:
        xvfb.stop()

    relay = subprocess.run([paths["chat_relay"], "--rounds", str(args.rounds)], capture_output=True,
                           text=True, timeout=600)
    sys.stdout.write(relay.stdout)
    if relay.returncode != 0:
        sys.stderr.write(relay.stderr[-2000:])
        return relay.returncode

    unpack(args.build, paths["unpack"], max(3, args.rounds // 2))
    return 0


if __name__ == "__main__":
    sys.exit(main())
