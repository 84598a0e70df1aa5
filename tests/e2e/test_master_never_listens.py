#!/usr/bin/env python3
"""A runtime whose master gateway never comes to listen, as a new user meets it (no model chosen
yet, a broken venv): the office boots and its health loop starts the master again and again.
Meanwhile the page's cheap commands answer at once (a hang detector, not a benchmark: each
answer is timed in the page for a minute), never more than one gateway child and one launcher of
the home are alive over five minutes, and none once the window is closed. Runs in private
network and process namespaces (the master's port is fixed, the processes are counted)."""
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from qv_e2e import (App, Checks, E2EError, alive, command_line, complete_setup,  # noqa: E402
                    private_namespaces, processes_in)

SOURCE = os.environ.get("QV_SOURCE_DIR") or os.path.dirname(os.path.dirname(HERE))
OFFICE = ("return !!document.querySelector('.app-shell.office .side-rail')"
          " && !document.querySelector('.wizard-overlay')")
COMMANDS = ["tos_version", "load_settings", "list_all_skills", "load_chat_history"]

# Calls the four commands once a second for `seconds`, timing each answer in the page; the record
# is window.__timed once its `done` is set.
TIMED_CALLS = """
var names = arguments[0], seconds = arguments[1];
var times = [], failures = [], rounds = 0;
window.__timed = {done: false};
function done(record) { record.done = true; window.__timed = record; }
function round() {
  rounds += 1;
  names.forEach(function (name) {
    var began = performance.now();
    window.__QV__.invoke(name, {}).then(
      function () { times.push({name: name, ms: performance.now() - began}); },
      function (e) { failures.push(name + ': ' + e); });
  });
  if (rounds < seconds) { setTimeout(round, 1000); return; }
  // The last round's answers get the time any answer may take, then the record goes back.
  setTimeout(function () { done({times: times, failures: failures}); }, 2000);
}
round();
"""






def master_processes(home):
    """The master's launchers and gateway children of the runtime home."""
    launchers, gateways = [], []
    for entry in os.listdir("/proc"):
        pid = int(entry) if entry.isdigit() else 0
        argv = command_line(pid) if pid and alive(pid) else None
        if not argv:
            continue
        try:
            cwd = os.readlink("/proc/%d/cwd" % pid)
        except OSError:
            continue
        if any(a.startswith(home) and a.endswith("Hermes_Gateway_master.sh") for a in argv):
            launchers.append(pid)
        elif "gateway" in argv and "run" in argv and cwd == home:
            gateways.append(pid)
    return launchers, gateways


def main():
    private_namespaces()
    t = Checks("e2e master never listens")
    runtime = {}

    def prepare(app):
        home = complete_setup(app, {"locale": "en"})
        subprocess.run([sys.executable, os.path.join(SOURCE, "tests/tools/standin_runtime.py"),
                        "gateway-mode", home, "sleep"], check=True)
        runtime["home"] = os.path.realpath(home)

    app = App(prepare=prepare)
    app.start()
    began = time.time()
    try:
        app.wait_for(OFFICE, timeout=60)
        app.script(TIMED_CALLS, COMMANDS, 60)
        app.wait_for("return window.__timed.done", timeout=120, interval=1)
        record = app.script("return window.__timed")
        t.equal("every call answered", record["failures"], [])
        times = [r["ms"] for r in record["times"]]
        t.equal("all %d calls answered" % (60 * len(COMMANDS)), len(times), 60 * len(COMMANDS))
        for name in COMMANDS:
            own = sorted(r["ms"] for r in record["times"] if r["name"] == name)
            print("%s: median %.1f ms, slowest %.1f ms" % (name, statistics.median(own), own[-1]))
        t.check("the median answer under 50 ms", statistics.median(times) < 50,
                "%.1f ms" % statistics.median(times))
        t.check("no answer over 500 ms", max(times) < 500, "%.1f ms" % max(times))
        t.check("the master was started meanwhile",
                len(master_processes(runtime["home"])[1]) >= 1, processes_in(runtime["home"]))

        # Five minutes of failed starts: never a pile of launchers or children.
        most_launchers = most_gateways = 0
        while time.time() - began < 300:
            launchers, gateways = master_processes(runtime["home"])
            most_launchers = max(most_launchers, len(launchers))
            most_gateways = max(most_gateways, len(gateways))
            time.sleep(2)
        t.check("at most one master launcher alive at any time", most_launchers <= 1, most_launchers)
        t.check("at most one master gateway child alive at any time", most_gateways <= 1,
                most_gateways)
        app.driver.s("DELETE", "/window", timeout=30)
        deadline = time.time() + 20
        while processes_in(runtime["home"]) and time.time() < deadline:
            time.sleep(0.1)
        t.equal("nothing of the runtime left after the window closed",
                processes_in(runtime["home"]), {})
    except E2EError as e:
        t.check("driving the window", False, "%s\n%s" % (e, app.log()))
    finally:
        app.stop()
    return t.finish()


if __name__ == "__main__":
    sys.exit(main())
