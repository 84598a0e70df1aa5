/*
 * Holds two texts compiled into the program: Markdown instructions for driving the browser, and a
 * Python script that opens the browser and hands over to the real CLI. Each function returns a
 * view of its own literal; nothing is read, built or substituted at run time, so the calls share
 * no state and need no order. The texts depend on each other: the Markdown tells its reader to
 * pipe Python into `browser-use` and not to pass `--headed`, while the script finds or starts the
 * visible window itself.
 */
#include "runtime/hermes/browser_use_texts.h"

namespace qv::hermes {

// The view points at a literal with static storage, so callers may keep it for the life of the
// program. The front matter between the two `---` lines has to open the text: the raw literal
// therefore begins right after its delimiter, and a line break there would put an empty line
// before it.
std::string_view browser_use_skill_text() {
    // The commands named in this text have to match the script in the other literal. `--doctor`,
    // for example, is in that script's SKIP_CDP set, so the diagnosis suggested here runs without
    // opening a window.
    static constexpr std::string_view kText = R"md(---
name: browser-use
description: "Direct browser control via the Browser Use CLI. Use for clicking, typing, navigating, screenshots, and logged-in site work. A system Chrome or Edge window opens outside Quorvinelda so the user can watch."
metadata:
  quorvinelda-browser-use: "1"
---

# Browser Use (Quorvinelda)

Quorvinelda installs the Browser Use CLI ("Path 2", see [Browser Use CLI](https://pypi.org/project/browser-use/))
and puts `browser-use` on PATH. When this skill runs, a system browser window opens outside the
app (Chrome if installed, otherwise Edge) so the user can watch. There is no in-app iframe to look
for. Do not start Browser Use Cloud unless the user asks.

Prefer this CLI (or Hermes `browser_exec` if that tool is present) over inventing Playwright/Puppeteer sessions.

## When not to use

- Public pages and APIs: use a plain HTTP fetch (`curl`, web extract) instead.
- Use the browser only for clicks, typing, JS rendering, a login session or a bot-protected page.

## Usage

Helpers are pre-imported. The first navigation of a task is `new_tab(url)`, not `goto_url(url)`.
Keep one working tab per site and come back to it with `list_tabs()` / `switch_tab()`.

```bash
browser-use <<'PY'
new_tab("https://example.com")
print(page_info())
PY
```

From any shell that pipes standard input:

```
browser-use
```

then send the Python body on standard input.

With `browser_exec`, put the same Python in `code`, starting with a one-line `#` comment of at
most 60 characters as the step label.

## Connection

The wrapper attaches the CLI to a local CDP endpoint and launches a visible Chrome/Edge window
when none serves that port.

Do not pass `--headed`, do not call `start_remote_daemon`, and do not set cloud browsers unless the user asks.

When a command cannot connect, run:

```bash
browser-use --doctor
```

The browser may ask once whether to allow remote debugging; the user allows it once.

## Page workflow

- Read the accessibility tree (`cdp("Accessibility.getFullAXTree")["nodes"]`) before taking screenshots.
- Click at the centre of an element's box with `click_at_xy(x, y)`, then verify with `js(...)` or `page_info()`.
- Call `wait_for_load()` after navigation.
- At a login wall, stop and ask. Reuse an already signed-in Chrome/Edge session, but still stop
  for passwords, MFA or an ambiguous account choice.

## Cloud

Skip this unless the user wants isolated, stealth or cloud browsers and has a Browser Use account.

Local Path 2 is the Quorvinelda default.
)md";
    return kText;
}

// The script takes its settings from the environment, not from this function.
// QUORVINELDA_BROWSER_USE_BIN must name an existing file, or the script exits with 1. The port is
// stripped of spaces and quotes; `abc` or `70000` falls back to 18765. That number is the value of
// kBrowserCdpPort repeated by hand, so the two have to change together.
std::string_view browser_use_wrapper_text() {
    // Only the first argument decides whether a browser is needed. No arguments means Python on
    // standard input, so `main` probes the port, starts a browser if nothing answers and probes
    // again for about 20 seconds; `--version` skips all that and leaves BU_CDP_URL as inherited.
    // The browser gets DEVNULL as its input so that it cannot consume the Python body meant for
    // the CLI.
    static constexpr std::string_view kText =
        R"py("""Quorvinelda Path 2 wrapper: visible system browser + Browser Use CLI.

1. Launch Chrome or Edge with a dedicated CDP port when none answers there (never headless).
2. Forward the arguments and standard input to the real browser-use with BU_CDP_URL set.
"""
import os
import subprocess
import sys
import time
import urllib.error
import urllib.request
from pathlib import Path

SKIP_CDP = {
    "--help", "-h", "--version", "--doctor", "doctor", "skill", "auth",
    "recordings", "telemetry", "mac-approve",
}

BROWSER_NAMES = (
    "google-chrome", "google-chrome-stable", "chromium", "chromium-browser",
    "microsoft-edge", "microsoft-edge-stable",
)


def _env_path(name, default=""):
    return os.environ.get(name, default).strip().strip('"')


def _cdp_port():
    try:
        port = int(_env_path("QUORVINELDA_BROWSER_CDP_PORT", "18765"))
    except ValueError:
        return 18765
    return port if 1 <= port <= 65535 else 18765


def _cdp_up(port):
    url = "http://127.0.0.1:{}/json/version".format(port)
    try:
        with urllib.request.urlopen(url, timeout=0.7) as resp:
            status = getattr(resp, "status", None) or 200
            return 200 <= status <= 299
    except (urllib.error.URLError, OSError, TimeoutError, ValueError):
        return False


def _which_browser():
    # PATH only: an empty or relative entry would mean the current folder, which is never searched.
    folders = [d for d in os.environ.get("PATH", "").split(os.pathsep) if os.path.isabs(d)]
    for name in BROWSER_NAMES:
        for folder in folders:
            candidate = os.path.join(folder, name)
            if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
                return candidate
    return None


def _profile_dir():
    explicit = _env_path("QUORVINELDA_BROWSER_PROFILE")
    if explicit:
        folder = Path(explicit)
    else:
        base = os.environ.get("LOCALAPPDATA") or os.environ.get("XDG_DATA_HOME")
        base = Path(base) if base else Path.home() / ".local" / "share"
        folder = base / "Quorvinelda" / "browser-use-profile"
    folder.mkdir(parents=True, exist_ok=True)
    return str(folder)


def _needs_cdp(argv):
    if not argv:
        return True
    first = argv[0]
    if first in SKIP_CDP:
        return False
    if first.startswith("-") and ("help" in first or first in ("-V", "--version")):
        return False
    return True


def _ensure_cdp(port):
    if _cdp_up(port):
        return
    browser = _which_browser()
    if not browser:
        print("Quorvinelda: Chrome or Edge not found. Install one, then retry browser-use.",
              file=sys.stderr)
        return
    profile = _profile_dir()
    subprocess.Popen(
        [
            browser,
            "--remote-debugging-port={}".format(port),
            "--remote-debugging-address=127.0.0.1",
            "--user-data-dir={}".format(profile),
            "--no-first-run",
            "--no-default-browser-check",
            "--disable-sync",
            "about:blank",
        ],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
        close_fds=True,
        start_new_session=True,
    )
    started = time.monotonic()
    while time.monotonic() - started < 20:
        if _cdp_up(port):
            return
        time.sleep(0.25)


def _real_cli():
    cli = _env_path("QUORVINELDA_BROWSER_USE_BIN")
    if cli and os.path.isfile(cli):
        return cli
    print("Quorvinelda: browser-use CLI is not installed yet. Wait for first-run setup, or retry.",
          file=sys.stderr)
    sys.exit(1)


def main():
    argv = sys.argv[1:]
    port = _cdp_port()
    env = dict(os.environ)
    if _needs_cdp(argv):
        _ensure_cdp(port)
        env["BU_CDP_URL"] = "http://127.0.0.1:{}".format(port)
    cli = _real_cli()
    code = subprocess.call([cli] + argv, env=env)
    return code if code is not None else 0


if __name__ == "__main__":
    sys.exit(main())
)py";
    // Indentation inside the literal is Python syntax, so it must not be realigned with the C++
    // around it. A browser that is missing or slow does not stop the script: `_ensure_cdp` returns
    // either way, and the CLI is still run with BU_CDP_URL set. The CLI's exit status becomes the
    // script's own.
    return kText;
}

}  // namespace qv::hermes
