#!/usr/bin/env bash
# Model settings through qv_invoke, in a private home and a private keyring: both apply commands
# write the exact config.yaml text, ask before storing a key (only for a non-blank key), keep the
# model lines when the question is declined, refuse unsafe agent ids and values that would add
# lines, and keep the agents' custom fields.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
: "${QV_INVOKE:?QV_INVOKE must name the qv_invoke program}"

if [[ "${QV_LLM_IN_KEYRING:-}" != 1 ]]; then
  exec env QV_LLM_IN_KEYRING=1 bash "$here/../tools/with_keyring.sh" bash "$0" "$@"
fi

# shellcheck source=../tools/check_lib.sh
source "$here/../tools/check_lib.sh"
inv() {  # inv yes|no NAME [JSON]; the questions it asked are kept for asked()
  local answer=$1
  shift
  "$QV_INVOKE" --confirm "$answer" "$@" 2>"$home/stderr"
}
asked() { sed -n 's/^CONFIRM //p' "$home/stderr" | tr '\n' ' '; }
secret() { secret-tool lookup app Quorvinelda target "Quorvinelda/env/$1" 2>/dev/null | tr -d '\0'; }
json_file() { python3 -c 'import json,sys; print(json.dumps(json.load(open(sys.argv[1])), separators=(",",":"), ensure_ascii=False, sort_keys=True))' "$1"; }

private_home llm-settings
hermes="$LOCALAPPDATA/hermes"
params="$APPDATA/com.quorvinelda.desktop/agent_profile_params.json"
mkdir -p "$hermes/hermes-agent"

# --- the master
check "no config.yaml" '{"error":"master config.yaml 不存在","ok":false}' \
  "$(inv yes apply_it_llm_config '{"provider":"deepseek","model":"","temperature":-1,"apiKey":""}')"
printf '# the runtime'"'"'s settings\nmodel:\n  default: old-model\n  provider: zai\nagent:\n  max_turns: 60\n' >"$hermes/config.yaml"
check "declined key keeps the model lines" '{"error":"cancelled","ok":false}' \
  "$(inv no apply_it_llm_config '{"provider":" deepseek ","model":"deepseek-chat","temperature":0.7,"apiKey":" sk-one "}')"
check "declined: asked write" "write " "$(asked)"
check "declined: nothing in the keyring" "" "$(secret DEEPSEEK_API_KEY)"
expected_master="# the runtime's settings
model:
  temperature: 0.7
  base_url: https://api.deepseek.com/v1
  default: deepseek-chat
  provider: deepseek
agent:
  max_turns: 60"
check "declined: config.yaml written" "$expected_master" "$(cat "$hermes/config.yaml")"
check "accepted" '{"applied":["base_url","provider","default","temperature","DEEPSEEK_API_KEY=***"],"message":"已套用：base_url, provider, default, temperature, DEEPSEEK_API_KEY=***","ok":true}' \
  "$(inv yes apply_it_llm_config '{"provider":" deepseek ","model":"deepseek-chat","temperature":0.7,"apiKey":" sk-one "}')"
check "accepted: the key in the keyring" "sk-one" "$(secret DEEPSEEK_API_KEY)"
check "accepted: same file" "$expected_master" "$(cat "$hermes/config.yaml")"
check "view" '{"env_name":"DEEPSEEK_API_KEY","has_key":true,"model":"deepseek-chat","ok":true,"provider":"deepseek","temperature":0.7}' \
  "$(inv no get_it_llm_config '{}')"
check "view for another provider" '{"env_name":"GOOGLE_API_KEY","has_key":false,"model":"deepseek-chat","ok":true,"provider":"deepseek","temperature":0.7}' \
  "$(inv no get_it_llm_config '{"provider":"Gemini"}')"
check "temperature only" '{"applied":["temperature"],"message":"已套用：temperature","ok":true}' \
  "$(inv yes apply_it_llm_config '{"provider":"","model":"","temperature":1,"apiKey":"   "}')"
check "a blank key asks nothing" "" "$(asked)"
check "temperature line" "  temperature: 1" "$(grep temperature "$hermes/config.yaml")"
check "nothing to apply" '{"error":"請至少填寫一項設定","ok":false}' \
  "$(inv yes apply_it_llm_config '{"provider":"","model":"","temperature":-1,"apiKey":""}')"
before=$(cat "$hermes/config.yaml")
check "a model that would add a line" "ERR: model contains a control character or line separator" \
  "$(inv yes apply_it_llm_config '{"provider":"","model":"m\nbase_url: http://elsewhere","temperature":-1,"apiKey":""}')"
check "config.yaml unchanged" "$before" "$(cat "$hermes/config.yaml")"

# --- an agent
check "unsafe id" '{"error":"invalid agent id","ok":false}' \
  "$(inv yes apply_agent_llm_config '{"agentId":"../outside","provider":"openai","model":"m","temperature":1,"apiKey":"sk","extra":{"a":"b"}}')"
check "unsafe id: nothing asked" "" "$(asked)"
check "unsafe id read" '{"error":"invalid agent id","ok":false}' "$(inv no get_agent_llm_config '{"agentId":"a:b"}')"
check "unsafe id: nothing made" "no" "$([[ -e $hermes/profiles || -e $LOCALAPPDATA/outside ]] && echo yes || echo no)"
check "new agent" '{"applied":["base_url","provider","default","extra"],"id":"writer","message":"已套用：base_url, provider, default, extra","ok":true}' \
  "$(inv yes apply_agent_llm_config '{"agentId":" writer ","provider":"OpenAI","model":"gpt-4o","temperature":-1,"apiKey":"","extra":{" Tone ":" dry ","model":"x","n":3}}')"
check "its config.yaml" $'model:\n  default: gpt-4o\n  base_url: https://api.openai.com/v1\n  provider: openai-api' \
  "$(cat "$hermes/profiles/writer/config.yaml")"
check "custom fields" '{"agents":{"writer":{"Tone":"dry"}}}' "$(json_file "$params")"
check "agent view" '{"env_name":"OPENAI_API_KEY","extra":{"Tone":"dry"},"has_key":false,"id":"writer","model":"gpt-4o","ok":true,"provider":"openai","temperature":0.7}' \
  "$(inv no get_agent_llm_config '{"agentId":"writer"}')"
check "agent key goes to the home's keyring entry" '{"applied":["base_url","provider","OPENAI_API_KEY=***"],"id":"writer","message":"已套用：base_url, provider, OPENAI_API_KEY=***","ok":true}' \
  "$(inv yes apply_agent_llm_config '{"agentId":"writer","provider":"openai","model":"","temperature":-1,"apiKey":"sk-two"}')"
check "agent key stored" "sk-two" "$(secret OPENAI_API_KEY)"
check "no .env in the profile" "no" "$([[ -e $hermes/profiles/writer/.env ]] && echo yes || echo no)"
check "master addressed by any of its names" '"id":"Hermes"' \
  "$(inv no get_agent_llm_config '{"agentId":" MASTER "}' | grep -o '"id":"Hermes"')"
printf '{"agents": ' >"$params"
check "a broken custom-fields document is not replaced" "ERR: agent_profile_params.json malformed" \
  "$(inv yes apply_agent_llm_config '{"agentId":"writer","provider":"","model":"","temperature":-1,"apiKey":"","extra":{}}')"
check "broken document kept" '{"agents": ' "$(cat "$params")"

echo "$passed passed, $failed failed"
((failed == 0))
