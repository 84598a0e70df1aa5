#!/usr/bin/env python3
"""Local files on the asset scheme are pictures and data, never pages, and never files outside the
asset scope.

A file in the scope that holds a script (a log, a file without extension) never becomes a page of
the window (its answers also forbid scripts and sniffing: see the native tests of the scheme); a
link inside the scope that leads to "/" does not reach files outside, however the path walks to
it; and a folder swapped for a link to an outside folder while the page loads pictures through it
never yields the outside picture. The page's own policy keeps it from fetching asset addresses, so
every probe here is a picture: one pixel wide inside the scope, two pixels wide outside."""
import os
import struct
import sys
import threading
import time
import urllib.parse
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qv_e2e import LOAD_IMAGE, App, Checks  # noqa: E402

def png(width):
    """A white square picture `width` pixels wide."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))
    rows = b"".join(b"\x00" + b"\xff\xff\xff" * width for _ in range(width))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, width, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


INSIDE, OUTSIDE = png(1), png(2)

# What a planted file would do if it ever ran as a page of the window.
PLANTED = (b"<html><body><script>window.webkit.messageHandlers.qv.postMessage("
           b"{cmd: 'plugin:app|version', payload: {}}).then(function (v) {"
           b"document.title = 'planted ran ' + v; });</script></body></html>")

LOAD_MANY = """
var url = arguments[0], n = arguments[1], done = arguments[arguments.length - 1];
var widths = {};
function one(i) {
  if (i === n) { done(widths); return; }
  var img = new Image();
  img.onload = function () { widths[img.naturalWidth] = (widths[img.naturalWidth] || 0) + 1; one(i + 1); };
  img.onerror = function () { widths.error = (widths.error || 0) + 1; one(i + 1); };
  img.src = url + '?' + i;
}
one(0);
"""

def asset_url(path):
    return "asset://localhost/" + urllib.parse.quote(path, safe="")


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    t = Checks("e2e asset scheme")
    with App() as app:
        scope = app.data_path()
        picture = app.data_path("packs", "dot.png")
        write(picture, INSIDE)
        t.equal("a picture in the scope still loads", app.async_script(LOAD_IMAGE, asset_url(picture)),
                "loaded 1")

        # The window never becomes a planted file, whatever its name.
        log = app.data_path("logs", "gateway.log")
        state = app.data_path("logs", "state")
        for path in (log, state):
            write(path, PLANTED)
        app.script("location.href = arguments[0]", asset_url(log))
        app.script("window.open(arguments[0])", asset_url(state))
        ran = False
        deadline = time.time() + 5
        while time.time() < deadline and not ran:
            try:
                ran = "planted" in app.script("return document.title") or \
                    app.script("return location.protocol") != "quorvinelda:"
            except Exception:  # the page is being replaced
                pass
            time.sleep(0.05)
        t.check("the window refuses to navigate to a file of the asset scheme", not ran,
                app.script("return [location.href, document.title]"))
        if ran:
            return t.finish()

        # Links inside the scope that lead out of it.
        outside = os.path.join(app.home, "documents")
        write(os.path.join(outside, "pic.png"), OUTSIDE)
        os.symlink("/", app.data_path("rootlink"))  # and no folder "x": the walk goes through it
        for label, path in [("through x/../rootlink", scope + "/x/../rootlink" + outside + "/pic.png"),
                            ("through rootlink", scope + "/rootlink" + outside + "/pic.png")]:
            t.equal("a link to / is not followed " + label,
                    app.async_script(LOAD_IMAGE, asset_url(path)), "error")
        os.symlink("packs/dot.png", app.data_path("alias.png"))
        t.equal("a link that stays inside still works",
                app.async_script(LOAD_IMAGE, asset_url(app.data_path("alias.png"))), "loaded 1")

        # A folder swapped for a link to an outside folder while the page reads through it.
        write(app.data_path("swap", "pic.png"), INSIDE)
        os.symlink(outside, app.data_path("link"))
        stop = threading.Event()

        def swap():
            while not stop.is_set():
                for a, b in (("swap", "swap-dir"), ("link", "swap"), ("swap", "link"),
                             ("swap-dir", "swap")):
                    try:
                        os.rename(app.data_path(a), app.data_path(b))
                    except OSError:
                        pass

        swapper = threading.Thread(target=swap, daemon=True)
        swapper.start()
        try:
            widths = app.async_script(LOAD_MANY, asset_url(app.data_path("swap", "pic.png")), 1500,
                                      timeout=120)
        finally:
            stop.set()
            swapper.join()
        t.check("the swap was raced (some loads found the picture)", widths.get("1", 0) > 0, widths)
        t.equal("no load returned the outside picture", widths.get("2", 0), 0)
    return t.finish()


if __name__ == "__main__":
    sys.exit(main())
