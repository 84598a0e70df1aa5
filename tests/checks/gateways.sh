#!/usr/bin/env bash
# ctest-labels: keyring
# The gateway starts through qv_invoke on a stand-in runtime home, inside private network and
# process namespaces (fixed ports, clean-ups by marks) and a private keyring: the master launched
# with its settings, files and environment, then recognised; a gateway without our marker swept
# and replaced; revival of configured profiles; profile starts under the folder's letter case,
# two profiles of one rule port on two ports; a stored key reaching gateways through their
# environment only, also when the log-in launcher starts the master outside the program.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
: "${QV_INVOKE:?QV_INVOKE must name the qv_invoke program}" "${QV_SOURCE_DIR:?}"
if [[ "${QV_PRIVATE_NET:-}" != 1 ]]; then
  exec python3 "$here/../tools/private_net.py" bash "$0" "$@"
fi
if [[ "${QV_GATEWAYS_IN_KEYRING:-}" != 1 ]]; then
  exec env QV_GATEWAYS_IN_KEYRING=1 bash "$here/../tools/with_keyring.sh" bash "$0" "$@"
fi
# shellcheck source=../tools/check_lib.sh
source "$here/../tools/check_lib.sh"
private_home gateways
unset QUORVINELDA_SOURCE_DIR || true
H=$LOCALAPPDATA/hermes
standin() { python3 "$QV_SOURCE_DIR/tests/tools/standin_runtime.py" "$@" >/dev/null; }
inv() { "$QV_INVOKE" --confirm yes "$@" 2>/dev/null; }
field() { python3 -c "import json,sys; v=json.load(sys.stdin).get('$1'); print(json.dumps(v) if isinstance(v,(dict,list,bool)) or v is None else v)"; }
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
rule_port() { python3 -c "
h = 0
for c in '$1'.strip(): h = (31 * h + ord(c)) % 200
print(8850 + h)"; }
# The stand-in's record of the gateways it ran: "FIELD" of the last run whose folder ends with NAME.
last_run() {
  python3 - "$H/standin-gateways.log" "$1" "$2" <<'PY'
import json, os, sys
path, name, key = sys.argv[1:]
found = None
for line in open(path):
    run = json.loads(line)
    if os.path.basename(run["cwd"]) == name:
        found = run
value = found
for part in key.split("."):
    value = value.get(part) if isinstance(value, dict) else None
print(json.dumps(value) if isinstance(value, (list, dict)) else value)
PY
}
ran_in() { grep -c "\"cwd\": \"[^\"]*/$1\"" "$H/standin-gateways.log" 2>/dev/null; true; }
gone() {  # gone PID: "gone" when it ended (a zombie counts), else "alive"
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)
  [[ -z "$state" || "$state" == Z ]] && echo gone || echo alive
}
env_of() { tr '\0' '\n' <"/proc/$1/environ" | sed -n "s/^$2=//p"; }
wait_for() {  # wait_for PORT: until it answers 200 (up to 30 s)
  for _ in $(seq 300); do [[ "$(health "$1")" == 200 ]] && return 0; sleep 0.1; done
  return 1
}

standin build "$H"
secret=gh-secret-0123456789
check "key stored" true "$(inv upsert_managed_api_key "{\"envKey\":\"GITHUB_TOKEN\",\"value\":\"$secret\"}" | field ok)"
for p in alpha MASTER .hidden; do mkdir -p "$H/profiles/$p" && echo "model: {}" >"$H/profiles/$p/config.yaml"; done
mkdir -p "$H/profiles/skills-only/skills"

# The master, launched.
reply=$(inv start_master_gateway)
check "launched" "true true null 32" "$(for k in ok gateway_online error api_key_len; do field "$k" <<<"$reply"; done | tr '\n' ' ' | sed 's/ $//')"
check "launcher" "$H/gateway-service/Hermes_Gateway_master.sh" "$(field cmd <<<"$reply")"
launcher_pid=$(field pid <<<"$reply")
check "tracked launcher" "/bin/sh $H/gateway-service/Hermes_Gateway_master.sh" "$(tr '\0' ' ' <"/proc/$launcher_pid/cmdline" | sed 's/ $//')"
key=$(sed -n 's/^API_SERVER_KEY=//p' "$H/.env")
check "32 hex key" yes "$([[ "$key" =~ ^[0-9a-f]{32}$ ]] && echo yes || echo no)"
origins=$(sed -n 's/^API_SERVER_CORS_ORIGINS=//p' "$H/.env")
check "nine origins" 9 "$(tr ',' '\n' <<<"$origins" | wc -l)"
check "own scheme" yes "$(tr ',' '\n' <<<"$origins" | grep -qx 'quorvinelda://localhost' && echo yes || echo no)"
check "enabled" true "$(sed -n 's/^API_SERVER_ENABLED=//p' "$H/.env")"
check "config block" "$(printf 'platforms:\n  api_server:\n    enabled: true\n    extra:\n      host: 127.0.0.1\n      port: 8642')" \
  "$(sed -n '/^platforms:/,$p' "$H/config.yaml")"
gateway=$(cat "$H/gateway.pid")
check "marker is the listener" "$gateway" "$(cat "$H/gateway.hydrated.pid")"
check "gateway under the launcher" "$launcher_pid" "$(awk '{print $4}' "/proc/$gateway/stat")"
check "argv" '["gateway", "run", "--accept-hooks"]' "$(last_run hermes argv)"
check "folder" "$H" "$(last_run hermes cwd)"
check "HERMES_HOME" "$H" "$(last_run hermes env.HERMES_HOME)"
check "VIRTUAL_ENV" "$H/hermes-agent/venv" "$(last_run hermes env.VIRTUAL_ENV)"
check "PATH first" "$H/bin" "$(last_run hermes env.PATH | cut -d: -f1)"
check "detached, hooks, enabled, utf-8" "1 1 true utf-8" \
  "$(for v in HERMES_GATEWAY_DETACHED HERMES_ACCEPT_HOOKS API_SERVER_ENABLED PYTHONIOENCODING; do last_run hermes "env.$v"; done | tr '\n' ' ' | sed 's/ $//')"
check "stored key in the environment" "$secret" "$(env_of "$gateway" GITHUB_TOKEN)"
check "stored key in no file" "" "$(grep -rl "$secret" "$home" 2>/dev/null)"

# Revival after the master start: configured profiles only.
wait_for "$(rule_port alpha)"
check "alpha revived" 200 "$(health "$(rule_port alpha)")"
check "never MASTER, .hidden, skills-only" "0 0 0" "$(ran_in MASTER) $(ran_in .hidden) $(ran_in skills-only)"

check "already" '{"already":true,"api_key_len":32,"gateway_online":true,"ok":true}' "$(inv start_master_gateway)"
check "nothing launched again" 1 "$(ran_in hermes)"

# A master whose marker is gone is not shown to be ours: swept and launched anew.
rm "$H/gateway.hydrated.pid"
reply=$(inv start_master_gateway)
check "relaunched" "true" "$(field gateway_online <<<"$reply")"
check "old gateway gone" gone "$(gone "$gateway")"
check "old launcher gone" gone "$(gone "$launcher_pid")"
check "new marker" "$(cat "$H/gateway.pid")" "$(cat "$H/gateway.hydrated.pid")"

# Profiles by the interface command.
check "master refused" '{"error":"invalid profile","ok":false}' "$(inv ensure_profile_gateway '{"slug":"Master"}')"
check "blank refused" '{"error":"invalid profile","ok":false}' "$(inv ensure_profile_gateway '{"slug":"  "}')"
check "missing" '{"error":"找不到 profiles/nobody","ok":false}' "$(inv ensure_profile_gateway '{"slug":"nobody"}')"
mkdir -p "$H/profiles/Writer" "$XDG_CONFIG_HOME/autostart"
echo "model: {}" >"$H/profiles/Writer/config.yaml"
printf 'OPENAI_API_KEY=sk-profile-only\nSTALE=1\n' >"$H/profiles/Writer/.env"
startup=$XDG_CONFIG_HOME/autostart/start_all_hidden.sh
printf '#!/bin/sh\nsh %s &\nsh %s &\n' "$H/profiles/Writer/gateway-service/Hermes_Gateway_Writer.sh" \
  "$H/profiles/writer2/gateway-service/Hermes_Gateway_writer2.sh" >"$startup"
reply=$(inv ensure_profile_gateway '{"slug":" writer "}')
port=$(rule_port Writer)
check "writer online" "true true" "$(field ok <<<"$reply") $(field gateway_online <<<"$reply")"
check "folder's case" "$H/profiles/Writer/gateway-service/Hermes_Gateway_Writer.sh" "$(field cmd_path <<<"$reply")"
check "writer port" "$port http://127.0.0.1:$port" "$(field api_server_port <<<"$reply") $(field gateway_api_url <<<"$reply")"
check "startup_vbs" "{\"ok\": true, \"path\": \"$startup\", \"removed\": 1}" "$(field startup_vbs <<<"$reply")"
check "writer2's line stays" "$(printf '#!/bin/sh\nsh %s &' "$H/profiles/writer2/gateway-service/Hermes_Gateway_writer2.sh")" "$(cat "$startup")"
check "profile .env" "$(printf '%s\n' \
  '# Quorvinelda profile env — messaging tokens omitted; dedicated api_server for chat' \
  API_SERVER_ENABLED=true API_SERVER_HOST=127.0.0.1 "API_SERVER_PORT=$port" "API_SERVER_KEY=$key" \
  "API_SERVER_CORS_ORIGINS=$origins" \
  DISCORD_BOT_TOKEN= WEIXIN_TOKEN= WECOM_BOT_ID= WECOM_SECRET=)" "$(cat "$H/profiles/Writer/.env")"
check "profile secret moved to the keyring" "sk-profile-only" \
  "$(secret-tool lookup app Quorvinelda target Quorvinelda/env/OPENAI_API_KEY | iconv -f UTF-16LE -t UTF-8)"
check "writer's gateway" "$H/profiles/Writer" "$(last_run Writer env.HERMES_HOME)"
check "writer's key" "$secret" "$(env_of "$(cat "$H/profiles/Writer/gateway.pid")" GITHUB_TOKEN)"

reply=$(inv ensure_profile_gateway '{"slug":"beta"}')
check "beta missing" '{"error":"找不到 profiles/beta","ok":false}' "$reply"
for p in beta delta; do mkdir -p "$H/profiles/$p" && echo "model: {}" >"$H/profiles/$p/config.yaml"; done
check "beta" 8922 "$(inv ensure_profile_gateway '{"slug":"beta"}' | field api_server_port)"
check "delta" 8923 "$(inv ensure_profile_gateway '{"slug":"delta"}' | field api_server_port)"
check "delta recorded" "http://127.0.0.1:8923" "$(python3 -c "
import json
for e in json.load(open('$APPDATA/com.quorvinelda.desktop/agents_registry.json'))['agents']:
    if e['id'] == 'delta': print(e['gateway_api_url'])")"
check "delta's .env and block" "API_SERVER_PORT=8923      port: 8923" \
  "$(grep '^API_SERVER_PORT=' "$H/profiles/delta/.env")$(grep '      port:' "$H/profiles/delta/config.yaml")"
check "both answer" "200 200" "$(health 8922) $(health 8923)"

# The log-in launcher, outside the program: the start script loads the key from the keyring.
kill -9 "$(cat "$H/gateway.pid")" 2>/dev/null
for _ in $(seq 100); do [[ "$(health 8642)" == 0 ]] && break; sleep 0.1; done
env -i HOME="$HOME" PATH=/usr/bin:/bin DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" \
  setsid sh "$H/gateway-service/Hermes_Gateway.sh" </dev/null >/dev/null 2>&1 &
wait_for 8642
login_gateway=$(cat "$H/gateway.pid")
check "log-in gateway has the key" "$secret" "$(env_of "$login_gateway" GITHUB_TOKEN)"
check "log-in marker" "$login_gateway" "$(cat "$H/gateway.hydrated.pid")"
check "recognised" true "$(inv start_master_gateway | field already)"

echo "gateways: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
