#!/usr/bin/env bash
# ctest-labels: keyring
# The roster through qv_invoke on a stand-in runtime home, inside private network and process
# namespaces and a private keyring: onboarding (reply, progress events in order, every file, the
# registry entry, the key in the keyring only); two agents of one rule port on two ports in the
# registry and .env; the roster order, rename, switch, first run and orchestrator; health on the
# moved ports; the dismissal preview and a dismissal that stops the gateway and removes the agent;
# unsafe ids refused with everything outside intact; stopping the session's gateways.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
: "${QV_INVOKE:?QV_INVOKE must name the qv_invoke program}" "${QV_SOURCE_DIR:?}"
if [[ "${QV_PRIVATE_NET:-}" != 1 ]]; then
  exec python3 "$here/../tools/private_net.py" bash "$0" "$@"
fi
if [[ "${QV_ROSTER_IN_KEYRING:-}" != 1 ]]; then
  exec env QV_ROSTER_IN_KEYRING=1 bash "$here/../tools/with_keyring.sh" bash "$0" "$@"
fi
# shellcheck source=../tools/check_lib.sh
source "$here/../tools/check_lib.sh"
private_home roster
unset QUORVINELDA_SOURCE_DIR || true
H=$LOCALAPPDATA/hermes
D=$APPDATA/com.quorvinelda.desktop
inv() { "$QV_INVOKE" --confirm yes "$@" 2>/dev/null; }
field() { python3 -c "import json,sys; v=json.load(sys.stdin).get('$1'); print(json.dumps(v, ensure_ascii=False) if isinstance(v,(dict,list,bool)) or v is None else v)"; }
registry() {  # registry ID KEY
  python3 -c "
import json
for e in json.load(open('$D/agents_registry.json'))['agents']:
    if e.get('id') == '$1': print(e.get('$2'))"
}
health() {
  python3 - "$1" <<'PY'
import http.client, sys
try:
    c = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]), timeout=2)
    c.request("GET", "/health")
    print(c.getresponse().status)
except OSError:
    print(0)
PY
}
gone() {
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)
  [[ -z "$state" || "$state" == Z ]] && echo gone || echo alive
}

python3 "$QV_SOURCE_DIR/tests/tools/standin_runtime.py" build "$H" >/dev/null
printf 'model:\n  default: m0\n  provider: openai-api\n  temperature: 0.5\n' >"$H/config.yaml"

# Onboarding with a key: the reply, the events in order, the files and the registry entry.
"$QV_INVOKE" onboard_teammate '{"name":" Alice Chen ","soul":"Kind.","provider":"openai","model":"gpt-5","apiKey":"sk-onboard-0123","temperature":0.456,"templateId":"mentor"}' \
  >"$home/reply" 2>"$home/events"
reply=$(cat "$home/reply")
P=$H/profiles/alice_chen
check "reply" "true alice_chen $P OPENAI_API_KEY true null" \
  "$(for k in ok id path api_env gateway_online error; do field "$k" <<<"$reply"; done | tr '\n' ' ' | sed 's/ $//')"
check "message" "新員工已入職：Alice Chen（male · openai / gpt-5）" "$(field message <<<"$reply")"
check "events" "$(printf 'EVENT onboard-progress {"step":"%s"}\n' profile soul gateway wait local)" \
  "$(grep '^EVENT' "$home/events")"
check "files" "AGENT.md exp_state.json | .env .quorvinelda_llm.json SOUL.md cache config.yaml gateway-service logs memories sessions skills workspace" \
  "$(ls -A "$D/agents/alice_chen" | tr '\n' ' ')| $(ls -A "$P" | grep -v '^gateway\.' | tr '\n' ' ' | sed 's/ $//')"
check "SOUL.md head" "# Alice Chen" "$(head -1 "$P/SOUL.md")"
check "USER.md" "Created from Quorvinelda · 人事部 · 入職." "$(cat "$P/memories/USER.md")"
check "MEMORY.md" "- template: mentor" "$(tail -1 "$P/memories/MEMORY.md")"
check "config lines" 50 "$(wc -l <"$P/config.yaml")"
check "route secret" yes "$(grep -Eq '^          secret: [0-9a-f]{32}$' "$P/config.yaml" && echo yes || echo no)"
check "model block" "$(printf '  default: gpt-5\n  provider: openai-api\n  temperature: 0.46')" \
  "$(grep -E '^  (default|provider|temperature):' "$P/config.yaml")"
check "api_server port" "      port: 8879" "$(tail -1 "$P/config.yaml")"
check "llm record" '{"env_key": "OPENAI_API_KEY", "matches_master": false, "model": "gpt-5", "provider": "openai", "template_id": "mentor"}' \
  "$(python3 -c "import json; print(json.dumps(json.load(open('$P/.quorvinelda_llm.json'))))")"
check "key in the keyring" "sk-onboard-0123" \
  "$(secret-tool lookup app Quorvinelda target Quorvinelda/env/OPENAI_API_KEY | iconv -f UTF-16LE -t UTF-8)"
check "key in no file" "" "$(grep -rl sk-onboard-0123 "$home" 2>/dev/null)"
check "registry entry" "Alice Chen alice_chen http://127.0.0.1:8879 $P/gateway-service/Hermes_Gateway_alice_chen.sh" \
  "$(for k in name profile gateway_api_url gateway_cmd; do registry alice_chen "$k"; done | tr '\n' ' ' | sed 's/ $//')"
check "gateway answers" 200 "$(health 8879)"

# Two agents of one rule port: the second moves, and its registry entry and .env say so.
check "beta" "true 8922" "$(inv onboard_teammate '{"name":"beta","soul":"b"}' | field ok) $(registry beta gateway_api_url | sed 's/.*://')"
check "delta" "true 8923" "$(inv onboard_teammate '{"name":"delta","soul":"d"}' | field ok) $(registry delta gateway_api_url | sed 's/.*://')"
check "delta's .env" "API_SERVER_PORT=8923" "$(grep '^API_SERVER_PORT=' "$H/profiles/delta/.env")"
check "beta's .env" "API_SERVER_PORT=8922" "$(grep '^API_SERVER_PORT=' "$H/profiles/beta/.env")"
check "again" '{"error":"Agent 已存在：profiles/beta","ok":false}' "$(inv onboard_teammate '{"name":"BETA","soul":"x"}')"
check "master refused" '{"error":"cannot replace the master companion","ok":false}' "$(inv onboard_teammate '{"name":"Master","soul":"x"}')"

# Health on the moved ports.
check "delta health" "true http://127.0.0.1:8923" \
  "$(r=$(inv probe_hermes_health '{"agentId":"delta"}'); echo "$(field online <<<"$r") $(field url <<<"$r")")"
check "delta agent health" "true true delta" \
  "$(r=$(inv probe_agent_health '{"agentId":"delta"}'); echo "$(field gateway_online <<<"$r") $(field configured <<<"$r") $(field agent_id <<<"$r")")"
check "api info" "http://127.0.0.1:8923" "$(inv hermes_api_info '{"agentId":"delta"}' | field url)"
check "local probe" '{"body":"{\"status\": \"ok\"}","ok":true,"status":200}' "$(inv probe_local_health '{"port":8923}')"
check "local probe path refused" '{"error":"invalid path","ok":false,"status":0}' "$(inv probe_local_health '{"port":8923,"path":"/a b"}')"

# The roster: master first, then by Unicode lower case; rename, switch, first run, orchestrator.
mkdir -p "$H/profiles/Émile/skills" "$H/profiles/zed/skills"
# An onboarded agent is shown under its slug until it is renamed.
check "order" '["Master", "alice_chen", "beta", "delta", "zed", "Émile"]' \
  "$(inv list_agents | python3 -c "import json,sys; print(json.dumps([i['name'] for i in json.load(sys.stdin)['items']], ensure_ascii=False))")"
check "first run" '{"ok":true}' "$(inv apply_first_run_profile '{"name":"Boss","provider":"openai","model":"gpt-5"}')"
check "master named" "Boss Hermes" "$(inv list_agents | python3 -c "import json,sys; d=json.load(sys.stdin); print(d['items'][0]['name'], d['active'])")"
check "rename" '{"ok":true}' "$(inv rename_agent '{"agentId":"zed","name":"  ada "}')"
check "renamed first" '["Boss", "ada", "alice_chen"]' \
  "$(inv list_agents | python3 -c "import json,sys; print(json.dumps([i['name'] for i in json.load(sys.stdin)['items']][:3], ensure_ascii=False))")"
check "empty name" '{"error":"empty name","ok":false}' "$(inv rename_agent '{"agentId":"zed","name":"  "}')"
check "switch" '{"id":"delta","ok":true}' "$(inv switch_agent '{"agentId":" delta "}')"
check "active" delta "$(inv list_agents | field active)"
check "orchestrator" '{"ok":true,"orchestrator_profile":"delta"}' "$(inv set_orchestrator_profile '{"profile":" delta "}')"
check "orchestrator listed" delta "$(inv list_agents | field orchestrator_profile)"

# The preview and the dismissal.
beta_gateway=$(cat "$H/profiles/beta/gateway.pid")
inv switch_agent '{"agentId":"beta"}' >/dev/null
preview=$(inv preview_dismiss_agent '{"agentId":"BETA"}')
check "preview targets" "hermes_profile quorvinelda_data gateway_cmd registry startup_vbs" \
  "$(python3 -c "import json,sys; print(' '.join(t['kind'] for t in json.load(sys.stdin)['targets']))" <<<"$preview")"
check "preview texts" "agents_registry.json · beta|start_all_hidden.sh · 移除 beta gateway" \
  "$(python3 -c "import json,sys; t=json.load(sys.stdin)['targets']; print(t[3]['path'] + '|' + t[4]['path'])" <<<"$preview")"
reply=$(inv dismiss_agent '{"agentId":"beta"}')
check "dismissed" "true true []" "$(field ok <<<"$reply") $(field folder_gone <<<"$reply") $(field errors <<<"$reply")"
check "deleted" "[\"$H/profiles/beta\", \"$D/agents/beta\", \"registry:beta\"]" "$(field deleted <<<"$reply")"
check "gateway stopped" "gone 0" "$(gone "$beta_gateway") $(health 8922)"
check "folders gone" "no no" "$([[ -e "$H/profiles/beta" ]] && echo yes || echo no) $([[ -e "$D/agents/beta" ]] && echo yes || echo no)"
check "entry gone" "" "$(registry beta id)"
check "master current" Hermes "$(inv list_agents | field active)"
check "delta untouched" 200 "$(health 8923)"
check "master protected" "master_protected cannot_dismiss" \
  "$(r=$(inv dismiss_agent '{"agentId":"MASTER"}'); echo "$(field error <<<"$r") $(field error_key <<<"$r")")"

# Unsafe ids reach nothing.
mkdir -p "$home/outside/agents/x" && echo keep >"$home/outside/agents/x/keep"
for id in '..' '../../outside' 'a/b' '/tmp'; do
  check "refused $id" '{"error":"invalid agent id","ok":false}' "$(inv dismiss_agent "{\"agentId\":\"$id\"}")"
done
check "outside intact" "keep yes" "$(cat "$home/outside/agents/x/keep") $([[ -d "$H/profiles/delta" ]] && echo yes || echo no)"

# Stopping the session's gateways: this driver tracks nothing, and bridges by command line end
# (an interpreter running the script); a process that only names the script stays.
mkdir -p "$home/stale"
printf 'import time\ntime.sleep(300)\n' >"$home/stale/quorvinelda_bridge_server.py"
python3 "$home/stale/quorvinelda_bridge_server.py" &
bridge=$!
sh -c 'sleep 300; exit 0' quorvinelda_bridge_server.py &
naming=$!
check "stop" '{"killed":[],"ok":true}' "$(inv stop_session_gateways)"
check "bridge ended" "gone alive" "$(gone "$bridge") $(gone "$naming")"
kill "$naming"

echo "roster: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
