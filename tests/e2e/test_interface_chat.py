#!/usr/bin/env python3
"""The chat in the real program, in en and zh-TW, against the stand-in gateway on the master's port
inside a private loopback: typing and Enter send; the live process and thinking show while the
gateway holds back the rest, the answer once it completes; the request carries the language's
reply instruction and the reasoning options; the history document holds the exchange and the
completion line; Escape stops a silent stream with the cancelled message; quick sends queue; Ask
mode goes to a stand-in provider; a dropped file, a fork, a new and a renamed channel and a sign-in
button work by real input. Screenshots of each language."""
import json
import os
import re
import sys
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
from qv_e2e import App, Checks, complete_setup, copy_text, private_network  # noqa: E402
from xdnd import XdndSource  # noqa: E402
import standin_gateway  # noqa: E402

MASTER_PORT = 8642
ENTER, ESCAPE, END = "\ue007", "\ue00c", "\ue010"
CHAT_READY = ("return !!document.querySelector('.app-shell.office .chat-panel .chat-input-row textarea')"
              " && !document.querySelector('.wizard-overlay')")


def sse(value, event=None):
    head = "event: %s\n" % event if event else ""
    return head + "data: " + json.dumps(value, ensure_ascii=False) + "\n\n"


def delta(**fields):
    return {"choices": [{"index": 0, "delta": fields}]}


SIGN_IN_URL = "https://accounts.google.com/o/oauth2/v2/auth?client_id=standin&scope=gmail"
GATEWAY_SCRIPTS = [
    {"match": "stream please", "raw": [
        sse({"tool": "terminal", "emoji": "💻", "command": "ls -la ~/reports"}, "hermes.tool.progress"),
        sse(delta(reasoning_content="Looking through the report folder"), "reasoning"),
        {"release": True},
        sse(delta(content="Here are your three reports.")),
        "data: [DONE]\n\n"]},
    {"match": "silent please", "raw": [{"hold": True}], "hold_ms": 60000},
    {"match": "queued", "raw": [{"release": True}, sse(delta(content="Queued answer.")), "data: [DONE]\n\n"]},
    {"match": "sign me in", "chunks": ["Please connect your Gmail account here: ", SIGN_IN_URL, " 。"]},
    {"chunks": ["Noted."]},
]
PROVIDER_SCRIPTS = [{"chunks": ["A plain answer from the model."]}]


def release(gateway):
    urllib.request.urlopen("http://127.0.0.1:%d/_release" % gateway.server_address[1], timeout=10).read()


def records_until(gateway, count):
    with urllib.request.urlopen("http://127.0.0.1:%d/_records?count=%d" % (gateway.server_address[1], count),
                                timeout=40) as r:
        return json.loads(r.read())


def prepared(locale, provider_port):
    def prepare(app):
        home = complete_setup(app, {"locale": locale})
        with open(os.path.join(home, "config.yaml"), "w", encoding="utf-8") as f:
            f.write("model:\n  provider: custom\n  default: standin-model\n"
                    "  base_url: http://127.0.0.1:%d/v1\n" % provider_port)
    return prepare


def type_and_send(app, text):
    app.click(".chat-input-row textarea")
    app.type_text(text)
    app.press(ENTER)


def texts(app, css):
    return app.script("return Array.from(document.querySelectorAll(arguments[0]))"
                      ".map(function (e) { return e.textContent.trim(); })", css)


def right_click(app, css):
    origin = app.driver.s("POST", "/element", {"using": "css selector", "value": css})
    app.driver.s("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse",
                                                   "parameters": {"pointerType": "mouse"}, "actions": [
        {"type": "pointerMove", "origin": origin, "x": 0, "y": 0},
        {"type": "pointerDown", "button": 2}, {"type": "pointerUp", "button": 2}]}]})


def closed_soon(gateway, index, timeout=15):
    """Whether the gateway saw the client close the connection of request `index`."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if gateway.records[index]["client_closed"]:
            return True
        time.sleep(0.05)
    return False


def stored_soon(app, holds):
    """Whether the stored history document comes to satisfy `holds` (saves run after the view)."""
    return app.wait_document("chat_history.json", holds) is not None


def assistant_texts(app):
    return texts(app, ".chat-msg.assistant:not(.live) .chat-bubble")


def run(t, locale, gateway, provider):
    with App(prepare=prepared(locale, provider.server_address[1])) as app:
        app.wait_for(CHAT_READY, timeout=40)
        try:
            conversation(t, locale, app, gateway, provider)
        except Exception:
            app.screenshot("chat-failure-" + locale)
            raise


def conversation(t, locale, app, gateway, provider):
    L = locale + ": "

    # A streamed answer: the process and thinking show while the gateway holds the rest back.
    before = len(gateway.records)
    type_and_send(app, "stream please")
    app.wait_for("return document.querySelector('.chat-trace.live') &&"
                 " document.querySelector('.chat-trace.live').textContent.indexOf('ls -la') >= 0"
                 " && document.querySelector('.chat-trace.live').textContent"
                 ".indexOf('Looking through the report folder') >= 0", timeout=30)
    t.equal(L + "no answer bubble while the gateway holds back", assistant_texts(app), [])
    t.check(L + "the stop button shows while answering",
            app.script("return !!document.querySelector('.chat-stop')"))
    app.screenshot("chat-live-" + locale)
    release(gateway)
    app.wait_for("return document.querySelectorAll('.chat-msg.assistant:not(.live) .chat-bubble').length === 1",
                 timeout=30)
    t.equal(L + "the answer shows when it completes", assistant_texts(app), ["Here are your three reports."])
    body = gateway.records[before]["body"]
    t.check(L + "the request carries the language's reply instruction",
            body["messages"][0]["content"].startswith("[系統]\n" + copy_text(locale, "chat.reply_language")),
            body["messages"][0]["content"][:120])
    t.equal(L + "the reasoning options", body.get("model_options"),
            {"reasoning": {"enabled": True, "effort": "medium"}, "reasoning_effort": "medium"})
    t.equal(L + "streamed", body.get("stream"), True)
    app.wait_for("return !document.querySelector('.chat-stop')", timeout=10)
    stored_soon(app, lambda doc: any(len(s["messages"]) == 2 for c in doc["channels"] for s in c["sessions"]))
    history = app.read_document("chat_history.json")
    general = [c for c in history["channels"] if c["id"] == "general"][0]
    exchange = [s for s in general["sessions"] if s["id"] == history["active_session_id"]][0]["messages"]
    t.equal(L + "the history holds the exchange", [(m["role"], m["content"]) for m in exchange],
            [("user", "stream please"), ("assistant", "Here are your three reports.")])
    done = copy_text(locale, "chat.hermes_done").replace("%.1f", "@")
    pattern = "^" + re.escape(done).replace("@", r"\d+\.\d") + "$"
    t.check(L + "the process lines end with the completion line",
            exchange[1].get("process", [])[:1] == ["💻 terminal: ls -la ~/reports"]
            and re.match(pattern, exchange[1]["process"][-1]), exchange[1].get("process"))
    t.equal(L + "the thinking is kept with the answer", exchange[1].get("thinking"),
            "Looking through the report folder")
    app.screenshot("chat-answer-" + locale)

    # Escape in the composer stops a silent stream.
    type_and_send(app, "silent please")
    app.wait_for("return !!document.querySelector('.chat-stop')", timeout=15)
    records_until(gateway, before + 2)
    app.press(ESCAPE)
    cancelled = copy_text(locale, "chat.cancelled")
    app.wait_for("return Array.from(document.querySelectorAll('.chat-msg.assistant.failed .chat-bubble'))"
                 ".some(function (e) { return e.textContent.trim() === %s; })" % json.dumps(cancelled),
                 timeout=15)
    t.check(L + "the stop closed the gateway's connection", closed_soon(gateway, before + 1))

    # Three quick sends: the second and third wait in the queue.
    type_and_send(app, "queued one")
    app.type_text("queued two")
    app.press(ENTER)
    app.type_text("queued three")
    app.press(ENTER)
    app.wait_for("return document.querySelectorAll('.chat-msg.queued').length === 2", timeout=15)
    t.equal(L + "the queue count", app.script("return document.querySelector('.chat-status').textContent"),
            copy_text(locale, "chat.queued_n").replace("%d", "2"))
    app.screenshot("chat-queue-" + locale)
    for n in range(3):
        records_until(gateway, before + 3 + n)
        release(gateway)
    app.wait_for("return !document.querySelector('.chat-msg.queued') && !document.querySelector('.chat-stop')",
                 timeout=30)
    t.equal(L + "three queued answers, in order", assistant_texts(app)[-3:], ["Queued answer."] * 3)

    # A sign-in address in an answer becomes a button that opens the authorisation panel.
    type_and_send(app, "sign me in")
    app.wait_for("return !!document.querySelector('.chat-auth-link')", timeout=20)
    label = copy_text(locale, "chat.auth_open", "Gmail")
    t.equal(L + "the sign-in button", texts(app, ".chat-auth-link"), [label])
    t.check(L + "the address is offered in the panel at once",
            app.script("return !!document.querySelector('.chat-auth')"))
    app.click(".chat-auth-link")
    app.wait_for("return document.querySelector('.chat-auth-service').textContent.trim() === arguments[0]"
                 .replace("arguments[0]", json.dumps(label)), timeout=10)
    app.screenshot("chat-auth-" + locale)
    app.click(".chat-auth-head .icon-btn")
    app.wait_for("return !document.querySelector('.chat-auth')", timeout=5)

    # Fork from the first answer: a new conversation whose node hangs under the first one.
    nodes_before = app.script("return document.querySelectorAll('.graph-node').length")
    app.click(".chat-msg.assistant .chat-fork")
    app.wait_for("return document.querySelectorAll('.graph-node').length === %d" % (nodes_before + 1), timeout=10)
    t.equal(L + "the fork is empty and shows its upstream messages",
            texts(app, ".chat-upstream"), [copy_text(locale, "chat.canvas_upstream").replace("%d", "2")])
    t.check(L + "the fork's outline label", "1.1" in texts(app, ".canvas-node-label"),
            texts(app, ".canvas-node-label"))

    # A dropped file becomes an attachment and is sent as the attachment block.
    path = os.path.join(app.home, "drop", "notes.txt")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("three notes")
    with XdndSource(app.xvfb.display) as src:
        t.check(L + "the window takes the drop", src.drag_files("Quorvinelda", [path], drop=True))
    app.wait_for("return !!document.querySelector('.chat-chip.file')", timeout=15)
    t.check(L + "the chip names the file", texts(app, ".chat-chip.file")[0].startswith("notes.txt"),
            texts(app, ".chat-chip.file"))
    type_and_send(app, "read this")
    app.wait_for("return !document.querySelector('.chat-chip.file') && !document.querySelector('.chat-stop')"
                 " && document.querySelectorAll('.chat-msg.assistant:not(.live)').length === 1", timeout=20)
    sent = gateway.records[-1]["body"]["messages"][-1]["content"]
    t.check(L + "the request names the staged file", sent.startswith("read this\n\n" + copy_text(
        locale, "chat.attach_block") + "\n- ") and "notes" in sent.rsplit("/", 1)[-1], sent)

    # Ask mode: straight to the provider, with its process line.
    app.click(".chat-plus")
    app.click_text(".chat-menu button", copy_text(locale, "chat.mode_ask"))
    app.wait_for("return !!document.querySelector('.chat-chip.mode')", timeout=5)
    asked = len(provider.records)
    answers = app.script("return document.querySelectorAll('.chat-msg.assistant:not(.live)').length")
    type_and_send(app, "ask only")
    app.wait_for("return !document.querySelector('.chat-stop') &&"
                 " document.querySelectorAll('.chat-msg.assistant:not(.live)').length === %d" % (answers + 1),
                 timeout=30)
    t.equal(L + "Ask mode reached the provider", len(provider.records), asked + 1)
    t.check(L + "the Ask process line", copy_text(locale, "chat.ask_no_tools") in texts(app, ".chat-trace li"),
            texts(app, ".chat-trace li"))
    app.click(".chat-chip.mode button")

    # A new channel, made and renamed with real clicks and keys.
    app.click(".chat-add-channel")
    app.wait_for("return !!document.querySelector('.chat-dialog-input')", timeout=5)
    app.click(".chat-dialog-input")
    app.type_text("Research")
    app.press(ENTER)
    app.wait_for("return Array.from(document.querySelectorAll('.chat-folder-title'))"
                 ".some(function (e) { return e.textContent === 'Research'; })", timeout=5)
    right_click(app, ".chat-folder.shown .chat-folder-head")
    app.wait_for("return !!document.querySelector('.chat-menu.context')", timeout=5)
    app.click_text(".chat-menu.context button", copy_text(locale, "chat.rename_channel"))
    app.wait_for("return document.querySelector('.chat-dialog-input') &&"
                 " document.querySelector('.chat-dialog-input').value === 'Research'", timeout=5)
    app.click(".chat-dialog-input")
    app.press(END)
    app.type_text(" notes")
    app.press(ENTER)
    app.wait_for("return Array.from(document.querySelectorAll('.chat-folder-title'))"
                 ".some(function (e) { return e.textContent === 'Research notes'; })", timeout=5)
    t.check(L + "the renamed channel is stored", stored_soon(app, lambda doc: any(
        c.get("title") == "Research notes" for c in doc["channels"])))
    app.click_text(".chat-folder-title", copy_text(locale, "chat.channel_general"))
    app.wait_for("return document.querySelectorAll('.chat-folder')[0].querySelectorAll('.chat-row').length > 1",
                 timeout=5)
    app.click(".chat-folder:first-child .chat-row")
    app.wait_for("return document.querySelectorAll('.graph-node').length > 1", timeout=5)
    app.click(".graph-controls button:last-child")  # fit the fork and its parent into view
    app.screenshot("chat-rail-canvas-" + locale)


def main():
    private_network()
    t = Checks("e2e interface chat")
    gateway = standin_gateway.start_in_thread(port=MASTER_PORT, scripts=GATEWAY_SCRIPTS)
    provider = standin_gateway.start_in_thread(port=0, scripts=PROVIDER_SCRIPTS)
    try:
        run(t, "en", gateway, provider)
        run(t, "zh-TW", gateway, provider)
    finally:
        for server in (gateway, provider):
            server.shutdown()
            server.server_close()
    return t.finish()


if __name__ == "__main__":
    sys.exit(main())
