#!/usr/bin/env python3
"""The settings area of the real program, after a finished set-up, in a private network with a
keyring of its own; the program's Yes/No questions are answered at the X keyboard.

- The rail's views and cells in order; the language chosen there is saved in settings.json and
  is the language after a restart.
- The API keys page: a key written (after the native question), revealed, and deleted after both
  the page's question and the native one; a declined write keeps the typed text and says why.
- The about view: the versions and the runtime update's own answer.
- The connectors page with the shipped backend: the account row, signed out, and no set-up form
  (the form for a backend of one's own is covered by the interface's unit tests).
Screenshots of every view and page in both languages go to the artifacts folder."""
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from qv_e2e import (App, Checks, PrivateKeyring, complete_setup, copy_text, page_health,  # noqa: E402
                     private_network)

OFFICE = ("return !!document.querySelector('.app-shell.office .side-rail')"
          " && !document.querySelector('.wizard-overlay')")
SECRET = "tg-0123456789-secret"


def cells(app):
    return app.script("return Array.from(document.querySelectorAll('.settings-rail .station-grid .station-cell'))"
                      ".map(function (c) { return c.textContent.trim(); })")


def status(app):
    return app.script("var s = document.querySelector('.workspace > .status'); return s ? s.textContent : ''")


def wait_status(app, text, timeout=60):
    try:
        app.wait_for("var s = document.querySelector('.workspace > .status'); return !!s && s.textContent === %r"
                     % text, timeout=timeout)
    except Exception:
        print("status line at the time-out: %r" % status(app))
        raise


def open_settings(app):
    app.click(".rail-footer .settings-cell")
    app.wait_for("return !!document.querySelector('.settings-rail')", timeout=30)


def rail_views(t, app, locale):
    c = lambda key: copy_text(locale, key)  # noqa: E731
    t.equal(locale + ": the root view's cells", cells(app), [
        c("settings.language"), c("settings.mine"), c("settings.connectors"), c("settings.api_keys"),
        c("settings.shop"), c("settings.about")])
    app.screenshot("settings-rail-%s" % locale)
    app.click_text(".settings-rail .station-cell", c("settings.mine"))
    t.equal(locale + ": the mine view", cells(app), [c("settings.gallery"), c("settings.gallery_titles"),
                                                     c("settings.theme")])
    app.click_text(".settings-rail .station-cell", c("settings.theme"))
    app.wait_for("return !!document.querySelector('.app-shell.exclusive .workspace .panel')", timeout=30)
    app.screenshot("settings-theme-%s" % locale)
    app.click(".settings-rail .nav-btn.back")
    app.click_text(".settings-rail .station-cell", c("settings.about"))
    app.wait_for("return !!document.querySelector('.about-view')", timeout=30)
    lines = app.script("return Array.from(document.querySelectorAll('.about-view .about-line'))"
                       ".map(function (p) { return p.textContent; })")
    t.equal(locale + ": the app's version and the unknown cloud version", lines[:2], [
        c("settings.app_version").replace("%s", "2.2.33"),
        c("settings.cloud_latest").replace("%s", c("settings.version_unknown"))])
    app.screenshot("settings-about-%s" % locale)
    app.click(".settings-rail .nav-btn.back")
    for page, key in (("api_keys", "settings.api_keys"), ("connectors", "settings.connectors"),
                      ("shop", "settings.shop")):
        app.click_text(".settings-rail .station-cell", c(key))
        app.wait_for("return !!document.querySelector('.settings-rail .station-cell.active')", timeout=30)
        time.sleep(0.5)  # the page's first load
        app.screenshot("settings-%s-%s" % (page, locale))


def choose_english(t, app):
    app.click_text(".settings-rail .station-cell", copy_text("zh-TW", "settings.language"))
    app.screenshot("settings-language-zh-TW")
    app.click_text(".settings-rail .station-cell", "English")
    app.wait_for("return document.documentElement.lang === 'en'", timeout=30)
    saved = app.wait_document("settings.json", lambda d: d.get("locale") == "en")
    t.check("language: English saved in settings.json", saved is not None, app.read_document("settings.json"))
    t.check("language: the rest of the document kept", bool(saved) and "paths" in saved, saved)
    t.equal("language: the English cell is the active one",
            app.script("return document.querySelector('.settings-rail .station-cell.active').textContent"),
            "English")
    app.click(".settings-rail .nav-btn.back")


def card_input(app, key):
    return "document.querySelector('.api-key-card[data-key=\"%s\"] input')" % key


def api_keys(t, app, keyring):
    app.click_text(".settings-rail .station-cell", copy_text("en", "settings.api_keys"))
    app.wait_for("return !!document.querySelector('.api-key-card[data-key=\"TELEGRAM_BOT_TOKEN\"]')", timeout=60)
    field = card_input(app, "TELEGRAM_BOT_TOKEN")
    card = ".api-key-card[data-key=\"TELEGRAM_BOT_TOKEN\"]"

    # A declined write: the typed text stays, the page says why.
    app.click(card + " input")
    app.type_text(SECRET)
    app.click_text(card + " button", copy_text("en", "api_keys.save"))
    app.answer_dialog(yes=False)
    wait_status(app, copy_text("en", "api_keys.write_failed").replace(
        "%s", copy_text("en", "api_keys.native_cancelled")))
    t.equal("keys: the declined value stays in the field", app.script("return %s.value" % field), SECRET)
    t.equal("keys: nothing stored", keyring.lookup("Quorvinelda/env/TELEGRAM_BOT_TOKEN"), None)

    # Written after a yes.
    app.click_text(card + " button", copy_text("en", "api_keys.save"))
    app.answer_dialog(yes=True)
    wait_status(app, copy_text("en", "api_keys.saved").replace("%s", "TELEGRAM_BOT_TOKEN"))
    t.equal("keys: stored in the keyring", keyring.lookup("Quorvinelda/env/TELEGRAM_BOT_TOKEN"),
            SECRET.encode("utf-16-le"))
    app.wait_for("return !!document.querySelector('%s .badge') && !!document.querySelector('%s .api-key-eye')"
                 % (card, card), timeout=30)
    t.check("keys: the field is empty again, the stored key shown masked",
            app.script("return %s.value === '' && %s.placeholder.indexOf('••••') === 0" % (field, field)),
            app.script("return %s.placeholder" % field))

    # Revealed after a yes.
    app.click(card + " .api-key-eye")
    app.answer_dialog(yes=True)
    app.wait_for("return %s.type === 'text' && %s.value === %r" % (field, field, SECRET), timeout=30)
    app.screenshot("settings-api_keys-revealed-en")
    app.click(card + " .api-key-eye")
    t.check("keys: hidden again without a question", app.script("return %s.type === 'password' && %s.value === ''"
                                                                 % (field, field)))

    # Deleted after both questions; a no to the page's question asks nothing more.
    app.click_text(card + " button", copy_text("en", "api_keys.delete"))
    question = app.alert_text()
    t.check("keys: the page asks first, naming the key", copy_text("en", "api_keys.keys.TELEGRAM_BOT_TOKEN") in question,
            question)
    app.dismiss_alert()
    time.sleep(0.5)
    t.check("keys: a no asks nothing more and keeps the key",
            keyring.lookup("Quorvinelda/env/TELEGRAM_BOT_TOKEN") is not None)
    app.click_text(card + " button", copy_text("en", "api_keys.delete"))
    app.accept_alert()
    app.answer_dialog(yes=True)
    wait_status(app, copy_text("en", "api_keys.deleted").replace("%s", "TELEGRAM_BOT_TOKEN"))
    t.equal("keys: removed from the keyring", keyring.lookup("Quorvinelda/env/TELEGRAM_BOT_TOKEN"), None)


def refused_names(t, app, keyring):
    """Names the runtime must not get from this page: refused with the native text, asked nothing."""
    form = ".key-add-card"
    for name in ("DEEPSEEK_API_KEY", "bad-name", "API_SERVER_KEY"):
        native = app.invoke("upsert_managed_api_key", {"envKey": name, "value": "x"})
        app.replace_text(form + " input[type=text]", name)
        app.replace_text(form + " input[type=password]", "s3cret")
        app.click_text(form + " button", copy_text("en", "api_keys.add"))
        wait_status(app, copy_text("en", "api_keys.write_failed").replace("%s", native.get("error", "?")))
        t.check("keys: %s refused with the native text, before any question" % name, "error" in native, native)
        t.equal("keys: %s not stored" % name, keyring.lookup("Quorvinelda/env/" + name.upper()), None)


def about(t, app):
    open_about = copy_text("en", "settings.about")
    app.click_text(".settings-rail .station-cell", open_about)
    app.wait_for("return !!document.querySelector('.about-view')", timeout=30)
    button = ("document.querySelectorAll('.about-group')[1].querySelector('button')")
    app.wait_for("return !!%s" % button, timeout=30)
    app.script("%s.setAttribute('data-e2e-runtime', '1')" % button)
    app.click("[data-e2e-runtime]")
    t.equal("about: the runtime update asks first", app.alert_text(), copy_text("en", "settings.hermes_update_confirm"))
    app.dismiss_alert()
    time.sleep(0.3)
    t.equal("about: a no starts nothing",
            app.script("return document.querySelectorAll('.about-group')[1].querySelectorAll('p').length"), 1)
    version = app.invoke("hermes_agent_version")
    if "error" in version:
        t.check("about: without the runtime's version, it reads as unknown",
                app.script("return document.querySelector('.about-group:nth-child(2) .about-line').textContent")
                == copy_text("en", "settings.hermes_version").replace("%s", copy_text("en", "settings.version_unknown")))
    app.click(".settings-rail .nav-btn.back")


def connectors(t, app):
    """The program ships its backend's public settings, so the page opens on the account row;
    the form for a backend of one's own (shown only without them) is covered by the unit tests."""
    app.click_text(".settings-rail .station-cell", copy_text("en", "settings.connectors"))
    app.wait_for("return !!document.querySelector('.connector-account')", timeout=30)
    t.check("connectors: signed out", copy_text("en", "connectors.signed_out") in app.script(
        "return document.querySelector('.connector-account').textContent"))
    t.equal("connectors: the sign-in button", app.script(
        "var b = document.querySelector('.connector-account button'); return b && b.textContent"),
        copy_text("en", "connectors.sign_in"))
    t.equal("connectors: no setup form with the shipped backend",
            app.script("return !!document.querySelector('.connector-setup')"), False)
    t.check("connectors: nothing written", not os.path.exists(app.data_path("supabase_config.json")))
    app.screenshot("settings-connectors-configured-en")


def main():
    private_network()
    t = Checks("e2e interface settings")
    keyring = PrivateKeyring()
    home = tempfile.mkdtemp(prefix="qv-e2e-settings-")
    try:
        with App(home=home, prepare=lambda app: complete_setup(app, {"locale": "zh-TW"}),
                 extra_env=keyring.env) as app:
            app.wait_for(OFFICE, timeout=60)
            open_settings(app)
            rail_views(t, app, "zh-TW")
            app.click(".settings-rail .nav-btn.back")
            open_settings(app)
            choose_english(t, app)
            rail_views(t, app, "en")
            api_keys(t, app, keyring)
            refused_names(t, app, keyring)
            about(t, app)
            connectors(t, app)
            health = page_health(app)
            t.equal("nothing refused by the security policy", health["refusals"], [])
            t.equal("no console errors", health["console_errors"], [])
        with App(home=home, extra_env=keyring.env) as app:
            app.wait_for(OFFICE, timeout=60)
            t.equal("restart: English read back from settings.json",
                    app.script("return document.documentElement.lang"), "en")
            open_settings(app)
            t.equal("restart: the rail in English", cells(app)[0], copy_text("en", "settings.language"))
    finally:
        keyring.stop()
        shutil.rmtree(home, ignore_errors=True)
    return t.finish()


if __name__ == "__main__":
    sys.exit(main())
