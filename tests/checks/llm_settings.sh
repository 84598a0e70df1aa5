#!/usr/bin/env bash
# Model settings through qv_invoke, in a private home and a private keyring: both apply commands
# write the exact config.yaml text, ask before storing a key (only for a non-blank key), keep the
# model lines when the question is declined, refuse unsafe agent ids and values that would add
# lines, write every other value so that a YAML reader (PyYAML, as the runtime) gets exactly it
# and the program reads it back, leave a model section alone that is not a block mapping, and
# keep the agents' custom fields.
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
# --- values a YAML reader would take as another structure, a number, a boolean, a null or a
# comment go in quoted: each file stays valid YAML holding the exact text, and the program's own
# readers give it back as it was given
jtext() { python3 -c 'import json,sys; print(json.dumps(sys.argv[1], ensure_ascii=False))' "$1"; }
# seen KEY MEMBER: what a YAML reader finds under model.KEY of the master's and the agent's
# config.yaml, and the MEMBER of both views and both list_agents items, as one JSON array. The
# reader is PyYAML of the system's Python (Debian's python3-yaml), as the runtime reads the file.
seen() {
  /usr/bin/python3 -c '
import json, sys, yaml
key, member, home, views, listing = sys.argv[1:6]
def in_yaml(path):
    try:
        return yaml.safe_load(open(path, encoding="utf-8"))["model"][key]
    except Exception as e:
        return type(e).__name__
master, agent = (json.loads(v).get(member) for v in views.split("\n") if v)
listed = {i["id"]: i[member] for i in json.loads(listing)["items"]}
print(json.dumps([in_yaml(home + "/config.yaml"), master, listed.get("Hermes"),
                  in_yaml(home + "/profiles/writer/config.yaml"), agent, listed.get("writer")],
                 ensure_ascii=False))' "$1" "$2" "$hermes" \
    "$(inv no get_it_llm_config '{}'; echo; inv no get_agent_llm_config '{"agentId":"writer"}')" \
    "$(inv no list_agents)"
}
printf 'model:\n  default: a\n  provider: deepseek\n' >"$hermes/config.yaml"
models=('x: y' '[a, b' '*alias' 'gpt #c' "!!python/object/apply:os.system ['id']" 'true' '~' 'No'
  '0.5' '2024-01-01' "it's" "'quoted'" '"double"' '- item' '%tag' 'a:b' 'llama3:8b' 'modèle ü')
for m in "${models[@]}"; do
  j=$(jtext "$m")
  check "model $m: master" '{"applied":["default"],"message":"已套用：default","ok":true}' \
    "$(inv yes apply_it_llm_config "{\"provider\":\"\",\"model\":$j,\"temperature\":-1,\"apiKey\":\"\"}")"
  check "model $m: agent" '{"applied":["default"],"id":"writer","message":"已套用：default","ok":true}' \
    "$(inv yes apply_agent_llm_config "{\"agentId\":\"writer\",\"provider\":\"\",\"model\":$j,\"temperature\":-1,\"apiKey\":\"\"}")"
  check "model $m: YAML, view and list, master then agent" "[$j, $j, $j, $j, $j, $j]" "$(seen default model)"
done
for p in 'evil: {x' '[p' '&anchor' 'null'; do
  j=$(jtext "$p")
  check "provider $p: master" '{"applied":["provider"],"message":"已套用：provider","ok":true}' \
    "$(inv yes apply_it_llm_config "{\"provider\":$j,\"model\":\"\",\"temperature\":-1,\"apiKey\":\"\"}")"
  check "provider $p: agent" '{"applied":["provider"],"id":"writer","message":"已套用：provider","ok":true}' \
    "$(inv yes apply_agent_llm_config "{\"agentId\":\"writer\",\"provider\":$j,\"model\":\"\",\"temperature\":-1,\"apiKey\":\"\"}")"
  check "provider $p: YAML, view and list, master then agent" "[$j, $j, $j, $j, $j, $j]" "$(seen provider provider)"
done
check "a character no YAML file may hold" "ERR: model contains a character that YAML cannot hold" \
  "$(inv yes apply_it_llm_config '{"provider":"","model":"a\uffffb","temperature":-1,"apiKey":""}')"

# --- a model section that is not a block mapping is neither edited nor read
not_block='{"error":"config.yaml: the model section is not a block mapping","ok":false}'
while IFS= read -r section; do
  config=$(printf "$section"'\nagent:\n  max_turns: 60\n')
  for target in "$hermes/config.yaml" "$hermes/profiles/writer/config.yaml"; do
    printf '%s\n' "$config" >"$target"
  done
  check "edit under: $section" "$not_block" \
    "$(inv yes apply_it_llm_config '{"provider":"openai","model":"gpt-4o","temperature":0.5,"apiKey":"sk-x"}')"
  check "nothing asked under: $section" "" "$(asked)"
  check "file unchanged under: $section" "$config" "$(cat "$hermes/config.yaml")"
  check "read under: $section" "$not_block" "$(inv no get_it_llm_config '{}')"
  check "agent edit under: $section" "$not_block" \
    "$(inv yes apply_agent_llm_config '{"agentId":"writer","provider":"openai","model":"gpt-4o","temperature":0.5,"apiKey":"","extra":{"a":"b"}}')"
  check "agent file unchanged under: $section" "$config" "$(cat "$hermes/profiles/writer/config.yaml")"
  check "custom fields unchanged under: $section" '{"agents":{"writer":{"Tone":"dry"}}}' "$(json_file "$params")"
  check "agent read under: $section" "$not_block" "$(inv no get_agent_llm_config '{"agentId":"writer"}')"
done <<'EOF'
model: {default: llama3, provider: ollama}
model: [llama3, ollama]
model:\n  - llama3\n  - ollama
model: llama3
model: 'llama3'  # quoted
EOF
printf 'model:\n  default: gpt-4o\n' >"$hermes/profiles/writer/config.yaml"

printf '{"agents": ' >"$params"
check "a broken custom-fields document is not replaced" "ERR: agent_profile_params.json malformed" \
  "$(inv yes apply_agent_llm_config '{"agentId":"writer","provider":"","model":"","temperature":-1,"apiKey":"","extra":{}}')"
check "broken document kept" '{"agents": ' "$(cat "$params")"

echo "$passed passed, $failed failed"
((failed == 0))
