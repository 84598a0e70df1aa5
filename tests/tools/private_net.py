#!/usr/bin/env python3
"""Runs a command in private network and process namespaces: its own loopback (brought up here,
without the ip tool) and its own process table, so fixed ports and clean-ups by command line
touch nothing outside. Python standard library only.

Usage: private_net.py COMMAND [ARGS...]    exits with the command's status
"""
import fcntl
import os
import socket
import struct
import subprocess
import sys


def loopback_up():
    """SIOCGIFFLAGS, then SIOCSIFFLAGS with IFF_UP on "lo"."""
    siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        ifreq = fcntl.ioctl(s, siocgifflags, struct.pack("16sh22x", b"lo", 0))
        flags = struct.unpack("16sh22x", ifreq)[1]
        fcntl.ioctl(s, siocsifflags, struct.pack("16sh22x", b"lo", flags | iff_up))


def main(argv):
    if not argv:
        print(__doc__, file=sys.stderr)
        return 2
    if os.environ.get("QV_PRIVATE_NET") != "1":
        # A user namespace (-r) lets an ordinary user make the others; this script runs again
        # as the new process namespace's first process, so the command is never pid 1.
        env = dict(os.environ, QV_PRIVATE_NET="1")
        sys.stdout.flush()
        return subprocess.run(["unshare", "-rnpf", "--mount-proc", "--", sys.executable,
                               os.path.abspath(__file__)] + argv, env=env).returncode
    loopback_up()
    # As the namespace's first process this script is every orphan's parent: it reaps them, so a
    # killed process never lingers as a zombie that still looks alive.
    child = subprocess.Popen(argv)
    while True:
        pid, status = os.wait()
        if pid == child.pid:
            return os.waitstatus_to_exitcode(status)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
