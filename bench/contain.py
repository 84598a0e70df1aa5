#!/usr/bin/env python3
"""Runs a program under test so that nothing it starts outlives its benchmark.

`Contained(cmd, ...)` starts the command in a process namespace of its own whose first process is
this script acting as a reaper: it starts the command, reaps every orphan, and when it ends the
kernel ends whatever is still left in the namespace. A gateway launcher in a session of its own,
a daemon that re-parented itself: none can escape.

    run = Contained([app], env=env, stdout=log)
    run.pids()            # every process in the namespace (for CPU and memory sums)
    left = run.stop()     # ends the command (SIGTERM, then SIGKILL), answers what it left running,
                          # then ends the namespace and waits until it is empty

`leftovers(text)` lists, as `ps` shows them, the processes of this machine whose command line or
environment holds `text` (a benchmark's temporary folder): the check each benchmark prints last.

Used as a program it is the reaper: contain.py [--hold] [--started FILE] [--first JSON] COMMAND...
  --started FILE  writes the monotonic clock in ns just before the command is started (a start-up
                  figure must not count the namespace's own set-up)
  --hold          stays after the command ended, until told to end (so that what the command left
                  running can be seen before it is ended)
  --first JSON    {"argv": [...], "ready_file": F, "pid_file": P}: a helper started in the
                  namespace before the command (a stand-in peer the command must find there);
                  the command starts once F exists, and P receives the helper's process id
"""
import ctypes
import json
import os
import signal
import subprocess
import sys
import time

HERE = os.path.abspath(__file__)
PR_SET_PDEATHSIG = 1


def _die_with_parent():
    """In the child before exec: ended by the kernel when the benchmark itself ends (SIGKILL:
    unshare holds SIGTERM back), which tells the reaper in turn (--kill-child)."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def _stat(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None


def _children(pid):
    found = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            fields = _stat(int(name))
            if fields and int(fields[1]) == pid:
                found.append(int(name))
    return found


def _namespace(pid):
    try:
        return os.readlink("/proc/%d/ns/pid" % pid)
    except OSError:
        return None


def _inner_pid(pid):
    """The process's id in its innermost process namespace."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("NSpid:"):
                    return int(line.split()[-1])
    except OSError:
        pass
    return None


def _alive(pid):
    fields = _stat(pid)
    return fields is not None and fields[0] != "Z"


def ps(pids):
    """The `ps` lines (pid, parent, elapsed time, command) of the given processes."""
    if not pids:
        return []
    out = subprocess.run(["ps", "-o", "pid=,ppid=,etime=,args=", "-p", ",".join(map(str, pids))],
                         capture_output=True, text=True)
    return [line.rstrip() for line in out.stdout.splitlines() if line.strip()]


def leftovers(text):
    """`ps` lines of every process (this one and its parents aside) whose command line or
    environment holds `text`."""
    mine = set()
    pid = os.getpid()
    while pid > 1:
        mine.add(pid)
        fields = _stat(pid)
        pid = int(fields[1]) if fields else 0
    found = []
    needle = text.encode()
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) in mine:
            continue
        try:
            with open("/proc/%s/cmdline" % name, "rb") as f:
                hit = needle in f.read()
            if not hit:
                with open("/proc/%s/environ" % name, "rb") as f:
                    hit = needle in f.read()
        except OSError:
            continue
        if hit and _alive(int(name)):
            found.append(int(name))
    return ps(found)


def print_leftovers(label, text):
    """Prints what is still running of a benchmark (should be nothing)."""
    left = leftovers(text)
    print("%s: %s" % (label, "nothing left running" if not left else
                      "%d processes left running:\n    %s" % (len(left), "\n    ".join(left))))
    return left


def summarize_left(label, runs, left, under):
    """Prints, for a benchmark's runs of one program, what the program left running when it was
    ended: each distinct command (`under`, the benchmark's folder, shown as ...) with how many
    runs left it. `left` holds one list of `ps` lines per run that left something."""
    counts = {}
    for lines in left:
        for command in sorted({" ".join(line.split()[3:]).replace(under, "...") for line in lines}):
            counts[command] = counts.get(command, 0) + 1
    if not counts:
        print("%s: nothing left running when the program was ended (%d runs)" % (label, runs))
        return
    print("%s: left running when the program was ended (then ended with its namespace):" % label)
    for command, n in sorted(counts.items()):
        print("    %d of %d runs: %s" % (n, runs, command[:160]))


class Contained:
    """One command in a process namespace of its own (see the module's text)."""

    def __init__(self, cmd, started_file=None, hold=True, first=None, **popen):
        # The reaper writes one byte once it can be told to end and has started the command.
        ready, told = os.pipe()
        argv = ["unshare", "--pid", "--fork", "--mount-proc", "--kill-child=SIGTERM", "--",
                sys.executable, HERE, "--ready", str(told)]
        if hold:
            argv.append("--hold")
        if started_file:
            argv += ["--started", started_file]
        if first:
            argv += ["--first", json.dumps(first)]
        try:
            self.proc = subprocess.Popen(argv + list(cmd), preexec_fn=_die_with_parent,
                                         pass_fds=(told,), **popen)
        finally:
            os.close(told)
        with os.fdopen(ready, "rb") as f:
            inner = f.readline().split()  # empty when the reaper ended without starting it
        self.reaper = None
        self.space = None
        self.command = None
        self.helper = None
        kids = _children(self.proc.pid)
        if kids and _namespace(kids[0]) != _namespace(self.proc.pid):
            self.reaper, self.space = kids[0], _namespace(kids[0])
            # The ids of the command and the helper as this process sees them: the reaper's
            # children whose innermost ids are the ones the reaper wrote.
            for pid in _children(self.reaper):
                if inner and _inner_pid(pid) == int(inner[0]):
                    self.command = pid
                elif inner and _inner_pid(pid) == int(inner[1]):
                    self.helper = pid

    def pids(self):
        """Every live process in the namespace, as this process sees them."""
        if self.space is None:
            return []
        found = []
        for name in os.listdir("/proc"):
            if name.isdigit() and _namespace(int(name)) == self.space and _alive(int(name)):
                found.append(int(name))
        return found

    def command_pid(self):
        """The command's own process, or None once it ended."""
        return self.command if self.command is not None and _alive(self.command) else None

    def poll(self):
        """None while the command runs; otherwise the reaper's exit status or 0 when held."""
        if self.proc.poll() is not None:
            return self.proc.returncode
        return None if self.command_pid() is not None else 0

    def stop(self, grace=10.0):
        """Ends the command (SIGTERM, SIGKILL after `grace` seconds) and answers the `ps` lines of
        what it left running; then ends everything in the namespace and waits until it is empty."""
        left = []
        if self.reaper is not None and self.proc.poll() is None:
            pid = self.command_pid()
            if pid is not None:
                try:
                    os.kill(pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
                deadline = time.monotonic() + grace
                while _alive(pid) and time.monotonic() < deadline:
                    time.sleep(0.02)
                if _alive(pid):
                    os.kill(pid, signal.SIGKILL)
                    while _alive(pid):
                        time.sleep(0.01)
            # What the command started and left behind ends with it or soon after (a web process
            # notices its closed connection): a moment's grace before it counts as left running.
            deadline = time.monotonic() + 2
            ours = (self.reaper, self.helper)
            while [p for p in self.pids() if p not in ours] and time.monotonic() < deadline:
                time.sleep(0.02)
            left = ps([p for p in self.pids() if p not in ours])
        if self.proc.poll() is None and self.reaper is not None:
            # unshare holds SIGTERM back while it waits: the reaper is told directly. It ends,
            # and with it the namespace and then unshare.
            try:
                os.kill(self.reaper, signal.SIGTERM)
            except ProcessLookupError:
                pass
        self.proc.wait()
        deadline = time.monotonic() + 10
        while self.pids() and time.monotonic() < deadline:
            time.sleep(0.02)
        if self.pids():
            raise RuntimeError("the process namespace did not empty: %s" % ps(self.pids()))
        return left


def reap(argv):
    """The namespace's first process: starts the command, reaps everything, forwards an end."""
    hold = False
    started = None
    ready = None
    first = None
    while argv and argv[0].startswith("--"):
        if argv[0] == "--hold":
            hold = True
            argv = argv[1:]
        elif argv[0] == "--started":
            started, argv = argv[1], argv[2:]
        elif argv[0] == "--ready":
            ready, argv = int(argv[1]), argv[2:]
        elif argv[0] == "--first":
            first, argv = json.loads(argv[1]), argv[2:]
        else:
            break
    child = None

    def end(signum, frame):
        if child is not None and child.returncode is None:
            try:
                os.kill(child.pid, signal.SIGTERM)
                signal.alarm(5)  # then this process ends, and with it the namespace
                return
            except ProcessLookupError:
                pass
        os._exit(0)

    signal.signal(signal.SIGTERM, end)
    signal.signal(signal.SIGHUP, end)
    signal.signal(signal.SIGALRM, lambda *_: os._exit(1))
    helper = None
    if first:
        helper = subprocess.Popen(first["argv"])
        deadline = time.monotonic() + 30
        while not os.path.exists(first["ready_file"]):
            if helper.poll() is not None or time.monotonic() > deadline:
                return 1
            time.sleep(0.005)
        with open(first["pid_file"], "w") as f:
            f.write(str(helper.pid))
    if started:
        with open(started, "w") as f:
            f.write(str(time.monotonic_ns()))
    child = subprocess.Popen(argv)
    if ready is not None:
        os.write(ready, b"%d %d\n" % (child.pid, helper.pid if helper else 0))
        os.close(ready)
    status = None
    while True:
        try:
            pid, wait_status = os.wait()
        except ChildProcessError:
            if not hold:
                return status or 0
            time.sleep(0.1)  # not pause(): an end told just before it would wait forever
            continue
        if pid == child.pid:
            child.returncode = os.waitstatus_to_exitcode(wait_status)
            status = child.returncode if child.returncode >= 0 else 128 - child.returncode
            if not hold:
                return status


if __name__ == "__main__":
    sys.exit(reap(sys.argv[1:]))
