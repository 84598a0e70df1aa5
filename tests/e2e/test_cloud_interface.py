#!/usr/bin/env python3
"""Sign-in, player calls, tool connections, the update gate and the collection pages of the real
program against the stand-in backend, in a private network and mount namespace (the program's
host and certificate checks run unchanged) with a private keyring. The desktop's default browser
is a stand-in (tests/tools/standin_browser.py, chosen for http and https in the test's own XDG
folders) that follows the authorisation address through the stand-in backend's redirect to the
program's loopback listener: the real opener, listener and code exchange.

- Signed-out start: install registration and game configuration with the publishable key as
  bearer; the update gate opens; an offer the native updater refuses keeps it open with the
  failure and both buttons; the progress text; a development build's refusal closes it.
- Collection pages: theme families and apply, the shop with the backend down, the gallery with
  its flag off and on, the titles signed out and signed in.
- Sign-in from the account page and by Ctrl+L; the account calls carry the user's token; the rail
  and the account page show the user; sign-out removes the session document.
- Connectors: toolkits and connections listed, a connection completed through the browser and
  the callback, a disconnect.
Screenshots of every page in both languages go to the artifacts folder."""
import base64
import json
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
from qv_e2e import (App, Checks, PrivateBackend, PrivateKeyring, complete_setup, copy_text,  # noqa: E402
                    private_network, request_header, wait_until as wait_within)
import standin_browser  # noqa: E402
import standin_gateway  # noqa: E402

SOURCE = os.environ.get("QV_SOURCE_DIR") or os.path.join(HERE, "..", "..")
HOST = "quorvinelda.supabase.co"
BASE = "https://" + HOST
with open(os.path.join(SOURCE, "ui", "public", "data", "cloud_public.json"), encoding="utf-8-sig") as _f:
    KEY = json.load(_f)["supabase_publishable_key"]

OFFICE = ("return !!document.querySelector('.app-shell .side-rail')"
          " && !document.querySelector('.wizard-overlay')")
GATE = "document.querySelector('.update-gate')"
DIGEST = "ab" * 32
FN = "/functions/v1/"


def jwt(claims):
    part = lambda obj: base64.urlsafe_b64encode(json.dumps(obj).encode()).decode().rstrip("=")  # noqa: E731
    return "%s.%s.sig" % (part({"alg": "HS256"}), part(claims))


def reply(body, status=200):
    return {"status": status, "body": json.dumps(body), "headers": {"Content-Type": "application/json"}}


def wait_until(condition, timeout=45):
    return wait_within(condition, timeout)


def calls(backend, path, method=None):
    return [r for r in backend.requests()
            if r["path"].split("?")[0] == path and (method is None or r["method"] == method)]


def text_of(app, css):
    return app.script("var e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null", css)


def texts_of(app, css):
    return app.script("return Array.from(document.querySelectorAll(arguments[0]))"
                      ".map(function (e) { return e.textContent.trim(); })", css)


def player_routes(backend, signed_in_config=False):
    config = {"ok": True, "feature_flags": [{"key": "gallery_objects", "enabled": signed_in_config}]}
    if signed_in_config:
        config["objects"] = [{"id": "plant", "name_en": "Plant", "name_zh": "盆栽"},
                             {"id": "mug", "name_en": "Mug", "name_zh": "馬克杯"},
                             {"id": "desk_lamp", "name_en": "Desk lamp", "name_zh": "檯燈"}]
    routes = {
        "skin-admin/player/register-install": {"ok": True},
        "skin-admin/player/link-install": {"ok": True},
        "skin-admin/player/game-config": config,
        "skin-admin/player/account-status": {"ok": True, "disabled": False},
        "skin-admin/player/locale": {"ok": True},
        "skin-admin/player/progress": {"ok": True, "agent_id": "hermes", "total_exp": 12},
        "skin-admin/player/daily-login": {"ok": True, "delta": 3, "total_exp": 15},
        "skin-admin/player/achievements": {"ok": True, "items": [
            {"id": "first_chat", "name_en": "First words", "name_zh": "第一句話", "condition_en": "Send a first chat",
             "condition_zh": "送出第一則聊天", "category": "intro", "unlocked": True},
            {"id": "tools", "name_en": "Toolsmith", "name_zh": "工具達人", "condition_en": "Connect two tools",
             "condition_zh": "連接兩個工具", "category": "tools", "unlocked": False},
            {"id": "night_owl", "name_en": "Night owl", "condition_en": "Work past midnight", "hidden": True,
             "category": "hidden"}]},
    }
    for path, body in routes.items():
        backend.route(FN + path, reply(body))


def composio_routes(backend, connected):
    backend.route(FN + "composio/toolkits", reply({"ok": True, "data": {"items": [
        {"slug": "github", "name": "GitHub", "description": "Issues, pull requests and code."},
        {"slug": "slack", "name": "Slack", "description": "Messages and channels of your workspace."},
        {"slug": "google_drive", "name": "Google Drive", "description": "Files and folders."},
        {"slug": "notion", "name": "Notion", "description": "Pages and databases."}]}}))
    backend.route(FN + "composio/connections", reply({"ok": True, "items": [
        {"id": "ca-" + slug, "toolkit_slug": slug, "status": "ACTIVE"} for slug in connected]}))
    backend.route(FN + "composio/connection-link", {"headers": {"Content-Type": "application/json"},
                  "body_template": json.dumps({"ok": True, "data": {
                      "redirectUrl": BASE + "/composio/authorize?to={{body.callback_url}}"}})})
    backend.route("/composio/authorize", {"redirect_query": "to", "redirect_add": {"session_uri": "sess-1"}})
    backend.route(FN + "composio/complete-auth", reply({"ok": True}))
    backend.route(FN + "composio/disconnect", reply({"ok": True}))


def open_rail_page(app, locale, group, key):
    """Opens a page from the settings rail (the "mine" group or the root)."""
    c = lambda k: copy_text(locale, k)  # noqa: E731
    if not app.script("return !!document.querySelector('.settings-rail')"):
        app.click(".rail-footer .settings-cell")
        app.wait_for("return !!document.querySelector('.settings-rail')")
    while app.script("return !!document.querySelector('.settings-rail .rail-head .nav-btn.back')"
                     " && document.querySelector('.settings-rail .rail-head span').textContent !== %r"
                     % c("settings.title")):
        app.click(".settings-rail .rail-head .nav-btn.back")
    if group:
        app.click_text(".settings-rail .station-cell", c(group))
    app.click_text(".settings-rail .station-cell", c(key))


def settled_screenshot(app, name):
    time.sleep(0.4)  # pictures of the page decode; only the screenshot waits for it
    app.screenshot(name)


def start_signed_out(t, app, backend):
    t.check("the update gate opens at start-up", wait_until(lambda: app.script("return !!" + GATE), 30))
    failed = copy_text("en", "settings.app_update_failed", copy_text("en", "errors.invalid_download_url"))
    t.check("an offer the updater refuses keeps the gate open with the failure",
            wait_until(lambda: text_of(app, ".update-gate p") == failed, 30), text_of(app, ".update-gate p"))
    t.equal("with both buttons", texts_of(app, ".update-gate__actions button"),
            [copy_text("en", "settings.app_update_now"), copy_text("en", "stations.back_hint")])
    latest = calls(backend, FN + "app-update/latest")
    t.check("the check asks for the linux release of this version",
            bool(latest) and latest[0]["path"].endswith("/latest?platform=linux&current=2.2.33"), latest)
    settled_screenshot(app, "cloud-gate-failed-en")
    progress = {"name": "app-update-progress", "payload": {"stage": "download", "received": 157286400,
                                                            "total": 209715200}}
    # The event as the shell's end hands it to the page.
    app.script("window.dispatchEvent(new CustomEvent('qv-event', {detail: JSON.stringify(arguments[0])}))", progress)
    t.equal("progress of 150 of 200 MB", text_of(app, ".update-gate p"),
            copy_text("en", "settings.app_update_progress").replace("%d", "150", 1).replace("%d", "200", 1))
    settled_screenshot(app, "cloud-gate-progress-en")
    app.click_text(".update-gate__actions button", copy_text("en", "stations.back_hint"))
    t.check("the back button closes the gate", wait_until(lambda: not app.script("return !!" + GATE)))

    for path in ("skin-admin/player/register-install", "skin-admin/player/game-config"):
        sent = calls(backend, FN + path)
        t.check("signed out: %s asked" % path, len(sent) >= 1, backend.requests()[-5:])
        if sent:
            t.equal("signed out: %s with the publishable key as bearer" % path,
                    request_header(sent[0], "Authorization"), "Bearer " + KEY)
    t.equal("signed out: no account calls", [r["path"] for r in backend.requests()
                                             if "link-install" in r["path"] or "account-status" in r["path"]], [])

    backend.route(FN + "app-update/latest", reply({
        "ok": True, "update_available": True, "version": "2.3.0", "sha256": DIGEST,
        "url": "https://download.quorvinelda.app/updates/linux/2.3.0/payload.zip"}))
    app.script("location.reload()")
    app.wait_for("return document.readyState === 'complete' && !!window.__QV__", timeout=30)
    app.wait_for(OFFICE, timeout=30)
    t.check("a development build's refusal closes the gate",
            wait_until(lambda: len(calls(backend, FN + "app-update/latest")) >= 2
                       and not app.script("return !!" + GATE), 30))
    open_rail_page(app, "en", None, "settings.about")
    app.wait_for("return !!document.querySelector('.about-view')")
    t.check("the about view says why", wait_until(
        lambda: copy_text("en", "settings.app_update_editor") in texts_of(app, ".about-view .muted")),
        texts_of(app, ".about-view .muted"))
    t.check("and shows the offered version", any("2.3.0" in line for line in texts_of(app, ".about-view .about-line")))
    settled_screenshot(app, "cloud-about-en")


def collection_pages(t, app, backend, locale, signed_in):
    c = lambda k, *a: copy_text(locale, k, *a)  # noqa: E731
    open_rail_page(app, locale, "settings.mine", "settings.theme")
    app.wait_for("return !!document.querySelector('.theme-page .theme-card')")
    for family in ("dark", "light", "cartoon"):
        app.click(".theme-page .tab[data-tab=%s]" % family)
        settled_screenshot(app, "cloud-theme-%s-%s" % (family, locale))
    if locale == "en" and not signed_in:
        t.equal("the cartoon family", app.script(
            "return Array.from(document.querySelectorAll('.theme-card')).map(function (e) { return e.dataset.theme; })"),
            ["paper", "chalk", "cat_forest"])
        app.click(".theme-page .tab[data-tab=light]")
        app.click(".theme-card[data-theme=mist] button")
        t.check("apply switches the theme", wait_until(
            lambda: app.script("return document.documentElement.dataset.theme") == "mist"))
        t.check("and disables the current theme's button", wait_until(
            lambda: app.script("return document.querySelector('.theme-card[data-theme=mist] button').disabled")))

    open_rail_page(app, locale, "settings.mine", "settings.gallery")
    app.wait_for("return !!document.querySelector('.gallery-page')")
    if not signed_in:
        t.equal(locale + ": gallery with its flag off: the heading, hint and back button only",
                [texts_of(app, ".gallery-page h2, .gallery-page h3"), texts_of(app, ".gallery-page button")],
                [[c("settings.gallery")], [c("n8n.back")]])
    else:
        t.check(locale + ": gallery with its flag on lists the objects", wait_until(
            lambda: len(texts_of(app, ".gallery-page .object-card strong")) == 3),
            texts_of(app, ".gallery-page .object-card strong"))
    settled_screenshot(app, "cloud-gallery-%s-%s" % ("in" if signed_in else "out", locale))

    open_rail_page(app, locale, "settings.mine", "settings.gallery_titles")
    app.wait_for("return !!document.querySelector('.titles-page')")
    if not signed_in:
        t.equal(locale + ": titles signed out", text_of(app, ".titles-status"), c("titles.need_login"))
    else:
        progress = c("titles.progress").replace("%d", "1", 1).replace("%d", "3", 1)
        t.check(locale + ": titles with progress", wait_until(lambda: text_of(app, ".titles-status") == progress, 60),
                text_of(app, ".titles-status"))
        t.equal(locale + ": the hidden stamp is masked", texts_of(app, ".stamp.locked .stamp-name")[-1:],
                [c("titles.hidden_name")])
    settled_screenshot(app, "cloud-titles-%s-%s" % ("in" if signed_in else "out", locale))

    open_rail_page(app, locale, None, "settings.shop")
    app.wait_for("return !!document.querySelector('.shop-page')")
    failed = c("shop.status.catalog_failed", "").rstrip()
    t.check(locale + ": shop with the backend down shows the error",
            wait_until(lambda: (text_of(app, ".shop-page .load-error span") or "").startswith(failed)),
            text_of(app, ".shop-page .load-error"))
    t.check(locale + ": and the shipped catalogue's themes",
            wait_until(lambda: len(texts_of(app, ".shop-page .theme-card")) > 0))
    settled_screenshot(app, "cloud-shop-%s" % locale)
    app.click(".shop-page .tab[data-tab=object]")
    settled_screenshot(app, "cloud-shop-objects-%s" % locale)


def sign_in(t, app, backend, browser_log, how):
    before = len(calls(backend, "/auth/v1/token"))
    opened = len(open_lines(browser_log))
    if how == "account":
        app.click(".account-panel .account-card .btn")
    else:
        keys = [{"type": "keyDown", "value": "\ue009"}, {"type": "keyDown", "value": "l"},
                {"type": "keyUp", "value": "l"}, {"type": "keyUp", "value": "\ue009"}]
        app.driver.s("POST", "/actions", {"actions": [{"type": "key", "id": "kb", "actions": keys}]})
    t.check(how + ": the browser reached the loopback listener", wait_until(
        lambda: any("127.0.0.1:39147/auth/callback" in v for line in open_lines(browser_log)[opened:]
                    for v in line["visited"]), 60), open_lines(browser_log)[opened:])
    t.check(how + ": the code is exchanged", wait_until(lambda: len(calls(backend, "/auth/v1/token")) > before, 60))
    t.check(how + ": the session is stored",
            wait_until(lambda: os.path.exists(app.data_path("supabase_session.json")), 60))


def open_lines(path):
    try:
        with open(path) as f:
            return [json.loads(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []


def account_flow(t, app, backend, browser_log, access):
    app.click(".rail-footer .account-cell")
    app.wait_for("return !!document.querySelector('.account-panel')")
    t.equal("signed out: the account line", text_of(app, ".account-line"),
            "%s: %s" % (copy_text("en", "connectors.google"), copy_text("en", "connectors.signed_out")))
    settled_screenshot(app, "cloud-account-out-en")
    sign_in(t, app, backend, browser_log, "account")
    t.check("the daily bonus is shown", wait_until(
        lambda: text_of(app, ".toast") == copy_text("en", "runtime.daily_exp", 3, 15)), text_of(app, ".toast"))
    t.check("the rail shows the name and e-mail", wait_until(
        lambda: "Ada Example" in (text_of(app, ".rail-footer .account-cell") or "")
        and "ada@example.test" in text_of(app, ".rail-footer .account-cell")), text_of(app, ".rail-footer"))
    t.check("the account page shows the e-mail", wait_until(
        lambda: text_of(app, ".account-line") == "%s: ada@example.test" % copy_text("en", "connectors.google")),
        text_of(app, ".account-line"))
    for path in ("account-status", "link-install", "achievements", "progress", "daily-login"):
        sent = calls(backend, FN + "skin-admin/player/" + path)
        t.check("after the sign-in: %s with the user's token" % path, wait_until(
            lambda: any(request_header(r, "Authorization") == "Bearer " + access
                        for r in calls(backend, FN + "skin-admin/player/" + path))), sent[-1:])
    settled_screenshot(app, "cloud-account-in-en")


def connectors_flow(t, app, backend, browser_log):
    open_rail_page(app, "en", None, "settings.connectors")
    t.check("toolkits listed", wait_until(lambda: len(texts_of(app, ".connector-card")) == 4, 30),
            texts_of(app, ".connector-card strong"))
    t.check("github is connected", wait_until(lambda: app.script(
        "return document.querySelector('.connector-card[data-slug=github] .connector-action').classList.contains('on')")))
    settled_screenshot(app, "cloud-connectors-en")
    composio_routes(backend, ["github", "slack"])
    app.click(".connector-card[data-slug=slack] .connector-action")
    t.check("the browser reached the tool callback", wait_until(
        lambda: any("127.0.0.1:39147/composio/callback" in v for line in open_lines(browser_log)
                    for v in line["visited"]), 60), open_lines(browser_log)[-1:])
    link = calls(backend, FN + "composio/connection-link", "POST")
    t.check("the link asked for slack with the listener's address", bool(link) and json.loads(link[-1]["body"])[
        "toolkit_slug"] == "slack" and json.loads(link[-1]["body"])["callback_url"].startswith(
        "http://127.0.0.1:39147/composio/callback?state="), link[-1:])
    t.check("the callback completes the connection", wait_until(lambda: any(
        json.loads(r["body"] or "{}") == {"session_uri": "sess-1"} for r in calls(backend, FN + "composio/complete-auth"))))
    t.check("and slack shows connected", wait_until(lambda: app.script(
        "return document.querySelector('.connector-card[data-slug=slack] .connector-action').classList.contains('on')")))
    app.click(".connector-card[data-slug=github] .connector-action")
    t.check("disconnect sends the connection id", wait_until(lambda: any(
        json.loads(r["body"] or "{}") == {"connected_account_id": "ca-github"}
        for r in calls(backend, FN + "composio/disconnect"))))
    settled_screenshot(app, "cloud-connectors-done-en")


def chinese_pages(app):
    open_rail_page(app, "en", None, "settings.language")
    app.click_text(".settings-rail .station-cell", "繁體中文")
    app.wait_for("return document.documentElement.lang !== 'en'")
    app.click(".settings-rail .rail-head .nav-btn.back")


def main():
    private_network(mounts=True)
    t = Checks("e2e cloud interface")
    gateway = standin_gateway.start_in_thread(port=8642)
    browser_log = tempfile.mktemp(prefix="qv-browser-", suffix=".log")

    def prepare(app):
        complete_setup(app, {"locale": "en"})
        standin_browser.install(os.path.join(app.home, ".local", "share"), os.path.join(app.home, ".config"),
                                browser_log)

    try:
        with PrivateKeyring() as keyring, PrivateBackend([HOST]) as backend:
            access = jwt({"sub": "u-42", "email": "ada@example.test", "exp": int(time.time()) + 3600})
            user = {"id": "u-42", "email": "ada@example.test", "user_metadata": {"full_name": "Ada Example"}}
            backend.route("/auth/v1/authorize", {"redirect_query": "redirect_to", "redirect_add": {"code": "code-7"}})
            backend.route("/auth/v1/token", reply({"access_token": access, "refresh_token": "refresh-1",
                                                   "expires_in": 3600, "token_type": "bearer", "user": user}))
            backend.route("/auth/v1/user", reply(user))
            backend.route(FN + "skins/catalog", {"status": 503, "body": ""})
            backend.route(FN + "app-update/latest", reply({
                "ok": True, "update_available": True, "version": "2.3.0", "sha256": DIGEST.upper(),
                "url": "https://download.quorvinelda.app/elsewhere/2.3.0.zip"}))
            player_routes(backend)
            composio_routes(backend, ["github"])
            with App(prepare=prepare, extra_env=keyring.env) as app:
                app.wait_for(OFFICE, timeout=30)
                start_signed_out(t, app, backend)
                collection_pages(t, app, backend, "en", signed_in=False)
                player_routes(backend, signed_in_config=True)
                account_flow(t, app, backend, browser_log, access)
                collection_pages(t, app, backend, "en", signed_in=True)
                connectors_flow(t, app, backend, browser_log)

                app.click(".rail-footer .account-cell")
                app.wait_for("return !!document.querySelector('.account-panel')")
                app.click_text(".account-panel button", copy_text("en", "connectors.sign_out"))
                t.check("sign-out removes the session document",
                        wait_until(lambda: not os.path.exists(app.data_path("supabase_session.json"))))
                t.check("and the rail offers the sign-in", wait_until(
                    lambda: text_of(app, ".rail-footer .account-cell .station-label") == copy_text("en", "account.menu_sign_in")))
                sign_in(t, app, backend, browser_log, "Ctrl+L")

                chinese_pages(app)
                collection_pages(t, app, backend, "zh-TW", signed_in=True)
                open_rail_page(app, "zh-TW", None, "settings.connectors")
                app.wait_for("return document.querySelectorAll('.connector-card').length === 4", timeout=30)
                settled_screenshot(app, "cloud-connectors-zh-TW")
                app.click(".rail-footer .account-cell")
                app.wait_for("return !!document.querySelector('.account-panel')")
                settled_screenshot(app, "cloud-account-in-zh-TW")
                app.click_text(".account-panel button", copy_text("zh-TW", "connectors.sign_out"))
                app.wait_for("return !document.querySelector('.rail-footer .account-cell.signed-in')")
                settled_screenshot(app, "cloud-account-out-zh-TW")
                app.script("window.dispatchEvent(new CustomEvent('qv-event', {detail: JSON.stringify(arguments[0])}))",
                           {"name": "app-update-progress", "payload": {"received": 157286400, "total": 209715200}})
                open_rail_page(app, "zh-TW", None, "settings.about")
                settled_screenshot(app, "cloud-about-zh-TW")
    finally:
        gateway.shutdown()
        gateway.server_close()
        if os.path.exists(browser_log):
            os.remove(browser_log)
    return t.finish()


if __name__ == "__main__":
    sys.exit(main())
