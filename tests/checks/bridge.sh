#!/usr/bin/env bash
# The local bridge through qv_invoke on a stand-in runtime home, inside private network and
# process namespaces (the port is fixed and the start ends every process running the script):
# started with the runtime's interpreter and the four variables, answering /health, reused,
# a stale bridge replaced, the missing script and interpreter; then the bridge's own rules for
# its peers (Host, Origin, key, body size).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
: "${QV_INVOKE:?QV_INVOKE must name the qv_invoke program}" "${QV_SOURCE_DIR:?}"
if [[ "${QV_PRIVATE_NET:-}" != 1 ]]; then
  exec python3 "$here/../tools/private_net.py" bash "$0" "$@"
fi
# shellcheck source=../tools/check_lib.sh
source "$here/../tools/check_lib.sh"

T=$(mktemp -d "${TMPDIR:-/tmp}/qv-bridge.XXXXXX")
pid=
# Whatever is left ends with the namespace; the bridge started here is ended first.
trap '[[ -n "$pid" ]] && kill "$pid" 2>/dev/null; rm -rf "$T"' EXIT
export HOME=$T/home APPDATA=$T/roaming XDG_CONFIG_HOME=$T/config LOCALAPPDATA=$T/local
export XDG_DATA_HOME=$T/data
unset QUORVINELDA_SOURCE_DIR || true
H=$LOCALAPPDATA/hermes
inv() { "$QV_INVOKE" "$@" 2>/dev/null; }
field() { python3 -c "import json,sys; print(json.load(sys.stdin).get('$1'))"; }
# status of one request: request METHOD PATH [HEADER=VALUE ...]
request() {
  python3 - "$@" <<'PY'
import http.client, sys
method, path, *headers = sys.argv[1:]
c = http.client.HTTPConnection("127.0.0.1", 8742, timeout=5)
c.putrequest(method, path, skip_host=True)
names = [h.split("=", 1)[0].lower() for h in headers]
if "host" not in names:
    c.putheader("Host", "127.0.0.1:8742")
for h in headers:
    k, v = h.split("=", 1)
    c.putheader(k, v)
c.endheaders()
print(c.getresponse().status)
PY
}
wait_health() {
  for _ in $(seq 200); do
    [[ "$(request GET /health 2>/dev/null)" == 200 ]] && return 0
    sleep 0.05
  done
  return 1
}

# Without a runtime home, or with one deleted, the start says the interpreter is missing and
# makes no folder (the key it would have ensured lives in the home's .env).
check "no runtime home" '{"error":"hermes python missing","ok":false}' "$(inv start_quorvinelda_bridge)"
check "no runtime home made" "absent" "$([[ -e "$H" ]] && echo present || echo absent)"
python3 "$QV_SOURCE_DIR/tests/tools/standin_runtime.py" build "$H" --no-venv >/dev/null
check "no interpreter" '{"error":"hermes python missing","ok":false}' "$(inv start_quorvinelda_bridge)"
check "no key written" "absent" "$([[ -e "$H/.env" ]] && echo present || echo absent)"
python3 "$QV_SOURCE_DIR/tests/tools/standin_runtime.py" build "$H" >/dev/null

# A stale bridge that serves nothing is replaced; a process that reads the script, one that only
# names it and an interpreter running another script with it as an argument stay.
mkdir -p "$T/stale"
printf 'import time\ntime.sleep(600)\n' >"$T/stale/quorvinelda_bridge_server.py"
python3 "$T/stale/quorvinelda_bridge_server.py" &
stale=$!
tail -f "$T/stale/quorvinelda_bridge_server.py" >/dev/null &
reader=$!
python3 -c 'import time; time.sleep(600)' quorvinelda_bridge_server.py &
naming=$!
disown "$stale" "$reader" "$naming"
pid=$(inv start_quorvinelda_bridge | field pid)
check "stale bridge ended" "gone" "$(kill -0 "$stale" 2>/dev/null && echo alive || echo gone)"
check "bystanders stay" "alive alive" \
  "$(for p in "$reader" "$naming"; do kill -0 "$p" 2>/dev/null && echo alive || echo gone; done | tr '\n' ' ' | sed 's/ $//')"
kill "$reader" "$naming"
check "started" "yes" "$([[ "$pid" =~ ^[0-9]+$ ]] && echo yes || echo no)"
wait_health
check "health" 200 "$(request GET /health)"
key=$(sed -n 's/^API_SERVER_KEY=//p' "$H/.env")
check "key made" 32 "${#key}"
env_of() { tr '\0' '\n' <"/proc/$pid/environ" | grep "^$1=" | cut -d= -f2-; }
check "bridge key" "$key" "$(env_of QUORVINELDA_BRIDGE_KEY)"
check "api key" "$key" "$(env_of API_SERVER_KEY)"
check "home" "$H" "$(env_of HERMES_HOME)"
check "data folder" "$APPDATA/com.quorvinelda.desktop" "$(env_of QUORVINELDA_DATA_DIR)"
check "arguments" "quorvinelda_bridge_server.py --port 8742" \
  "$(tr '\0' ' ' <"/proc/$pid/cmdline" | sed 's|^[^ ]* [^ ]*/\(quorvinelda_bridge_server.py\)|\1|; s/ $//')"
check "reused" '{"ok":true,"reused":true}' "$(inv start_quorvinelda_bridge)"

# Who the bridge answers.
check "other path without key" 401 "$(request GET /other)"
check "wrong key" 401 "$(request GET /other "Authorization=Bearer ${key}x")"
check "with key" 404 "$(request POST /hook "Authorization=Bearer $key" Content-Length=0)"
check "localhost host" 200 "$(request GET /health Host=localhost:8742)"
check "foreign host" 403 "$(request GET /health Host=attacker.test:8742)"
check "other port in host" 403 "$(request GET /health Host=127.0.0.1:80)"
check "no host" 403 "$(request GET /health Host=)"
check "origin" 403 "$(request GET /health Origin=http://localhost:8742)"
check "large body" 413 "$(request POST /hook "Authorization=Bearer $key" Content-Length=1048577)"

# Without the script.
kill "$pid" && pid=
mkdir -p "$T/source/tools"
check "no script" '{"error":"bridge script missing","ok":false}' \
  "$(QUORVINELDA_SOURCE_DIR=$T/source inv start_quorvinelda_bridge)"

echo "bridge: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
