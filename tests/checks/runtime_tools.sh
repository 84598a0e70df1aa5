#!/usr/bin/env bash
# The runtime's version, update, kanban board and the n8n server through qv_invoke, on stand-in
# runtime homes and a stand-in n8n, inside private network and process namespaces (the master
# gateway's and n8n's ports are fixed) and a private keyring (the n8n key lives there):
# versions from both package files and the interpreter; the update's refusals and a run of the
# runtime's own update with a foreign listener on the master port left alone, and with our own
# master, which comes back after it; kanban replies;
# n8n installed by its script, its key stored in the keyring and nowhere else, the MCP entry
# settled, n8n started once with the nine settings, and the MCP script sending the stored key to
# the stand-in n8n's API as the runtime would start it.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
: "${QV_INVOKE:?QV_INVOKE must name the qv_invoke program}" "${QV_SOURCE_DIR:?}"
if [[ "${QV_PRIVATE_NET:-}" != 1 ]]; then
  exec python3 "$here/../tools/private_net.py" bash "$0" "$@"
fi
if [[ "${QV_RUNTIME_TOOLS_IN_KEYRING:-}" != 1 ]]; then
  exec env QV_RUNTIME_TOOLS_IN_KEYRING=1 bash "$here/../tools/with_keyring.sh" bash "$0" "$@"
fi
# shellcheck source=../tools/check_lib.sh
source "$here/../tools/check_lib.sh"

private_home runtime-tools
export TMPDIR=$home/tmp USERPROFILE=$home/home
mkdir -p "$TMPDIR" "$HOME"
unset HERMES_HOME QV_STANDIN_UPDATE_HOLD || true
# The shipped scripts come from the source tree.
export QUORVINELDA_SOURCE_DIR=$QV_SOURCE_DIR
STANDIN="$QV_SOURCE_DIR/tests/tools/standin_runtime.py"
STANDIN_N8N="$QV_SOURCE_DIR/tests/tools/standin_n8n.py"
H=$LOCALAPPDATA/hermes
q() { "$QV_INVOKE" --confirm yes "$@" 2>/dev/null; }
py() { python3 -c "$1" "${@:2}"; }
build() { rm -rf "$H" && python3 "$STANDIN" build "$H" "$@" >/dev/null; }
# One member of a JSON reply, printed as JSON.
member() { py 'import json,sys; print(json.dumps(json.loads(sys.argv[1]).get(sys.argv[2]), sort_keys=True))' "$1" "$2"; }

# ---- version ------------------------------------------------------------------------------
build --source-version 1.0.0 --venv-version 2.0.0 --version 3.0.0
check "version from the source tree" "{\"hold\":false,\"ok\":true,\"path\":\"$H\",\"version\":\"1.0.0\"}" \
  "$(q hermes_agent_version)"
build --venv-version 2.0.0 --version 3.0.0
check "version from the installed package" '"2.0.0"' "$(member "$(q hermes_agent_version)" version)"
build --version 3.0.0
check "version from the interpreter" '"3.0.0"' "$(member "$(q hermes_agent_version)" version)"
rm -rf "$H"
check "no runtime, no version" "{\"hold\":false,\"ok\":false,\"path\":\"$H\",\"version\":null}" \
  "$(q hermes_agent_version)"

# ---- update -------------------------------------------------------------------------------
check "update without an interpreter" '{"error":"找不到 Hermes Python","ok":false}' \
  "$(q launch_hermes_update)"
build --import fail
check "update of a runtime that does not import" '{"error":"Hermes 尚未安裝","ok":false}' \
  "$(q launch_hermes_update)"
build
# A listener on the master port that is no gateway of this home.
python3 -m http.server --bind 127.0.0.1 8642 >/dev/null 2>&1 &
foreign=$!
for _ in $(seq 100); do py 'import socket; socket.create_connection(("127.0.0.1", 8642), 1)' 2>/dev/null && break; sleep 0.05; done
# qv_invoke stays until the update's watcher is done, so the script has ended when it returns.
reply=$(q launch_hermes_update)
check "update launched" true "$(member "$reply" ok)"
check "the runtime's update ran in the home" "[\"$H\"]" \
  "$(py 'import json,sys; print(json.dumps([c["hermes_home"] for c in map(json.loads, open(sys.argv[1])) if c["argv"] == ["update"]]))' "$H/standin-calls.log")"
check "the console script is the user's alone" 700 "$(stat -c %a "$TMPDIR/quorvinelda-hermes-update.sh")"
check "the foreign listener still runs" yes "$(kill -0 "$foreign" 2>/dev/null && echo yes || echo no)"
kill "$foreign" 2>/dev/null
wait "$foreign" 2>/dev/null

# Update with our own master running: it is stopped for the update and comes back afterwards.
health() { py 'import http.client; c = http.client.HTTPConnection("127.0.0.1", 8642, timeout=2); c.request("GET", "/health"); print(c.getresponse().status)' 2>/dev/null || echo 0; }
alive() { [[ -e /proc/$1 && "$(sed 's/.*) //' "/proc/$1/stat" | cut -d' ' -f1)" != Z ]] && echo yes || echo no; }
check "master started" true "$(member "$(q start_master_gateway)" gateway_online)"
before=$(cat "$H/gateway.pid")
check "update with the master up" true "$(member "$(q launch_hermes_update)" ok)"
check "the old master stopped" no "$(alive "$before")"
check "the master answers again" 200 "$(health)"
after=$(cat "$H/gateway.pid")
check "a new master of ours" "yes $after" "$(alive "$after") $(cat "$H/gateway.hydrated.pid")"

# ---- kanban -------------------------------------------------------------------------------
check "kanban init" '{"code":0,"ok":true,"stderr":"","stdout":"kanban board ready\n"}' "$(q hermes_kanban_init)"
check "kanban create" '{"ok":true,"task":{"body":"steps","id":"t1","status":"triage","title":"Write the report"}}' \
  "$(q hermes_kanban_create '{"title": " Write the report ", "body": "steps"}')"
check "kanban list" '{"items":[{"body":"steps","id":"t1","status":"triage","title":"Write the report"}],"ok":true}' \
  "$(q hermes_kanban_list)"
check "kanban show" '{"attachments":[],"children":[],"comments":[],"latest_summary":null,"ok":true,"parents":[],"runs":[],"task":{"body":"steps","id":"t1","status":"triage","title":"Write the report"}}' \
  "$(q hermes_kanban_show '{"taskId": "t1"}')"
check "kanban id that reads as an option" '{"error":"invalid task id","ok":false}' \
  "$(q hermes_kanban_show '{"taskId": "--all"}')"
mkdir -p "$H/kanban/files" && printf 'notes' >"$H/kanban/files/a.md"
check "kanban file" '{"name":"a.md","ok":true,"text":"notes"}' \
  "$(q hermes_kanban_read_text "{\"path\": \"$H/kanban/files/a.md\"}")"
check "kanban file outside" '{"error":"path not allowed","ok":false}' \
  "$(q hermes_kanban_read_text "{\"path\": \"$H/config.yaml\"}")"

# ---- n8n ----------------------------------------------------------------------------------
check "n8n not installed" false "$(q n8n_is_installed)"
check "n8n start without it" '{"error":"not_installed","ok":false}' "$(q start_n8n_gateway)"
check "no install status yet" '{}' "$(q n8n_install_status)"
# npm is the stand-in: it installs the stand-in n8n into the prefix it is given.
mkdir -p "$home/bin"
printf '#!/bin/sh\nexec python3 %q npm "$@"\n' "$STANDIN_N8N" >"$home/bin/npm"
chmod +x "$home/bin/npm"
export PATH="$home/bin:$PATH"
check "installer started" true "$(member "$(q launch_n8n_installer)" ok)"
for _ in $(seq 200); do [[ "$(member "$(q n8n_install_status)" phase)" == '"done"' ]] && break; sleep 0.1; done
check "installer done" '{"message":"n8n is installed","phase":"done"}' "$(q n8n_install_status)"
check "n8n installed" true "$(q n8n_is_installed)"

check "a key with a control character" "ERR: env value contains a control character" \
  "$(q save_n8n_api_key "{\"apiKey\": \"k\\u001b\"}")"
saved=$(q save_n8n_api_key '{"apiKey": " n8n-test-key "}')
check "key saved" true "$(member "$saved" ok)"
check "the first wiring writes the entry" true "$(py 'import json,sys; print(json.dumps(json.loads(sys.argv[1])["mcp"]["changed"]))' "$saved")"
check "load answers the reference only" '"wincred:"' "$(q load_n8n_api_key)"
check "the key is in the keyring (UTF-16LE)" "n8n-test-key" \
  "$(secret-tool lookup app Quorvinelda target Quorvinelda/env/N8N_API_KEY | iconv -f UTF-16LE -t UTF-8)"
check "the key is nowhere in config.yaml" 0 "$(grep -c n8n-test-key "$H/config.yaml")"
check "a second wiring writes nothing" false \
  "$(py 'import json,sys; print(json.dumps(json.loads(sys.argv[1])["changed"]))' "$(q ensure_n8n_mcp)")"

started=$(q start_n8n_gateway)
check "n8n started" true "$(member "$started" ok)"
pid=$(member "$started" pid)
for _ in $(seq 100); do [[ -s "$LOCALAPPDATA/npm/standin-n8n.log" ]] && break; sleep 0.05; done
check "n8n runs 'start' with the nine settings" \
  '["start"] {"CI": "true", "N8N_EDITOR_BASE_URL": "http://127.0.0.1:5678", "N8N_HOST": "127.0.0.1", "N8N_LISTEN_ADDRESS": "127.0.0.1", "N8N_OPEN_BROWSER": "false", "N8N_PORT": "5678", "N8N_PROTOCOL": "http", "N8N_SECURE_COOKIE": "false", "WEBHOOK_URL": "http://127.0.0.1:5678"}' \
  "$(py 'import json,sys; e=json.loads(open(sys.argv[1]).readline()); print(json.dumps(e["argv"]), json.dumps(e["env"], sort_keys=True))' "$LOCALAPPDATA/npm/standin-n8n.log")"
check "n8n still running" yes "$(kill -0 "$pid" 2>/dev/null && echo yes || echo no)"
for _ in $(seq 100); do py 'import socket; socket.create_connection(("127.0.0.1", 5678), 1)' 2>/dev/null && break; sleep 0.05; done

# The MCP server as the runtime starts it: the entry's command and args, an environment of a
# few basics, the XDG variables, the session bus and the entry's env; no key in it.
answer=$(py '
import json, os, subprocess, sys
cfg = open(sys.argv[1]).read().split("\n")
i = cfg.index("  quorvinelda_n8n:")
def value(prefix):
    line = next(l for l in cfg[i:] if l.strip().startswith(prefix))
    return line.split(prefix, 1)[1].strip().strip("'"'"'")
command, script = value("command:"), value("- ")
env = {k: v for k, v in os.environ.items()
       if k in ("PATH", "HOME", "LANG", "DBUS_SESSION_BUS_ADDRESS") or k.startswith("XDG_")}
env.update({"N8N_API_URL": value("N8N_API_URL:"), "HERMES_HOME": value("HERMES_HOME:")})
calls = [{"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {}},
         {"jsonrpc": "2.0", "method": "notifications/initialized"},
         {"jsonrpc": "2.0", "id": 2, "method": "tools/call",
          "params": {"name": "n8n_list_workflows", "arguments": {}}}]
out = subprocess.run([command, script], input="".join(json.dumps(c) + "\n" for c in calls),
                     capture_output=True, text=True, env=env, timeout=60).stdout
replies = [json.loads(l) for l in out.splitlines()]
print(json.dumps([r["id"] for r in replies]), replies[-1]["result"]["content"][0]["text"])
' "$H/config.yaml")
check "the MCP script lists n8n's workflows with the stored key" \
  '[1, 2] [{"id": "1", "name": "Stand-in flow", "active": true}, {"id": "2", "name": "Second flow", "active": false}]' \
  "$answer"
check "the stand-in n8n was given the stored key" '"n8n-test-key"' \
  "$(py 'import json,sys; print(json.dumps([e for e in map(json.loads, open(sys.argv[1])) if e["event"] == "api"][-1]["key"]))' "$LOCALAPPDATA/npm/standin-n8n.log")"

cleared=$(q save_n8n_api_key '{"apiKey": "  "}')
check "key cleared" true "$(member "$cleared" ok)"
check "load after clearing" '""' "$(q load_n8n_api_key)"
kill "$pid" 2>/dev/null

printf 'runtime_tools: %d passed, %d failed\n' "$passed" "$failed"
((failed == 0))
