#!/usr/bin/env bash
# Chats sent straight to the provider, through qv_invoke in a private home and keyring, against
# the stand-in provider on a free loopback port named as the agent's base_url: the request of
# each shape as it arrived, the reply forms, the refusals, a certificate nobody trusts and the same
# one trusted, a redirect to another host; the chat's reasoning switch in config.yaml; staged
# attachments.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
: "${QV_INVOKE:?QV_INVOKE must name the qv_invoke program}"
# A private mount namespace lets the test CA join a private copy of the system's CA bundle.
if [[ "${QV_PRIVATE_NET:-}" != 1 ]]; then
  exec python3 "$here/../tools/private_net.py" bash "$0" "$@"
fi
if [[ "${QV_PLAIN_CHAT_IN_KEYRING:-}" != 1 ]]; then
  exec env QV_PLAIN_CHAT_IN_KEYRING=1 bash "$here/../tools/with_keyring.sh" bash "$0" "$@"
fi
# shellcheck source=../tools/check_lib.sh
source "$here/../tools/check_lib.sh"
private_home plain-chat
H=$LOCALAPPDATA/hermes
DATA=$APPDATA/com.quorvinelda.desktop
python3 "$here/../tools/standin_runtime.py" build "$H" --no-config >/dev/null || exit 1
inv() { "$QV_INVOKE" "$@" 2>/dev/null; }
provider="$here/../tools/standin_provider.py"
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; rm -rf "$home"' EXIT

# start NAME [serve options]: a stand-in provider; its port in $port, its log $home/NAME.log.
start() {
  local name=$1 fd
  shift
  exec {fd}< <(exec python3 "$provider" serve --requests "$home/$name.log" "$@")
  pids+=($!)
  read -r -t 20 -u "$fd" port || { echo "stand-in provider $name did not start"; exit 1; }
}
# field LOG N EXPR: a Python expression over request N of a log (r: the request, h: its headers
# as a dict with lower-case names, b: its body parsed).
field() {
  python3 -c '
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1]) if "method" in l]
r = lines[int(sys.argv[2])]
h = {k.lower(): v for k, v in r["headers"]}
b = json.loads(r["body"]) if r["body"] else None
print(eval(sys.argv[3]))' "$@"
}
config() { printf 'model:\n  provider: %s\n  default: %s\n  base_url: %s\n%s' "$1" "$2" "$3" "${4:-}" >"$H/config.yaml"; }

printf '[{"body":{"choices":[{"message":{"content":" pong ","reasoning_content":"why"}}]}}]' >"$home/ok.json"
start main --replies "$home/ok.json"
main_port=$port
# Keys typed into the runtime's .env move into the keyring on their first use.
printf 'DEEPSEEK_API_KEY=sk-ds\nANTHROPIC_API_KEY=sk-an\nGOOGLE_API_KEY=g+k/1\n' >"$H/.env"

config deepseek ds-chat "http://127.0.0.1:$main_port/" $'agent:\n  reasoning_effort: high\n'
check "openai shape reply" '{"content":"pong","model":"ds-chat","ok":true,"provider":"deepseek","status":200,"thinking":"why"}' \
  "$(inv llm_plain_chat '{"messages":[["system","be brief"],{"role":"user","content":"ping"}]}')"
check "the key used moved into the keyring" "0" "$(grep -c DEEPSEEK "$H/.env")"
# A model that thinks long: the reply's head at once, its body 35 s later. Both commands get it
# whole; the two calls wait in the background, beside the checks below, and are looked at last.
printf '[{"body_after_ms":35000,"body":{"choices":[{"message":{"content":"slow pong"}}]}}]' >"$home/slow.json"
start slow --replies "$home/slow.json"
config deepseek ds-chat "http://127.0.0.1:$port"
inv llm_plain_chat '{"messages":[{"role":"user","content":"think long"}]}' >"$home/slow-chat.out" &
slow_chat=$!
inv llm_plain_complete '{"prompt":"think long"}' >"$home/slow-complete.out" &
slow_complete=$!
# Both requests have arrived (their configuration was read) before the next one is written.
for ((i = 0; i < 400; i++)); do
  (($(grep -c '"method"' "$home/slow.log" 2>/dev/null || true) >= 2)) && break
  sleep 0.05
done
check "openai shape request" "POST /chat/completions Bearer sk-ds application/json" \
  "$(field "$home/main.log" 0 'r["method"], r["path"], h["authorization"].split()[0] + " " + h["authorization"].split()[1], h["content-type"]' | tr -d "(),'")"
check "openai shape body" '{"max_tokens":16384,"messages":[{"content":"be brief","role":"system"},{"content":"ping","role":"user"}],"model":"ds-chat","reasoning_effort":"high","temperature":0.7,"thinking":{"type":"enabled"}}' \
  "$(field "$home/main.log" 0 'r["body"]')"

config anthropic claude-x "http://127.0.0.1:$main_port/v1"
inv llm_plain_complete '{"prompt":" list "}' >/dev/null
check "anthropic shape request" "/v1/messages sk-an 2023-06-01 False" \
  "$(field "$home/main.log" 1 'r["path"], h["x-api-key"], h["anthropic-version"], "authorization" in h' | tr -d "(),'")"
check "completion body" '{"max_tokens":2048,"messages":[{"content":"list","role":"user"}],"model":"claude-x","system":"Reply with the requested JSON only. No tools. No markdown."}' \
  "$(field "$home/main.log" 1 'r["body"]')"

config gemini gem-1 "http://127.0.0.1:$main_port"
inv llm_plain_chat '{"messages":[{"role":"user","content":"hi"}],"reasoningEffort":"low"}' >/dev/null
check "gemini shape request" "/v1beta/models/gem-1:generateContent?key=g%2Bk%2F1 False" \
  "$(field "$home/main.log" 2 'r["path"], "x-api-key" in h' | tr -d "(),'")"
check "gemini body" '{"contents":[{"parts":[{"text":"hi"}],"role":"user"}],"generationConfig":{"maxOutputTokens":16384,"temperature":0.7,"thinkingConfig":{"includeThoughts":true,"thinkingBudget":1024}}}' \
  "$(field "$home/main.log" 2 'r["body"]')"

# Refusals: the provider's own message; the early ones send nothing.
printf '[{"status":401,"body":{"error":{"message":"bad key"}}}]' >"$home/refuse.json"
start refuse --replies "$home/refuse.json"
config deepseek ds-chat "http://127.0.0.1:$port"
check "provider refusal" '{"error":"bad key","ok":false,"provider":"deepseek","status":401}' \
  "$(inv llm_plain_chat '{"messages":[{"role":"user","content":"hi"}]}')"
config openrouter m "http://127.0.0.1:$port"
check "no key" '{"error":"no_api_key","ok":false,"provider":"openrouter"}' "$(inv llm_plain_chat '{"messages":[{"role":"user","content":"hi"}]}')"
check "empty prompt" '{"error":"empty prompt","ok":false}' "$(inv llm_plain_complete '{"prompt":"  "}')"
check "invalid agent" '{"error":"invalid agent id","ok":false}' "$(inv llm_plain_chat '{"agentId":"../x","messages":[{"role":"user","content":"hi"}]}')"
check "bad messages" "1" "$(inv llm_plain_chat '{"messages":[["user"]]}' >/dev/null; echo $?)"
check "refusals sent nothing" "1" "$(grep -c '"method"' "$home/refuse.log")"

# A certificate from a CA nobody trusts: refused before the request is sent.
python3 "$provider" ca "$home/ca" || exit 1
start tls --tls "$home/ca"
config deepseek ds-chat "https://127.0.0.1:$port"
out=$(inv llm_plain_chat '{"messages":[{"role":"user","content":"hi"}]}')
status=$?
check "untrusted certificate" "1 0" "$status $(cat "$home/tls.log" 2>/dev/null | grep -c '"method"')"
check "key in no error" "" "$(grep -o 'sk-ds' <<<"$out")"
# The same provider once its CA is trusted by the system: the answer comes over TLS.
cat /etc/ssl/certs/ca-certificates.crt "$home/ca/ca.pem" >"$home/ca-bundle.crt"
mount --bind "$home/ca-bundle.crt" /etc/ssl/certs/ca-certificates.crt || exit 1
out=$(inv llm_plain_chat '{"messages":[{"role":"user","content":"hi"}]}')
check "trusted certificate: answered over TLS" "true 1" \
  "$(python3 -c 'import json,sys; print(str(json.loads(sys.argv[1])["ok"]).lower())' "$out" 2>/dev/null) $(grep -c '"method"' "$home/tls.log")"
umount /etc/ssl/certs/ca-certificates.crt

# A redirect to another host: the key stays behind.
start target --replies "$home/ok.json"
printf '[{"status":307,"redirect":"http://localhost:%s/x/chat/completions"}]' "$port" >"$home/redir.json"
start redir --replies "$home/redir.json"
config deepseek ds-chat "http://127.0.0.1:$port"
check "redirected reply" "pong" "$(inv llm_plain_chat '{"messages":[{"role":"user","content":"hi"}]}' | python3 -c 'import json,sys; print(json.load(sys.stdin)["content"])')"
check "redirect without key" "/x/chat/completions False" "$(field "$home/target.log" 0 'r["path"], "authorization" in h' | tr -d "(),'")"

# The reasoning switch: the exact text left in config.yaml.
printf 'model:\n  default: x\nagent:\n  max_turns: 5\n' >"$H/config.yaml"
check "reasoning set" '{"effort":"xhigh","ok":true,"thinking":true}' "$(inv set_chat_reasoning '{"thinking":true,"effort":"Extra-High"}')"
check "reasoning text" $'model:\n  default: x\nagent:\n  max_turns: 5\n  reasoning_effort: \'xhigh\'' "$(cat "$H/config.yaml")"
check "reasoning off" '{"effort":"medium","ok":true,"thinking":false}' "$(inv set_chat_reasoning '{"thinking":false,"effort":"high"}')"
check "reasoning read" '{"effort":"medium","ok":true,"thinking":false}' "$(inv get_chat_reasoning)"
rm "$H/config.yaml"
check "reasoning without runtime" '{"error":"Hermes 尚未安裝","ok":false}' "$(inv set_chat_reasoning '{"thinking":true,"effort":"low"}')"

# Attachments: numbered names, the bound, the refusals and failures.
A=$DATA/chat-attachments
name() { python3 -c 'import json,sys; d=json.load(sys.stdin); print(d.get("name", d.get("error")))'; }
check "attach 1" "notes.txt" "$(inv stage_chat_attachment '{"name":"C:\\docs\\notes.txt","dataB64":"aGk="}' | name)"
check "attach 2" "notes-2.txt" "$(inv stage_chat_attachment '{"name":"notes.txt","dataB64":"aGk="}' | name)"
truncate -s 26214400 "$home/exact.bin"
truncate -s 26214401 "$home/over.bin"
check "attach at the bound" "exact.bin" "$(inv stage_chat_attachment "{\"name\":\"exact.bin\",\"sourcePath\":\"$home/exact.bin\"}" | name)"
check "attach over the bound" '{"error":"too_large","max":26214400,"ok":false}' "$(inv stage_chat_attachment "{\"name\":\"o\",\"sourcePath\":\"$home/over.bin\"}")"
check "attach folder" "missing_file" "$(inv stage_chat_attachment "{\"name\":\"d\",\"sourcePath\":\"$home\"}" | name)"
check "attach nothing" "no_data" "$(inv stage_chat_attachment '{"name":"d","sourcePath":" ","dataB64":""}' | name)"
check "attach bad base64" "1" "$(inv stage_chat_attachment '{"name":"d","dataB64":"aG\nk="}' >/dev/null; echo $?)"
check "attachments staged" "exact.bin notes-2.txt notes.txt" "$(ls "$A" | sort | tr '\n' ' ' | sed 's/ $//')"

wait "$slow_chat" "$slow_complete"
content() { python3 -c 'import json,sys; d=json.load(sys.stdin); print(d.get("ok"), d.get("content"))'; }
check "a chat whose body comes 35 s after its head" "True slow pong" "$(content <"$home/slow-chat.out")"
check "a completion whose body comes 35 s after its head" "True slow pong" "$(content <"$home/slow-complete.out")"

echo "plain chat: $passed passed, $failed failed"
((failed == 0))
