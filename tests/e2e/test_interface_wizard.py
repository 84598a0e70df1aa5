#!/usr/bin/env python3
"""The first-run wizard walked in the real program, in a private network with a keyring of its
own, with stand-in git and python on PATH so that the real installer script installs a stand-in
runtime (no network).

- By mouse, from a fresh profile: the terms (refused until ticked, then saved in their form),
  the installer followed to the end, the runtime screen, the brain screen left empty, the
  summary, and the finish into the office: the setup state and settings.json as the wizard
  writes them, and no wizard after a restart.
- By keyboard alone, with the runtime already in place: focus never leaves the dialog, Escape
  closes nothing, and Tab, Space, typing and Enter reach the office."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from qv_e2e import App, Checks, PrivateKeyring, copy_text, page_health, private_network  # noqa: E402

SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
STANDIN = os.path.join(SOURCE, "tests", "tools", "standin_runtime.py")
REAL_PY = os.path.realpath(sys.executable)
WIZARD = "return !!document.querySelector('.wizard-overlay')"
OFFICE = ("return !!document.querySelector('.app-shell.office .side-rail')"
          " && !document.querySelector('.wizard-overlay')")
TAB, ENTER, ESCAPE, SPACE = "\ue004", "\ue007", "\ue00c", " "


def standin_bin(folder):
    """git and python3 as the installer meets them: a clone writes a stand-in runtime source,
    `python3 -m venv` makes a stand-in environment, anything else runs the real interpreter."""
    os.makedirs(folder)
    scripts = {
        "git": "#!/bin/sh\n[ \"$1\" = clone ] || exit 1\nfor dest; do :; done\n"
               "exec '%s' '%s' source \"$dest\"\n" % (REAL_PY, STANDIN),
        "python3": "#!/bin/sh\nif [ \"$1\" = -m ] && [ \"$2\" = venv ]; then"
                   " exec '%s' '%s' venv \"$3\"; fi\nexec '%s' \"$@\"\n" % (REAL_PY, STANDIN, REAL_PY),
    }
    for name, text in scripts.items():
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)


def status(app):
    return app.script("var s = document.querySelector('.wizard .status'); return s ? s.textContent : ''")


def caption(app):
    return app.script("return document.querySelector('.wizard-head .muted').textContent")


def wait_status(app, predicate_js, timeout=30):
    app.wait_for("var s = document.querySelector('.wizard .status');"
                 "var text = s ? s.textContent : ''; return " + predicate_js, timeout=timeout)


def finish_into_office(t, app, label):
    """After "Finish setup": waits for the wizard to leave its busy texts; True when the office
    was reached (a wizard still open is a failure, with its status)."""
    busy = [copy_text(l, k) for l in ("en", "zh-TW") for k in ("setup.finishing", "setup.gateway_starting")]
    try:
        app.wait_for(OFFICE + " || (function () { var s = document.querySelector('.wizard .status');"
                     " return !!s && %s.indexOf(s.textContent) < 0; })()" % json.dumps(busy), timeout=120)
    except Exception:
        print("status at the time-out: %r" % status(app))
        app.screenshot("wizard-finish-timeout-" + label)
        print(app.log(tail=3000))
        raise
    reached = not app.script(WIZARD)
    t.check(label + ": the finish reaches the office", reached, status(app))
    return reached


def walk_by_mouse(t, env):
    home = tempfile.mkdtemp(prefix="qv-e2e-wizard-")
    try:
        with App(home=home, extra_env=env) as app:
            app.wait_for(WIZARD, timeout=60)
            app.click_text(".wizard button", "English")
            app.wait_for("return document.getElementById('wizard-title').textContent === %r"
                         % copy_text("en", "setup.title"), timeout=30)
            t.equal("terms: the caption", caption(app), copy_text("en", "setup.step_tos"))
            body = app.script("return document.querySelector('.tos-body').textContent")
            t.check("terms: the full text, dated like its version",
                    len(body) > 6000 and "22 August 2026" in body and body.count("————") >= 20)
            app.screenshot("wizard-terms-en")

            app.click_text(".wizard-actions button", copy_text("en", "setup.next"))
            wait_status(app, "text === %r" % copy_text("en", "setup.err_tos"), timeout=30)
            t.check("terms: nothing saved before the tick", not os.path.exists(app.data_path("quorvinelda_setup.json")))
            app.click(".tos-agree input")
            app.click_text(".wizard-actions button", copy_text("en", "setup.next"))
            app.wait_for("return document.querySelector('.wizard-screen.screen-1') !== null", timeout=60)
            state = app.wait_document("quorvinelda_setup.json", lambda d: "tos_accepted" in d) or {}
            t.equal("terms: the setup state holds the terms form",
                    sorted(state), ["tos_accepted", "tos_accepted_at", "tos_version"])
            t.equal("terms: version and acceptance", (state.get("tos_accepted"), state.get("tos_version")),
                    (True, "2026-08-22"))
            accepted_at = state.get("tos_accepted_at", "")
            t.check("terms: acceptance time in the interface's form",
                    len(accepted_at) == 24 and accepted_at.endswith("Z"), state)

            # Nothing is installed: the runtime screen says so.
            wait_status(app, "text !== ''", timeout=60)
            t.equal("runtime: nothing found yet", status(app), copy_text("en", "setup.detect_miss"))
            app.screenshot("wizard-runtime-en")

            # A relative path: the native refusal, and nothing recorded.
            app.click(".wizard-screen input")
            app.type_text("relative/hermes")
            app.click_text(".wizard-actions button", copy_text("en", "setup.next"))
            wait_status(app, "text === %r" % "That location is invalid or install is not finished")
            settings = app.read_document("settings.json") if os.path.exists(app.data_path("settings.json")) else {}
            t.check("runtime: a relative path is refused and not recorded", "paths" not in settings, settings)
            t.equal("runtime: still the runtime screen", caption(app), copy_text("en", "setup.step1"))

            app.click_text(".wizard-screen button", copy_text("en", "setup.install_confirm"))
            t.equal("runtime: the install button reads as installing",
                    app.script("return document.querySelectorAll('.wizard-screen button')[1].textContent"),
                    copy_text("en", "setup.phase_installing"))
            app.wait_for("return document.querySelectorAll('.wizard-screen button')[1].textContent === %r"
                         % copy_text("en", "setup.install_confirm"), timeout=240)
            runtime_home = os.path.join(app.local, "hermes")
            t.equal("runtime: the installer's end is reported", status(app),
                    copy_text("en", "setup.install_done") + " " + runtime_home)
            t.equal("runtime: the field holds the installed home",
                    app.script("return document.querySelector('.wizard-screen input').value"), runtime_home)
            t.check("runtime: the installer built a runtime",
                    os.path.exists(os.path.join(runtime_home, "config.yaml")))
            app.screenshot("wizard-installed-en")

            app.click_text(".wizard-actions button", copy_text("en", "setup.next"))
            try:
                app.wait_for("return document.querySelector('.wizard-screen.screen-2') !== null", timeout=90)
            except Exception:
                print("status: %r, buttons: %r" % (status(app), app.script(
                    "return Array.from(document.querySelectorAll('.wizard button'))"
                    ".map(function (b) { return b.textContent + (b.disabled ? ' (off)' : ''); })")))
                raise
            settings = app.read_document("settings.json")
            t.equal("runtime: imported into settings.json", settings.get("paths", {}).get("hermes_root"),
                    runtime_home)
            app.click(".wizard-screen input.text-input")
            app.type_text("Ada")
            app.screenshot("wizard-brain-en")
            app.click_text(".wizard-actions button", copy_text("en", "setup.next"))
            lines = app.script("return Array.from(document.querySelectorAll('.summary-line'))"
                               ".map(function (l) { return l.textContent; })")
            keep = copy_text("en", "setup.summary_keep")
            t.equal("finish: the summary", lines, [
                copy_text("en", "setup.summary_name") + " Ada",
                copy_text("en", "setup.summary_path") + " " + runtime_home,
                copy_text("en", "setup.summary_provider") + " " + keep,
                copy_text("en", "setup.summary_model") + " " + keep])
            app.screenshot("wizard-finish-en")

            app.click_text(".wizard-actions button", copy_text("en", "setup.finish"))
            if not finish_into_office(t, app, "mouse"):
                return
            state = app.wait_document("quorvinelda_setup.json", lambda d: d.get("completed") is True) or {}
            t.equal("office: the setup state holds the finish form",
                    sorted(state), ["completed", "completed_at", "hermes_path", "tos_accepted"])
            t.equal("office: completed, for the installed home",
                    (state.get("completed"), state.get("tos_accepted"), state.get("hermes_path")),
                    (True, True, runtime_home))
            settings = app.read_document("settings.json")
            t.equal("office: settings.json keeps the home and the language",
                    (settings.get("paths", {}).get("hermes_root"), settings.get("locale"), settings.get("themeId")),
                    (runtime_home, "en", "default"))
            app.wait_for("var n = document.querySelector('.identity .agent-name');"
                         " return !!n && n.textContent === 'Ada'", timeout=15)
            t.check("office: the master is shown under the name given in the wizard, without a restart", True)
            health = page_health(app)
            t.equal("office: nothing refused by the security policy", health["refusals"], [])
            app.screenshot("wizard-done-office-en")

        with App(home=home, extra_env=env) as app:
            app.wait_for(OFFICE, timeout=60)
            t.check("restart: the office, no wizard", not app.script(WIZARD))
    finally:
        shutil.rmtree(home, ignore_errors=True)


def tab_to(app, predicate_js, limit=20):
    """Presses Tab until the focused element satisfies the predicate (over `el`)."""
    for _ in range(limit):
        if app.script("var el = document.activeElement; return !!el && (" + predicate_js + ")"):
            return True
        app.press(TAB)
    return False


def walk_by_keyboard(t, env):
    def prepare(app):
        subprocess.run([REAL_PY, STANDIN, "build", os.path.join(app.local, "hermes")], check=True,
                       stdout=subprocess.DEVNULL)

    inside = "document.querySelector('.wizard').contains(document.activeElement)"
    with App(prepare=prepare, extra_env=env) as app:
        app.wait_for(WIZARD, timeout=60)
        app.wait_for("return " + inside, timeout=30)
        app.screenshot("wizard-terms-zh-TW")
        app.press(ESCAPE)
        t.check("keyboard: Escape leaves the wizard open", app.script(WIZARD))
        t.check("keyboard: Tab from the start keeps the focus inside", tab_to(app, "el.type === 'checkbox'"))
        app.press(SPACE)
        t.check("keyboard: Space ticks the terms", app.script("return document.querySelector('.tos-agree input').checked"))
        for _ in range(12):
            app.press(TAB)
            if not app.script("return " + inside):
                break
        t.check("keyboard: twelve Tabs never leave the dialog", app.script("return " + inside))
        next_button = "el.closest('.wizard-actions') && el.textContent === %r" % copy_text("zh-TW", "setup.next")
        t.check("keyboard: Tab reaches Next", tab_to(app, next_button))
        app.press(ENTER)
        app.wait_for("return document.querySelector('.wizard-screen.screen-1') !== null", timeout=60)
        app.wait_for("return document.querySelector('.wizard-screen input').value !== ''", timeout=60)
        app.screenshot("wizard-runtime-zh-TW")
        t.check("keyboard: Tab reaches Next on the runtime screen", tab_to(app, next_button))
        app.press(ENTER)
        app.wait_for("return document.querySelector('.wizard-screen.screen-2') !== null", timeout=90)
        t.check("keyboard: the brain screen starts at the name",
                app.script("return document.activeElement === document.querySelector('.wizard-screen input')"))
        app.type_text("Kit")
        app.screenshot("wizard-brain-zh-TW")
        t.check("keyboard: Tab reaches Next on the brain screen", tab_to(app, next_button))
        app.press(ENTER)
        finish = "el.closest('.wizard-actions') && el.textContent === %r" % copy_text("zh-TW", "setup.finish")
        t.check("keyboard: Tab reaches Finish", tab_to(app, finish))
        app.screenshot("wizard-finish-zh-TW")
        app.press(ENTER)
        if finish_into_office(t, app, "keyboard"):
            state = app.wait_document("quorvinelda_setup.json", lambda d: d.get("completed") is True) or {}
            t.equal("keyboard: completed", state.get("completed"), True)


def main():
    private_network()
    t = Checks("e2e interface wizard")
    bin_dir = tempfile.mkdtemp(prefix="qv-e2e-bin-")
    shutil.rmtree(bin_dir)
    standin_bin(bin_dir)
    keyring = PrivateKeyring()
    try:
        env = dict(keyring.env)
        env.update({
            "PATH": bin_dir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
            "HERMES_AGENT_REPO": "https://example.invalid/hermes.git",
            "QUORVINELDA_SOURCE_DIR": SOURCE,
        })
        walk_by_mouse(t, env)
        walk_by_keyboard(t, env)
    finally:
        keyring.stop()
        shutil.rmtree(bin_dir, ignore_errors=True)
    return t.finish()


if __name__ == "__main__":
    sys.exit(main())
