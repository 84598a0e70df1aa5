#!/usr/bin/env python3
"""Starts Xvfb on a display number that no other X server on this machine holds.

Xvfb's own -displayfd choice is not safe here: it picks the first number whose sockets it can
create and only then looks at the lock files, so a server started inside a private network
namespace (where no abstract X socket exists yet) takes display 0 again and replaces the socket
file of the server that already runs there. Clients that connect through that file, such as
python-xlib, then reach a stranger's server. A number given on the command line is locked first,
so two servers never share one; this module tries free numbers in turn.

Usage: xvfb_display.py [SIZE]   prints "NUMBER PID" and leaves the server running
"""
import os
import socket
import subprocess
import sys
import time

FIRST, LAST = 20, 500  # xvfb-run -a starts at 99 and goes up; both respect the locks
READY_TIMEOUT = 30


def _lock_pid(number):
    try:
        with open("/tmp/.X%d-lock" % number, encoding="ascii") as f:
            return int(f.read().strip() or 0)
    except (OSError, ValueError):
        return 0


def _answers(number):
    """Whether an X server listens on the number's socket in this network namespace."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        try:
            s.connect("\0/tmp/.X11-unix/X%d" % number)
            return True
        except OSError:
            return False


def start(size="1920x1080x24"):
    """Returns (process, number) of a running Xvfb in its own session."""
    for number in range(FIRST, LAST):
        if os.path.exists("/tmp/.X%d-lock" % number):
            continue
        proc = subprocess.Popen(
            ["Xvfb", ":%d" % number, "-screen", "0", size, "-nolisten", "tcp"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + READY_TIMEOUT
        while proc.poll() is None and time.monotonic() < deadline:
            # Ours only once the lock names this process: a server that lost the race for the
            # number ends, and the one that answers meanwhile is the winner's.
            if _lock_pid(number) == proc.pid and _answers(number):
                return proc, number
            time.sleep(0.02)
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    raise RuntimeError("no free X display between :%d and :%d" % (FIRST, LAST))


if __name__ == "__main__":
    server, display = start(sys.argv[1] if len(sys.argv) > 1 else "1920x1080x24")
    print(display, server.pid, flush=True)
