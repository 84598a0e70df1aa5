#!/usr/bin/env bash
# ctest-labels: keyring;gui
# Onboarding and dismissal killed at random moments leave no half-made agent. Twenty times, an
# onboarding or a dismissal of one agent through qv_invoke is killed (SIGKILL) as soon as a
# randomly chosen step of it can be seen from outside (its staging folder, a file, the registry
# entry, the profile in place, the gateway's launcher or answer, the folder leaving); then the
# program is started and closed (its start clears what the killed run left), and the roster
# holds the agent whole (its name, every file, its registry entry) or not at all (no entry, no
# staging left), and onboarding or dismissing it again works. Inside private network and process
# namespaces, a private keyring and a private X server. QV_CRASH_SEED repeats a run.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
: "${QV_INVOKE:?QV_INVOKE must name the qv_invoke program}" "${QV_APP:?}" "${QV_SOURCE_DIR:?}"
if [[ "${QV_PRIVATE_NET:-}" != 1 ]]; then
  exec python3 "$here/../tools/private_net.py" bash "$0" "$@"
fi
if [[ "${QV_CRASHES_IN_KEYRING:-}" != 1 ]]; then
  exec env QV_CRASHES_IN_KEYRING=1 bash "$here/../tools/with_keyring.sh" bash "$0" "$@"
fi
# shellcheck source=../tools/check_lib.sh
source "$here/../tools/check_lib.sh"
private_home profile-crashes
unset QUORVINELDA_SOURCE_DIR || true
read -r display xvfb < <(python3 "$QV_SOURCE_DIR/tests/tools/xvfb_display.py" 1024x768x24)
trap 'kill "$xvfb" 2>/dev/null; rm -rf "$home"' EXIT
export DISPLAY=":$display"
H=$LOCALAPPDATA/hermes
python3 "$QV_SOURCE_DIR/tests/tools/standin_runtime.py" build "$H" >/dev/null

python3 - "$QV_INVOKE" "$QV_APP" "$QV_SOURCE_DIR" "$H" "$APPDATA/com.quorvinelda.desktop" \
  >"$home/report" <<'PY'
import glob, http.client, json, os, random, subprocess, sys, time

invoke, app, source, H, D = sys.argv[1:6]
SLUG, NAME = "crash_test", "Crash Test"
P = os.path.join(H, "profiles", SLUG)
STAGING = os.path.join(H, ".profiles-staging")
seed = int(os.environ.get("QV_CRASH_SEED") or time.time())
rng = random.Random(seed)
print("seed", seed)


def inv(name, payload="{}"):
    out = subprocess.run([invoke, "--confirm", "yes", name, payload], capture_output=True,
                         text=True, timeout=120).stdout
    return json.loads(out) if out.startswith("{") else out


def registry():
    try:
        with open(os.path.join(D, "agents_registry.json")) as f:
            return [e for e in json.load(f).get("agents", []) if e.get("id") == SLUG]
    except (OSError, ValueError):
        return []


def port():
    for e in registry():
        if e.get("gateway_api_url"):
            return int(e["gateway_api_url"].rsplit(":", 1)[1])
    return None


def answers():
    p = port()
    if p is None:
        return False
    try:
        c = http.client.HTTPConnection("127.0.0.1", p, timeout=1)
        c.request("GET", "/health")
        return c.getresponse().status == 200
    except OSError:
        return False


def staged(kind):
    return glob.glob(os.path.join(STAGING, "*.%s.%s" % (kind, SLUG)))


ONBOARD_STEPS = {
    "staging made": lambda: bool(staged("new")),
    "SOUL.md written": lambda: any(os.path.exists(os.path.join(s, "SOUL.md")) for s in staged("new")),
    ".env written": lambda: any(os.path.exists(os.path.join(s, ".env")) for s in staged("new")),
    "AGENT.md written": lambda: os.path.exists(os.path.join(D, "agents", SLUG, "AGENT.md")),
    "registry entry": lambda: bool(registry()),
    "profile in place": lambda: os.path.isdir(P),
    "launcher written": lambda: bool(glob.glob(os.path.join(P, "gateway-service", "*.sh"))),
    "gateway answers": answers,
}
DISMISS_STEPS = {
    "gateway stopped": lambda: not answers(),
    "folder staged": lambda: bool(staged("gone")),
    "folder out of profiles": lambda: not os.path.exists(P),
    "registry entry dropped": lambda: not registry(),
    "agent data removed": lambda: not os.path.exists(os.path.join(D, "agents", SLUG)),
}


def killed_at(name, payload, seen):
    """Runs the command and kills it once `seen()` holds; True when it was killed."""
    proc = subprocess.Popen([invoke, "--confirm", "yes", name, payload],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + 120
    while proc.poll() is None and time.time() < deadline:
        if seen():
            proc.kill()
            proc.wait()
            return True
        time.sleep(0.001)
    proc.wait()
    return False


def restart():
    """The program, started and closed as a user does: its start clears what a killed run left.
    It gets no session bus: the desktop portals it would start there outlive it, with a mount in
    the keyring's private folder."""
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus")
    proc = subprocess.Popen([app], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    closed = subprocess.run(["/usr/bin/python3", os.path.join(source, "tests/tools/x11_close.py"),
                             "Quorvinelda", "60"]).returncode == 0
    try:
        code = proc.wait(60)
    except subprocess.TimeoutExpired:
        proc.kill()
        code = proc.wait()
    return closed and code == 0


def whole():
    files = ["SOUL.md", "config.yaml", ".env", "memories/USER.md", "memories/MEMORY.md"]
    return (all(os.path.isfile(os.path.join(P, f)) for f in files) and
            [e.get("name") for e in registry()] == [NAME] and
            os.path.isfile(os.path.join(D, "agents", SLUG, "AGENT.md")))


def listed():
    items = inv("list_agents").get("items", [])
    return [i for i in items if i.get("id") == SLUG]


ONBOARD = json.dumps({"name": NAME, "soul": "Survives."})
DISMISS = json.dumps({"agentId": SLUG})
failures = []
for run in range(20):
    onboarding = rng.random() < 0.6
    steps = ONBOARD_STEPS if onboarding else DISMISS_STEPS
    step = rng.choice(sorted(steps))
    label = "run %d: %s killed at '%s'" % (run + 1, "onboarding" if onboarding else "dismissal", step)
    if not onboarding and inv("onboard_teammate", ONBOARD).get("ok") is not True:
        failures.append(label + ": the agent to dismiss could not be made")
        continue
    killed = killed_at("onboard_teammate" if onboarding else "dismiss_agent",
                       ONBOARD if onboarding else DISMISS, steps[step])
    if not restart():
        failures.append(label + ": the program did not start and close")
    shown = listed()
    left = os.listdir(STAGING) if os.path.isdir(STAGING) else []
    if left:
        failures.append(label + ": staging left: %r" % left)
    if shown:
        if not whole():
            failures.append(label + ": listed but not whole: %r %r" % (shown, registry()))
        reply = inv("dismiss_agent", DISMISS)
    else:
        if registry() or os.path.exists(P):
            failures.append(label + ": not listed, yet its entry or folder stayed")
        reply = inv("onboard_teammate", ONBOARD)
        if reply.get("ok") is not True:
            failures.append(label + ": onboarding the same name again: %r" % reply)
        reply = inv("dismiss_agent", DISMISS)
    if reply.get("ok") is not True:
        failures.append(label + ": dismissing it afterwards: %r" % reply)
    print("%s (%s): %s" % (label, "killed" if killed else "finished first",
                           "whole" if shown else "not at all"))
for f in failures:
    print("FAIL " + f)
print("failures", len(failures))
PY
cat "$home/report"
check "every run whole or not at all" "failures 0" "$(tail -1 "$home/report")"
echo "profile crashes: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
