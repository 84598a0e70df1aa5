"""Drags files onto an X11 window as another program would (the XDND protocol, version 5), so
end-to-end tests can check what the window reports to its page. Python standard library plus
python3-xlib.

    with XdndSource(display_name) as src:
        src.drag_files("Quorvinelda", ["/tmp/a.txt"], drop=True)
        src.drag("Quorvinelda", {"text/x-moz-url": b"..."}, drop=True)   # any types, up to three
"""
import time

from Xlib import X, Xatom, display, protocol


class XdndError(AssertionError):
    pass


class XdndSource:
    def __init__(self, display_name):
        self.d = display.Display(display_name)
        self.root = self.d.screen().root
        self.win = self.root.create_window(-10, -10, 1, 1, 0, X.CopyFromParent,
                                           override_redirect=True)
        self.atom = lambda name: self.d.intern_atom(name)
        self.data = {}  # target atom -> bytes offered for it

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.win.destroy()
        self.d.close()

    def find(self, title, timeout=10):
        until = time.time() + timeout
        aware = self.atom("XdndAware")
        while time.time() < until:
            stack = [self.root]
            while stack:
                w = stack.pop()
                try:
                    if w.get_wm_name() == title and w.get_full_property(aware, X.AnyPropertyType):
                        return w
                    stack.extend(w.query_tree().children)
                except Exception:
                    continue
            time.sleep(0.1)
        raise XdndError("no XDND-aware window titled %r" % title)

    def _send(self, target, name, data):
        ev = protocol.event.ClientMessage(window=target, client_type=self.atom(name),
                                          data=(32, (data + [0] * 5)[:5]))
        target.send_event(ev, event_mask=0)
        self.d.flush()

    def _serve(self, until, want=None):
        """Answers data requests until a client message named `want` arrives (or time runs out)."""
        while time.time() < until:
            while self.d.pending_events():
                ev = self.d.next_event()
                if ev.type == X.SelectionRequest:
                    prop = ev.property or ev.target
                    ev.requestor.change_property(prop, ev.target, 8, self.data.get(ev.target, b""))
                    notify = protocol.event.SelectionNotify(
                        time=ev.time, requestor=ev.requestor, selection=ev.selection,
                        target=ev.target, property=prop)
                    ev.requestor.send_event(notify, event_mask=0)
                    self.d.flush()
                elif ev.type == X.ClientMessage and want is not None:
                    if ev.client_type == self.atom(want):
                        return ev
            time.sleep(0.01)
        return None

    def drag_files(self, title, paths, drop=True, moves=3, timeout=10):
        """Enter, move `moves` times, then drop (or leave). Returns whether the target accepted."""
        data = "".join("file://%s\r\n" % p for p in paths).encode()
        return self.drag(title, {"text/uri-list": data}, drop, moves, timeout)

    def drag(self, title, offers, drop=True, moves=3, timeout=10):
        """Drags data offered under up to three types ({type name: bytes}). Returns whether the
        target accepted the drag at its last move; on a drop, whether it reported success."""
        target = self.find(title)
        self.data = {self.atom(name): value for name, value in offers.items()}
        types = list(self.data)[:3]
        self.win.set_selection_owner(self.atom("XdndSelection"), X.CurrentTime)
        geo = target.get_geometry()
        origin = target.translate_coords(self.root, 0, 0)
        x0, y0 = -origin.x + geo.width // 2, -origin.y + geo.height // 2
        src = self.win.id
        self._send(target, "XdndEnter", [src, 5 << 24] + types + [0] * (3 - len(types)))
        accepted = False
        for i in range(moves):
            self._send(target, "XdndPosition",
                       [src, 0, ((x0 + 10 * i) << 16) | (y0 + 5 * i), X.CurrentTime,
                        self.atom("XdndActionCopy")])
            status = self._serve(time.time() + timeout, "XdndStatus")
            if status is None:
                raise XdndError("no XdndStatus from the target")
            accepted = bool(status.data[1][1] & 1)
            self._serve(time.time() + 0.2)
        if drop:
            self._send(target, "XdndDrop", [src, 0, X.CurrentTime])
            finished = self._serve(time.time() + timeout, "XdndFinished")
            if finished is None:
                raise XdndError("no XdndFinished from the target")
            return bool(finished.data[1][1] & 1)
        self._send(target, "XdndLeave", [src, 0])
        self._serve(time.time() + 0.5)
        return accepted
