#!/usr/bin/env python3
"""A completed setup: the real interface boots past the wizard to the office, with the stand-in
gateway answering on the master's port inside a private loopback. Proves the rail and the online
chip, the language, the collapsed rail and the split share read from the settings document,
Escape closing an overlay page, and that fonts, pictures and styles load without any refusal."""
import http.server
import os
import re
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
from qv_e2e import App, Checks, QuietHandler, complete_setup, copy_text, page_health, private_network  # noqa: E402
import standin_gateway  # noqa: E402

MASTER_PORT = 8642
OFFICE = ("return !!document.querySelector('.app-shell.office .side-rail')"
          " && !document.querySelector('.wizard-overlay')")

CLICK_TEXT = """
var selector = arguments[0], text = arguments[1];
var el = Array.from(document.querySelectorAll(selector)).find(function (e) {
  return e.textContent.trim() === text || e.getAttribute('title') === text;
});
if (!el) return false;
el.click();
return true;
"""

CHIP = """
var c = document.querySelector('.chip.hermes-status');
return c && {cls: c.className, text: c.textContent.replace('\u25cf', '').trim(), title: c.title};
"""


def completed_setup(locale, collapsed, share):
    """A profile that finished the wizard, with a ready stand-in runtime home."""
    def prepare(app):
        complete_setup(app, {"locale": locale, "railCollapsed": collapsed, "stationPct": share})
    return prepare


def press(app, key):
    app.driver.s("POST", "/actions", {"actions": [{"type": "key", "id": "kb", "actions": [
        {"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]}]})


def settle(seconds=0.6):
    """Lets transitions finish before a screenshot."""
    time.sleep(seconds)


def check_page(t, app, locale):
    health = page_health(app)
    t.check(locale + ": every picture decodes",
            health["images"] and all(i["ok"] for i in health["images"]), health["images"])
    font = "Inter" if locale == "en" else "Noto Sans TC"
    t.check(locale + ": the text font is loaded (%s)" % font,
            any(f.startswith(font) for f in health["fonts"]), health["fonts"])
    t.equal(locale + ": no font failed", health["failedFonts"], [])
    t.equal(locale + ": nothing refused by the security policy", health["refusals"], [])
    t.equal(locale + ": no console errors", health["console_errors"], [])


def check_chip(t, app, locale):
    """The chip follows the shown agent's probe; the master's gateway answers here, so the chip
    reads connected."""
    master = app.invoke("probe_hermes_health")
    t.check(locale + ": the page's master probe reaches the stand-in gateway",
            master.get("ok", {}).get("online") is True, master)
    app.wait_for("var c = document.querySelector('.chip.hermes-status');"
                 "return c && c.classList.contains('on')", timeout=15)
    chip = app.script(CHIP)
    if app.script("return document.querySelector('.app-shell').classList.contains('collapsed')"):
        # A collapsed rail shows the chip's dot only; its text is checked once expanded.
        t.equal(locale + ": collapsed chip shows only its dot", chip["text"], "")
        return
    t.equal(locale + ": chip reads connected", chip["text"],
            copy_text(locale, "runtime.agent_online", "Master"))


def english_expanded(t):
    with App(prepare=completed_setup("en", False, 60)) as app:
        app.wait_for(OFFICE, timeout=30)
        t.equal("en: document language", app.script("return document.documentElement.lang"), "en")
        t.equal("en: the rail's departments heading",
                app.script("return document.querySelector('.side-rail .rail-panel').textContent"
                           ".indexOf(arguments[0]) >= 0", copy_text("en", "stations.title")), True)
        t.equal("en: rail expanded (220 px)",
                app.script("return document.querySelector('.side-rail').getBoundingClientRect().width"),
                220)
        check_chip(t, app, "en")
        check_page(t, app, "en")
        settle()
        app.screenshot("interface-office-en")

        # The split share from the document: open a docked station (Home > Sleep).
        t.check("en: open the Home folder",
                app.script(CLICK_TEXT, ".station-cell", copy_text("en", "stations.home.name"))
                or app.script("var b = document.querySelector('.station-cell.station-home');"
                              "if (b) b.click(); return !!b;"))
        app.wait_for("return !!document.querySelector('.station-cell.station-home_sleep')", timeout=5)
        app.script("document.querySelector('.station-cell.station-home_sleep').click()")
        app.wait_for("return !!document.querySelector('.app-shell.station-open .workspace.dock')",
                     timeout=5)
        columns = app.script("return document.querySelector('.app-shell').style.gridTemplateColumns")
        t.check("en: the docked station takes 60 shares, the chat 40 and at least its rail and conversation",
                re.search(r"minmax\(0(px)?, 60fr\) 6px minmax\(454px, 40fr\)", columns), columns)
        widths = app.script(
            "return [document.querySelector('.workspace.dock').getBoundingClientRect().width,"
            " document.querySelector('.split-handle').nextElementSibling.getBoundingClientRect().width,"
            " document.querySelector('.app-shell').getBoundingClientRect().width]")
        # Of the width beside the rail and the handle the chat takes 40 shares, or its least
        # width when that is more; the station the rest.
        available = widths[2] - 220 - 6
        chat = max(454, 0.4 * available)
        t.check("en: on screen the station and the chat share the width so",
                abs(widths[1] - chat) < 1 and abs(widths[0] - (available - chat)) < 1, (widths, chat))
        settle()
        app.screenshot("interface-office-en-station")

        # Escape closes an overlay page: Settings > Manage APIs, then Escape.
        app.script("document.querySelector('.rail-footer .settings-cell').click()")
        app.wait_for("return !!document.querySelector('.settings-rail')", timeout=5)
        t.check("en: open the API keys page",
                app.script(CLICK_TEXT, ".settings-rail .station-cell", copy_text("en", "settings.api_keys")))
        app.wait_for("return !!document.querySelector('.app-shell.exclusive .workspace .panel')",
                     timeout=5)
        t.equal("en: the page's heading",
                app.script("return document.querySelector('.workspace .panel h2').textContent"),
                "🔑 " + copy_text("en", "api_keys.title"))
        settle()
        app.screenshot("interface-settings-page-en")
        press(app, "\ue00c")  # Escape
        app.wait_for("return !!document.querySelector('.app-shell.office.station-open')", timeout=5)
        t.check("en: Escape closed the page, the station is back",
                app.script("return !document.querySelector('.app-shell.exclusive')"))
        # A second Escape closes the docked station itself.
        app.script("document.activeElement && document.activeElement.blur()")
        press(app, "\ue00c")
        app.wait_for("return !document.querySelector('.workspace.dock')", timeout=5)
        t.check("en: Escape closed the docked station", True)
        # A conversation is opened from the keyboard: its row's title is a button.
        app.click(".chat-new")
        app.wait_for("return document.querySelectorAll('.chat-row').length === 2", timeout=5)
        app.script("document.querySelector('.chat-row:not(.active) button.chat-row-title').focus()")
        press(app, "\ue007")  # Enter
        app.wait_for("var f = document.activeElement;"
                     " return !!f && !!f.closest('.chat-row.active')", timeout=5)
        t.check("en: Enter on a focused conversation opens it", True)


def chinese_collapsed(t):
    with App(prepare=completed_setup("zh-TW", True, 42)) as app:
        app.wait_for(OFFICE, timeout=30)
        t.equal("zh-TW: document language", app.script("return document.documentElement.lang"),
                "zh-Hant")
        t.check("zh-TW: the rail starts collapsed",
                app.script("return document.querySelector('.app-shell').classList.contains('collapsed')"))
        t.equal("zh-TW: collapsed rail width (52 px)",
                app.script("return document.querySelector('.side-rail').getBoundingClientRect().width"),
                52)
        check_chip(t, app, "zh-TW")
        settle()
        app.screenshot("interface-office-zh-TW-collapsed")

        # Expanding writes the document and shows the Chinese rail.
        app.script("document.querySelector('.collapse-btn').click()")
        app.wait_for("return !document.querySelector('.app-shell.collapsed')", timeout=5)
        deadline = time.time() + 5
        while time.time() < deadline and app.read_document("settings.json").get("railCollapsed") is not False:
            time.sleep(0.1)
        saved = app.read_document("settings.json")
        t.equal("zh-TW: railCollapsed saved as false", saved.get("railCollapsed"), False)
        t.equal("zh-TW: the rest of the document kept", (saved.get("locale"), saved.get("stationPct")),
                ("zh-TW", 42))
        check_chip(t, app, "zh-TW")
        t.check("zh-TW: the rail's departments heading",
                app.script("return document.querySelector('.side-rail .rail-panel').textContent"
                           ".indexOf(arguments[0]) >= 0", copy_text("zh-TW", "stations.title")))
        check_page(t, app, "zh-TW")
        settle()
        app.screenshot("interface-office-zh-TW")


def master_without_key(t):
    """A master whose provider needs a key that is not stored: the chip says it is offline, the
    line under it says why and offers the Team station, as the chat's header does."""
    def prepare(app):
        home = complete_setup(app, {"locale": "zh-TW"})
        with open(os.path.join(home, "config.yaml"), "w", encoding="utf-8") as f:
            f.write("model:\n  provider: deepseek\n  default: deepseek-flash\n")
    with App(prepare=prepare) as app:
        app.wait_for(OFFICE, timeout=30)
        app.wait_for("return !!document.querySelector('.chip-reason')", timeout=20)
        why = copy_text("zh-TW", "runtime.agent_no_key", "Master")
        t.equal("zh-TW no key: the chip", app.script(CHIP)["text"], copy_text("zh-TW", "runtime.agent_offline", "Master"))
        t.equal("zh-TW no key: the line under the chip says why",
                app.script("return document.querySelector('.chip-reason').firstChild.textContent"), why)
        t.equal("zh-TW no key: the chat says why",
                app.script("return document.querySelector('.chat-offline-reason').textContent"), why)
        settle()
        app.screenshot("interface-office-no-key-zh-TW")
        app.click(".chip-reason .chip-team")
        app.wait_for("return !!document.querySelector('.workspace.full .team-station, .workspace.full')", timeout=10)
        t.check("zh-TW no key: the line's button opens Team",
                app.script("return document.querySelector('.station-cell.station-team').classList.contains('active')"))


class NotAGateway(QuietHandler):
    """Another program on the master's port: it answers, but not as a gateway."""

    def do_GET(self):
        self.send_response(404)
        self.end_headers()


def master_port_held(t):
    """Another program listens on the master's port: the chip's line names the port and says
    that another program holds it; nothing points to Team, which cannot mend it."""
    http.server.HTTPServer.allow_reuse_address = True
    held = http.server.HTTPServer(("127.0.0.1", MASTER_PORT), NotAGateway)
    threading.Thread(target=held.serve_forever, daemon=True).start()
    try:
        with App(prepare=completed_setup("en", False, 42)) as app:
            app.wait_for(OFFICE, timeout=30)
            app.wait_for("return !!document.querySelector('.chip-reason')", timeout=30)
            t.equal("en port held: the line under the chip says why",
                    app.script("return document.querySelector('.chip-reason').textContent"),
                    copy_text("en", "runtime.agent_port_held", "Master", MASTER_PORT))
            t.check("en port held: no way to Team offered", app.script("return !document.querySelector('.chip-team')"))
            settle()
            app.screenshot("interface-office-port-held-en")
    finally:
        held.shutdown()
        held.server_close()


def main():
    private_network()
    t = Checks("e2e interface office")
    gateway = standin_gateway.start_in_thread(port=MASTER_PORT)
    try:
        english_expanded(t)
        chinese_collapsed(t)
        master_without_key(t)
    finally:
        gateway.shutdown()
        gateway.server_close()
    master_port_held(t)
    return t.finish()


if __name__ == "__main__":
    sys.exit(main())
