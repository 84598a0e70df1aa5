#!/usr/bin/python3
"""Asks a top-level X11 window, found by its exact title, to close, as a window manager's close
button does (WM_DELETE_WINDOW). Usage: x11_close.py [--print-class] TITLE [TIMEOUT_SECONDS]
The request is sent once the window is shown (a user cannot click a window that is not there yet)
and sent again while the window stays. With --print-class, the window's WM_CLASS (instance, then
class, one blank between) is printed once it is shown. Exit 0 when the window went away, 1 when no
such window appeared or it stayed until the time-out."""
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


def send_close(d, w):
    wm_protocols = d.intern_atom("WM_PROTOCOLS")
    wm_delete = d.intern_atom("WM_DELETE_WINDOW")
    ev = protocol.event.ClientMessage(
        window=w, client_type=wm_protocols, data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
    w.send_event(ev, event_mask=X.NoEventMask)
    d.flush()


def shown(w):
    try:
        return w.get_attributes().map_state == X.IsViewable
    except Exception:
        return False


def main():
    args = sys.argv[1:]
    print_class = args[:1] == ["--print-class"]
    if print_class:
        args = args[1:]
    title = args[0]
    timeout = float(args[1]) if len(args) > 1 else 20
    d = display.Display()
    until = time.time() + timeout
    sent = False
    next_send = 0.0
    while time.time() < until:
        w = find(d, title)
        if w is None:
            if sent:
                return 0
        elif shown(w) and time.time() >= next_send:
            if print_class and not sent:
                print(" ".join(w.get_wm_class() or ()), flush=True)
            send_close(d, w)
            sent = True
            next_send = time.time() + 2.0
        time.sleep(0.1)
    return 1


if __name__ == "__main__":
    sys.exit(main())
