#!/usr/bin/env python3
"""The page's animation frames while a synchronous command waits on a gateway, against the same
probe with nothing running, in one run under one private X server and a private network.

The page under test is the program's own (a stand-in runtime home chosen, the set-up not yet
finished, so nothing starts a gateway by itself). A requestAnimationFrame probe in that page
records every frame; for each phase it prints the longest gap between two frames and how many
gaps passed 100 ms, with the load average when the phase ended (the machine may be shared):
  idle          the probe for as long as the master start takes, nothing asked of the program
  master start  start_master_gateway against a stand-in runtime whose gateway listens only after
                LATE seconds: the command waits that long on the serial command thread
  onboarding    onboard_teammate while the new profile's gateway listens as late; with how long
                after each onboard-progress event arrives the page draws its next frame
  master wait   the command round trip (tos_version, one call after another, timed in batches in
                the page) while start_master_gateway waits its whole 20 s on a gateway that never
                listens, against batches taken idle just before and just after that wait
Goal: no gap over 100 ms in a busy phase that the idle phase does not also show, every progress
event drawn within one frame of arriving, and the round trip during the master wait at most 1.5
times the idle one (no command waits behind another's wait).

The driver starts the program in a process namespace of its own (bench/contain.py), so whatever
the program starts ends with it; last the benchmark prints what is still running of its runs.

usage: frames_bench.py BUILD_DIR [--rounds N] [--late SECONDS]
"""
import argparse
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from qv_e2e import App, PrivateBus, private_network  # noqa: E402
from contain import HERE as CONTAIN, print_leftovers  # noqa: E402

RUNTIME = os.path.join(HERE, "..", "tests", "tools", "standin_runtime.py")

PROBE = """
window.__qvFrames = [];
if (!window.__qvProbe) {
  window.__qvProbe = true;
  requestAnimationFrame(function frame(t) { window.__qvFrames.push(t); requestAnimationFrame(frame); });
}
"""

# Gaps between the frames recorded since the probe was last emptied.
GAPS = """
var f = window.__qvFrames, gaps = [];
for (var i = 1; i < f.length; i++) gaps.push(f[i] - f[i - 1]);
return {frames: f.length, longest: gaps.length ? Math.max.apply(null, gaps) : 0,
        over100: gaps.filter(function (g) { return g > 100; }).length};
"""

IDLE = """
var done = arguments[arguments.length - 1];
window.__qvFrames = [];
setTimeout(function () { done(null); }, arguments[0]);
"""

BUSY = """
var done = arguments[arguments.length - 1], t0 = performance.now();
window.__qvFrames = [];
window.__QV__.invoke(arguments[0], arguments[1]).then(
  function (v) { done({ms: performance.now() - t0, reply: v}); },
  function (e) { done({ms: performance.now() - t0, error: String((e && e.message) || e)}); });
"""

# Onboarding, and how soon after each progress event arrives the page draws its next frame.
ONBOARD = """
var done = arguments[arguments.length - 1], args = arguments[0], t0 = performance.now(), shown = [];
window.__qvFrames = [];
window.__QV__.listen('onboard-progress', function (envelope) {
  var at = performance.now();
  requestAnimationFrame(function () {
    shown.push({step: envelope && envelope.payload && envelope.payload.step, ms: performance.now() - at});
  });
}).then(function () {
  return window.__QV__.invoke('onboard_teammate', args);
}).then(
  function (v) { return {ms: performance.now() - t0, reply: v}; },
  function (e) { return {ms: performance.now() - t0, error: String((e && e.message) || e)}; }
).then(function (r) {
  // The last step's frame comes after the reply: wait for it.
  requestAnimationFrame(function () { requestAnimationFrame(function () { r.shown = shown; done(r); }); });
});
"""

# Batches of round trips idle, then while a master start waits on a gateway that never listens
# (only the batches begun and ended within that wait), then idle again: us per call of each batch.
MASTER_WAIT = """
var done = arguments[arguments.length - 1], calls = arguments[0], idleBatches = arguments[1];
async function batch() {
  var t0 = performance.now();
  for (var i = 0; i < calls; i++) await window.__QV__.invoke('tos_version', {});
  return (performance.now() - t0) * 1000 / calls;
}
function pause(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
(async function () {
  var idle = [], waiting = [], settled = false, reply = null;
  await batch();
  for (var i = 0; i < idleBatches; i++) { idle.push(await batch()); await pause(200); }
  var t0 = performance.now();
  window.__QV__.invoke('start_master_gateway', {}).then(
    function (v) { reply = v; }, function (e) { reply = {error: String((e && e.message) || e)}; }
  ).then(function () { settled = true; });
  // The start first launches its gateway; the batches count once it waits on the port.
  await pause(1000);
  while (!settled) {
    var us = await batch();
    if (!settled) waiting.push(us);
    await pause(200);
  }
  var ms = performance.now() - t0;
  for (var j = 0; j < idleBatches; j++) { idle.push(await batch()); await pause(200); }
  done({idle: idle, waiting: waiting, ms: ms, reply: reply});
})();
"""

TEAMMATE = {"name": "Bench Mate", "soul": "A teammate hired by the frame benchmark.",
            "provider": "custom", "model": "standin-model"}


def prepare(app):
    app.runtime = os.path.join(app.home, "runtime")
    subprocess.run([sys.executable, RUNTIME, "build", app.runtime], check=True,
                   stdout=subprocess.DEVNULL)
    with open(os.path.join(app.runtime, "config.yaml"), "w", encoding="utf-8") as f:
        f.write("model:\n  provider: custom\n  default: standin-model\n")
    app.write_document("settings.json", {"locale": "en", "paths": {"hermes_root": app.runtime}})


def gateway_mode(app, mode):
    subprocess.run([sys.executable, RUNTIME, "gateway-mode", app.runtime, mode], check=True)


def report(name, gaps, extra=""):
    print("frames %-12s longest gap %6.1f ms, %d gaps > 100 ms, %d frames%s (load %.1f)"
          % (name + ":", gaps["longest"], gaps["over100"], gaps["frames"], extra,
             os.getloadavg()[0]))


def contained_app(app, work):
    """A program for the driver to start: the program in a process namespace of its own, which
    ends, with all the program started, when the program ends or the driver ends it."""
    path = os.path.join(work, "contained-app")
    with open(path, "w") as f:
        f.write("#!/bin/sh\nexec unshare --pid --fork --mount-proc --kill-child=SIGTERM -- %s %s %s \"$@\"\n"
                % (sys.executable, CONTAIN, app))
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return path


def median(values):
    values = sorted(values)
    return values[len(values) // 2] if values else float("nan")


def spread(values):
    return "%.0f/%.0f/%.0f" % (min(values), median(values), max(values)) if values else "-"


def master_wait(app, seen):
    """The round trip while a master start waits on a gateway that never listens, against idle."""
    gateway_mode(app, "sleep")
    result = app.async_script(MASTER_WAIT, 200, 10, timeout=120)
    reply = result.get("reply") or {}
    idle, waiting = median(result["idle"]), median(result["waiting"])
    print("frames master wait: round trip %s us/call during the master start (%.1f s, online %s),"
          " %s us/call idle: ratio %.2f (min/median/max of batches of 200 calls; load %.1f)"
          % (spread(result["waiting"]), result["ms"] / 1000,
             reply.get("gateway_online", reply.get("error")), spread(result["idle"]),
             waiting / idle, os.getloadavg()[0]))
    seen.setdefault("wait us", []).extend(result["waiting"])
    seen.setdefault("idle us", []).extend(result["idle"])


def one_round(paths, late, seen, homes):
    with PrivateBus() as bus, App(app=paths["contained_app"], prepare=prepare,
                                  extra_env=bus.env) as app:
        homes.append(app.home)
        app.driver.s("POST", "/timeouts", {"script": int((late + 60) * 1000)})
        app.script(PROBE)
        # Let the first drawing and the wizard's own first checks end before measuring.
        app.async_script(IDLE, 3000)
        master_wait(app, seen)
        gateway_mode(app, "late:%g" % late)
        app.async_script(IDLE, int(late * 1000))
        idle = app.script(GAPS)
        report("idle", idle)
        result = app.async_script(BUSY, "start_master_gateway", {}, timeout=late + 60)
        busy = app.script(GAPS)
        reply = result.get("reply") or {}
        report("master start", busy, ", the command took %.1f s (online %s)"
               % (result["ms"] / 1000, reply.get("gateway_online", result.get("error"))))
        seen.setdefault("idle", []).append(idle)
        seen.setdefault("master start", []).append(busy)
        # The new profile's gateway listens as late as the master's did.
        result = app.async_script(ONBOARD, TEAMMATE, timeout=late + 90)
        onboard = app.script(GAPS)
        reply = result.get("reply") or {}
        shown = result.get("shown") or []
        worst = max((e["ms"] for e in shown), default=0.0)
        report("onboarding", onboard, ", the command took %.1f s (online %s); progress events"
               " drawn after arriving: %s"
               % (result["ms"] / 1000, reply.get("gateway_online", result.get("error")),
                  ", ".join("%s %.1f ms" % (e["step"], e["ms"]) for e in shown)))
        seen.setdefault("onboarding", []).append(onboard)
        seen.setdefault("progress", []).append(worst)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--late", type=float, default=18.0)
    args = parser.parse_args()
    private_network()
    with open(os.path.join(args.build, "bench", "bench_paths.json")) as f:
        paths = json.load(f)
    work = tempfile.mkdtemp(prefix="qv-bench-frames-")
    paths["contained_app"] = contained_app(paths["app"], work)
    seen, homes = {}, []
    try:
        for _ in range(args.rounds):
            one_round(paths, args.late, seen, homes)
    finally:
        for home in homes:
            print_leftovers("frames: after the run in %s" % home, home)
        shutil.rmtree(work, ignore_errors=True)
    idle_worst = max(g["longest"] for g in seen["idle"])
    busy_worst = max(g["longest"] for g in seen["master start"])
    over = sum(g["over100"] for g in seen["master start"])
    idle_over = sum(g["over100"] for g in seen["idle"])
    print("frames summary: longest gap idle %.1f ms, master start %.1f ms; gaps > 100 ms idle %d,"
          " master start %d (goal: none the idle run does not show; load %.1f)"
          % (idle_worst, busy_worst, idle_over, over, os.getloadavg()[0]))
    print("frames summary: onboarding longest gap %.1f ms, %d gaps > 100 ms; progress events"
          " drawn at most %.1f ms after arriving (goal: within one frame; load %.1f)"
          % (max(g["longest"] for g in seen["onboarding"]),
             sum(g["over100"] for g in seen["onboarding"]), max(seen["progress"]),
             os.getloadavg()[0]))
    wait, idle = median(seen["wait us"]), median(seen["idle us"])
    print("roundtrip during a 20 s master wait: %.1f us/call, idle %.1f us/call (medians of %d and"
          " %d batches of 200 calls): ratio %.2f (goal <= 1.5; load %.1f)"
          % (wait, idle, len(seen["wait us"]), len(seen["idle us"]), wait / idle,
             os.getloadavg()[0]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
