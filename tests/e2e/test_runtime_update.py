#!/usr/bin/env python3
"""The runtime update in the running program, against a stand-in runtime home, in a private
network namespace (the master gateway's port is fixed):

- while the update's script runs, the version reply says `hold` true and a second launch is
  refused with "hermes_update";
- when the script ends, the hold is lifted;
- the runtime's own update ran with HERMES_HOME set to the home;
- a listener on the master port that is not one of this home's gateways is left running."""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qv_e2e import App, Checks, private_network  # noqa: E402

STANDIN = os.path.join(os.environ.get("QV_SOURCE_DIR", ""), "tests", "tools", "standin_runtime.py")


def main():
    private_network()
    t = Checks("e2e runtime update")
    foreign = subprocess.Popen([sys.executable, "-m", "http.server", "--bind", "127.0.0.1", "8642"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    state = {}

    def prepare(app):
        state["home"] = os.path.join(app.local, "hermes")
        subprocess.run([sys.executable, STANDIN, "build", state["home"], "--version", "4.5.6"],
                       check=True, stdout=subprocess.DEVNULL)

    hold_dir = os.path.join(os.environ.get("TMPDIR", "/tmp"), "qv-e2e-update-%d" % os.getpid())
    os.makedirs(hold_dir, exist_ok=True)
    hold_file = os.path.join(hold_dir, "hold")
    open(hold_file, "w").close()
    def reply(app, name):
        answer = app.invoke(name)
        return answer.get("ok", answer)

    try:
        with App(prepare=prepare, extra_env={"QV_STANDIN_UPDATE_HOLD": hold_file}) as app:
            home = state["home"]
            before = reply(app, "hermes_agent_version")
            t.equal("the version before the update",
                    before, {"hold": False, "ok": True, "path": home, "version": "4.5.6"})
            launched = reply(app, "launch_hermes_update")
            t.check("the update starts", launched.get("ok") is True, launched)
            during = reply(app, "hermes_agent_version")
            t.equal("the hold is set while the script runs", during.get("hold"), True)
            t.equal("a second launch is refused", reply(app, "launch_hermes_update"),
                    {"error": "hermes_update", "ok": False})
            os.remove(hold_file)
            lifted = False
            deadline = time.time() + 60
            while not lifted and time.time() < deadline:
                lifted = reply(app, "hermes_agent_version").get("hold") is False
                if not lifted:
                    time.sleep(0.1)
            t.check("the hold is lifted when the script ends", lifted)
            calls = []
            with open(os.path.join(home, "standin-calls.log")) as f:
                calls = [json.loads(line) for line in f if line.strip()]
            updates = [c for c in calls if c.get("argv") == ["update"]]
            t.equal("the runtime's update ran once, in the home",
                    [c.get("hermes_home") for c in updates], [home])
            t.check("the listener that is not this home's gateway still runs",
                    foreign.poll() is None)
    finally:
        foreign.kill()
        foreign.wait()
        if os.path.exists(hold_file):
            os.remove(hold_file)
        os.rmdir(hold_dir)
    return t.finish()


if __name__ == "__main__":
    sys.exit(main())
