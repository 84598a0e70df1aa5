#!/usr/bin/env python3
"""A screen smaller than the window (640x480): the window opens within the screen, the first-run
wizard whole inside it; the minimum size gives way to the screen too."""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qv_e2e import App, Checks  # noqa: E402

WIZARD = "return !!document.querySelector('.app-shell .wizard-overlay')"


def min_size_hint(display):
    out = subprocess.run(["xprop", "-display", display, "-name", "Quorvinelda", "WM_NORMAL_HINTS"],
                         capture_output=True, text=True, timeout=10).stdout
    m = re.search(r"minimum size: (\d+) by (\d+)", out)
    return (int(m.group(1)), int(m.group(2))) if m else out


def main():
    t = Checks("e2e small screen")
    with App(screen="640x480x24") as app:
        app.wait_for(WIZARD, timeout=30)
        t.equal("inner size in the page", app.script("return [innerWidth, innerHeight]"), [640, 480])
        rect = app.window_rect()
        t.check("the window lies within the screen",
                rect["x"] >= 0 and rect["y"] >= 0 and rect["x"] + rect["width"] <= 640
                and rect["y"] + rect["height"] <= 480, rect)
        t.equal("minimum size hint", min_size_hint(app.xvfb.display), (640, 480))
        t.check("the wizard fits the window", app.script(
            "var r = document.querySelector('.wizard-overlay').getBoundingClientRect();"
            "return r.width <= innerWidth && r.height <= innerHeight;"))
        app.screenshot("small_screen")
    return t.finish()


if __name__ == "__main__":
    sys.exit(main())
