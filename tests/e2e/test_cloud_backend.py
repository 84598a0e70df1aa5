#!/usr/bin/env python3
"""The interface against the stand-in hosted backend, in a private network and mount namespace
where the backend's host resolves to the stand-in and its certificate is trusted through a test
CA (the program's checks run unchanged), with a private keyring.

- Signed out: the catalogue is asked of the `skins` function with the publishable key as bearer;
  a stored theme shows its built-in document, then the preview document that the pack install
  fetched from public storage.
- Sign-in: the loopback listener's code is exchanged by the page; the session is stored
  encrypted (0600, no token in it); later function calls carry the user's token.
- Refresh at start-up: answered 500 the session stays, answered 401 it is removed.
- Backend down: a theme known only to the catalogue takes the shipped catalogue's colours.
- An installed pack wins at start-up, its relative art shown through an asset address; a stored
  stage character shows its installed pack's frames, the built-in mascot where there is none."""
import base64
import http.client
import json
import os
import stat
import struct
import sys
import time
import urllib.parse
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
from qv_e2e import (LOAD_IMAGE, App, Checks, PrivateBackend, PrivateKeyring,  # noqa: E402
                    complete_setup, private_network, request_header, wait_until as wait_within)
import standin_gateway  # noqa: E402

SOURCE = os.environ.get("QV_SOURCE_DIR") or os.path.join(HERE, "..", "..")
HOST = "quorvinelda.supabase.co"
BASE = "https://" + HOST
with open(os.path.join(SOURCE, "ui", "public", "data", "cloud_public.json"), encoding="utf-8-sig") as _f:
    KEY = json.load(_f)["supabase_publishable_key"]

OFFICE = ("return !!document.querySelector('.app-shell.office .side-rail')"
          " && !document.querySelector('.wizard-overlay')")
OFFICE_BG = "return getComputedStyle(document.documentElement).getPropertyValue('--office-bg').trim()"
RAIL_FOOTER = "var f = document.querySelector('.rail-footer'); return f ? f.textContent : ''"
PET_FRAME = "var p = document.querySelector('img.rail-stage-pet'); return p ? p.getAttribute('src') : null"


def jwt(claims):
    part = lambda obj: base64.urlsafe_b64encode(json.dumps(obj).encode()).decode().rstrip("=")
    return "%s.%s.sig" % (part({"alg": "HS256"}), part(claims))


def token_reply(access, refresh):
    user = {"id": "u-42", "email": "ada@example.test", "user_metadata": {"full_name": "Ada Example"}}
    return {"body": json.dumps({"access_token": access, "refresh_token": refresh, "expires_in": 3600,
                                "token_type": "bearer", "user": user}),
            "headers": {"Content-Type": "application/json"}}


def png(width=8, height=8):
    raw = b"".join(b"\x00" + b"\x30\x60\x90\xff" * width for _ in range(height))
    chunk = lambda kind, data: (struct.pack(">I", len(data)) + kind + data
                                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def wait_until(condition, timeout=20):
    return wait_within(condition, timeout)


def reload(app):
    app.script("location.reload()")
    app.wait_for("return document.readyState === 'complete' && !!window.__QV__", timeout=30)
    app.wait_for(OFFICE, timeout=30)


def requests_to(backend, path_prefix, method=None):
    return [r for r in backend.requests()
            if r["path"].startswith(path_prefix) and (method is None or r["method"] == method)]


def signed_out_and_sign_in(t, backend, keyring):
    backend.route("/functions/v1/skins/catalog", {"body": json.dumps(
        {"ok": True, "items": [{"id": "skin_mist", "skin_id": "mist", "preview_meta": {"office_bg": "123456"}}]})})
    backend.route("/storage/v1/object/public/skin-previews/tavern/current.json", {"body": json.dumps(
        {"id": "tavern", "version": "2.0.0", "colors": {"office_bg": "2a0f0f", "office_panel": "3a1a14"}})})
    prepare = lambda app: complete_setup(app, {"locale": "en", "themeId": "tavern"})
    with App(prepare=prepare, extra_env=keyring.env) as app:
        app.wait_for(OFFICE, timeout=30)
        t.check("no stored character: the built-in mascot", wait_until(lambda: app.script(PET_FRAME) is not None)
                and not app.script(PET_FRAME).startswith("asset:"), app.script(PET_FRAME))
        t.equal("stored theme shown at start-up", app.script("return document.documentElement.dataset.theme"), "tavern")
        t.check("then the preview document from public storage is applied",
                wait_until(lambda: app.script(OFFICE_BG) == "#2a0f0f"), app.script(OFFICE_BG))
        t.check("the preview is installed as the pack's document",
                os.path.isfile(app.data_path("skins", "tavern", "current", "current.json")))
        catalog = requests_to(backend, "/functions/v1/skins/catalog", "GET")
        t.check("the catalogue is asked of the skins function", len(catalog) >= 1, backend.requests())
        if catalog:
            t.equal("signed out: the publishable key as apikey", request_header(catalog[0], "apikey"), KEY)
            t.equal("signed out: the publishable key as bearer", request_header(catalog[0], "Authorization"), "Bearer " + KEY)
            t.equal("a GET carries no body", catalog[0]["body"], "")

        access = jwt({"sub": "u-42", "email": "ada@example.test", "exp": int(time.time()) + 3600})
        backend.route("/auth/v1/token", token_reply(access, "refresh-1"))
        reply = app.invoke("start_google_login", {"supabaseUrl": BASE, "publishableKey": KEY})
        url = reply.get("ok", {}).get("authorize_url", "")
        redirect = urllib.parse.parse_qs(urllib.parse.urlsplit(url).query).get("redirect_to", [""])[0]
        state = urllib.parse.parse_qs(urllib.parse.urlsplit(redirect).query).get("state", [""])[0]
        t.check("the sign-in listener is waiting", bool(state), reply)
        conn = http.client.HTTPConnection("127.0.0.1", 39147, timeout=10)
        conn.request("GET", "/auth/callback?code=code-7&state=" + urllib.parse.quote(state))
        t.equal("the browser's callback is accepted", conn.getresponse().status, 200)
        session_file = app.data_path("supabase_session.json")
        t.check("the exchanged session is stored", wait_until(lambda: os.path.exists(session_file)))
        exchange = requests_to(backend, "/auth/v1/token?grant_type=pkce", "POST")
        t.check("the code is exchanged once", len(exchange) == 1, exchange)
        if exchange:
            body = json.loads(exchange[0]["body"])
            t.equal("with the code", body.get("auth_code"), "code-7")
            t.check("and a verifier", len(body.get("code_verifier", "")) >= 43, body)
            t.equal("the publishable key as bearer", request_header(exchange[0], "Authorization"), "Bearer " + KEY)
        if os.path.exists(session_file):
            with open(session_file, "rb") as f:
                data = f.read()
            t.equal("session file mode 0600", stat.S_IMODE(os.stat(session_file).st_mode), 0o600)
            t.check("session stored encrypted", data.startswith(b"QVDP") and b"refresh-1" not in data
                    and access.encode() not in data, data[:40])
        t.check("the rail shows who is signed in",
                wait_until(lambda: "Ada Example" in app.script(RAIL_FOOTER)), app.script(RAIL_FOOTER))
        t.check("calls after the sign-in carry the user's token", wait_until(lambda: any(
            request_header(r, "Authorization") == "Bearer " + access
            for r in requests_to(backend, "/functions/v1/skins/catalog"))), backend.requests()[-3:])
        stored = app.script("return localStorage.length + sessionStorage.length")
        t.equal("no token in the page's storage", stored, 0)

        backend.route("/auth/v1/token", {"status": 500, "body": "upstream down"})
        before = len(requests_to(backend, "/auth/v1/token?grant_type=refresh_token"))
        reload(app)
        t.check("start-up refreshes the session",
                wait_until(lambda: len(requests_to(backend, "/auth/v1/token?grant_type=refresh_token")) > before))
        time.sleep(1)
        t.check("a refresh answered 500 keeps the session", os.path.exists(session_file))
        refresh = requests_to(backend, "/auth/v1/token?grant_type=refresh_token")
        if refresh:
            t.equal("the refresh sends the stored refresh token", json.loads(refresh[-1]["body"]),
                    {"refresh_token": "refresh-1"})

        backend.route("/auth/v1/token", {"status": 401, "body": '{"error": "invalid_grant"}'})
        reload(app)
        t.check("a refresh answered 401 removes the session", wait_until(lambda: not os.path.exists(session_file)))
        t.check("and the rail offers the sign-in again",
                wait_until(lambda: "Ada Example" not in app.script(RAIL_FOOTER)), app.script(RAIL_FOOTER))

        backend.route("/functions/v1/skins/catalog", {"status": 503, "body": "<h1>maintenance</h1>"})
        settings = app.read_document("settings.json")
        app.write_document("settings.json", dict(settings, themeId="mist"))
        reload(app)
        t.check("backend down: a catalogue theme takes the shipped catalogue's colours",
                wait_until(lambda: app.script(OFFICE_BG) == "#eef2f4"), app.script(OFFICE_BG))


def installed_pack_at_start(t, keyring):
    def prepare(app):
        complete_setup(app, {"locale": "zh-TW", "themeId": "forest", "stageCharacterId": "character_Seal"})
        for clip in ("idle_breathing", "walk_east", "walk_west"):
            folder = app.data_path("characters", "seal", "current", clip)
            os.makedirs(folder)
            for n in (1, 2):
                with open(os.path.join(folder, "frame_%d.png" % n), "wb") as f:
                    f.write(png())
        current = app.data_path("skins", "forest", "current")
        os.makedirs(os.path.join(current, "art"))
        with open(os.path.join(current, "art", "rail.png"), "wb") as f:
            f.write(png())
        with open(os.path.join(current, "current.json"), "w", encoding="utf-8") as f:
            json.dump({"id": "forest", "colors": {"office_bg": "0f0f3c", "office_panel": "1a1a4a"},
                       "art": {"rail": {"src": "art/rail.png", "opacity": 0.5},
                               "chat": {"src": "https://elsewhere.example/chat.png"}}}, f)
        app.write_document(os.path.join("skins", "forest", "meta.json"), {"skin_id": "forest", "version": "1.0.0"})

    with App(prepare=prepare, extra_env=keyring.env) as app:
        app.wait_for(OFFICE, timeout=30)
        t.check("an installed pack wins at start-up", wait_until(lambda: app.script(OFFICE_BG) == "#0f0f3c"),
                app.script(OFFICE_BG))
        art = app.script("return getComputedStyle(document.documentElement).getPropertyValue('--skin-art-rail')")
        t.check("its relative art is shown through an asset address", "asset://localhost/" in art, art)
        address = art[art.find('"') + 1:art.rfind('"')]
        t.equal("the art loads", app.async_script(LOAD_IMAGE, address), "loaded 8")
        t.equal("web art is not shown", app.script(
            "return document.documentElement.getAttribute('data-art-chat')"), None)
        frames = "asset://localhost/" + urllib.parse.quote(app.data_path("characters", "seal", "current"), safe="")
        t.check("the stored stage character shows its pack's frames",
                wait_until(lambda: (app.script(PET_FRAME) or "").startswith(frames)), app.script(PET_FRAME))


def main():
    private_network(mounts=True)
    t = Checks("e2e cloud backend")
    gateway = standin_gateway.start_in_thread(port=8642)
    try:
        with PrivateKeyring() as keyring, PrivateBackend([HOST]) as backend:
            signed_out_and_sign_in(t, backend, keyring)
            installed_pack_at_start(t, keyring)
    finally:
        gateway.shutdown()
        gateway.server_close()
    return t.finish()


if __name__ == "__main__":
    sys.exit(main())
