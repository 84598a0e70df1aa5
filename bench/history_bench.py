#!/usr/bin/env python3
"""The chat with a long history against an empty one, in the real window under one private X
server, against the stand-in gateway on the master's port (a private network of its own).

A history of MESSAGES messages in the stored form of chat_history.json: 20 conversations in the
general channel, the largest holding a quarter of the messages, the rest shared out among the
others; answers of a few hundred characters with their process lines, now and then a thinking.
Each run starts the program on that history, or on the same conversations without messages (the
empty run), and prints, with the load average when the step ended (the machine may be shared):
  switch   the longest gap between two animation frames from a click on the largest conversation
           until its last message is drawn
  scroll   the longest frame gap while the log is scrolled to its start and back to its end
  save     the longest frame gap from renaming that conversation until the renamed history is on
           disk (one change: one save of the whole document)
  send     the time from the send button until the answer is drawn, for SENDS messages in that
           conversation (the first may first summarise an over-long context)
  memory   private memory (Private_Clean + Private_Dirty, and Pss_Anon) of the program and of its
           web processes five seconds after the steps above (the program gives freed heap back a
           moment after a save); in the empty run then again after ROUND_TRIPS chat round trips
           with answers of about 2,000 tokens
Goals: no frame gap over 100 ms on switching or saving with the long history; an answer drawn
within 2x the empty history's time; memory after the round trips at most 25 % above the start.

The program runs in a process namespace of its own (bench/contain.py), so whatever it starts ends
with it; last the benchmark prints what is still running of its runs.

usage: history_bench.py BUILD_DIR [--messages N] [--sends N] [--round-trips N] [--rounds N]
"""
import argparse
import json
import os
import random
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "tools"))
from qv_e2e import App, PrivateBus, complete_setup, private_network  # noqa: E402
from contain import print_leftovers  # noqa: E402
from frames_bench import GAPS, PROBE, contained_app  # noqa: E402
from stage_cpu import memory_kib  # noqa: E402
import standin_gateway  # noqa: E402

CHAT_READY = ("return !!document.querySelector('.app-shell.office .chat-panel .chat-input-row textarea')"
              " && !document.querySelector('.wizard-overlay')")
LARGEST = "Largest conversation"
T0 = 1767225600  # 2026-01-01

WORDS = ("the agent read files checked logs wrote a plan then ran tests and found one failing case"
         " in the parser which it fixed by handling an empty line before the header so that every"
         " report now loads").split()

# The long answer of a round trip: about 2,000 tokens, streamed in 50 pieces.
LONG_ANSWER = " ".join(WORDS[i % len(WORDS)] for i in range(1500))
LONG_MARK = "please answer at length"


def iso(seconds):
    return time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime(seconds))


def sentence(rng, low, high):
    return " ".join(rng.choice(WORDS) for _ in range(rng.randint(low, high)))


def long_history(total, seed=7):
    """A stored history of `total` messages (see the module's text)."""
    rng = random.Random(seed)
    largest = total // 4
    rest = total - largest
    counts = [largest] + [rest // 19 + (1 if i < rest % 19 else 0) for i in range(19)]
    sessions = []
    clock = T0
    for n, count in enumerate(counts):
        messages = []
        for i in range(count):
            clock += 7
            if i % 2 == 0:
                messages.append({"role": "user", "content": "%s (%d.%d)" % (sentence(rng, 8, 30), n, i),
                                 "ts": iso(clock)})
                continue
            answer = {"role": "assistant", "content": "\n\n".join(sentence(rng, 20, 60) for _ in range(rng.randint(1, 4))),
                      "ts": iso(clock), "process": ["⚙ terminal: ls -la", "⚙ read_file: notes.md",
                                                    "Done in %.1f s" % rng.uniform(1, 9)]}
            if i % 10 == 1:
                answer["thinking"] = sentence(rng, 20, 50)
            messages.append(answer)
        # The largest conversation's last message is known, so the view can tell when it is drawn.
        if messages:
            messages[-1]["content"] = "last message of conversation %d" % n
        sessions.append({"id": "s_bench%03d" % n, "title": LARGEST if n == 0 else "Conversation %d" % n,
                         "kind": "chat", "created_at": iso(T0), "updated_at": iso(clock),
                         "messages": messages, "agent_id": "Hermes"})
    canvas = {"enabled": True, "activeNodeId": None, "nodes": [], "edges": []}
    work = {"id": "s_benchwork", "title": "Work", "kind": "chat", "created_at": iso(T0),
            "updated_at": iso(T0), "messages": [], "agent_id": "Hermes"}
    return {"schema_version": 2, "active_channel_id": "general", "active_session_id": sessions[-1]["id"],
            "owner_agent_id": "Hermes", "channels": [
                {"id": "general", "title": "General", "protected": True, "agent_id": "Hermes",
                 "sessions": sessions, "canvas": canvas},
                {"id": "work", "title": "Work", "protected": True, "agent_id": "Hermes",
                 "sessions": [work], "canvas": dict(canvas)}]}


def load():
    return "load %.1f" % os.getloadavg()[0]


# Waits (frame by frame) until the log's last drawn message is the one asked for; answers how long
# after the click that was (without messages: until the conversation is the active one).
UNTIL_LAST = """
var done = arguments[arguments.length - 1], text = arguments[0], title = arguments[1];
var t0 = window.__qvClickAt;
(function check() {
  var rows = document.querySelectorAll('.chat-log .chat-msg:not(.live):not(.queued)');
  var last = rows[rows.length - 1], active = document.querySelector('.chat-row.active');
  var shown = text ? last && last.textContent.indexOf(text) >= 0
                   : active && active.textContent.indexOf(title) >= 0;
  if (shown) { done(performance.now() - t0); return; }
  requestAnimationFrame(check);
})();
"""

# Each step keeps the last frame before it, so that a page blocked from its first moment on
# still shows as a gap.
CLICK_ROW = """
var title = arguments[0];
window.__qvFrames = window.__qvFrames.slice(-1);
var rows = Array.from(document.querySelectorAll('.chat-row'));
var row = rows.find(function (r) { return r.textContent.indexOf(title) >= 0; });
if (!row) return false;
window.__qvClickAt = performance.now();
row.click();
return true;
"""

# Scrolls the log to its start and back to its end in steps, a frame apart.
SCROLL = """
var done = arguments[arguments.length - 1], log = document.querySelector('.chat-log');
window.__qvFrames = window.__qvFrames.slice(-1);
var steps = [0.5, 0.25, 0, 0, 0.75, 1, 1], i = 0;
(function step() {
  if (i >= steps.length) { requestAnimationFrame(function () { done(true); }); return; }
  log.scrollTop = steps[i++] * (log.scrollHeight - log.clientHeight);
  requestAnimationFrame(function () { requestAnimationFrame(step); });
})();
"""

RENAME = """
var done = arguments[arguments.length - 1], from = arguments[0], to = arguments[1];
function frame() { return new Promise(function (r) { requestAnimationFrame(function () { r(); }); }); }
var rows = Array.from(document.querySelectorAll('.chat-row'));
var row = rows.find(function (r) { return r.textContent.indexOf(from) >= 0; });
row.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, clientX: 40, clientY: 80}));
frame().then(function () {
  document.querySelector('.chat-menu.context button').click();
  return frame();
}).then(function () {
  var input = document.querySelector('.chat-dialog-input');
  input.value = to;
  input.dispatchEvent(new Event('input', {bubbles: true}));
  return frame();
}).then(function () {
  window.__qvFrames = window.__qvFrames.slice(-1);
  document.querySelector('.chat-dialog-ok').click();
  done(true);
});
"""

# Sends a message and waits until its answer is drawn: the live answer came (seen as it is added,
# however short its stay) and went, and the log ends with an answer.
SEND = """
var done = arguments[arguments.length - 1], text = arguments[0];
function frame() { return new Promise(function (r) { requestAnimationFrame(function () { r(); }); }); }
var area = document.querySelector('.chat-input-row textarea');
area.value = text;
area.dispatchEvent(new Event('input', {bubbles: true}));
(function ready() {
  var send = document.querySelector('.chat-send');
  if (!send || send.disabled) { requestAnimationFrame(ready); return; }
  frame().then(function () {
    var live = false, watch = new MutationObserver(function (records) {
      records.forEach(function (r) {
        r.addedNodes.forEach(function (n) {
          if (n.classList && n.classList.contains('live')) live = true;
        });
      });
    });
    watch.observe(document.querySelector('.chat-log'), {childList: true, subtree: true});
    window.__qvFrames = window.__qvFrames.slice(-1);
    var t0 = performance.now();
    send.click();
    (function check() {
      var rows = document.querySelectorAll('.chat-log .chat-msg:not(.queued)');
      var last = rows[rows.length - 1];
      if (live && last && !document.querySelector('.chat-stop') && !document.querySelector('.chat-msg.live') &&
          last.classList.contains('assistant')) {
        watch.disconnect();
        done(performance.now() - t0);
        return;
      }
      requestAnimationFrame(check);
    })();
  });
})();
"""


def processes(app_path, home):
    """The program (its own executable, with this HOME) and the processes it started."""
    real = os.path.realpath(app_path)
    parents, roots = {}, []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            if os.path.realpath("/proc/%s/exe" % entry) == real:
                with open("/proc/%s/environ" % entry, "rb") as f:
                    if ("HOME=" + home).encode() in f.read().split(b"\0"):
                        roots.append(int(entry))
        except OSError:
            continue
    found, todo = set(), list(roots)
    while todo:
        pid = todo.pop()
        found.add(pid)
        todo.extend(p for p, parent in parents.items() if parent == pid and p not in found)
    return roots, sorted(found - set(roots))


def web_processes(pids):
    kept = []
    for pid in pids:
        try:
            with open("/proc/%d/comm" % pid) as f:
                if f.read().startswith("WebKit"):
                    kept.append(pid)
        except OSError:
            continue
    return kept


def memory(app_path, home):
    program, children = processes(app_path, home)
    web = web_processes(children)
    return {"program": memory_kib(program), "web": memory_kib(web)}


def mib(kib):
    return kib / 1024.0


def memory_text(m):
    return ("program private %.1f MiB (Pss_Anon %.1f), web processes private %.1f MiB (Pss_Anon %.1f)"
            % (mib(m["program"][0]), mib(m["program"][1]), mib(m["web"][0]), mib(m["web"][1])))


def one_run(paths, label, history, args, gateway):
    figures = {}

    def prepare(app):
        complete_setup(app, {"locale": "en"})
        app.write_document("chat_history.json", history)

    target = LARGEST
    filled = any(s["messages"] for s in history["channels"][0]["sessions"])
    with PrivateBus() as bus, App(app=paths["contained_app"], prepare=prepare, extra_env=bus.env,
                                  start_timeout=120) as app:
        app.driver.s("POST", "/timeouts", {"script": 900 * 1000})
        app.wait_for(CHAT_READY, timeout=120)
        app.script(PROBE)
        # The start's own drawing and checks end before anything is measured.
        app.async_script("var d = arguments[arguments.length - 1]; setTimeout(d, 3000);")

        if not app.script(CLICK_ROW, target):
            raise RuntimeError("no conversation titled %s in the rail" % target)
        ms = app.async_script(UNTIL_LAST, "last message of conversation 0" if filled else "",
                              target, timeout=900)
        app.async_script("var d = arguments[arguments.length - 1];"
                         " requestAnimationFrame(function () { requestAnimationFrame(d); });")
        gaps = app.script(GAPS)
        figures["switch"] = gaps["longest"]
        print("history %-5s switch: longest frame gap %7.1f ms, last message drawn after %.1f ms (%s)"
              % (label, gaps["longest"], ms, load()))

        app.async_script(SCROLL, timeout=900)
        gaps = app.script(GAPS)
        figures["scroll"] = gaps["longest"]
        print("history %-5s scroll: longest frame gap %7.1f ms (%s)" % (label, gaps["longest"], load()))

        stored = app.data_path("chat_history.json")
        before = os.stat(stored).st_mtime_ns if os.path.exists(stored) else 0
        renamed = "Renamed %s" % target
        t0 = time.monotonic()
        app.async_script(RENAME, target, renamed, timeout=900)
        saved = app.wait_document("chat_history.json",
                                  lambda doc: renamed in [s.get("title") for c in doc["channels"]
                                                          for s in c["sessions"]], timeout=900)
        if saved is None:
            raise RuntimeError("the renamed history never reached the disk")
        took = time.monotonic() - t0
        # A few frames after the write, for the answer's way back to the page.
        app.async_script("var d = arguments[arguments.length - 1]; setTimeout(d, 300);")
        gaps = app.script(GAPS)
        figures["save"] = gaps["longest"]
        print("history %-5s save: longest frame gap %7.1f ms, on disk after %.2f s (file changed %s; %s)"
              % (label, gaps["longest"], took, os.stat(stored).st_mtime_ns != before, load()))

        sends = []
        for i in range(args.sends):
            sends.append(app.async_script(SEND, "question number %d" % i, timeout=900))
            gaps = app.script(GAPS)
            print("history %-5s send %d: answer drawn after %7.1f ms, longest frame gap %.1f ms (%s)"
                  % (label, i + 1, sends[-1], gaps["longest"], load()))
        figures["send"] = sends
        # A moment without work, so that what the steps left for later has run.
        app.async_script("var d = arguments[arguments.length - 1]; setTimeout(d, 5000);")
        start = memory(paths["app"], app.home)
        figures["memory"] = start
        print("history %-5s memory after switch, scroll, save and send: %s (%s)"
              % (label, memory_text(start), load()))

        if args.round_trips > 0 and not filled:
            t0 = time.monotonic()
            for i in range(args.round_trips):
                app.async_script(SEND, "%s %d" % (LONG_MARK, i), timeout=900)
            took = time.monotonic() - t0
            app.async_script("var d = arguments[arguments.length - 1]; setTimeout(d, 5000);")
            end = memory(paths["app"], app.home)
            figures["after"] = end
            figures["growth"] = [100.0 * (sum(end[p][k] for p in end) - sum(start[p][k] for p in start))
                                 / sum(start[p][k] for p in start) for k in (0, 1)]
            print("history %-5s memory after %d round trips (%.1f s): %s; together private %+.1f %%,"
                  " Pss_Anon %+.1f %% (goal <= 25 %%; %s)"
                  % (label, args.round_trips, took, memory_text(end), figures["growth"][0],
                     figures["growth"][1], load()))
        figures["home"] = app.home
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--messages", type=int, default=20000)
    parser.add_argument("--sends", type=int, default=3)
    parser.add_argument("--round-trips", type=int, default=200)
    parser.add_argument("--rounds", type=int, default=1)
    args = parser.parse_args()
    private_network()
    with open(os.path.join(args.build, "bench", "bench_paths.json")) as f:
        paths = json.load(f)
    work = tempfile.mkdtemp(prefix="qv-bench-history-")
    paths["contained_app"] = contained_app(paths["app"], work)
    history = long_history(args.messages)
    empty = long_history(0)
    pieces = standin_gateway.word_chunks(LONG_ANSWER)
    long_chunks = ["".join(pieces[i:i + 30]) for i in range(0, len(pieces), 30)]
    gateway = standin_gateway.start_in_thread(port=8642, scripts=[
        {"match": LONG_MARK, "chunks": long_chunks}, {"chunks": ["Noted, ", "thank you."]}])
    runs = {"empty": [], "long": []}
    homes = []
    try:
        for r in range(args.rounds):
            order = (("empty", empty), ("long", history))
            for label, doc in order if r % 2 == 0 else order[::-1]:
                tag = "empty" if doc is empty else str(args.messages)
                figures = one_run(paths, tag, doc, args, gateway)
                homes.append(figures.pop("home"))
                runs[label].append(figures)
                gateway.requests.clear()
                gateway.records.clear()
    finally:
        gateway.shutdown()
        gateway.server_close()
        for home in homes:
            print_leftovers("history: after the run in %s" % home, home)
        shutil.rmtree(work, ignore_errors=True)

    def worst(label, key):
        return max(f[key] for f in runs[label])

    empty_send = statistics.median(s for f in runs["empty"] for s in f["send"])
    long_sends = [s for f in runs["long"] for s in f["send"]]
    long_send = statistics.median(long_sends)
    print("history summary: %d messages: longest frame gap on switching %.1f ms, scrolling %.1f ms,"
          " saving %.1f ms (goal: none over 100 ms; empty: %.1f, %.1f, %.1f ms); answer drawn after"
          " %.0f ms (median; first %.0f ms) against %.0f ms empty = %.2f x (goal <= 2); %s"
          % (args.messages, worst("long", "switch"), worst("long", "scroll"), worst("long", "save"),
             worst("empty", "switch"), worst("empty", "scroll"), worst("empty", "save"), long_send,
             long_sends[0], empty_send, long_send / empty_send if empty_send > 0 else float("inf"), load()))
    growth = [f["growth"] for f in runs["empty"] if "growth" in f]
    if growth:
        m = runs["long"][-1]["memory"]
        print("history summary: memory after %d round trips: private %+.1f %%, Pss_Anon %+.1f %% above"
              " the start (goal <= 25 %%); with %d messages after switch, scroll, save and send: %s; %s"
              % (args.round_trips, max(g[0] for g in growth), max(g[1] for g in growth), args.messages,
                 memory_text(m), load()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
