#!/usr/bin/env python3
"""What the program started ends with it, and nothing else does, on a stand-in runtime with the
master and profile gateways, the bridge and the stand-in n8n running:
- a session stop, and then SIGTERM (what a log-out or `kill` sends), end all of them, and the
  program exits 0; `tail -f` on the bridge script and on a log beside the n8n launcher, a `grep`
  for the script and an editor open on the script or the launcher stay;
- SIGINT and SIGHUP close the program as a window close does; a master gateway that the log-in
  launcher started is not the program's and stays;
- after SIGKILL everything stays running; the next start takes it back, and closing that window
  ends it all, while a profile gateway started by hand (as the log-in script does) stays.
Runs in private network and process namespaces (the gateway ports are fixed, and no other
test's bridge is reached or counted)."""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qv_e2e import (App, Checks, E2EError, alive, private_namespaces, processes_in,  # noqa: E402
                    program_pids, wait_until)

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("QV_SOURCE_DIR") or os.path.dirname(os.path.dirname(HERE))
BRIDGE_SCRIPT = os.path.join(os.path.dirname(os.path.realpath(os.environ["QV_APP"])), "tools",
                             "quorvinelda_bridge_server.py")
BRIDGE_PORT = 8742


def bridge_listens():
    try:
        with socket.create_connection(("127.0.0.1", BRIDGE_PORT), timeout=1):
            return True
    except OSError:
        return False


class Run:
    """One program run (through a wrapper that notes its exit status) on a home with a stand-in
    runtime, profiles alpha, beta and gamma, and the stand-in n8n installed."""

    def __init__(self, work, home=None, tag="run"):
        self.status_file = os.path.join(work, tag + ".status")
        wrapper = os.path.join(work, "wrapper.sh")
        with open(wrapper, "w") as f:
            f.write('#!/bin/sh\n"$QV_E2E_REAL_APP" "$@"\necho $? >"$QV_E2E_STATUS"\n')
        os.chmod(wrapper, 0o755)
        self.app = App(app=wrapper, home=home, prepare=None if home else self.prepare,
                       extra_env={"QV_E2E_REAL_APP": os.environ["QV_APP"],
                                  "QV_E2E_STATUS": self.status_file})
        self.app.start()
        self.hermes = os.path.join(self.app.local, "hermes")
        self.npm = os.path.join(self.app.local, "npm")

    @staticmethod
    def prepare(app):
        hermes = os.path.join(app.local, "hermes")
        subprocess.run([sys.executable, os.path.join(SOURCE, "tests/tools/standin_runtime.py"),
                        "build", hermes], check=True, stdout=subprocess.DEVNULL)
        for slug in ("alpha", "beta", "gamma"):
            os.makedirs(os.path.join(hermes, "profiles", slug))
            with open(os.path.join(hermes, "profiles", slug, "config.yaml"), "w") as f:
                f.write("model: {}\n")
        subprocess.run([sys.executable, os.path.join(SOURCE, "tests/tools/standin_n8n.py"),
                        "install", os.path.join(app.local, "npm")], check=True,
                       stdout=subprocess.DEVNULL)

    def invoke(self, t, label, name, args=None, online=True):
        reply = self.app.invoke(name, args)
        value = reply.get("ok") or {}
        ok = value.get("gateway_online") is True if online else value.get("ok") is True
        t.check(label, ok, json.dumps(reply))
        return value

    def start(self, t, label, what=("master", "alpha", "beta", "bridge", "n8n")):
        if "master" in what:
            self.invoke(t, label + ": master", "start_master_gateway")
        for slug in ("alpha", "beta", "gamma"):
            if slug in what:
                self.invoke(t, label + ": " + slug, "ensure_profile_gateway", {"slug": slug})
        if "bridge" in what:
            # The boot starts the bridge too. An interpreter slow to start on a busy machine does
            # not answer yet, and a second start would take its place: this test is about which
            # processes end, so it asks once the boot's bridge listens.
            wait_until(bridge_listens, 30)
            self.invoke(t, label + ": bridge", "start_quorvinelda_bridge", online=False)
        if "n8n" in what:
            self.invoke(t, label + ": n8n", "start_n8n_gateway", online=False)

    def ours(self):
        """Every live process of the runtime home, the bridge and n8n (bystanders excluded by
        the caller)."""
        found = dict(processes_in(self.hermes))
        found.update(processes_in(self.npm))
        found.update({pid: argv for pid, argv in processes_in(os.path.dirname(BRIDGE_SCRIPT)).items()
                      if argv[:1] and os.path.basename(argv[0]).startswith("python")})
        return found

    def pid(self):
        pids = program_pids(self.app.home)
        return pids[0] if len(pids) == 1 else None

    def status(self):
        try:
            with open(self.status_file) as f:
                return f.read().strip()
        except OSError:
            return None

    def stop(self):
        self.app.stop()


class Bystanders:
    """Processes of the user that name our files without running them."""

    def __init__(self, npm):
        launcher = os.path.join(npm, "bin", "n8n")
        log = os.path.join(npm, "bin", "n8n.log")
        open(log, "a").close()
        editor = ["bash", "-c", 'exec -a vim cat "$0" -']
        self.procs = [subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                       start_new_session=True) for argv in (
            ["tail", "-f", BRIDGE_SCRIPT],
            ["tail", "-f", log],
            ["grep", "quorvinelda_bridge_server.py"],
            editor + [BRIDGE_SCRIPT],
            editor + [launcher])]

    def pids(self):
        return {p.pid for p in self.procs}

    def alive(self):
        return [alive(p.pid) for p in self.procs]

    def how(self):
        """How each ended: None while it runs, else -signal or its status."""
        return [p.poll() for p in self.procs]

    def stop(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()


def without(found, pids):
    return {pid: argv for pid, argv in found.items() if pid not in pids}


def session_stop_then_sigterm(t, work):
    run = Run(work, tag="sigterm")
    bystanders = Bystanders(run.npm)
    try:
        run.start(t, "started")
        ours = without(run.ours(), bystanders.pids())
        t.check("started: gateways, launchers, bridge and n8n", len(ours) >= 8, repr(ours))
        stopped = run.app.invoke("stop_session_gateways")
        named = {k.split(":")[0] for k in (stopped.get("ok") or {}).get("killed", [])}
        t.check("session stop: every tracked child named",
                named >= {"alpha", "beta", "bridge", "master", "n8n"}, json.dumps(stopped))
        t.check("session stop: nothing of ours left",
                wait_until(lambda: not without(run.ours(), bystanders.pids()), 30), repr(run.ours()))
        t.equal("session stop: the bystanders stay", bystanders.how(), [None] * 5)

        run.start(t, "started again")
        program = run.pid()
        t.check("the program's process", program is not None)
        os.kill(program, signal.SIGTERM)
        t.check("SIGTERM: the program ends", wait_until(lambda: not alive(program), 60))
        t.check("SIGTERM: exit status 0", wait_until(lambda: run.status() == "0", 30), run.status())
        t.equal("SIGTERM: nothing of ours left", without(run.ours(), bystanders.pids()), {})
        t.equal("SIGTERM: the bystanders stay", bystanders.how(), [None] * 5)
    finally:
        bystanders.stop()
        run.stop()


def login_master(hermes):
    """The master as the log-in start-up script starts it: its own launcher, not the program."""
    launcher = os.path.join(hermes, "gateway-service", "Hermes_Gateway.sh")
    return subprocess.Popen(["/bin/sh", launcher], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)


def master_answers():
    import http.client
    try:
        c = http.client.HTTPConnection("127.0.0.1", 8642, timeout=2)
        c.request("GET", "/health")
        return c.getresponse().status == 200
    except OSError:
        return False


def signals_close_the_window(t, work):
    for sig, name in ((signal.SIGINT, "SIGINT"), (signal.SIGHUP, "SIGHUP")):
        run = Run(work, tag=name)
        login = None
        try:
            if sig == signal.SIGINT:
                # The master's launchers are written by a first start; the log-in launcher then
                # starts the master that this run finds running.
                run.start(t, name + ": launchers written", ("master",))
                run.app.invoke("stop_session_gateways")
                t.check(name + ": master stopped", wait_until(lambda: not master_answers(), 30))
                login = login_master(run.hermes)
                t.check(name + ": the log-in master answers", wait_until(master_answers, 30))
                kept = set(run.ours())
                found = run.app.invoke("start_master_gateway").get("ok") or {}
                t.check(name + ": the program finds it running", found.get("already") is True,
                        json.dumps(found))
            run.start(t, name + ": started", ("alpha", "bridge", "n8n"))
            program = run.pid()
            os.kill(program, sig)
            t.check(name + ": the program ends", wait_until(lambda: not alive(program), 60))
            t.check(name + ": exit status 0", wait_until(lambda: run.status() == "0", 30), run.status())
            left = run.ours()
            if login is not None:
                t.check(name + ": the log-in master stays",
                        all(alive(p) for p in kept) and master_answers(), repr(kept))
                left = without(left, kept)
            t.equal(name + ": nothing of ours left", left, {})
        finally:
            if login is not None:
                os.killpg(login.pid, signal.SIGKILL)
                login.wait()
            run.stop()


def crash_then_start_again(t, work):
    first = Run(work, tag="crashed")
    by_hand = None
    second = None
    try:
        # gamma's launcher is written by the program; then gamma runs as the log-in script
        # starts it, by hand.
        first.start(t, "first run", ("gamma",))
        gamma = os.path.join(first.hermes, "profiles", "gamma")
        first.app.invoke("stop_session_gateways")
        t.check("first run: gamma stopped", wait_until(lambda: not processes_in(gamma), 30))
        by_hand = subprocess.Popen(
            ["/bin/sh", os.path.join(gamma, "gateway-service", "Hermes_Gateway_gamma.sh")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        t.check("gamma by hand", wait_until(lambda: len(processes_in(gamma)) >= 2, 30))
        first.start(t, "first run")
        program = first.pid()
        os.kill(program, signal.SIGKILL)
        t.check("SIGKILL: the program ends", wait_until(lambda: not alive(program), 30))
        left = without(first.ours(), set(processes_in(gamma)))
        t.check("SIGKILL: its children stay", len(left) >= 8, repr(left))
        first.app.given_home = first.app.home  # kept for the next run
        first.stop()

        second = Run(work, home=first.app.home, tag="again")
        t.check("second run: took back what the first left",
                all(("took back %s:" % n) in second.app.log(tail=0)
                    for n in ("master", "alpha", "beta", "bridge", "n8n")), second.app.log())
        second.app.driver.s("DELETE", "/window", timeout=30)
        t.check("closed: nothing of ours left",
                wait_until(lambda: not without(second.ours(), set(processes_in(gamma))), 30),
                repr(without(second.ours(), set(processes_in(gamma)))))
        t.check("closed: gamma started by hand stays", alive(by_hand.pid))
    finally:
        if by_hand is not None:
            os.killpg(by_hand.pid, signal.SIGKILL)
            by_hand.wait()
        if second is not None:
            second.stop()
        else:
            first.stop()
        shutil.rmtree(first.app.home, ignore_errors=True)


def main():
    private_namespaces()
    t = Checks("e2e process ends")
    work = tempfile.mkdtemp(prefix="qv-e2e-ends-")
    try:
        for scenario in (session_stop_then_sigterm, signals_close_the_window,
                         crash_then_start_again):
            try:
                scenario(t, work)
            except E2EError as e:
                t.check(scenario.__name__, False, str(e))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return t.finish()


if __name__ == "__main__":
    sys.exit(main())
