#!/usr/bin/env python3
"""Themes on the office, as the user sees them: a light, a dark and a cartoon theme in both
languages, each stored in the settings document and applied at start-up, with the stand-in
gateway answering on the master's port inside a private loopback. Checks what the theme wrote on
the page (its id, family and colours as the style sheet resolves them), that nothing of the
previous theme is left after a reload into another, and that the page loads without a refusal;
the screenshots are the look to judge."""
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
from qv_e2e import App, Checks, complete_setup, page_health, private_network  # noqa: E402
import standin_gateway  # noqa: E402

MASTER_PORT = 8642
OFFICE = ("return !!document.querySelector('.app-shell.office .side-rail')"
          " && !document.querySelector('.wizard-overlay')")
SOURCE = os.environ.get("QV_SOURCE_DIR") or os.path.join(HERE, "..", "..")

# What the page shows of the theme: root marks and colours as the style sheet resolved them.
LOOK = """
var root = document.documentElement, css = getComputedStyle(root);
function bg(sel) { var e = document.querySelector(sel); return e ? getComputedStyle(e).backgroundColor : null; }
return {
  theme: root.dataset.theme, family: root.dataset.themeFamily, ui: root.getAttribute('data-ui'),
  inline: Array.from(root.style).filter(function (p) { return p.indexOf('--') === 0; }).length,
  officeBg: css.getPropertyValue('--office-bg').trim(),
  body: getComputedStyle(document.body).backgroundColor,
  rail: bg('.side-rail'), text: getComputedStyle(document.body).color
};
"""


def rgb(hex_colour):
    h = hex_colour.lstrip("#")
    return "rgb(%d, %d, %d)" % (int(h[0:2], 16), int(h[2:4], 16), int(h[4:6], 16))


def theme_document(theme_id):
    with open(os.path.join(SOURCE, "ui", "public", "data", "skins", theme_id + ".json"), encoding="utf-8") as f:
        return json.load(f)


def reload_with_theme(app, theme_id):
    settings = app.read_document("settings.json")
    settings["themeId"] = theme_id
    app.write_document("settings.json", settings)
    app.script("location.reload()")
    app.wait_for("return document.readyState === 'complete' && !!window.__QV__", timeout=30)
    app.wait_for(OFFICE, timeout=30)


def check_theme(t, app, locale, theme_id, family):
    label = "%s %s" % (locale, theme_id)
    app.wait_for("return document.documentElement.dataset.theme === %s" % json.dumps(theme_id), timeout=15)
    look = app.script(LOOK)
    doc = theme_document(theme_id)
    colours = doc["colors"]
    rail = colours.get("rail_bg") or doc["surfaces"]["left_panel"]["background_color"]
    t.equal(label + ": family on the root", look["family"], family)
    t.equal(label + ": the page background is the theme's", look["body"], rgb(colours["office_bg"]))
    t.equal(label + ": the rail is the theme's", look["rail"], rgb(rail))
    t.equal(label + ": the text colour is the theme's", look["text"], rgb(colours["office_text"]))
    return look


def shoot(app, name):
    """A screenshot once the pictures and fonts have loaded and transitions have ended."""
    page_health(app)
    time.sleep(0.6)
    app.screenshot(name)


def run_locale(t, locale):
    with App(prepare=lambda app: complete_setup(app, {"locale": locale, "themeId": "neon_dark"})) as app:
        app.wait_for(OFFICE, timeout=30)
        dark = check_theme(t, app, locale, "neon_dark", "dark")
        shoot(app, "theme-neon_dark-" + locale)

        reload_with_theme(app, "paper")
        check_theme(t, app, locale, "paper", "cartoon")
        shoot(app, "theme-paper-" + locale)

        reload_with_theme(app, "forest")
        light = check_theme(t, app, locale, "forest", "light")
        t.check(locale + ": forest sets fewer properties than the complete dark theme did",
                light["inline"] < dark["inline"], (light["inline"], dark["inline"]))
        shoot(app, "theme-forest-" + locale)

        health = page_health(app)
        t.equal(locale + ": nothing refused by the security policy", health["refusals"], [])
        t.equal(locale + ": no console errors", health["console_errors"], [])


def main():
    private_network()
    t = Checks("e2e themes")
    gateway = standin_gateway.start_in_thread(port=MASTER_PORT)
    try:
        run_locale(t, "en")
        run_locale(t, "zh-TW")
    finally:
        gateway.shutdown()
        gateway.server_close()
    return t.finish()


if __name__ == "__main__":
    sys.exit(main())
