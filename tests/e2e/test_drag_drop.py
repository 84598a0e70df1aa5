#!/usr/bin/env python3
"""Files dragged onto the window from another program reach the page as drag events: enter with
the paths, over with positions, drop with the paths, and leave when the drag goes away."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qv_e2e import App, Checks  # noqa: E402
from xdnd import XdndSource  # noqa: E402

SUBSCRIBE = """
var done = arguments[arguments.length - 1];
window.__drags = [];
window.__QV__.onDragDropEvent(function (e) { window.__drags.push(e); })
  .then(function () { done(true); }, function (e) { done(String(e)); });
"""


def main():
    t = Checks("e2e drag and drop")
    with App() as app:
        t.equal("subscribed", app.async_script(SUBSCRIBE), True)
        files = []
        for name in ("notes.txt", "report final.pdf"):
            path = os.path.join(app.home, "drop", name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write("x")
            files.append(path)
        with XdndSource(app.xvfb.display) as src:
            accepted = src.drag_files("Quorvinelda", files, drop=True)
            t.check("the window accepts a file drag", accepted)
            app.wait_for("return window.__drags.some(function (e) { return e.type === 'drop'; })",
                         timeout=10)
            events = app.script("return window.__drags")
            types = [e["type"] for e in events]
            t.equal("first event", types[0] if types else None, "enter")
            t.check("moves are reported", "over" in types, types)
            t.equal("last event", types[-1], "drop")
            t.equal("enter carries the paths", events[0]["paths"], files)
            t.equal("drop carries the paths", events[-1]["paths"], files)
            t.check("positions are numbers",
                    all(isinstance(e["position"]["x"], int) for e in events), events)
            t.check("the page did not navigate away",
                    app.script("return location.href").startswith("quorvinelda://localhost/"))

            app.script("window.__drags = []")
            src.drag_files("Quorvinelda", files[:1], drop=False)
            app.wait_for("return window.__drags.some(function (e) { return e.type === 'leave'; })",
                         timeout=10)
            types = [e["type"] for e in app.script("return window.__drags")]
            t.equal("a drag that goes away ends with leave", types[-1] if types else None, "leave")
            t.check("and drops nothing", "drop" not in types, types)
    return t.finish()


if __name__ == "__main__":
    sys.exit(main())
