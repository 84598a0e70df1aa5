#!/usr/bin/env python3
"""The window against a locked login keyring whose unlock prompt nobody answers: it boots signed
out without losing the stored session, a command waiting on the keyring answers "the system
keyring did not answer" within its deadline, and the document commands called after it answer
at once, before it gives up."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qv_e2e import App, Checks  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SILENT = "the system keyring did not answer"

# The session's protection key is in the keyring, so using the session needs it unlocked.
SEED = ("head -c 32 /dev/urandom | secret-tool store --label=protection "
        "xdg:schema org.quorvinelda.Secret app Quorvinelda "
        "target Quorvinelda/data-protection-key")

# Starts a keyring command and, without waiting for it, two document commands; reports every
# outcome in the order they came.
BEHIND_A_SILENT_KEYRING = """
var done = arguments[arguments.length - 1];
var order = [];
function track(name, args) {
  return window.__QV__.invoke(name, args).then(
    function (v) { order.push({name: name, ok: v === undefined ? null : v}); },
    function (e) { order.push({name: name, error: (e && e.message) || String(e)}); });
}
Promise.all([
  track('save_session', {session: {access_token: 'tok'}}),
  track('load_settings', {}),
  track('save_settings', {settings: {locale: 'en'}}),
]).then(function () { done(order); });
"""


def main():
    if os.environ.get("QV_E2E_LOCKED_KEYRING") != "1":
        env = dict(os.environ, QV_E2E_LOCKED_KEYRING="1", QV_KEYRING_SEED=SEED)
        argv = ["bash", os.path.join(HERE, "..", "tools", "with_keyring.sh"), "--locked",
                sys.executable, os.path.abspath(__file__)]
        sys.stdout.flush()
        sys.exit(subprocess.run(argv, env=env).returncode)

    t = Checks("keyring_locked")
    bus = {"DBUS_SESSION_BUS_ADDRESS": os.environ["DBUS_SESSION_BUS_ADDRESS"]}
    with App(extra_env=bus) as app:
        wizard = "return !!document.querySelector('.app-shell .wizard-overlay')"
        app.wait_for(wizard, timeout=60)

        # Saving the session waits on the keyring for its whole deadline; the document commands
        # sent after it touch nothing of the keyring's and answer first, in their own order.
        order = app.async_script(BEHIND_A_SILENT_KEYRING, timeout=120)
        t.equal("every command answered, the documents first",
                [o["name"] for o in order], ["load_settings", "save_settings", "save_session"])
        t.check("load_settings answered", "ok" in order[0], order[0])
        t.equal("save_settings answered", order[1], {"name": "save_settings", "ok": None})
        t.equal("save_session", order[2],
                {"name": "save_session",
                 "error": "cannot save the session securely: data protection: " + SILENT})
        t.equal("the settings were saved", app.read_document("settings.json"), {"locale": "en"})
        t.check("no session document was written",
                not os.path.exists(app.data_path("supabase_session.json")))

        # A stored session that cannot be read now: the page boots signed out, and the
        # document stays for when the keyring answers again.
        session = b"QVDP\x01" + b"\x00" * 12 + b"sealed-session-bytes" + b"\x00" * 16
        with open(app.data_path("supabase_session.json"), "wb") as f:
            f.write(session)
        app.script("location.reload()")
        app.wait_for("return document.readyState === 'complete' && !!window.__QV__")
        app.wait_for(wizard, timeout=60)
        t.equal("load_session says the keyring did not answer", app.invoke("load_session"),
                {"error": "cannot read the session: data protection: " + SILENT})
        with open(app.data_path("supabase_session.json"), "rb") as f:
            t.equal("the stored session is kept", f.read(), session)
        app.screenshot("keyring_locked")
    return t.finish()


if __name__ == "__main__":
    sys.exit(main())
