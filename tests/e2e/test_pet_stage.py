#!/usr/bin/env python3
"""The pet stage in the real program, after a completed set-up: its elements, the rig taking over
from the sprites once loaded, the pet walking to a resting pointer by real pointer moves, standing
and wandering once the pointer has left, and no display frames while the window is unmapped.
While a chat reply is under way on the stand-in gateway, the mouse runs; once it ends, the mouse
hides. Screenshots of the stage standing, walking and chasing in both languages."""
import json
import os
import sys
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
from qv_e2e import App, Checks, page_health, private_network  # noqa: E402
from test_interface_office import OFFICE, completed_setup  # noqa: E402
import standin_gateway  # noqa: E402

from Xlib import X, display  # noqa: E402

MASTER_PORT = 8642
ENTER = "\ue007"
# A reply the gateway holds back until the test releases it: the chat stays busy meanwhile.
GATEWAY_SCRIPTS = [
    {"match": "keep busy", "raw": [
        {"release": True},
        "data: " + json.dumps({"choices": [{"index": 0, "delta": {"content": "Done."}}]}) + "\n\n",
        "data: [DONE]\n\n"]},
    {"chunks": ["Noted."]},
]
MOUSE_SHOWN = "return document.querySelector('.rail-stage-mouse').style.opacity === '1'"
MOUSE_HIDDEN = "return document.querySelector('.rail-stage-mouse').style.opacity === '0'"

TOOLTIP = "Click the dream bubble or pet to pop it"

STAGE = """
var s = document.querySelector('.rail-stage');
if (!s) return null;
var r = s.getBoundingClientRect();
return {
  children: Array.from(s.querySelectorAll('*')).map(function (e) {
    return e.tagName.toLowerCase() + (e.className ? '.' + String(e.className).split(' ').join('.') : '');
  }),
  title: s.title, height: r.height, width: r.width, left: r.left, top: r.top,
  petSize: getComputedStyle(s).getPropertyValue('--stage-pet-size').trim(),
  canvas: (function (c) { return c && [c.width, c.height]; })(s.querySelector('canvas')),
};
"""

# The pet as drawn: by the rig view when it shows, else by the sprite.
PET = """
var view = document.querySelector('.rail-stage-pet-spine');
var sprite = document.querySelector('img.rail-stage-pet');
var shown = view && view.style.opacity === '1' ? view : sprite;
// The page writes translate(x, y); WebKit reads it back without a zero y.
var m = /translate\\((-?[\\d.]+)px(?:, (-?[\\d.]+)px)?\\)/.exec(shown.style.transform || '');
return {rig: shown === view, sprite: sprite.style.opacity, x: m ? Number(m[1]) : null,
        mirrored: /scaleX\\(-1\\)/.test(shown.style.transform)};
"""

# The pixels the rig view shows: its canvas while the canvas draws, else the cell of its pose
# sheet that its background shows.
DRAWN = """
var done = arguments[arguments.length - 1];
var view = document.querySelector('.rail-stage-pet-spine'), c = view && view.querySelector('canvas');
if (!c) return done(0);
function count(d) { var n = 0; for (var i = 3; i < d.length; i += 4) if (d[i] > 0) n++; return n; }
if (c.style.visibility !== 'hidden') return done(count(c.getContext('2d').getImageData(0, 0, c.width, c.height).data));
var url = /url\\("?([^")]*)"?\\)/.exec(view.style.backgroundImage), at = /(-?[\\d.]+)px (-?[\\d.]+)px/.exec(view.style.backgroundPosition);
if (!url || !at) return done(0);
var sheet = new Image();
sheet.onload = function () {
  var cell = document.createElement('canvas');
  cell.width = c.width; cell.height = c.height;
  var g = cell.getContext('2d');
  g.drawImage(sheet, Number(at[1]), Number(at[2]));
  done(count(g.getImageData(0, 0, cell.width, cell.height).data));
};
sheet.onerror = function () { done(-1); };
sheet.src = url[1];
"""

FRAME_COUNTER = """
window.__frames = 0;
requestAnimationFrame(function count() { window.__frames++; requestAnimationFrame(count); });
"""


def pointer_to(app, x, y):
    app.driver.s("POST", "/actions", {"actions": [{
        "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
        "actions": [{"type": "pointerMove", "duration": 0, "origin": "viewport",
                     "x": int(x), "y": int(y)}]}]})


def watch(app, seconds, step=0.1):
    """The pet's state, sampled for a while."""
    samples = []
    end = time.time() + seconds
    while time.time() < end:
        samples.append(app.script(PET))
        time.sleep(step)
    return samples


def program_windows(d):
    found, stack = [], [d.screen().root]
    while stack:
        w = stack.pop()
        try:
            if w.get_wm_name() == "Quorvinelda":
                found.append(w)
            stack.extend(w.query_tree().children)
        except Exception:
            continue
    return found


def set_mapped(xdisplay, mapped, timeout=10):
    """Maps or unmaps the program's window (as a window manager hides it), until it is so."""
    d = display.Display(xdisplay)
    try:
        deadline = time.time() + timeout
        while time.time() < deadline:
            windows = program_windows(d)
            states = [w.get_attributes().map_state == X.IsViewable for w in windows]
            if windows and all(s == mapped for s in states):
                return True
            for w in windows:
                w.map() if mapped else w.unmap()
            d.sync()
            time.sleep(0.2)
        return False
    finally:
        d.close()


def stage_run(t, locale):
    with App(prepare=completed_setup(locale, False, 42)) as app:
        app.wait_for(OFFICE, timeout=30)
        stage = app.script(STAGE)
        t.equal(locale + ": the stage's elements in order", stage and stage["children"], [
            "div.rail-stage-pet.rail-stage-pet-spine", "canvas", "img.rail-stage-pet",
            "img.rail-stage-mouse", "div.rail-stage-bubble-wrap", "div.rail-stage-dream-clip",
            "img.rail-stage-dream-buddy", "img.rail-stage-dream-mouse", "img.rail-stage-bubble"])
        t.equal(locale + ": the fixed tooltip", stage["title"], TOOLTIP)
        t.equal(locale + ": 96 pixels high, pet box 88 px", (stage["height"], stage["petSize"]),
                (96, "88px"))

        app.wait_for("var v = document.querySelector('.rail-stage-pet-spine');"
                     "return v && v.style.opacity === '1'", timeout=20)
        pet = app.script(PET)
        t.check(locale + ": once ready the rig shows the pet and the sprite is hidden",
                pet["rig"] and pet["sprite"] == "0", pet)
        t.equal(locale + ": the rig's drawing buffer is 88 x 88", app.script(STAGE)["canvas"], [88, 88])
        t.check(locale + ": the rig has drawn the pet", app.async_script(DRAWN) > 500)
        app.wait_for("var v = document.querySelector('.rail-stage-pet-spine');"
                     "return v && /blob:/.test(v.style.backgroundImage)"
                     " && v.querySelector('canvas').style.visibility === 'hidden'", timeout=20)
        t.check(locale + ": then from its pose sheet, the canvas hidden", app.async_script(DRAWN) > 500)
        t.check(locale + ": the pet starts in the middle, facing east",
                abs(pet["x"] - round((stage["width"] - 2 - 88) / 2)) <= 1 and not pet["mirrored"], pet)
        health = page_health(app)
        t.check(locale + ": every picture of the stage decodes",
                all(i["ok"] for i in health["images"]), health["images"])
        t.equal(locale + ": no console errors", health["console_errors"], [])
        app.screenshot("pet-stage-idle-" + locale)

        # The pointer rests near the stage's right end: the pet walks there at 92 px/s.
        pointer_to(app, stage["left"] + stage["width"] - 12, stage["top"] + 60)
        # A pet wandering west when the pointer arrives turns at its next step, not at once.
        app.wait_for("return !(function () {" + PET + "})().mirrored", timeout=5)
        walking = watch(app, 0.6, 0.05)
        app.screenshot("pet-stage-walking-" + locale)
        xs = [s["x"] for s in walking]
        t.check(locale + ": the pet walks east toward the pointer", xs[-1] > xs[0] + 20
                and all(not s["mirrored"] for s in walking), xs)
        target = round(stage["width"] - 2 - 88)
        deadline = time.time() + 8
        while time.time() < deadline and abs(app.script(PET)["x"] - target) > 4:
            time.sleep(0.1)
        resting = watch(app, 3, 0.2)
        t.check(locale + ": it stands under the pointer, facing east, and stays while the pointer rests",
                all(abs(s["x"] - target) <= 4 and not s["mirrored"] for s in resting),
                [s["x"] for s in resting])

        # The pointer leaves: within 2 to 6 s the pet wanders off by itself.
        pointer_to(app, stage["left"] + stage["width"] + 400, stage["top"] + 300)
        before = app.script(PET)["x"]
        wandered = None
        deadline = time.time() + 9
        while time.time() < deadline:
            x = app.script(PET)["x"]
            if abs(x - before) >= 3:
                wandered = x
                break
            time.sleep(0.1)
        t.check(locale + ": with the pointer gone the pet wanders", wandered is not None, before)

        # A chat reply under way: the mouse comes in and runs; the reply ends, the mouse hides.
        app.click(".chat-input-row textarea")
        app.type_text("keep busy")
        app.press(ENTER)
        app.wait_for(MOUSE_SHOWN, timeout=20)
        runs = {app.script("return document.querySelector('.rail-stage-mouse').style.transform")
                for _ in range(10) if time.sleep(0.1) is None}
        app.screenshot("pet-stage-chase-" + locale)
        t.check(locale + ": with the chat busy the mouse runs", len(runs) > 3, runs)
        urllib.request.urlopen("http://127.0.0.1:%d/_release" % MASTER_PORT, timeout=10).read()
        app.wait_for("return !document.querySelector('.chat-stop')", timeout=30)
        app.wait_for(MOUSE_HIDDEN, timeout=10)
        t.check(locale + ": the reply over, the mouse hides", True)

        # Unmapped, the window gets no display frames: nothing of the stage is drawn.
        app.script(FRAME_COUNTER)
        time.sleep(0.5)
        t.check(locale + ": frames arrive while the window is shown",
                app.script("return window.__frames") > 10)
        t.check(locale + ": the window is unmapped", set_mapped(app.xvfb.display, False))
        time.sleep(0.5)
        frames = app.script("return window.__frames")
        pet = app.script(PET)
        time.sleep(2)
        t.equal(locale + ": no display frame while the window is unmapped",
                app.script("return window.__frames"), frames)
        t.equal(locale + ": the pet is not drawn anew while unmapped", app.script(PET), pet)
        t.check(locale + ": the window is mapped again", set_mapped(app.xvfb.display, True))
        time.sleep(1)
        t.check(locale + ": frames come back with the window",
                app.script("return window.__frames") > frames + 10)


def main():
    private_network()
    t = Checks("e2e pet stage")
    gateway = standin_gateway.start_in_thread(port=MASTER_PORT, scripts=GATEWAY_SCRIPTS)
    try:
        stage_run(t, "en")
        stage_run(t, "zh-TW")
    finally:
        gateway.shutdown()
    return t.finish()


if __name__ == "__main__":
    sys.exit(main())
