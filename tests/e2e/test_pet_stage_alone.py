#!/usr/bin/env python3
"""The pet stage alone on a page this test builds from the interface's sources (stage_page/), shown
in WebKitGTK's MiniBrowser, where the test sets the stage's inputs itself: a chase while an agent
works (the mouse runs, hops away from a pounce, and hides when the work ends), meditation (the
bubble grows, the dream shows, a click pops it), and the rig characters with clothes.
Screenshots of the stage chasing, meditating and dressed."""
import functools
import glob
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from qv_e2e import App, Checks, serve_loopback  # noqa: E402

ROOT = os.environ.get("QV_SOURCE_DIR") or os.path.join(HERE, "..", "..")
UI = os.path.join(ROOT, "ui")

STYLE = """
var e = document.querySelector(arguments[0]);
return e && {opacity: e.style.opacity, transform: e.style.transform, z: e.style.zIndex,
             src: e.getAttribute('src') || '', width: e.style.width, left: e.style.left};
"""


class StaticFiles(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def build_page():
    out = tempfile.mkdtemp(prefix="qv-stage-page-")
    env = dict(os.environ, QV_STAGE_PAGE_OUT=out)
    subprocess.run([os.path.join(UI, "node_modules", ".bin", "vite"), "build", "--config",
                    os.path.join(HERE, "stage_page", "vite.config.mjs")],
                   cwd=UI, env=env, check=True, stdout=subprocess.DEVNULL, timeout=300)
    return out


def mini_browser():
    found = sorted(glob.glob("/usr/lib/*/webkit2gtk-4.1/MiniBrowser"))
    if not found:
        raise SystemExit("MiniBrowser of WebKitGTK 4.1 not found")
    return found[0]


def until(app, condition, timeout, *args):
    """Polls a script until it answers something true; answers that, or None after `timeout`."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = app.script(condition, *args)
        if value:
            return value
        time.sleep(0.05)
    return None


def main():
    t = Checks("e2e pet stage alone")
    out = build_page()
    server = serve_loopback(functools.partial(StaticFiles, directory=out))
    url = "http://127.0.0.1:%d/index.html" % server.server_address[1]
    try:
        with App(app=mini_browser(), ready="return document.readyState === 'complete'") as app:
            app.navigate(url)
            app.wait_for("return !!window.stage && !!document.querySelector('.rail-stage')", timeout=30)
            app.wait_for("var v = document.querySelector('.rail-stage-pet-spine');"
                         "return v && v.style.opacity === '1'", timeout=30)
            app.screenshot("pet-stage-alone-idle")

            # Work: the mouse comes in and runs, the pet chases and pounces; the mouse hops away
            # over the pet (drawn above it while more than 8 up).
            app.script("window.stage.set({working: true})")
            t.check("working: the mouse shows", until(
                app, "return document.querySelector('.rail-stage-mouse').style.opacity === '1'", 5))
            xs = set()
            for _ in range(20):
                xs.add(app.script(STYLE, ".rail-stage-mouse")["transform"])
                time.sleep(0.05)
            t.check("working: the mouse runs", len(xs) > 3, xs)
            app.screenshot("pet-stage-alone-chase")
            hop = until(app, "var m = document.querySelector('.rail-stage-mouse');"
                             "return m.style.zIndex === '5' && m.style.transform", 20)
            t.check("working: a pounce, and the mouse hops over the pet", hop, hop)
            app.screenshot("pet-stage-alone-pounce")
            app.script("window.stage.set({working: false})")
            hidden = until(app, "return document.querySelector('.rail-stage-mouse').style.opacity === '0'", 2)
            t.check("work over: the mouse hides", hidden)

            # Meditation: the pet sits down beside the place of the bubble, which grows after a
            # second, then the dream shows; a click pops it and the pet wakes, then sleeps again.
            app.script("window.stage.set({meditating: true})")
            t.check("meditating: the stage says so (and the cursor is a pointer)", app.script(
                "var s = document.querySelector('.rail-stage');"
                "return s.classList.contains('is-meditate') && getComputedStyle(s).cursor === 'pointer'"))
            time.sleep(0.5)
            t.equal("meditating: no bubble within the first second",
                    app.script(STYLE, ".rail-stage-bubble-wrap")["opacity"], "0")
            dream = until(app, "return document.querySelector('.rail-stage-dream-clip').style.opacity === '1'", 6)
            t.check("meditating: the bubble grows and the dream shows", dream)
            wrap = app.script(STYLE, ".rail-stage-bubble-wrap")
            t.check("meditating: the bubble sits beside the pet", wrap["opacity"] == "1"
                    and wrap["width"].endswith("px") and wrap["left"].endswith("px"), wrap)
            time.sleep(1.0)
            app.screenshot("pet-stage-alone-meditating")
            pops = app.script(STYLE, ".rail-stage-bubble")["src"]
            app.click(".rail-stage-bubble-wrap")
            popped = until(app, "return document.querySelector('.rail-stage-dream-clip').style.opacity === '0'"
                                " && document.querySelector('.rail-stage-bubble').getAttribute('src') !== arguments[0]",
                           2, pops)
            t.check("a click pops the bubble", popped)
            cleared = until(app, "return document.querySelector('.rail-stage-bubble-wrap').style.opacity === '0'", 3)
            t.check("the pop ends with the bubble gone while the pet wakes", cleared)
            again = until(app, "return document.querySelector('.rail-stage-bubble-wrap').style.opacity === '1'", 6)
            t.check("then it falls asleep again and a new bubble grows", again)
            app.script("window.stage.set({meditating: false})")
            t.check("meditation over: the bubble goes", until(
                app, "return document.querySelector('.rail-stage-bubble-wrap').style.opacity === '0'"
                     " && !document.querySelector('.rail-stage').classList.contains('is-meditate')", 2))

            # The rig's other characters, dressed.
            for name, character, clothes, accessories in (
                    ("intern-office-hat", "intern_male", "office", ["hat"]),
                    ("coo-hoodie-badge", "character_coo_male", "hoodie", ["badge"]),
                    ("zeltro-office-hat", "zeltro_mascot", "clothes/office", ["accessories/hat"])):
                app.script("window.stage.set({characterId: arguments[0], clothes: arguments[1],"
                           " accessories: arguments[2]})", character, clothes, accessories)
                ready = until(app, "var v = document.querySelector('.rail-stage-pet-spine');"
                                   "return v && v.style.opacity === '1'", 20)
                t.check("%s: the rig shows the character" % name, ready)
                time.sleep(0.8)
                app.screenshot("pet-stage-alone-" + name)
    finally:
        server.shutdown()
        server.server_close()
        shutil.rmtree(out, ignore_errors=True)
    return t.finish()


if __name__ == "__main__":
    sys.exit(main())
