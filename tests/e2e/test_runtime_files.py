#!/usr/bin/env python3
"""Files the program runs or rewrites for the agent runtime, driven from the window with a real
keyring.

- A script planted in the working folder as tools/install_hermes.sh never runs: the program takes
  its scripts only from beside itself or from its installed data folder.
- A stored runtime home that points at some other project does not have that project's secrets
  moved into the keyring or its .env rewritten; once the folder holds a runtime, it does.
- The API-keys page cannot set variables that change how programs start (LD_PRELOAD, ...) nor
  values that the runtime's dotenv loader would read differently from what was typed; both are
  refused before any confirmation is asked.
- A key moved into the keyring and a saved session's tokens are found in clear nowhere in the
  private home afterwards."""
import os
import shutil
import stat
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qv_e2e import App, Checks, E2EError, PrivateKeyring  # noqa: E402

PROJECT_ENV = "DISCORD_BOT_TOKEN=project-secret\nOTHER=1\n"


def invoke_quick(app, name, args):
    """A call that must answer without asking the user: a confirmation dialog would leave it
    hanging, which counts as a failure here."""
    try:
        return app.async_script(
            "var done = arguments[arguments.length - 1];"
            "window.__QV__.invoke(arguments[0], arguments[1]).then("
            "  function (v) { done({ok: v}); },"
            "  function (e) { done({error: (e && e.message) || String(e)}); });",
            name, args, timeout=20)
    except (E2EError, OSError) as e:
        return {"error": "no answer without a confirmation: %s" % e}


def main():
    t = Checks("e2e runtime files")
    # The program alone in a folder, started from a working folder with a planted script.
    work = tempfile.mkdtemp(prefix="qv-e2e-work-")
    bin_dir = tempfile.mkdtemp(prefix="qv-e2e-bin-")
    marker = os.path.join(work, "planted-ran")
    planted = os.path.join(work, "tools", "install_hermes.sh")
    os.makedirs(os.path.dirname(planted))
    with open(planted, "w") as f:
        f.write("#!/bin/sh\ntouch '%s'\n" % marker)
    os.chmod(planted, stat.S_IRWXU)
    program = os.path.join(bin_dir, "quorvinelda")
    shutil.copy2(os.environ["QV_APP"], program)
    os.environ.pop("QUORVINELDA_SOURCE_DIR", None)
    os.chdir(work)

    def prepare(app):
        app.project = os.path.join(app.home, "project")
        os.makedirs(app.project)
        with open(os.path.join(app.project, ".env"), "w") as f:
            f.write(PROJECT_ENV)
        app.write_document("settings.json", {"paths": {"hermes_root": app.project}})

    keyring = PrivateKeyring()
    try:
        with App(app=program, prepare=prepare, extra_env=keyring.env) as app:
            # The planted installer.
            t.equal("no installer beside the program: none is run",
                    app.invoke("launch_hermes_installer"), {"error": "missing install_hermes.sh"})
            deadline = time.time() + 3
            while time.time() < deadline and not os.path.exists(marker):
                time.sleep(0.05)
            t.check("the script planted in the working folder did not run", not os.path.exists(marker))

            # A stored home that is some other project.
            env_file = os.path.join(app.project, ".env")
            listed = app.invoke("list_managed_api_keys")
            t.check("the key listing answers", "ok" in listed, listed)
            with open(env_file) as f:
                t.equal("the project's .env is left as it was", f.read(), PROJECT_ENV)
            t.equal("and its secret did not move into the keyring", keyring.lookup("Quorvinelda/env/DISCORD_BOT_TOKEN"),
                    None)
            os.makedirs(os.path.join(app.project, "hermes-agent"))
            app.invoke("list_managed_api_keys")
            with open(env_file) as f:
                t.equal("a folder that holds the runtime is migrated", f.read(), "OTHER=1\n")
            t.equal("into the keyring", keyring.lookup("Quorvinelda/env/DISCORD_BOT_TOKEN"), "project-secret".encode("utf-16-le"))
            # From here on the migrated key, and the session's tokens, are in clear nowhere in the
            # home (searched when the app stops).
            app.secret("project-secret")
            session = {"access_token": "qv-e2e-access-token-5d1c", "refresh_token": "qv-e2e-refresh-9b27"}
            t.equal("a session is saved with the keyring", app.invoke("save_session", {"session": session}),
                    {"ok": None})
            t.equal("and reads back", app.invoke("load_session"), {"ok": session})

            # Keys and values the runtime would not read as typed.
            reserved = "reserved env key: it changes how programs start, so it is never set from here"
            for key in ("LD_PRELOAD", "BASH_ENV", "NODE_OPTIONS"):
                t.equal("refused at once: " + key,
                        invoke_quick(app, "upsert_managed_api_key", {"envKey": key, "value": "/tmp/x.so"}),
                        {"error": reserved})
            for label, value, error in [
                    ("a line separator", "a\u2028B_URL=x", "control character"),
                    ("a C1 control", "a\u0085b", "control character"),
                    ("an expansion", "https://x.test/${HOME}", "$, `, quotes"),
                    ("a command", "`id`", "$, `, quotes"),
                    ("quotes", "\"x\"", "$, `, quotes"),
                    ("a comment", "abc #def", "comment")]:
                got = invoke_quick(app, "upsert_managed_api_key",
                                   {"envKey": "MY_SERVICE_URL", "value": value})
                t.check("refused at once: a value with " + label, error in got.get("error", ""), got)
            with open(env_file) as f:
                t.equal("nothing was written", f.read(), "OTHER=1\n")
    finally:
        keyring.stop()
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(bin_dir, ignore_errors=True)
    return t.finish()


if __name__ == "__main__":
    sys.exit(main())
