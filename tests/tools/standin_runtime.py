#!/usr/bin/env python3
"""Stand-in agent runtime for tests: builds runtime homes whose interpreter answers the import
probe and the runtime's command line, without the real runtime. Python standard library only.

Layout of a home built by `build HOME`:

    HOME/config.yaml                         (left out with --no-config)
    HOME/hermes-agent/                       the runtime folder
    HOME/hermes-agent/venv/bin/python3       interpreter shim (--python-name python: .../python)
    HOME/hermes-agent/venv/bin/hermes        the runtime's command (left out with
                                             --no-hermes-command)
    HOME/hermes-agent/hermes_cli/__init__.py the source tree's package file, holding only
                                             __version__ (with --source-version V)
    HOME/hermes-agent/venv/lib/python3.11/site-packages/hermes_cli/__init__.py
                                             the installed package file, holding only
                                             __version__ (with --venv-version V)
    HOME/hermes-agent/venv/site/             what the shim puts on sys.path:
        hermes_cli/__init__.py               the runtime package (__version__, import behaviour)
        hermes_cli/main.py                   the command line (python -m hermes_cli.main ...)
        pip/__main__.py                      stand-in pip (python -m pip install ...)
    HOME/standin-calls.log                   one JSON line per command-line or pip call:
                                             {"argv": [...], "hermes_home": ..., "tool": ...}

The interpreter shim runs the real interpreter that ran this script, with the site folder first
on PYTHONPATH, so every `{python} -c ...` and `{python} -m ...` the program starts works.

Usage:
    standin_runtime.py build HOME [--no-config] [--no-venv] [--python-name python3|python]
                                  [--import ok|fail|slow:SECONDS] [--version TEXT]
                                  [--source-version TEXT] [--venv-version TEXT]
                                  [--no-hermes-command]
    standin_runtime.py venv DIR   a bare stand-in virtual environment (bin/python3, bin/python,
                                  site/ with the stand-in pip); what `python3 -m venv DIR` of a
                                  stand-in python on PATH should call
    standin_runtime.py set-import HOME ok|fail|slow:SECONDS   change a built home's behaviour
    standin_runtime.py source DIR [--version TEXT]
                                  a runtime source tree as the installer clones it
                                  (pyproject.toml, hermes_cli/ with the command line below);
                                  what a stand-in `git clone ... DIR` should call
    standin_runtime.py gateway-mode HOME answer|sleep|late:SECONDS [FOLDER]
                                  whether its gateways listen (late: only after that long);
                                  with FOLDER only the gateway whose HERMES_HOME folder has
                                  that name (a profile's slug, or the home's own name)

Command line of the stand-in runtime (python -m hermes_cli.main ...):
    version                       prints "Hermes <version>"
    update                        records the call (with HERMES_HOME); while the file named by
                                  $QV_STANDIN_UPDATE_HOLD exists (at most 10 minutes) it waits,
                                  so a test can watch an update that is under way; exits 0
    gateway run [--accept-hooks]  serves GET /health (200, {"status": "ok"}) on 127.0.0.1 until
                                  killed, on the port of $API_SERVER_PORT, else of API_SERVER_PORT
                                  in $HERMES_HOME/.env, else of the api_server block's "port:" in
                                  $HERMES_HOME/config.yaml, else 8642; writes gateway.pid and
                                  gateway.lock ({"pid": ...}) into $HERMES_HOME; appends to
                                  HOME/standin-gateways.log one JSON line {"argv", "pid", "cwd",
                                  "port", "api_key_len", "env" (the launchers' variables),
                                  "env_names" (every variable's name, no other value)}. With
                                  "sleep" in HOME/standin-gateway.mode it never listens;
                                  with "late:S" it listens only after S seconds;
                                  HOME/standin-gateway.<folder>.mode, for the gateway whose
                                  HERMES_HOME folder has that name, comes first.
    kanban ...                    a JSON board in $HERMES_HOME/kanban/board.json
                                  ({"tasks": [task, ...]}); "--json" prints JSON:
      init                        creates the board
      list                        the tasks (without their comments, runs and attachments)
      create TITLE [--triage] [--body B]
                                  a new task ("status" "triage" with --triage, else "todo")
      show ID                     {"task", "latest_summary", "parents", "children", "comments",
                                  "runs"}: a task's "comments", "runs" (each run's artifacts in
                                  "metadata"."artifacts"), "latest_summary", "parents",
                                  "children" as stored on the board, defaults when absent
      attachments ID              the task's "attachments" array ([] when absent)
    A word beginning with "-" where an id or title belongs is refused as an unknown option.
    $QV_STANDIN_KANBAN_NOISE, when set, is printed on its own line before any JSON.
Exit code 2 for anything else, with a reason on standard error.

Stand-in pip (python -m pip install ...):
    install -e DIR                links DIR's top-level packages into the environment's site/
    install [--upgrade] browser-use
                                  governed by $QV_STANDIN_PIP: "browser-use" creates an
                                  executable bin/browser-use beside the interpreter and exits 0;
                                  "noop" exits 0 and creates nothing; anything else (default)
                                  prints an error and exits 1.
"""
import json
import os
import re
import stat
import sys
from pathlib import Path

REAL_PYTHON = os.path.realpath(sys.executable)


def _sh_quote(value):
    return "'" + str(value).replace("'", "'\\''") + "'"


def _write(path, text, executable=False):
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text, encoding="utf-8")
    if executable:
        path.chmod(path.stat().st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


def _record(tool, argv):
    home = os.environ.get("QV_STANDIN_HOME")
    if not home:
        return
    line = {"tool": tool, "argv": argv, "hermes_home": os.environ.get("HERMES_HOME")}
    with open(os.path.join(home, "standin-calls.log"), "a", encoding="utf-8") as fh:
        fh.write(json.dumps(line, sort_keys=True) + "\n")


PIP_MAIN = r'''
import os, sys, stat
from pathlib import Path
sys.path.insert(0, os.environ.get("QV_STANDIN_TOOLS", ""))
site = Path(__file__).resolve().parent.parent
bin_dir = site.parent / "bin"
args = sys.argv[1:]
try:
    import standin_runtime
    standin_runtime._record("pip", args)
except ImportError:
    pass
if not args or args[0] != "install":
    print("stand-in pip: only install is known", file=sys.stderr)
    sys.exit(2)
rest = [a for a in args[1:] if a != "--upgrade"]
if len(rest) == 2 and rest[0] == "-e":
    src = Path(rest[1]).resolve()
    for entry in src.iterdir():
        if (entry / "__init__.py").is_file():
            link = site / entry.name
            if link.is_symlink() or link.exists():
                continue
            link.symlink_to(entry, target_is_directory=True)
    print("stand-in pip: installed", src)
    sys.exit(0)
if rest == ["browser-use"]:
    mode = os.environ.get("QV_STANDIN_PIP", "fail")
    if mode == "browser-use":
        exe = bin_dir / "browser-use"
        exe.write_text("#!/bin/sh\necho stand-in browser-use \"$@\"\n")
        exe.chmod(0o755)
        print("stand-in pip: installed browser-use")
        sys.exit(0)
    if mode == "noop":
        sys.exit(0)
    print("stand-in pip: cannot install browser-use", file=sys.stderr)
    sys.exit(1)
print("stand-in pip: unknown install", rest, file=sys.stderr)
sys.exit(1)
'''

CLI_INIT = '''__version__ = {version!r}
{behaviour}
'''

CLI_MAIN = r'''
import json, os, sys
sys.path.insert(0, os.environ.get("QV_STANDIN_TOOLS", ""))
try:
    import standin_runtime
    record = standin_runtime._record
except ImportError:
    def record(tool, argv):
        pass
from hermes_cli import __version__


def board_path():
    home = os.environ.get("HERMES_HOME") or "."
    return os.path.join(home, "kanban", "board.json")


def load_board():
    try:
        with open(board_path(), encoding="utf-8") as fh:
            return json.load(fh)
    except (OSError, ValueError):
        return None


def save_board(board):
    os.makedirs(os.path.dirname(board_path()), exist_ok=True)
    with open(board_path(), "w", encoding="utf-8") as fh:
        json.dump(board, fh)


TASK_EXTRAS = ("comments", "runs", "attachments", "latest_summary", "parents", "children")


def emit(value, as_json, plain):
    noise = os.environ.get("QV_STANDIN_KANBAN_NOISE")
    if as_json and noise:
        print(noise)
    print(json.dumps(value) if as_json else plain)


def find_task(board, task_id):
    for task in board["tasks"]:
        if task["id"] == task_id:
            return task
    return None


def kanban(args):
    as_json = "--json" in args
    args = [a for a in args if a != "--json"]
    if not args:
        print("kanban: missing subcommand", file=sys.stderr)
        return 2
    sub, rest = args[0], args[1:]
    if rest and rest[0].startswith("-") and rest[0] not in ("--triage", "--body"):
        print("kanban: unknown option " + rest[0], file=sys.stderr)
        return 2
    if sub == "init":
        if load_board() is None:
            save_board({"tasks": []})
        print("kanban board ready")
        return 0
    board = load_board()
    if board is None:
        print("kanban: board not initialised", file=sys.stderr)
        return 1
    if sub == "list":
        tasks = [{k: v for k, v in t.items() if k not in TASK_EXTRAS} for t in board["tasks"]]
        emit(tasks, as_json, "\n".join(t["title"] for t in tasks))
        return 0
    if sub == "create":
        triage = "--triage" in rest
        rest = [a for a in rest if a != "--triage"]
        body = ""
        if "--body" in rest:
            i = rest.index("--body")
            if i + 1 >= len(rest):
                print("kanban: --body needs a value", file=sys.stderr)
                return 2
            body = rest[i + 1]
            rest = rest[:i] + rest[i + 2:]
        if len(rest) != 1:
            print("kanban: create takes one title", file=sys.stderr)
            return 2
        task = {"id": "t{}".format(len(board["tasks"]) + 1), "title": rest[0], "body": body,
                "status": "triage" if triage else "todo"}
        board["tasks"].append(task)
        save_board(board)
        emit(task, as_json, task["id"])
        return 0
    if sub in ("show", "attachments") and len(rest) == 1:
        task = find_task(board, rest[0])
        if task is None:
            print("kanban: no task " + rest[0], file=sys.stderr)
            return 1
        if sub == "attachments":
            emit(task.get("attachments", []), as_json, "")
            return 0
        shown = {"task": {k: v for k, v in task.items() if k not in TASK_EXTRAS},
                 "latest_summary": task.get("latest_summary"),
                 "parents": task.get("parents", []), "children": task.get("children", []),
                 "comments": task.get("comments", []), "runs": task.get("runs", [])}
        emit(shown, as_json, task["title"])
        return 0
    print("kanban: unknown subcommand " + sub, file=sys.stderr)
    return 2


def update():
    hold = os.environ.get("QV_STANDIN_UPDATE_HOLD")
    if hold:
        import time
        deadline = time.monotonic() + 600
        while os.path.exists(hold) and time.monotonic() < deadline:
            time.sleep(0.05)
    print("stand-in update done")
    return 0


def env_file_value(folder, key):
    try:
        with open(os.path.join(folder, ".env"), encoding="utf-8") as fh:
            for line in fh:
                name, sep, value = line.strip().partition("=")
                if sep and not name.startswith("#") and name.strip() == key:
                    return value.strip().strip('"')
    except (OSError, ValueError):
        pass
    return ""


def config_api_server_port(folder):
    """The port line of the api_server block of config.yaml, if any."""
    try:
        with open(os.path.join(folder, "config.yaml"), encoding="utf-8") as fh:
            lines = fh.read().split("\n")
    except (OSError, ValueError):
        return ""
    block = None
    for line in lines:
        body = line.lstrip(" ")
        indent = len(line) - len(body)
        if block is None:
            if body.startswith("api_server:"):
                block = indent
        elif body and not body.startswith("#"):
            if indent <= block:
                return ""
            if body.startswith("port:"):
                return body[5:].strip()
    return ""


# The variables the launchers set; their values are recorded. Of every other variable only the
# name is recorded, so no key ends up in a file.
LAUNCHER_VARIABLES = ("HERMES_HOME", "PATH", "PYTHONIOENCODING", "HERMES_GATEWAY_DETACHED",
                      "HERMES_ACCEPT_HOOKS", "API_SERVER_ENABLED", "VIRTUAL_ENV",
                      "QUORVINELDA_KEYS_FROM_APP")


def gateway(args):
    from http.server import BaseHTTPRequestHandler, HTTPServer

    home = os.environ.get("HERMES_HOME") or "."
    port = int(os.environ.get("API_SERVER_PORT") or env_file_value(home, "API_SERVER_PORT")
               or config_api_server_port(home) or 8642)
    key = os.environ.get("API_SERVER_KEY") or env_file_value(home, "API_SERVER_KEY")
    log = os.environ.get("QV_STANDIN_HOME")
    if log:
        line = {"tool": "gateway", "argv": sys.argv[1:], "pid": os.getpid(), "cwd": os.getcwd(),
                "port": port, "api_key_len": len(key),
                "env": {k: os.environ[k] for k in LAUNCHER_VARIABLES if k in os.environ},
                "env_names": sorted(os.environ)}
        with open(os.path.join(log, "standin-gateways.log"), "a", encoding="utf-8") as fh:
            fh.write(json.dumps(line, sort_keys=True) + "\n")
        mode = "answer"
        own = os.path.join(log, "standin-gateway.%s.mode" % os.path.basename(os.path.abspath(home)))
        for mode_file in (own, os.path.join(log, "standin-gateway.mode")):
            if os.path.exists(mode_file):
                mode = open(mode_file).read().strip()
                break
        if mode == "sleep":
            import time
            while True:
                time.sleep(3600)
        if mode.startswith("late:"):
            import time
            time.sleep(float(mode.split(":", 1)[1]))
    for name, text in (("gateway.pid", str(os.getpid())),
                       ("gateway.lock", json.dumps({"pid": os.getpid()}))):
        with open(os.path.join(home, name), "w", encoding="utf-8") as fh:
            fh.write(text)

    class Health(BaseHTTPRequestHandler):
        def do_GET(self):
            body = b'{"status": "ok"}' if self.path == "/health" else b"{}"
            self.send_response(200 if self.path == "/health" else 404)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *a):
            pass

    HTTPServer(("127.0.0.1", port), Health).serve_forever()
    return 0


def main(argv):
    record("cli", argv)
    if argv[:1] == ["version"]:
        print("Hermes " + __version__)
        return 0
    if argv[:1] == ["update"]:
        return update()
    if argv[:2] == ["gateway", "run"]:
        return gateway(argv[2:])
    if argv[:1] == ["kanban"]:
        return kanban(argv[1:])
    print("stand-in hermes: unknown command " + " ".join(argv), file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
'''


def _import_behaviour(spec):
    if spec == "ok":
        return ""
    if spec == "fail":
        return 'raise ImportError("stand-in runtime: broken install")'
    if spec.startswith("slow:"):
        return "import time\ntime.sleep({})".format(float(spec.split(":", 1)[1]))
    raise SystemExit("unknown import behaviour: " + spec)


def make_venv(venv, home=None):
    """A stand-in virtual environment: bin/python3 and bin/python shims over site/."""
    venv = Path(venv).resolve()
    site = venv / "site"
    _write(site / "pip" / "__init__.py", "")
    _write(site / "pip" / "__main__.py", PIP_MAIN)
    tools = os.path.dirname(os.path.realpath(__file__))
    lines = [
        "#!/bin/sh",
        "PYTHONPATH={}${{PYTHONPATH:+:$PYTHONPATH}}".format(_sh_quote(site)),
        "QV_STANDIN_TOOLS={}".format(_sh_quote(tools)),
    ]
    if home is not None:
        lines.append("QV_STANDIN_HOME={}".format(_sh_quote(Path(home).resolve())))
        lines.append("export QV_STANDIN_HOME")
    lines += ["export PYTHONPATH QV_STANDIN_TOOLS",
              "exec {} \"$@\"".format(_sh_quote(REAL_PYTHON)), ""]
    shim = "\n".join(lines)
    for name in ("python3", "python"):
        _write(venv / "bin" / name, shim, executable=True)
    return site


def set_import(home, spec, version="0.0.0-standin"):
    site = Path(home) / "hermes-agent" / "venv" / "site"
    init = site / "hermes_cli" / "__init__.py"
    if init.exists():
        for line in init.read_text(encoding="utf-8").splitlines():
            if line.startswith("__version__"):
                version = line.split("=", 1)[1].strip().strip("'\"")
    _write(init, CLI_INIT.format(version=version, behaviour=_import_behaviour(spec)))


HERMES_COMMAND = """#!/bin/sh
d=$(dirname "$0")
[ -x "$d/python3" ] && exec "$d/python3" -m hermes_cli.main "$@"
exec "$d/python" -m hermes_cli.main "$@"
"""


def build(home, config=True, venv=True, python_name="python3", import_spec="ok",
          version="0.0.0-standin", source_version=None, venv_version=None, hermes_command=True):
    home = Path(home).resolve()
    (home / "hermes-agent").mkdir(parents=True, exist_ok=True)
    if config:
        _write(home / "config.yaml", "model:\n  provider: standin\n")
    if source_version is not None:
        _write(home / "hermes-agent" / "hermes_cli" / "__init__.py",
               "__version__ = {!r}\n".format(source_version))
    if venv_version is not None:
        _write(home / "hermes-agent" / "venv" / "lib" / "python3.11" / "site-packages" /
               "hermes_cli" / "__init__.py", "__version__ = {!r}\n".format(venv_version))
    if not venv:
        return home
    venv_dir = home / "hermes-agent" / "venv"
    site = make_venv(venv_dir, home)
    if python_name != "python3":
        (venv_dir / "bin" / "python3").unlink()
    if python_name != "python":
        (venv_dir / "bin" / "python").unlink()
    _write(site / "hermes_cli" / "__init__.py",
           CLI_INIT.format(version=version, behaviour=_import_behaviour(import_spec)))
    _write(site / "hermes_cli" / "main.py", CLI_MAIN)
    if hermes_command:
        _write(venv_dir / "bin" / "hermes", HERMES_COMMAND, executable=True)
    return home


def source(dest, version="0.0.0-standin"):
    """A runtime source tree: what `pip install -e` of the stand-in pip links into a venv."""
    dest = Path(dest).resolve()
    _write(dest / "pyproject.toml", '[project]\nname = "hermes-agent"\n')
    _write(dest / "hermes_cli" / "__init__.py", CLI_INIT.format(version=version, behaviour=""))
    _write(dest / "hermes_cli" / "main.py", CLI_MAIN)
    return dest


def main(argv):
    if len(argv) in (2, 4) and argv[0] == "source":
        if len(argv) == 4 and argv[2] != "--version":
            raise SystemExit("unknown option: " + argv[2])
        print(source(argv[1], *argv[3:]))
        return 0
    if len(argv) >= 2 and argv[0] == "build":
        opts = argv[2:]
        kwargs = {}
        i = 0
        while i < len(opts):
            o = opts[i]
            if o == "--no-config":
                kwargs["config"] = False
            elif o == "--no-venv":
                kwargs["venv"] = False
            elif o == "--no-hermes-command":
                kwargs["hermes_command"] = False
            elif o in ("--python-name", "--import", "--version", "--source-version",
                       "--venv-version") and i + 1 < len(opts):
                key = {"--python-name": "python_name", "--import": "import_spec",
                       "--version": "version", "--source-version": "source_version",
                       "--venv-version": "venv_version"}[o]
                kwargs[key] = opts[i + 1]
                i += 1
            else:
                raise SystemExit("unknown option: " + o)
            i += 1
        print(build(argv[1], **kwargs))
        return 0
    if len(argv) == 2 and argv[0] == "venv":
        make_venv(argv[1])
        return 0
    if len(argv) == 3 and argv[0] == "set-import":
        set_import(argv[1], argv[2])
        return 0
    if len(argv) in (3, 4) and argv[0] == "gateway-mode" and (
            argv[2] in ("answer", "sleep") or re.fullmatch(r"late:\d+(\.\d+)?", argv[2])):
        name = "standin-gateway.mode" if len(argv) == 3 else "standin-gateway.%s.mode" % argv[3]
        _write(Path(argv[1]) / name, argv[2] + "\n")
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
