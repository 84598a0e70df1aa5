#!/usr/bin/env python3
"""The departments in the real program, in en and zh-TW, against the stand-in gateway on the
master's port inside a private loopback: the rail and its folders; Meditate without a text box
sending its fixed prompt and showing its no-stop hint while busy; the memory gate doing nothing on
an empty text and showing the first 800 characters of the reply; Study's eight templates, a pick
filling the box and its run writing the template temperature to the master's settings without
asking the agent, other text judged first; a stop; training quests from a seeded work history
(× hides one for good, import runs the station); the automation panel with n8n missing (en) and
installed (zh-TW). Screenshots of every panel in both languages."""
import json
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
from qv_e2e import App, Checks, complete_setup, copy_text, private_network, wait_until  # noqa: E402
import standin_gateway  # noqa: E402

MASTER_PORT = 8642
OFFICE = ("return !!document.querySelector('.app-shell.office .side-rail .station-grid')"
          " && !document.querySelector('.wizard-overlay')")
LONG_REPLY = "Noted in memory. " + "m" * 1200
MEDITATION_ANSWER = json.dumps({"choices": [{"index": 0, "message": {"role": "assistant", "content": "Memory tidied."},
                                             "finish_reason": "stop"}]})
# The first script whose match is in the prompt answers it: the Chinese memory gate names
# meditation too, so the texts the test types come first.
GATEWAY_SCRIPTS = [
    {"match": "I prefer tea", "chunks": [LONG_REPLY]},
    {"match": "hold this chore", "raw": [{"hold": True}], "hold_ms": 60000},
    {"match": "list three steps", "chunks": ["1. Read the mail.\n2. Draft the reply.\n", "3. Send it."]},
    {"match": "Judge the personality temperature", "chunks": ['{"fraction":0.5,"reason":"steady"}']},
    {"match": "You write labels", "chunks": ['[{"id":"w-new","summary":"Quarterly report"}]']},
    {"match": "你是文案助手", "chunks": ['[{"id":"w-new","summary":"季度報告"}]']},
    {"match": "Audit and condense", "raw": [{"release": True}, MEDITATION_ANSWER], "content_type": "application/json"},
    {"match": "冥想", "raw": [{"release": True}, MEDITATION_ANSWER], "content_type": "application/json"},
    {"chunks": ["Done."]},
]


def session(sid, updated, messages, title):
    return {"id": sid, "title": title, "kind": "chat", "created_at": updated, "updated_at": updated,
            "agent_id": "Hermes", "messages": [{"role": r, "content": c, "ts": updated} for r, c in messages]}


HISTORY = {"schema_version": 2, "active_channel_id": "general", "active_session_id": "g1",
           "owner_agent_id": "Hermes", "channels": [
               {"id": "general", "title": "General", "agent_id": "Hermes",
                "sessions": [session("g1", "2026-03-01T00:00:00Z", [("user", "hi"), ("assistant", "hello")], "Chat")]},
               {"id": "work", "title": "Work", "agent_id": "Hermes", "sessions": [
                   session("w-new", "2026-03-04T00:00:00Z",
                           [("user", "Write the quarterly report"), ("assistant", "Report written.")], "Report"),
                   session("w-old", "2026-03-02T00:00:00Z",
                           [("user", "Sort the inbox"), ("assistant", "Inbox sorted.")], "Inbox"),
                   session("w-hide", "2026-03-03T00:00:00Z",
                           [("user", "Book the meeting room"), ("assistant", "Booked.")], "Room"),
                   session("w-user-only", "2026-03-05T00:00:00Z", [("user", "Only a question")], "Open")]}]}
META = {"converted": [], "summaries": {"w-old": "Inbox sorting", "w-hide": "Room booking"}}


def prepared(locale, n8n):
    def prepare(app):
        home = complete_setup(app, {"locale": locale})
        # A provider whose models take temperatures up to 2.
        with open(os.path.join(home, "config.yaml"), "w", encoding="utf-8") as f:
            f.write("model:\n  provider: deepseek\n  default: deepseek-flash\n")
        app.write_document("chat_history.json", HISTORY)
        app.write_document("task_skill_meta.json", META)
        if n8n:
            subprocess.run([sys.executable, os.path.join(HERE, "..", "tools", "standin_n8n.py"), "install",
                            os.path.join(app.local, "npm")], check=True, stdout=subprocess.DEVNULL)
    return prepare


def texts(app, css):
    return app.script("return Array.from(document.querySelectorAll(arguments[0]))"
                      ".map(function (e) { return e.textContent.trim(); })", css)


def station_classes(app):
    return app.script("return Array.from(document.querySelectorAll('.station-grid .station-cell'))"
                      ".map(function (e) { return e.className.match(/ station-([a-z_]+)/)[1]; })")


def status(app):
    return app.script("var s = document.querySelector('.station-status'); return s ? s.textContent : '';")


def open_station(app, station_id):
    app.click(".station-cell.station-" + station_id)
    app.wait_for("return !!document.querySelector('.station-host .station-panel.station-%s')" % station_id, timeout=10)


def back_to_rail(app):
    if app.script("return !!document.querySelector('.rail-head .btn')"):
        app.click(".rail-head .btn")
        app.wait_for("return !document.querySelector('.rail-head .btn')", timeout=5)


def release(gateway):
    import urllib.request
    urllib.request.urlopen("http://127.0.0.1:%d/_release" % gateway.server_address[1], timeout=10).read()


def prompts_since(gateway, start):
    return [r["body"]["messages"][-1]["content"] for r in gateway.records[start:]]


def wait_idle(app):
    app.wait_for("return !document.querySelector('.station-stop') && !document.querySelector('.no-stop-hint')"
                 " && !document.querySelector('.station-run[disabled]')", timeout=30)


def run(t, locale, gateway, n8n):
    with App(prepare=prepared(locale, n8n)) as app:
        app.wait_for(OFFICE, timeout=40)
        try:
            stations(t, locale, app, gateway, n8n)
        except Exception:
            app.screenshot("stations-failure-" + locale)
            raise


def stations(t, locale, app, gateway, n8n):
    L = locale + ": "
    c = lambda key, *a: copy_text(locale, key, *a)  # noqa: E731

    # The rail and its folders.
    t.equal(L + "the rail's departments", station_classes(app), ["team", "home", "hr", "admin", "automation", "skills"])
    t.equal(L + "their names", texts(app, ".station-grid .station-label"),
            [c("stations.%s.name" % s) for s in ["team", "home", "hr", "admin", "automation", "skills"]])
    app.click(".station-cell.station-home")
    app.wait_for("return document.querySelectorAll('.station-grid .station-cell').length === 3", timeout=5)
    t.equal(L + "the home folder", station_classes(app), ["home_sleep", "gate_memory", "home_study"])
    app.screenshot("stations-rail-home-" + locale)

    # Meditate: no text box, its fixed prompt, the no-stop hint while busy.
    open_station(app, "home_sleep")
    t.equal(L + "meditation has no text box", app.script("return document.querySelectorAll('.station-panel textarea').length"), 0)
    t.equal(L + "the station's title", texts(app, ".station-panel h2"), [c("stations.home_sleep.title")])
    start = len(gateway.records)
    app.click(".station-run")
    app.wait_for("return !!document.querySelector('.no-stop-hint')", timeout=15)
    t.equal(L + "no stop button while meditating", app.script("return !!document.querySelector('.station-stop')"), False)
    t.equal(L + "the no-stop hint", texts(app, ".no-stop-hint"), [c("stations.home_sleep.no_stop_hint")])
    app.screenshot("stations-meditate-busy-" + locale)
    wait_until(lambda: len(gateway.records) > start, 20)
    fixed_head = "Audit and condense the current MEMORY.md." if locale == "en" else "【強制 DUV-Memory】"
    sent = prompts_since(gateway, start)
    t.check(L + "meditation sent its fixed prompt", len(sent) == 1 and sent[0].startswith(fixed_head), sent[:1])
    release(gateway)
    wait_idle(app)
    app.wait_for("return document.querySelector('.station-status') &&"
                 " document.querySelector('.station-status').textContent.indexOf('Memory tidied.') >= 0", timeout=20)
    app.screenshot("stations-meditate-done-" + locale)

    # Memory gate: nothing on an empty text; the first 800 characters of the reply.
    open_station(app, "gate_memory")
    start = len(gateway.records)
    app.click(".station-run")
    app.click(".station-panel textarea")
    app.type_text("I prefer tea in the morning")
    app.click(".station-run")
    wait_idle(app)
    app.wait_for("return document.querySelector('.station-status') &&"
                 " document.querySelector('.station-status').textContent.length >= 800", timeout=20)
    sent = prompts_since(gateway, start)
    t.check(L + "the empty run sent nothing; the text run sent the journal line",
            len(sent) == 1 and "I prefer tea in the morning" in sent[0], [s[-80:] for s in sent])
    t.equal(L + "the reply's first 800 characters", status(app), LONG_REPLY[:800])
    t.equal(L + "the text box is cleared", app.script("return document.querySelector('.station-panel textarea').value"), "")
    app.screenshot("stations-memory-gate-" + locale)

    # Study: eight templates; a pick fills the box; its run writes the temperature unasked.
    open_station(app, "home_study")
    names = texts(app, ".template-chip")
    t.equal(L + "eight personality templates", names, [c("personality_templates.%s.name" % i) for i in [
        "calm_pro", "warm_companion", "strict_coach", "creative_partner", "butler_exec", "researcher",
        "tsundere_loyal", "gentle_tutor"]])
    app.click(".template-chip.template-warm_companion")
    warm = c("personality_templates.warm_companion.text")
    t.equal(L + "the pick fills the box", app.script("return document.querySelector('.station-panel textarea').value"), warm)
    t.equal(L + "the pending temperature", status(app), c("stations.home_study.template_pending", 1.2, 2, 100))
    app.screenshot("stations-study-" + locale)
    config = os.path.join(app.home, "runtime", "config.yaml")
    start = len(gateway.records)
    app.click(".station-run")
    wait_idle(app)
    t.check(L + "the template temperature is in the master's settings",
            wait_until(lambda: re.search(r"temperature: *1\.2\b", open(config, encoding="utf-8").read()), 10),
            open(config, encoding="utf-8").read())
    sent = prompts_since(gateway, start)
    t.check(L + "the agent was not asked to judge a template", len(sent) == 1 and warm in sent[0], [s[:60] for s in sent])
    start = len(gateway.records)
    app.click(".station-panel textarea")
    app.type_text("Be thorough and patient")
    app.click(".station-run")
    wait_idle(app)
    sent = prompts_since(gateway, start)
    t.check(L + "other text is judged before the run",
            len(sent) == 2 and sent[0].startswith("Judge the personality temperature") and "Be thorough" in sent[1],
            [s[:60] for s in sent])
    t.check(L + "the judged temperature is written",
            wait_until(lambda: re.search(r"temperature: *1(\.0)?\b", open(config, encoding="utf-8").read()), 10),
            open(config, encoding="utf-8").read())

    # A reply of several lines keeps its lines in the status, as the page draws it.
    back_to_rail(app)
    open_station(app, "admin")
    app.click(".station-panel textarea")
    app.type_text("list three steps")
    app.click(".station-run")
    app.wait_for("var s = document.querySelector('.station-status');"
                 " return !!s && s.textContent.indexOf('Send it') >= 0", timeout=30)
    # The lines as drawn: the distinct tops of the text's boxes.
    t.equal(L + "a reply of three lines shows as three lines", app.script(
        "var range = document.createRange(); range.selectNodeContents(document.querySelector('.station-status'));"
        "return new Set(Array.from(range.getClientRects()).map(function (r) { return Math.round(r.top); })).size"), 3)
    wait_idle(app)

    # A stop: the cancelled message, the connection closed.
    app.click(".station-panel textarea")
    app.type_text("hold this chore")
    start = len(gateway.records)
    app.click(".station-run")
    app.wait_for("return !!document.querySelector('.station-stop')", timeout=15)
    wait_until(lambda: len(gateway.records) > start, 20)
    app.screenshot("stations-admin-busy-" + locale)
    app.click(".station-stop")
    app.wait_for("return !document.querySelector('.station-stop')", timeout=10)
    t.equal(L + "the stop's message", status(app), c("chat.cancelled"))
    t.check(L + "the stop closed the gateway's connection",
            wait_until(lambda: gateway.records[start]["client_closed"], 15))

    # Training quests from the seeded work history.
    app.click(".station-cell.station-hr")
    app.wait_for("return document.querySelectorAll('.station-grid .station-cell').length === 4", timeout=5)
    t.equal(L + "the HR folder (no dismissal while the master is shown)", station_classes(app),
            ["hr_training", "hr_knowledge", "hr_assess", "hr_onboard"])
    open_station(app, "hr_training")
    label = "Quarterly report" if locale == "en" else "季度報告"
    app.wait_for("return Array.from(document.querySelectorAll('.quest-summary')).some(function (e) {"
                 " return e.textContent === %s; })" % json.dumps(label), timeout=20)
    t.equal(L + "the quests, newest first, with their summaries", texts(app, ".quest-summary"),
            [label, "Room booking", "Inbox sorting"])
    app.screenshot("stations-training-" + locale)
    app.click('[data-quest="w-hide"] .quest-dismiss')
    app.wait_for("return !document.querySelector('[data-quest=\"w-hide\"]')", timeout=5)
    t.check(L + "a hidden quest is converted for good", app.wait_document(
        "task_skill_meta.json", lambda d: "w-hide" in d.get("converted", [])) is not None)
    start = len(gateway.records)
    app.click('[data-quest="w-old"] .quest-import')
    wait_idle(app)
    sent = prompts_since(gateway, start)
    t.check(L + "import runs the station with the quest's training input",
            len(sent) == 1 and "請把下列「已完成任務」整理成可重用的 Skill：" in sent[0] and "Sort the inbox" in sent[0],
            [s[:80] for s in sent])
    t.check(L + "the imported quest is converted", app.wait_document(
        "task_skill_meta.json", lambda d: "w-old" in d.get("converted", [])) is not None)
    app.wait_for("return !document.querySelector('[data-quest=\"w-old\"]')", timeout=10)

    # Automation with n8n missing or installed.
    back_to_rail(app)
    open_station(app, "automation")
    app.wait_for("return !document.querySelector('.n8n-loading')", timeout=15)
    if n8n:
        t.check(L + "installed: the open button", texts(app, ".n8n-open") == [c("n8n.open_browser")], texts(app, ".n8n-panel button"))
    else:
        t.equal(L + "missing: the hint", texts(app, ".n8n-hint"), [c("n8n.hint_missing")])
        t.equal(L + "missing: the install button", texts(app, ".n8n-install"), [c("n8n.install")])
    app.screenshot("stations-automation-" + locale)

    # The remaining panels, for the pictures.
    for folder, station_id in [("hr", "hr_knowledge"), (None, "skills"), (None, "team")]:
        back_to_rail(app)
        if folder:
            app.click(".station-cell.station-" + folder)
            app.wait_for("return !!document.querySelector('.station-cell.station-%s')" % station_id, timeout=5)
        app.click(".station-cell.station-" + station_id)
        app.wait_for("return !!document.querySelector('.station-host')", timeout=10)
        app.screenshot("stations-%s-%s" % (station_id, locale))


def main():
    private_network()
    t = Checks("e2e interface stations")
    gateway = standin_gateway.start_in_thread(port=MASTER_PORT, scripts=GATEWAY_SCRIPTS)
    try:
        run(t, "en", gateway, n8n=False)
        run(t, "zh-TW", gateway, n8n=True)
    finally:
        gateway.shutdown()
        gateway.server_close()
    return t.finish()


if __name__ == "__main__":
    sys.exit(main())
