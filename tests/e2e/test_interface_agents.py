#!/usr/bin/env python3
"""The agent panels in the real program, in en and zh-TW, inside a private loopback with a stand-in
provider: the skills station (its two sections, a user copy of a runtime skill hidden, cards the
model writes and the program stores, a card the model fails to write, filter, use, a shortcut saved
and one refused as taken, a skill deleted from disk), the review of a fixture agent with apply off
while signed out, and the team, onboarding and dismissal panels as far as this build's commands go.
Screenshots of each panel in each language."""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
from qv_e2e import (App, Checks, PrivateKeyring, complete_setup, copy_text, private_network,  # noqa: E402
                    texts)
import standin_gateway  # noqa: E402

ENTER, BACKSPACE = "\ue007", "\ue003"
READY = ("return !!document.querySelector('.app-shell.office .station-grid')"
         " && !document.querySelector('.wizard-overlay')")

CARDS = {
    "en": {"mine/ocr": ("Text scan", "Reads the text in pictures."),
           "mine/report": ("Weekly report", "Builds the weekly report from the tracker.")},
    "zh-TW": {"mine/ocr": ("文字辨識", "讀出圖片裡的文字。"),
              "mine/report": ("每週報告", "從追蹤表整理每週報告。")},
}


def provider_scripts():
    def answer(locale):
        cards = [{"id": k, "title": v[0], "content": v[1]} for k, v in CARDS[locale].items()]
        # A thinking block and a fence around the array, as models write them.
        return "<think>cards</think>\n```json\n" + json.dumps(cards, ensure_ascii=False) + "\n```"
    # The model never writes a card for mine/broken, neither in its batch nor asked alone.
    return [
        {"match": "You write skill cards in English only.", "chunks": [answer("en")]},
        {"match": "繁體中文", "chunks": [answer("zh-TW")]},
        {"chunks": ["[]"]},
    ]


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def skill_md(name, description):
    return "---\nname: %s\ndescription: %s\n---\n# %s\n%s\n" % (name, description, name, description)


def prepared(locale, provider_port):
    def prepare(app):
        home = complete_setup(app, {"locale": locale})
        write(os.path.join(home, "config.yaml"),
              "model:\n  provider: custom\n  default: standin-model\n"
              "  base_url: http://127.0.0.1:%d/v1\n" % provider_port)
        # The fixture agent's persona: 400 characters, no header, default name.
        write(os.path.join(home, "SOUL.md"), "a" * 400)
        runtime = os.path.join(home, "hermes-agent", "skills")
        write(os.path.join(runtime, "productivity", "notion", "SKILL.md"), skill_md("notion", "Notion pages"))
        write(os.path.join(runtime, "devops", "deploy", "SKILL.md"), skill_md("deploy", "Ship the app"))
        own = os.path.join(home, "skills")
        write(os.path.join(own, "mine", "ocr", "SKILL.md"), skill_md("ocr", "讀取圖片文字"))
        write(os.path.join(own, "mine", "report", "SKILL.md"), skill_md("report", "weekly report"))
        write(os.path.join(own, "mine", "broken", "SKILL.md"), skill_md("broken", "a skill the model cannot name"))
        # A copy of a runtime skill among the agent's own: hidden by the station.
        write(os.path.join(own, "my", "notion", "SKILL.md"), skill_md("notion", "copied"))
        # A teammate for the team station.
        write(os.path.join(home, "profiles", "ada", "SOUL.md"), "# Ada\n")
        write(os.path.join(home, "profiles", "ada", "config.yaml"),
              "model:\n  provider: deepseek\n  default: deepseek-flash\n")
    return prepare


def wait_status(app, text, timeout=30):
    app.wait_for("var s = document.querySelector('.station-status, .agent-panel-status');"
                 " return !!s && s.textContent === %s;" % json.dumps(text), timeout=timeout)


def open_station(app, station_id, folder=None):
    # From inside a folder, back to the departments first.
    if app.script("return !!document.querySelector('.station-block .rail-head .btn.ghost')"):
        app.click(".station-block .rail-head .btn.ghost")
        app.wait_for("return !document.querySelector('.station-block .rail-head .btn.ghost')", timeout=5)
    if folder:
        app.click(".station-cell.station-" + folder)
        app.wait_for("return !!document.querySelector('.station-cell.station-%s')" % station_id, timeout=10)
    app.click(".station-cell.station-" + station_id)


def available(app, name, args):
    reply = app.invoke(name, args)
    if "not available" in reply.get("error", "") or "unknown command" in reply.get("error", "").lower():
        print("note: %s is not in this build yet; its part of the test is left out" % name)
        return False
    return True


def skills(t, locale, app):
    L = locale + " skills: "
    open_station(app, "skills")
    app.wait_for("return document.querySelectorAll('.skill-section.user .skill-card').length === 3", timeout=30)
    t.check(L + "the user copy of a runtime skill is hidden",
            app.script("return !document.querySelector('[data-skill-id=\"my/notion\"]')"))
    written = [CARDS[locale]["mine/ocr"][0], CARDS[locale]["mine/report"][0]]
    app.wait_for("var t = Array.from(document.querySelectorAll('.skill-section.user .skill-card-title'))"
                 ".map(function (e) { return e.textContent; });"
                 " return t.indexOf(%s) >= 0 && t.indexOf(%s) >= 0;" % (json.dumps(written[0]), json.dumps(written[1])),
                 timeout=60)
    wait_status(app, copy_text(locale, "stations.skills.cards_failed"), timeout=60)
    doc = app.wait_document("skill_display.json", lambda d: "mine/report" in d.get("skills", {}))
    stored = ((doc or {}).get("skills", {}).get("mine/report", {}).get("by_locale", {}).get(locale, {}))
    t.equal(L + "the written card is stored for the language", stored.get("title"), written[1])
    t.check(L + "the broken skill keeps its own title",
            "broken" in texts(app, ".skill-section.user .skill-card-title"))

    # The runtime's section opens from its header.
    t.equal(L + "the runtime section starts closed", texts(app, ".skill-section.hermes .skill-card"), [])
    app.click(".skill-section.hermes .skill-section-toggle")
    app.wait_for("return document.querySelectorAll('.skill-section.hermes .skill-card').length === 3", timeout=5)
    app.screenshot("agents-skills-" + locale)

    # Filter.
    app.click(".skill-filter")
    app.type_text("deploy")
    app.wait_for("return document.querySelectorAll('.skill-card').length === 1", timeout=5)
    app.press(*[BACKSPACE] * len("deploy"))
    app.wait_for("return document.querySelectorAll('.skill-card').length === 6", timeout=5)

    # Use.
    app.click_text('[data-skill-id="mine/report"] button', copy_text(locale, "stations.skills.use"))
    wait_status(app, copy_text(locale, "stations.skills.forced"), timeout=5)

    # A shortcut saved, then the same one refused for another skill.
    app.click_text('[data-skill-id="mine/report"] button', copy_text(locale, "stations.skills.shortcut"))
    app.click('[data-skill-id="mine/report"] .skill-shortcut-editor input')
    app.type_text("/rep")
    app.press(ENTER)
    wait_status(app, copy_text(locale, "stations.skills.shortcut_saved"), timeout=10)
    t.equal(L + "the shortcut shows on its card",
            texts(app, '[data-skill-id="mine/report"] .skill-card-shortcut'),
            [copy_text(locale, "stations.skills.shortcut_on", "/rep")])
    app.click_text('[data-skill-id="mine/ocr"] button', copy_text(locale, "stations.skills.shortcut"))
    app.click('[data-skill-id="mine/ocr"] .skill-shortcut-editor input')
    app.type_text("/REP")
    app.press(ENTER)
    wait_status(app, copy_text(locale, "stations.skills.shortcut_conflict"), timeout=10)
    app.click_text('[data-skill-id="mine/ocr"] button', copy_text(locale, "stations.skills.shortcut_cancel"))

    # Delete after the confirmation: gone from the view and from disk.
    app.click_text('[data-skill-id="mine/report"] button', copy_text(locale, "stations.skills.delete"))
    app.click('[data-skill-id="mine/report"] .skill-delete-confirm .btn.danger')
    wait_status(app, copy_text(locale, "stations.skills.delete_done"), timeout=20)
    t.check(L + "the deleted skill's folder is gone",
            not os.path.exists(os.path.join(app.home, "runtime", "skills", "mine", "report")))
    t.check(L + "the deleted skill's card is gone",
            app.script("return !document.querySelector('[data-skill-id=\"mine/report\"]')"))


def review(t, locale, app):
    L = locale + " review: "
    open_station(app, "hr_assess", folder="hr")
    app.wait_for("return !!document.querySelector('.assess-panel')", timeout=10)
    app.click_text(".assess-panel button", copy_text(locale, "stations.hr_assess.run"))
    app.wait_for("return !!document.querySelector('.assess-score')", timeout=30)
    # Soul 15 + 30 + 6 (default name) + 15 = 66, the only factor with points: 9.9, the runtime
    # default persona's baseline, so level 1.
    t.equal(L + "score", texts(app, ".assess-score"), [copy_text(locale, "stations.hr_assess.preview_score", "9.9")])
    t.equal(L + "levels", texts(app, ".assess-levels"),
            [copy_text(locale, "stations.hr_assess.preview_levels", 1, 1, "+0")])
    t.equal(L + "five factor lines", len(texts(app, ".assess-factors li")), 5)
    t.check(L + "apply is off while signed out",
            app.script("return document.querySelector('.assess-submit').disabled === true"))
    app.screenshot("agents-review-" + locale)


def element(app, css):
    return app.driver.s("POST", "/element", {"using": "css selector", "value": css})


def drag(app, source_css, target_css, dy=None):
    """Presses the primary button on `source_css` and lets go over `target_css` (or `dy` pixels
    below the press), moving in small steps as a hand does."""
    source = element(app, source_css)
    end = ({"type": "pointerMove", "origin": element(app, target_css), "x": 0, "y": 0} if target_css
           else {"type": "pointerMove", "origin": "pointer", "x": 0, "y": dy})
    app.driver.s("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse",
                                                   "parameters": {"pointerType": "mouse"}, "actions": [
        {"type": "pointerMove", "origin": source, "x": 0, "y": 0},
        {"type": "pointerDown", "button": 0},
        {"type": "pointerMove", "origin": "pointer", "x": 0, "y": 2, "duration": 50},
        end,
        {"type": "pointerUp", "button": 0}]}]})


def kanban_lead(app):
    with open(os.path.join(app.home, "runtime", "config.yaml"), encoding="utf-8") as f:
        text = f.read()
    return text


def team(t, locale, app):
    L = locale + " team: "
    open_station(app, "team")
    app.wait_for("return !!document.querySelector('.team-station')", timeout=10)
    if not available(app, "list_agents", {}):
        app.wait_for("return !!document.querySelector('.team-station .agent-panel-status.err')", timeout=10)
        app.screenshot("agents-team-error-" + locale)
        return
    app.wait_for("return document.querySelectorAll('.team-card').length === 2", timeout=20)
    app.screenshot("agents-team-" + locale)
    before = kanban_lead(app)
    # A press that moves less than 8 px moves nothing.
    drag(app, '[data-agent-id="ada"] .team-card-head', None, dy=3)
    t.equal(L + "a short press leaves the lead", kanban_lead(app), before)
    # Dragged onto layer 1, ada leads; the master goes first in layer 2.
    drag(app, '[data-agent-id="ada"] .team-card-head', '[data-layer="1"] .team-card')
    app.wait_for("return !!document.querySelector('[data-layer=\"1\"] [data-agent-id=\"ada\"]')", timeout=10)
    t.check(L + "config.yaml names ada", "orchestrator_profile: 'ada'" in kanban_lead(app))
    t.check(L + "teamLayer2 is saved", app.wait_document(
        "settings.json", lambda d: d.get("teamLayer2") == ["Hermes"]) is not None)
    # The editor saves a model and a custom field.
    app.click_text('[data-agent-id="ada"] button', copy_text(locale, "stations.team.card_edit"))
    app.wait_for("return !!document.querySelector('.agent-editor')", timeout=10)
    app.click_text(".agent-editor button", copy_text(locale, "stations.team.extra_add"))
    app.click(".agent-editor-extra input")
    app.type_text("top_p")
    app.click(".agent-editor-extra input:nth-child(2)")
    app.type_text("0.8")
    app.click_text(".agent-editor button", copy_text(locale, "stations.it.submit"))
    wait_status(app, copy_text(locale, "stations.team.profile_saved", "ada"), timeout=30)
    # Back to the master as the lead for the next language's run.
    drag(app, '[data-agent-id="Hermes"] .team-card-head', '[data-layer="1"] .team-card')
    app.wait_for("return !!document.querySelector('[data-layer=\"1\"] [data-agent-id=\"Hermes\"]')", timeout=10)


def gateway_mode(app, mode):
    """Whether the stand-in runtime's gateways listen ("answer") or never do ("sleep")."""
    write(os.path.join(app.home, "runtime", "standin-gateway.mode"), mode + "\n")


def current_agent(app):
    return app.script("var n = document.querySelector('.identity .agent-name'); return n ? n.textContent : '';")


def onboarding(t, locale, app, keyring, name, gateway_down):
    L = locale + " onboarding: "
    open_station(app, "hr_onboard", folder="hr")
    app.wait_for("return !!document.querySelector('.onboard-form')", timeout=10)
    next_text = copy_text(locale, "stations.hr_onboard.next")
    app.click_text(".onboard-form button", next_text)
    wait_status(app, copy_text(locale, "stations.hr_onboard.err_name"), timeout=5)
    app.click(".onboard-form input")
    app.type_text(name)
    app.click_text(".onboard-form button", next_text)
    app.wait_for("return !!document.querySelector('.onboard-form .llm-picker')", timeout=5)
    if not available(app, "onboard_teammate", {"name": " ", "soul": ""}):
        app.screenshot("agents-onboard-" + locale)
        return False
    # No key stored for the provider and none typed: refused.
    app.click_text(".onboard-form button", next_text)
    wait_status(app, copy_text(locale, "stations.hr_onboard.err_api_key"), timeout=5)
    app.screenshot("agents-onboard-" + locale)
    key = app.secret("sk-e2e-%s-0123456789" % name.lower())
    app.click(".onboard-form .api-key-secret-row input")
    app.type_text(key)
    app.click_text(".onboard-form button", next_text)
    app.wait_for("return !!document.querySelector('.onboard-form textarea')", timeout=5)
    submit = copy_text(locale, "stations.hr_onboard.submit")
    app.click_text(".onboard-form button", submit)
    wait_status(app, copy_text(locale, "stations.hr_onboard.err_soul"), timeout=5)
    app.click('.onboard-form [data-template="calm_pro"]')
    if gateway_down:
        gateway_mode(app, "sleep")
    app.click_text(".onboard-form button", submit)
    app.wait_for("return !!document.querySelector('.onboard-dialog')", timeout=10)
    # The dialog follows the native progress events up to the gateway wait.
    app.wait_for("var s = document.querySelector('.onboard-step.current');"
                 " return !!s && (s.dataset.step === 'wait' || s.dataset.step === 'cloud')"
                 " || !document.querySelector('.onboard-dialog');", timeout=60)
    if gateway_down:
        app.wait_for("return !!document.querySelector('.onboard-error')", timeout=90)
        t.equal(L + "the gateway timeout shows in the dialog", texts(app, ".onboard-error"),
                [copy_text(locale, "stations.hr_onboard.gateway_timeout")])
        app.screenshot("agents-onboard-timeout-" + locale)
        gateway_mode(app, "answer")
        app.click_text(".onboard-dialog button", copy_text(locale, "stations.hr_onboard.retry_gateway"))
    app.wait_for("return !document.querySelector('.onboard-dialog')", timeout=120)
    # The shell selects the new agent (shown by its roster name).
    app.wait_for("var n = document.querySelector('.identity .agent-name');"
                 " return !!n && n.textContent.toLowerCase() === %s;" % json.dumps(name.lower()), timeout=30)
    t.equal(L + "the new agent is current", current_agent(app).lower(), name.lower())
    stored = keyring.lookup("Quorvinelda/env/" + "OLLAMA_API_KEY")
    t.check(L + "the key is in the keyring", stored is not None and key.encode("utf-16-le") in stored)
    return True


def dismissal(t, locale, app, name):
    L = locale + " dismissal: "
    slug = name.lower()
    folder = os.path.join(app.home, "runtime", "profiles", slug)
    open_station(app, "hr_dismiss", folder="hr")
    app.wait_for("return !!document.querySelector('.dismiss-sheet .dismiss-impact')", timeout=20)
    app.screenshot("agents-dismiss-" + locale)
    app.click_text(".dismiss-sheet button", copy_text(locale, "stations.hr_dismiss.step1_confirm"))
    t.check(L + "one press removes nothing", os.path.isdir(folder))
    app.click(".dismiss-sheet .btn.danger")
    app.wait_for("var n = document.querySelector('.identity .agent-name');"
                 " return !!n && n.textContent.toLowerCase() !== %s;" % json.dumps(name.lower()), timeout=60)
    t.check(L + "the profile folder is gone", not os.path.exists(folder))
    # The note stays on screen after the switch to the master.
    t.equal(L + "the dismissed note is shown", app.script(
        "var s = document.querySelector('.station-status'); return s ? s.textContent : ''"),
        copy_text(locale, "stations.hr_dismiss.dismissed"))
    app.screenshot("agents-dismissed-" + locale)


def master_has_no_dismissal(t, locale, app):
    if app.script("return !!document.querySelector('.station-block .rail-head .btn.ghost')"):
        app.click(".station-block .rail-head .btn.ghost")
    app.click(".station-cell.station-hr")
    app.wait_for("return !!document.querySelector('.station-cell.station-hr_onboard')", timeout=10)
    t.check(locale + " dismissal: not offered while the master is current",
            app.script("return !document.querySelector('.station-cell.station-hr_dismiss')"))
    app.click(".station-block .rail-head .btn.ghost")


def run(t, locale, provider):
    # Each language starts with an empty keyring: no key stored for the provider yet.
    with PrivateKeyring() as keyring, App(prepare=prepared(locale, provider.server_address[1]),
                                          extra_env=keyring.env) as app:
        app.wait_for(READY, timeout=40)
        try:
            skills(t, locale, app)
            review(t, locale, app)
            team(t, locale, app)
            master_has_no_dismissal(t, locale, app)
            name = "Bea" if locale == "en" else "Cai"
            # The English run keeps the gateway down first, so the retry finishes the onboarding.
            if onboarding(t, locale, app, keyring, name, gateway_down=(locale == "en")):
                dismissal(t, locale, app, name)
        except Exception:
            app.screenshot("agents-failure-" + locale)
            raise


def main():
    private_network()
    t = Checks("e2e interface agents")
    provider = standin_gateway.start_in_thread(port=0, scripts=provider_scripts())
    try:
        run(t, "en", provider)
        run(t, "zh-TW", provider)
    finally:
        provider.shutdown()
        provider.server_close()
    return t.finish()


if __name__ == "__main__":
    sys.exit(main())
