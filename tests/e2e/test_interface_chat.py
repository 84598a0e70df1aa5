#!/usr/bin/env python3
"""The chat in the real program, in en and zh-TW, against the stand-in gateway on the master's port
inside a private loopback: typing and Enter send; the live process and thinking show while the
gateway holds back the rest, the answer once it completes; the request carries the language's
reply instruction and the reasoning options; the history document holds the exchange and the
completion line; a gateway killed mid-answer (a body without length, and a chunked one) leaves the
partial answer marked as interrupted, never as finished; a refusal shows the gateway's own message
once; the log stays at its end while many process lines stream in; Escape stops a silent stream
with the cancelled message, a note rather than a failure; quick sends queue; Ask mode goes to a
stand-in provider; a dropped file, a fork, a new and a renamed channel and a sign-in button work by
real input; with the provider down, a conversation past the compaction threshold still reaches the
agent with the truncated summary. Screenshots of each language."""
import json
import os
import re
import signal
import sys
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
from qv_e2e import App, Checks, complete_setup, copy_text, free_port, private_network  # noqa: E402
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
    # A gateway that dies mid-answer: a child process writes the answer and is killed.
    {"match": "cut close please", "child": True, "hold_ms": 60000, "raw": [
        sse(delta(content="The first half of")), sse(delta(reasoning_content="still reading"), "reasoning"),
        {"hold": True}]},
    {"match": "cut chunked please", "child": True, "chunked": True, "hold_ms": 60000, "raw": [
        sse(delta(content="The first half of")), sse(delta(reasoning_content="still reading"), "reasoning"),
        {"hold": True}]},
    {"match": "rate limit please", "status": 500, "error": "rate limit exceeded"},
    {"match": "many lines please", "raw": [
        "".join(sse({"tool": "terminal", "emoji": "💻", "command": "step %d" % n}, "hermes.tool.progress")
                for n in range(40)),
        {"release": True}, sse(delta(content="Forty steps done.")), "data: [DONE]\n\n"]},
    {"chunks": ["Noted."]},
]
PROVIDER_SCRIPTS = [{"chunks": ["A plain answer from the model."]}]


def release(gateway):
    urllib.request.urlopen("http://127.0.0.1:%d/_release" % gateway.server_address[1], timeout=10).read()


def records_until(gateway, count):
    with urllib.request.urlopen("http://127.0.0.1:%d/_records?count=%d" % (gateway.server_address[1], count),
                                timeout=40) as r:
        return json.loads(r.read())


LONG_TALK = "Long talk"


def model_config(home, provider_port):
    with open(os.path.join(home, "config.yaml"), "w", encoding="utf-8") as f:
        f.write("model:\n  provider: custom\n  default: standin-model\n"
                "  base_url: http://127.0.0.1:%d/v1\n" % provider_port)


def history_with_a_long_talk():
    """The first start's two channels, and a third whose conversation is past the compaction
    threshold (12 turns of 40,000 characters)."""
    t = "2026-01-02T03:04:05.678Z"
    talk = [{"role": "assistant" if i % 2 else "user", "content": "%d %s" % (i, "x" * 40000), "ts": t}
            for i in range(12)]

    def channel(cid, title, sid, stitle, messages, protected=False):
        return {"id": cid, "title": title, "protected": protected, "agent_id": "Hermes",
                "sessions": [{"id": sid, "title": stitle, "kind": "chat", "created_at": t, "updated_at": t,
                              "messages": messages, "agent_id": "Hermes"}]}
    return {"schema_version": 2, "active_channel_id": "general", "active_session_id": "s_free000",
            "owner_agent_id": "Hermes", "channels": [
                channel("general", "General", "s_free000", "Free chat", [], True),
                channel("work", "Work", "s_work000", "Work", [], True),
                channel("c_long0000", "Long", "s_long0000", LONG_TALK, talk)]}


def prepared(locale, provider_port):
    def prepare(app):
        home = complete_setup(app, {"locale": locale})
        model_config(home, provider_port)
        app.write_document("chat_history.json", history_with_a_long_talk())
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


def answered(app, count, timeout=30):
    """Waits until the shown conversation holds `count` answers and nothing runs."""
    app.wait_for("return !document.querySelector('.chat-stop') &&"
                 " document.querySelectorAll('.chat-msg.assistant:not(.live)').length === %d" % count,
                 timeout=timeout)


def shown_messages(app):
    """The shown conversation's messages as stored, once the history document has them."""
    history = app.read_document("chat_history.json")
    for channel in history["channels"]:
        for session in channel["sessions"]:
            if session["id"] == history["active_session_id"]:
                return session["messages"]
    return []


def killed_mid_answer(t, L, locale, app, gateway, framing):
    """A gateway that dies while it answers: what arrived stays, marked as interrupted."""
    index = len(gateway.records)
    answers = len(assistant_texts(app))
    type_and_send(app, "cut %s please" % framing)
    app.wait_for("return document.querySelector('.chat-trace.live') &&"
                 " document.querySelector('.chat-trace.live').textContent.indexOf('still reading') >= 0",
                 timeout=30)
    records_until(gateway, index + 1)
    deadline = time.time() + 10
    while "child_pid" not in gateway.records[index] and time.time() < deadline:
        time.sleep(0.05)
    os.kill(gateway.records[index]["child_pid"], signal.SIGKILL)
    answered(app, answers + 1)
    mark = copy_text(locale, "chat.connection_error").split("%s")[0]
    last = app.script("var rows = document.querySelectorAll('.chat-msg.assistant:not(.live)');"
                      "var row = rows[rows.length - 1];"
                      "return {cls: row.className, bubble: row.querySelector('.chat-bubble').textContent.trim(),"
                      " lines: Array.from(row.querySelectorAll('.chat-trace li')).map(function (e) {"
                      "   return e.textContent.trim(); })};")
    t.equal(L + framing + ": the partial answer is kept", last["bubble"], "The first half of")
    t.check(L + framing + ": marked as failed", "failed" in last["cls"].split(), last["cls"])
    t.check(L + framing + ": its last process line is the interruption",
            last["lines"] and last["lines"][-1].startswith(mark), last["lines"])
    done = copy_text(locale, "chat.hermes_done").split("%")[0]
    t.check(L + framing + ": never the completion line", not any(done in line for line in last["lines"]),
            last["lines"])
    app.screenshot("chat-cut-%s-%s" % (framing, locale))
    stored_soon(app, lambda doc: any(s["messages"] and s["messages"][-1].get("content") == "The first half of"
                                     for c in doc["channels"] for s in c["sessions"]))
    message = shown_messages(app)[-1]
    t.check(L + framing + ": stored as interrupted", message.get("error") is True
            and message.get("thinking") == "still reading" and message.get("process", [""])[-1].startswith(mark),
            message)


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

    # A gateway killed mid-answer, with a body that ends at the close and with a chunked one.
    for framing in ("close", "chunked"):
        killed_mid_answer(t, L, locale, app, gateway, framing)

    # A refusal with the gateway's own message: that message, once.
    answers = len(assistant_texts(app))
    type_and_send(app, "rate limit please")
    answered(app, answers + 1)
    log = app.script("return document.querySelector('.chat-log').textContent")
    t.equal(L + "the refusal's own message shows once", log.count("rate limit exceeded"), 1)
    t.check(L + "not the empty-answer text", copy_text(locale, "chat.http_empty") not in log)
    t.equal(L + "the status line says the request failed",
            app.script("return document.querySelector('.chat-status').textContent"),
            copy_text(locale, "chat.failed"))

    # Many process lines stream in: the log stays at its end, the newest line in view.
    index = len(gateway.records)
    answers = len(assistant_texts(app))
    type_and_send(app, "many lines please")
    app.wait_for("return document.querySelectorAll('.chat-trace.live li').length === 40", timeout=30)
    records_until(gateway, index + 1)
    at_end = ("var log = document.querySelector('.chat-log');"
              "var lines = document.querySelectorAll('.chat-trace.live li');"
              "var last = lines[lines.length - 1].getBoundingClientRect(), box = log.getBoundingClientRect();"
              "return log.scrollHeight > log.clientHeight && log.scrollHeight - log.scrollTop - log.clientHeight <= 2"
              " && last.bottom <= box.bottom + 1;")
    try:
        app.wait_for(at_end, timeout=10)
        t.check(L + "the newest process line is in view at the log's end", True)
    except Exception:
        t.check(L + "the newest process line is in view at the log's end", False,
                app.script("var log = document.querySelector('.chat-log');"
                           "return [log.scrollHeight, log.scrollTop, log.clientHeight];"))
    app.screenshot("chat-many-lines-" + locale)
    release(gateway)
    answered(app, answers + 1)

    # Escape in the composer stops a silent stream: a note, not a failure.
    index = len(gateway.records)
    type_and_send(app, "silent please")
    app.wait_for("return !!document.querySelector('.chat-stop')", timeout=15)
    records_until(gateway, index + 1)
    app.press(ESCAPE)
    cancelled = copy_text(locale, "chat.cancelled")
    app.wait_for("return Array.from(document.querySelectorAll('.chat-msg.assistant.cancelled .chat-bubble'))"
                 ".some(function (e) { return e.textContent.trim() === %s; })" % json.dumps(cancelled),
                 timeout=15)
    t.check(L + "the stop closed the gateway's connection", closed_soon(gateway, index))
    t.equal(L + "the stop is no failure", app.script(
        "return document.querySelectorAll('.chat-msg.assistant.failed.cancelled, "
        ".chat-msg.assistant.cancelled.failed').length"), 0)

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
        records_until(gateway, index + 2 + n)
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
    # The log draws only the messages in view: scrolled to its start, the first answer is drawn.
    app.script("document.querySelector('.chat-log').scrollTop = 0")
    app.wait_for("return !!document.querySelector('.chat-msg.assistant[data-row=\"1\"] .chat-fork')", timeout=5)
    app.click(".chat-msg.assistant[data-row=\"1\"] .chat-fork")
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

    # The provider down, a conversation past the compaction threshold: its summary cannot be had,
    # the truncated one stands in and the message reaches the agent all the same.
    model_config(os.path.join(app.home, "runtime"), free_port())
    app.click_text(".chat-folder-title", "Long")
    app.wait_for("return Array.from(document.querySelectorAll('.chat-row-title'))"
                 ".some(function (e) { return e.textContent === %s; })" % json.dumps(LONG_TALK), timeout=5)
    app.click_text(".chat-row-title", LONG_TALK)
    # Only the messages in view are drawn: the last of the twelve (rows count from 0) is.
    app.wait_for("return !!document.querySelector('.chat-log-rows > .chat-msg[data-row=\"11\"]')", timeout=10)
    index = len(gateway.records)
    type_and_send(app, "after the long talk")
    records_until(gateway, index + 1)
    app.wait_for("return !document.querySelector('.chat-stop') &&"
                 " !!document.querySelector('.chat-log-rows > .chat-msg.assistant[data-row=\"13\"]')", timeout=30)
    sent = gateway.records[index]["body"]["messages"]
    head = "[系統]\n[Context compact 摘要]\n" + copy_text(locale, "chat.compact_truncated_note")
    t.check(L + "the request went to the agent with the truncated summary",
            sent[1]["content"].startswith(head) and sent[-1]["content"] == "after the long talk",
            sent[1]["content"][:160])
    t.equal(L + "the answer shows", assistant_texts(app)[-1], "Noted.")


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
