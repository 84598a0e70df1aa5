#!/usr/bin/env python3
"""The chat history survives what the user's disk holds, in the real window against the stand-in
gateway on the master's port (private network and mount namespaces):
 - a history another tool wrote (a numeric conversation id, a message whose content is a list of
   text parts, a message the window cannot read at all) shows what can be read; the first save
   keeps the stored document beside it, byte for byte, and the status line says so;
 - with the data folder on a small tmpfs that fills up, a chat still answers, the status line says
   once that the history could not be saved (with the native error), the next change after the
   space came back saves everything, and a restart shows the chat written while the disk was
   full."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
from qv_e2e import APP_ID, App, Checks, complete_setup, copy_text, private_network  # noqa: E402
import standin_gateway  # noqa: E402

ENTER = "\ue007"
CHAT_READY = ("return !!document.querySelector('.app-shell.office .chat-panel .chat-input-row textarea')"
              " && !document.querySelector('.wizard-overlay')")
T = "2026-01-02T03:04:05.678Z"


def type_and_send(app, text):
    app.click(".chat-input-row textarea")
    app.type_text(text)
    app.press(ENTER)


def answered(app, count, timeout=30):
    app.wait_for("return !document.querySelector('.chat-stop') &&"
                 " document.querySelectorAll('.chat-msg.assistant:not(.live)').length === %d" % count,
                 timeout=timeout)


def status(app):
    return app.script("return document.querySelector('.chat-status').textContent")


def bubbles(app):
    return app.script("return Array.from(document.querySelectorAll('.chat-msg:not(.live) .chat-bubble'))"
                      ".map(function (e) { return e.textContent.trim(); })")


def stored_contents(app):
    history = app.read_document("chat_history.json")
    return [m["content"] for c in history["channels"] for s in c["sessions"] for m in s["messages"]]


def another_tools_history():
    return {"schema_version": 2, "active_channel_id": "general", "active_session_id": 42, "channels": [
        {"id": "general", "title": "General", "sessions": [
            {"id": 42, "title": "Imported", "created_at": T, "updated_at": T, "messages": [
                {"role": "user", "content": [{"type": "text", "text": "From another "}, {"type": "text", "text": "tool"}],
                 "ts": T},
                {"role": "assistant", "content": "An answer kept", "ts": T},
                {"role": "user", "ts": T}]}]},
        {"id": "work", "title": "Work", "sessions": [{"id": "s_work0000", "title": "Work", "messages": []}]}]}


def unreadable_entries(t):
    original = {}

    def prepare(app):
        complete_setup(app, {"locale": "en"})
        app.write_document("chat_history.json", another_tools_history())
        with open(app.data_path("chat_history.json"), "rb") as f:
            original["bytes"] = f.read()

    with App(prepare=prepare) as app:
        app.wait_for(CHAT_READY, timeout=40)
        app.wait_for("return document.querySelectorAll('.chat-msg').length === 2", timeout=10)
        t.equal("what can be read shows", bubbles(app), ["From another tool", "An answer kept"])
        type_and_send(app, "hello again")
        answered(app, 2)
        notice = copy_text("en", "chat.history_kept_aside")
        app.wait_for("return document.querySelector('.chat-status').textContent === %s" % json.dumps(notice),
                     timeout=10)
        folder = os.path.dirname(app.data_path("chat_history.json"))
        kept = sorted(n for n in os.listdir(folder) if n.startswith("chat_history.json.unreadable-"))
        t.equal("the stored document was kept aside once", len(kept), 1)
        with open(os.path.join(folder, kept[0]), "rb") as f:
            t.check("kept byte for byte", f.read() == original["bytes"])
        app.wait_document("chat_history.json", lambda doc: "hello again" in json.dumps(doc))
        history = app.read_document("chat_history.json")
        session = history["channels"][0]["sessions"][0]
        t.equal("the numeric id is kept as its text", session["id"], "42")
        t.equal("the conversation goes on", [m["content"] for m in session["messages"]],
                ["From another tool", "An answer kept", "hello again", "Noted."])
        app.screenshot("chat-history-kept-aside")
        # Later saves keep nothing more.
        type_and_send(app, "and once more")
        answered(app, 3)
        app.wait_document("chat_history.json", lambda doc: "and once more" in json.dumps(doc))
        t.equal("kept only once", len([n for n in os.listdir(folder) if ".unreadable-" in n]), 1)


def fill(folder):
    """Writes a file into `folder` until its file system is full."""
    path = os.path.join(folder, "filler")
    with open(path, "wb", buffering=0) as f:
        try:
            while True:
                f.write(b"\0" * 4096)
        except OSError:
            pass
    return path


def disk_full(t):
    home = tempfile.mkdtemp(prefix="qv-e2e-full-")
    data = os.path.join(home, "roaming", APP_ID)
    os.makedirs(data)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", data], check=True)

    def prepare(app):
        if not os.path.exists(os.path.join(data, "settings.json")):
            complete_setup(app, {"locale": "en"})

    try:
        with App(home=home, prepare=prepare) as app:
            app.wait_for(CHAT_READY, timeout=40)
            type_and_send(app, "before the disk filled")
            answered(app, 1)
            app.wait_document("chat_history.json", lambda doc: "before the disk filled" in json.dumps(doc))
            filler = fill(data)
            type_and_send(app, "while the disk is full")
            answered(app, 2)
            prefix = copy_text("en", "errors.save_failed").split("%s")[0]
            app.wait_for("return document.querySelector('.chat-status').textContent.indexOf(%s) === 0"
                         % json.dumps(prefix), timeout=15)
            said = status(app)
            t.check("the status line says the save failed, with the native error",
                    "save_chat_history" in said and "No space left on device" in said, said)
            t.check("the history on disk is the one before", "while the disk is full" not in stored_contents(app))
            app.screenshot("chat-history-disk-full")
            # Still full: the next failure says nothing new; the line keeps its one text.
            type_and_send(app, "still full")
            answered(app, 3)
            t.equal("said once, not again", status(app), said)
            os.remove(filler)
            type_and_send(app, "after the space came back")
            answered(app, 4)
            app.wait_document("chat_history.json", lambda doc: "after the space came back" in json.dumps(doc))
            t.check("the first save after the space came back wrote everything",
                    all(m in stored_contents(app) for m in ("while the disk is full", "still full")),
                    stored_contents(app))
            app.wait_for("return document.querySelector('.chat-status').textContent.indexOf(%s) !== 0"
                         % json.dumps(prefix), timeout=10)
            t.check("the status line no longer says it", not status(app).startswith(prefix), status(app))
        with App(home=home, prepare=prepare) as app:
            app.wait_for(CHAT_READY, timeout=40)
            app.wait_for("return document.querySelectorAll('.chat-msg.assistant').length === 4", timeout=15)
            t.check("after a restart the chat written while the disk was full is there",
                    "while the disk is full" in bubbles(app), bubbles(app))
    finally:
        subprocess.run(["umount", data], check=False)
        shutil.rmtree(home, ignore_errors=True)


def main():
    private_network(mounts=True)
    t = Checks("e2e chat history")
    gateway = standin_gateway.start_in_thread(port=8642, scripts=[{"chunks": ["Noted."]}])
    try:
        unreadable_entries(t)
        disk_full(t)
    finally:
        gateway.shutdown()
        gateway.server_close()
    return t.finish()


if __name__ == "__main__":
    sys.exit(main())
