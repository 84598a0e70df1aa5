#!/usr/bin/env python3
"""A fresh profile: the real interface boots to the first-run wizard's overlay, in the default
language, with its fonts, pictures and style sheet loaded and nothing refused by the page's policy;
the boot marks the theme "default" in the settings document and starts no local service."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qv_e2e import App, Checks, copy_text, page_health, private_network  # noqa: E402

WIZARD = "return !!document.querySelector('.app-shell .wizard-overlay')"


def main():
    # A fresh profile must not start the master gateway; a private loopback makes sure nothing
    # else on 8642 could answer for it.
    private_network()
    t = Checks("e2e interface first run")
    with App() as app:
        app.wait_for(WIZARD, timeout=30)
        t.check("the wizard covers the window", app.script(
            "var r = document.querySelector('.wizard-overlay').getBoundingClientRect();"
            "return r.width >= innerWidth && r.height >= innerHeight;"))
        t.equal("its title, in the default language (zh-TW)",
                app.script("return document.getElementById('wizard-title').textContent"),
                copy_text("zh-TW", "setup.title"))
        t.equal("document language", app.script("return document.documentElement.lang"), "zh-Hant")
        t.check("the rail is laid out beneath it",
                app.script("return !!document.querySelector('.app-shell .side-rail')"))

        health = page_health(app)
        t.check("every picture decodes", health["images"] and all(i["ok"] for i in health["images"]),
                health["images"])
        t.check("the Chinese text font is loaded",
                any(f.startswith("Noto Sans TC") for f in health["fonts"]), health["fonts"])
        t.equal("no font failed", health["failedFonts"], [])
        t.check("the bundled style sheet applies",
                any(h.startswith("quorvinelda://localhost/assets/index-") for h in health["sheets"]),
                health["sheets"])
        t.equal("nothing refused by the security policy", health["refusals"], [])
        t.equal("no console errors", health["console_errors"], [])
        app.screenshot("interface-first-run-zh-TW")

        # The boot saved the default theme through a settings patch (not awaited by the boot).
        deadline = time.time() + 5
        while time.time() < deadline and not os.path.exists(app.data_path("settings.json")):
            time.sleep(0.1)
        t.equal("themeId saved as default", app.read_document("settings.json").get("themeId"),
                "default")
        t.equal("no local service was started (nothing answers the master's port)",
                app.invoke("probe_hermes_health").get("ok", {}).get("online"), False)

        # The wizard's language switch writes the locale and redraws in English.
        app.script("Array.from(document.querySelectorAll('.wizard button'))"
                   ".find(function (b) { return b.textContent === 'English'; }).click()")
        app.wait_for("return document.getElementById('wizard-title').textContent === %r"
                     % copy_text("en", "setup.title"), timeout=10)
        t.equal("English after the switch", app.script("return document.documentElement.lang"), "en")
        app.screenshot("interface-first-run-en")
    return t.finish()


if __name__ == "__main__":
    sys.exit(main())
