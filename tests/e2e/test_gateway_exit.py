#!/usr/bin/env python3
"""Gateways started from the window end with it: the master and a profile gateway started
through the page's commands on a stand-in runtime, then the window is closed, and neither a
launcher nor a gateway of the runtime home is left. Runs in private network and process
namespaces (the ports are fixed, processes are counted)."""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qv_e2e import App, Checks, E2EError, private_namespaces, processes_in  # noqa: E402

SOURCE = os.environ.get("QV_SOURCE_DIR") or os.path.dirname(os.path.dirname(
    os.path.dirname(os.path.abspath(__file__))))






def main():
    private_namespaces()
    t = Checks("e2e gateway exit")

    def prepare(app):
        app.hermes = os.path.join(app.local, "hermes")
        subprocess.run([sys.executable, os.path.join(SOURCE, "tests/tools/standin_runtime.py"),
                        "build", app.hermes], check=True, stdout=subprocess.DEVNULL)
        profile = os.path.join(app.hermes, "profiles", "alpha")
        os.makedirs(profile)
        with open(os.path.join(profile, "config.yaml"), "w") as f:
            f.write("model: {}\n")

    app = App(prepare=prepare)
    app.start()
    try:
        master = app.invoke("start_master_gateway")
        t.check("master started or found", (master.get("ok") or {}).get("gateway_online") is True,
                json.dumps(master))
        profile = app.invoke("ensure_profile_gateway", {"slug": "alpha"})
        t.check("profile started", (profile.get("ok") or {}).get("gateway_online") is True,
                json.dumps(profile))
        before = processes_in(app.hermes)
        t.check("gateways running", len(before) >= 4, repr(before))
        app.driver.s("DELETE", "/window", timeout=30)
        deadline = time.time() + 20
        while processes_in(app.hermes) and time.time() < deadline:
            time.sleep(0.1)
        t.equal("nothing of the runtime left", processes_in(app.hermes), {})
    except E2EError as e:
        t.check("driving the window", False, "%s\n%s" % (e, app.log()))
    finally:
        app.stop()
    return t.finish()


if __name__ == "__main__":
    sys.exit(main())
