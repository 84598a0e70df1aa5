#!/usr/bin/env python3
"""The office at the program's least window size (960x640) and at 1280x800, in both languages, in
the light and the Tavern theme, against the stand-in gateway on the master's port inside a private
loopback, with a keyring of its own: every department, folder child and settings entry is clicked
as a user would (a click that lands on something else fails), and with each station docked the
chat column keeps its least width inside the window and the canvas never runs over the
conversation, also with the split widened to its widest. The first-run wizard fits the window.
Screenshots of the office, every station, the settings pages and the wizard are the look to judge.

By default four of the eight size x language x theme combinations run (each size, language and
theme twice); QV_E2E_ALL_SIZES=1 runs all eight."""
import itertools
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
from qv_e2e import App, Checks, PrivateKeyring, complete_setup, copy_text, private_network  # noqa: E402
import standin_gateway  # noqa: E402

MASTER_PORT = 8642
OFFICE = ("return !!document.querySelector('.app-shell.office .side-rail .station-grid')"
          " && !document.querySelector('.wizard-overlay')")
WIZARD = "return !!document.querySelector('.wizard-overlay .wizard')"
STATIONS = [(None, "team"), ("home", "home_sleep"), ("home", "gate_memory"), ("home", "home_study"),
            ("hr", "hr_training"), ("hr", "hr_knowledge"), ("hr", "hr_assess"), ("hr", "hr_onboard"),
            (None, "admin"), (None, "automation"), (None, "skills")]
# The chat's least width beside a docked station: its rooms rail, a handle and the conversation.
CHAT_MIN = 168 + 6 + 280

# Where the chat column and its parts lie, and whether anything of it leaves the window.
CHAT_LAYOUT = """
function box(sel) { var e = document.querySelector(sel); if (!e) return null;
  var r = e.getBoundingClientRect(); return {left: r.left, right: r.right, width: r.width}; }
return {inner: innerWidth, panel: box('.chat-panel'), canvas: box('.chat-canvas'),
        main: box('.chat-main'), title: box('.chat-title'), dock: box('.workspace.dock')};
"""


def combinations():
    every = list(itertools.product([(960, 640), (1280, 800)], ["en", "zh-TW"], ["default", "tavern"]))
    if os.environ.get("QV_E2E_ALL_SIZES") == "1":
        return every
    # Each pair of values meets once: the combinations whose three choices have odd parity.
    return [c for c in every if (c[0][0] == 960) ^ (c[1] == "en") ^ (c[2] == "default")]


def shoot(app, name):
    time.sleep(0.3)  # the rail's hover and the station's transitions settle
    app.screenshot(name)


def back_to_departments(app):
    if app.script("return !!document.querySelector('.station-block .rail-head .btn')"):
        app.click(".station-block .rail-head .btn")
        app.wait_for("return !document.querySelector('.station-block .rail-head .btn')", timeout=5)


def check_chat_beside(t, app, label):
    layout = app.script(CHAT_LAYOUT)
    panel = layout["panel"]
    t.check(label + ": the chat column ends inside the window",
            max(panel["right"], layout["main"]["right"]) <= layout["inner"] + 0.5, layout)
    t.check(label + ": the chat column keeps its least width", panel["width"] >= CHAT_MIN - 0.5, layout)
    if layout["canvas"]:
        t.check(label + ": the canvas ends before the conversation", layout["canvas"]["right"] <= layout["main"]["left"] + 0.5,
                layout)
    t.check(label + ": the conversation title starts inside its column",
            layout["title"]["left"] >= layout["main"]["left"] - 0.5, layout)


def open_station(app, folder, station_id):
    back_to_departments(app)
    if folder:
        app.click(".station-cell.station-" + folder)
    app.click(".station-cell.station-" + station_id)
    app.wait_for("return !!document.querySelector('.workspace.full, .workspace.dock')", timeout=10)


def close_station(app, station_id):
    app.click(".station-cell.station-" + station_id)  # a second click on an open station closes it
    app.wait_for("return !document.querySelector('.workspace.full, .workspace.dock')", timeout=10)


def stations(t, app, tag):
    for folder, station_id in STATIONS:
        label = "%s %s" % (tag, station_id)
        try:
            open_station(app, folder, station_id)
        except Exception as e:  # a click that lands elsewhere: the rail did not let the user reach it
            t.check(label + ": the department can be clicked", False, e)
            continue
        if app.script("return !!document.querySelector('.workspace.dock')"):
            check_chat_beside(t, app, label)
        shoot(app, "sizes-%s-%s" % (station_id, tag))
        close_station(app, station_id)
    back_to_departments(app)


def settings_pages(t, app, locale, tag):
    def cell(key):
        app.click_text(".settings-rail .station-cell", copy_text(locale, key))

    app.click(".rail-footer .settings-cell")
    app.wait_for("return !!document.querySelector('.settings-rail')", timeout=5)
    for key, name in [("settings.api_keys", "api_keys"), ("settings.connectors", "connectors"), ("settings.shop", "shop")]:
        cell(key)
        app.wait_for("return !!document.querySelector('.workspace .panel')", timeout=10)
        shoot(app, "sizes-settings-%s-%s" % (name, tag))
    cell("settings.mine")
    for key, name in [("settings.gallery", "gallery"), ("settings.gallery_titles", "titles"), ("settings.theme", "theme")]:
        cell(key)
        app.wait_for("return !!document.querySelector('.workspace .panel')", timeout=10)
        shoot(app, "sizes-settings-%s-%s" % (name, tag))
    app.click(".settings-rail .nav-btn.back")
    cell("settings.language")
    shoot(app, "sizes-settings-language-%s" % tag)
    app.click(".settings-rail .nav-btn.back")
    try:
        cell("settings.about")
        t.check(tag + ": the last settings entry can be clicked", True)
    except Exception as e:
        t.check(tag + ": the last settings entry can be clicked", False, e)
        return
    app.wait_for("return !!document.querySelector('.about-group')", timeout=10)
    shoot(app, "sizes-settings-about-%s" % tag)
    app.click(".settings-rail .nav-btn.back")
    app.click(".rail-footer .settings-cell")


def office(t, keyring, size, locale, theme, share):
    tag = "%s-%s-%dx%d" % (locale, theme, size[0], size[1]) + ("-wide" if share else "")
    settings = {"locale": locale, "themeId": theme}
    if share:
        settings["stationPct"] = share
    with App(screen="%dx%dx24" % size, extra_env=keyring.env,
             prepare=lambda app: complete_setup(app, settings)) as app:
        app.wait_for(OFFICE, timeout=40)
        app.wait_for("return document.documentElement.dataset.theme === %r" % theme, timeout=15)
        t.equal(tag + ": the window is the screen", app.script("return [innerWidth, innerHeight]"), list(size))
        shoot(app, "sizes-office-" + tag)
        stations(t, app, tag)
        if not share:
            settings_pages(t, app, locale, tag)


def wizard(t, size, locale, theme):
    tag = "%s-%s-%dx%d" % (locale, theme, size[0], size[1])
    with App(screen="%dx%dx24" % size,
             prepare=lambda app: app.write_document("settings.json", {"locale": locale, "themeId": theme})) as app:
        app.wait_for(WIZARD, timeout=40)
        t.check(tag + ": the wizard fits the window", app.script(
            "var r = document.querySelector('.wizard').getBoundingClientRect();"
            "return r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;"))
        shoot(app, "sizes-wizard-" + tag)


def main():
    private_network()
    t = Checks("e2e window sizes")
    gateway = standin_gateway.start_in_thread(port=MASTER_PORT)
    try:
        with PrivateKeyring() as keyring:
            for size, locale, theme in combinations():
                office(t, keyring, size, locale, theme, None)
                wizard(t, size, locale, theme)
            # The split at its widest on the larger window: the station gives way, never the chat.
            office(t, keyring, (1280, 800), "en", "tavern", 72)
    finally:
        gateway.shutdown()
        gateway.server_close()
    return t.finish()


if __name__ == "__main__":
    sys.exit(main())
