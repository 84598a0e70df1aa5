#!/usr/bin/env python3
"""While an onboarding waits 40 s for its new agent's gateway, the user goes on as if nothing
waited: the settings' API keys page lists its keys, the Team station shows its cards and a chat to
the master shows the sent message, each timed from the click to what it shows, against the same
actions with nothing waiting first (a hang detector with a generous bound, not a benchmark). The
onboarding itself runs through the page's channel, as the onboarding form does. Runs in private
network and process namespaces (the gateways' ports are fixed)."""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from qv_e2e import (App, Checks, E2EError, PrivateKeyring, complete_setup, copy_text,  # noqa: E402
                    private_namespaces)

SOURCE = os.environ.get("QV_SOURCE_DIR") or os.path.dirname(os.path.dirname(HERE))
SLUG = "slowpoke"
ENTER, ESCAPE = "\ue007", "\ue00c"
OFFICE = ("return !!document.querySelector('.app-shell.office .side-rail')"
          " && !document.querySelector('.wizard-overlay')")
BOUND_MS = 5000  # the same actions took 38-40 s behind the onboarding's wait

# Starts the onboarding without waiting for it; the progress events and the reply are kept.
START = """
window.__onboard = {events: [], reply: null};
var s = window.__onboard;
window.__QV__.listen('onboard-progress', function (e) { s.events.push(e.payload.step); }).then(function () {
  window.__QV__.invoke('onboard_teammate', {name: 'Slowpoke', soul: 'Takes its time.'}).then(
    function (v) { s.reply = v; }, function (e) { s.reply = {rejected: String(e)}; });
});
"""




def timed(action, shown, app, timeout=60):
    """Milliseconds from the action to the moment the page shows what `shown` asks."""
    began = time.time()
    action()
    app.wait_for(shown, timeout=timeout, interval=0.02)
    return (time.time() - began) * 1000


def open_api_keys(app):
    def act():
        app.click(".rail-footer .settings-cell")
        app.wait_for("return !!document.querySelector('.settings-rail')", timeout=30, interval=0.02)
        app.click_text(".settings-rail .station-cell", copy_text("en", "settings.api_keys"))
    ms = timed(act, "return !!document.querySelector('.api-key-card[data-key=\"TELEGRAM_BOT_TOKEN\"]')", app)
    app.press(ESCAPE)  # closes the page; the rail's back button closes the settings
    app.wait_for("return !document.querySelector('.app-shell.exclusive')", timeout=10)
    app.click(".settings-rail .nav-btn.back")
    app.wait_for("return !document.querySelector('.settings-rail')", timeout=10)
    return ms


def open_team(app):
    def act():
        app.click(".station-cell.station-team")
    ms = timed(act, "return !!document.querySelector('.team-station .team-card')"
                    " && !document.querySelector('.team-station .agent-panel-loading')", app)
    app.click(".team-station .panel-head .btn")
    app.wait_for("return !document.querySelector('.team-station')", timeout=10)
    return ms


def send_chat(app, text):
    before = app.script("return document.querySelectorAll('.chat-msg.user').length")

    def act():
        app.click(".chat-input-row textarea")
        app.type_text(text)
        app.press(ENTER)
    return timed(act, "return document.querySelectorAll('.chat-msg.user').length > %d" % before, app)


def actions(app, round_name):
    return {
        "settings > API keys": open_api_keys(app),
        "Team station": open_team(app),
        "chat to the master": send_chat(app, "hello during " + round_name),
    }


def main():
    private_namespaces()
    t = Checks("e2e onboarding wait")

    def prepare(app):
        home = complete_setup(app, {"locale": "en"})
        # The master answers at once; the new agent's gateway listens only after 40 s.
        subprocess.run([sys.executable, os.path.join(SOURCE, "tests/tools/standin_runtime.py"),
                        "gateway-mode", home, "late:40", SLUG], check=True)

    keyring = PrivateKeyring()
    app = App(prepare=prepare, extra_env=keyring.env)
    try:
        app.start()
        app.wait_for(OFFICE, timeout=60)
        app.wait_for("var c = document.querySelector('.chip.hermes-status');"
                     "return c && c.classList.contains('on')", timeout=60)
        idle = actions(app, "idle")
        app.script(START)
        app.wait_for("return window.__onboard.events.indexOf('wait') >= 0", timeout=30)
        during = actions(app, "onboarding")
        waiting = app.script("return window.__onboard.reply === null")
        for name in idle:
            print("%-20s nothing waiting %6.0f ms, onboarding waiting %6.0f ms"
                  % (name, idle[name], during[name]))
            t.check("%s answers while the onboarding waits (under %d ms)" % (name, BOUND_MS),
                    during[name] < BOUND_MS, "%.0f ms" % during[name])
        t.check("the actions ran while the onboarding still waited", waiting)
        app.wait_for("return window.__onboard.reply !== null", timeout=90)
        reply = app.script("return window.__onboard.reply")
        t.check("the onboarding ended with its gateway online",
                isinstance(reply, dict) and reply.get("gateway_online") is True, reply)
    except E2EError as e:
        t.check("driving the window", False, "%s\n%s" % (e, app.log()))
    finally:
        app.stop()
        keyring.stop()
    return t.finish()


if __name__ == "__main__":
    sys.exit(main())
