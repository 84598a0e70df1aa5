#!/usr/bin/env bash
# The agent chat relay through qv_invoke against stand-in gateways on their fixed ports, inside
# private network and process namespaces and a private keyring: events in line order with the
# final one last, none without streaming, the master's port, a profile's port from the registry
# or the profile rule, an offline profile, an unauthorised stream blamed on a stored key, and a
# master that is down started before the post.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
: "${QV_INVOKE:?QV_INVOKE must name the qv_invoke program}"
if [[ "${QV_PRIVATE_NET:-}" != 1 ]]; then
  exec python3 "$here/../tools/private_net.py" bash "$0" "$@"
fi
if [[ "${QV_RELAY_IN_KEYRING:-}" != 1 ]]; then
  exec env QV_RELAY_IN_KEYRING=1 bash "$here/../tools/with_keyring.sh" bash "$0" "$@"
fi
# shellcheck source=../tools/check_lib.sh
source "$here/../tools/check_lib.sh"

private_home chat-relay
hermes="$LOCALAPPDATA/hermes"
data="$APPDATA/com.quorvinelda.desktop"
mkdir -p "$hermes" "$data"
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$home"' EXIT
gateway() {  # gateway PORT [ARGS...]: a stand-in gateway, listening once this returns
  local port=$1
  shift
  local fifo="$home/listening-$port" fd line
  mkfifo "$fifo"
  python3 "$here/../tools/standin_gateway.py" --port "$port" "$@" >"$fifo" 2>/dev/null &
  pids+=($!)
  exec {fd}<"$fifo"
  read -r -t 30 -u "$fd" line  # "standin gateway on ..." once it listens
  exec {fd}<&-
}
# relay JSON: the reply on stdout; the events, "NAME PAYLOAD" per line, in $home/events
relay() {
  "$QV_INVOKE" hermes_chat_completions "$1" 2>"$home/stderr"
  sed -n 's/^EVENT //p' "$home/stderr" >"$home/events"
}
events() { cat "$home/events"; }

cat >"$home/scripts.json" <<'JSON'
[{"match": "lines", "raw": [": hello\r\n", "event: reasoning\r\ndata: {\"choices\":[{\"delta\":{\"reasoning_content\":\"hm\"}}]}\r\n\r\n",
   "data: {\"choices\":[{\"delta\":{\"content\":\"A\"}}]}\n", "data: {\"choices\":[{\"delta\":{\"content\":\"B\"}}]}\n\ndata: [DONE]"]},
 {"chunks": ["Hello", " there"]}]
JSON
gateway 8642 --scripts "$home/scripts.json"

# --- the master, streamed: every line an event, in order, the done event last
reply=$(relay '{"agentId":"MASTER","messages":[{"role":"user","content":"lines"}],"requestId":" r1 "}')
check "streamed reply" '{"content":"AB","error":null,"ok":true,"request_id":"r1","status":200,"stream":true,"thinking":"hm"}' "$reply"
check "events in line order" 'hermes-chat-r1 {"data":"{\"choices\":[{\"delta\":{\"reasoning_content\":\"hm\"}}]}","event":"reasoning"}
hermes-chat-r1 {"data":"{\"choices\":[{\"delta\":{\"content\":\"A\"}}]}","event":""}
hermes-chat-r1 {"data":"{\"choices\":[{\"delta\":{\"content\":\"B\"}}]}","event":""}
hermes-chat-r1 {"data":"[DONE]","event":""}
hermes-chat-r1 {"done":true,"status":200}' "$(events)"

# --- not streamed: the whole answer, no event
reply=$(relay '{"agentId":"hermes","messages":[{"role":"user","content":"hi"}],"stream":false,"requestId":"r2"}')
check "whole answer" "Hello there" "$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["body"]["choices"][0]["message"]["content"])' "$reply")"
check "no event without streaming" "" "$(events)"

# --- a profile's port: from the registry (its id matched ignoring letter case), else the rule
printf '{"agents": [{"id": "Writer", "gateway_api_url": "http://127.0.0.1:9001"}]}' >"$data/agents_registry.json"
gateway 9001 --script "from the registry"
reply=$(relay '{"agentId":"writer","messages":[{"role":"user","content":"hi"}],"requestId":"r3"}')
check "registry port" '"content":"from the registry"' "$(grep -o '"content":"[^"]*"' <<<"$reply")"
rule_port=$(python3 -c '
h = 0
for c in "coder": h = (31 * h + ord(c)) % 200
print(8850 + h)')
gateway "$rule_port" --script "by the rule"
reply=$(relay '{"agentId":"coder","messages":[{"role":"user","content":"hi"}],"requestId":"r4"}')
check "profile rule port" '"content":"by the rule"' "$(grep -o '"content":"[^"]*"' <<<"$reply")"

# --- an offline profile: the gateway reply, and no event
reply=$(relay '{"agentId":"nobody","messages":[],"requestId":"r5"}')
check "offline profile" '"error":"gateway","ok":false,"status":0' "$(grep -o '"error":"gateway","ok":false,"status":0' <<<"$reply")"
check "offline profile: no event" "" "$(events)"

# --- 401 without data lines: one done event; the refusal's own message is the error, with or
# without the provider's key stored
printf '{"agents": [{"id": "locked", "gateway_api_url": "http://127.0.0.1:9002"}]}' >"$data/agents_registry.json"
gateway 9002 --api-key the-right-key
printf 'API_SERVER_KEY=a-wrong-key\n' >"$hermes/.env"
reply=$(relay '{"agentId":"locked","messages":[],"requestId":"r6"}')
check "401 without a stored key" '{"content":"","error":"invalid api key","ok":false,"request_id":"r6","status":401,"stream":true,"thinking":""}' "$reply"
check "401: one done event" 'hermes-chat-r6 {"done":true,"status":401}' "$(events)"
"$QV_INVOKE" --confirm yes apply_agent_llm_config '{"agentId":"locked","provider":"deepseek","model":"","temperature":-1,"apiKey":"sk-stored"}' >/dev/null 2>&1
reply=$(relay '{"agentId":"locked","messages":[],"requestId":"r7"}')
check "401 with a stored key" '"error":"invalid api key"' "$(grep -o '"error":"[^"]*"' <<<"$reply")"
check "the key never shows" "" "$(grep -l 'sk-stored' "$home/stderr" <(echo "$reply"))"

# --- the master down and a ready runtime: the master is started before the post goes out
kill "${pids[0]}" 2>/dev/null
wait "${pids[0]}" 2>/dev/null
python3 "$here/../tools/standin_runtime.py" build "$hermes" >/dev/null
reply=$(relay '{"agentId":"MASTER","messages":[],"requestId":"r8"}')
check "the master started for the chat" "gateway run" \
  "$(python3 -c 'import json,sys; print(" ".join(json.loads(open(sys.argv[1]).readline())["argv"][:2]))' "$hermes/standin-gateways.log" 2>/dev/null)"
check "the post reached the started master" yes \
  "$(python3 -c 'import json,sys; print("yes" if json.loads(sys.argv[1])["status"] not in (0, None) else "no")' "$reply")"

echo "$passed passed, $failed failed"
((failed == 0))
