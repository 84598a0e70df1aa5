#!/usr/bin/python3
"""Asks a top-level X11 window, found by its exact title, to close, as a window manager's close
button does (WM_DELETE_WINDOW). Usage: x11_close.py TITLE [TIMEOUT_SECONDS]
Exit 0 when the request was sent, 1 when no such window appeared in time."""
import sys
import time

from Xlib import X, display, protocol


def find(d, title):
    root = d.screen().root
    stack = [root]
    while stack:
        w = stack.pop()
        try:
            if w.get_wm_name() == title:
                return w
            stack.extend(w.query_tree().children)
        except Exception:
            continue
    return None


def main():
    title = sys.argv[1]
    timeout = float(sys.argv[2]) if len(sys.argv) > 2 else 20
    d = display.Display()
    until = time.time() + timeout
    while time.time() < until:
        w = find(d, title)
        if w is not None:
            wm_protocols = d.intern_atom("WM_PROTOCOLS")
            wm_delete = d.intern_atom("WM_DELETE_WINDOW")
            ev = protocol.event.ClientMessage(
                window=w, client_type=wm_protocols, data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
            w.send_event(ev, event_mask=X.NoEventMask)
            d.flush()
            return 0
        time.sleep(0.2)
    return 1


if __name__ == "__main__":
    sys.exit(main())
