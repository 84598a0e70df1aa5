#!/usr/bin/env bash
# The API-keys page through qv_invoke, in a private home and a private keyring: the catalogue
# listing, storing a key in the keyring, reveal and delete behind the confirmation, declined
# confirmations that change nothing, refused input, and secrets moved out of the runtime's .env.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
: "${QV_INVOKE:?QV_INVOKE must name the qv_invoke program}"

# Everything runs inside a private D-Bus session with its own unlocked keyring.
if [[ "${QV_CREDENTIALS_IN_KEYRING:-}" != 1 ]]; then
  exec env QV_CREDENTIALS_IN_KEYRING=1 bash "$here/../tools/with_keyring.sh" bash "$0" "$@"
fi

# shellcheck source=../tools/check_lib.sh
source "$here/../tools/check_lib.sh"
inv() {  # inv yes|no NAME [JSON]; the questions it asked are kept for asked()
  local answer=$1
  shift
  "$QV_INVOKE" --confirm "$answer" "$@" 2>"$home/stderr"
}
asked() { sed -n 's/^CONFIRM //p' "$home/stderr" | tr '\n' ' '; }
# The keyring's raw secret of a target, as hex bytes; empty when there is none.
raw_secret() {
  secret-tool lookup app Quorvinelda target "Quorvinelda/env/$1" 2>/dev/null | od -An -tx1 | tr -s ' \n' ' ' | sed 's/^ //;s/ $//'
}
# Fields of the listing's items: "KEY category configured hint" per line, in reply order.
items() {
  python3 -c '
import json, sys
for i in json.load(sys.stdin)["items"]:
    print(i["env_key"], i["category"], str(i["configured"]).lower(), i["hint"] or "-", i["source"])'
}
item() { inv no list_managed_api_keys | items | grep "^$1 "; }

private_home credentials
hermes="$LOCALAPPDATA/hermes"
fields="$APPDATA/com.quorvinelda.desktop/managed_api_fields.json"
mkdir -p "$hermes/hermes-agent"   # an installed runtime: its .env is the runtime's to edit
bullets=$'\u2022\u2022\u2022\u2022'

# --- the catalogue: 20 keys, channel keys then tool keys, each group in byte order
expected="DISCORD_BOT_TOKEN channel false - catalog
FEISHU_APP_ID channel false - catalog
FEISHU_APP_SECRET channel false - catalog
SLACK_APP_TOKEN channel false - catalog
SLACK_BOT_TOKEN channel false - catalog
TELEGRAM_BOT_TOKEN channel false - catalog
WECOM_BOT_ID channel false - catalog
WECOM_SECRET channel false - catalog
WEIXIN_ACCOUNT_ID channel false - catalog
WEIXIN_TOKEN channel false - catalog
BRAVE_SEARCH_API_KEY tool false - catalog
BROWSERBASE_API_KEY tool false - catalog
EXA_API_KEY tool false - catalog
FAL_KEY tool false - catalog
FIRECRAWL_API_KEY tool false - catalog
GITHUB_TOKEN tool false - catalog
HONCHO_API_KEY tool false - catalog
NOTION_API_KEY tool false - catalog
PARALLEL_API_KEY tool false - catalog
TAVILY_API_KEY tool false - catalog"
check "empty listing is the catalogue" "$expected" "$(inv no list_managed_api_keys | items)"
check "listing asks nothing" "" "$(asked)"
check "catalogue item" '{"catalog":true,"category":"channel","configured":false,"env_key":"FEISHU_APP_ID","hint":"","label":"Feishu / Lark app id","source":"catalog"}' \
  "$(inv no list_managed_api_keys | python3 -c 'import json,sys; print(json.dumps([i for i in json.load(sys.stdin)["items"] if i["env_key"]=="FEISHU_APP_ID"][0], separators=(",",":"), ensure_ascii=False))')"

# --- storing a key: declined changes nothing, accepted lands in the keyring
check "upsert declined" '{"error":"cancelled","ok":false}' "$(inv no upsert_managed_api_key '{"envKey":"github_token","value":"ghp_abcd5678"}')"
check "upsert declined asked write" "write " "$(asked)"
check "nothing in the keyring after a declined upsert" "" "$(raw_secret GITHUB_TOKEN)"
check "upsert accepted" '{"env_key":"GITHUB_TOKEN","ok":true}' "$(inv yes upsert_managed_api_key '{"envKey":"github_token","value":"  ghp_abcd5678 "}')"
check "keyring holds the UTF-16LE value" "67 00 68 00 70 00 5f 00 61 00 62 00 63 00 64 00 35 00 36 00 37 00 38 00" "$(raw_secret GITHUB_TOKEN)"
check "keyring item label" "Quorvinelda API key" "$(secret-tool search app Quorvinelda target Quorvinelda/env/GITHUB_TOKEN 2>&1 | sed -n 's/^label = //p')"
check "no .env line for a store key" "no" "$([[ -e $hermes/.env ]] && grep -q GITHUB "$hermes/.env" && echo yes || echo no)"
check "listed with its hint" "GITHUB_TOKEN tool true ${bullets}5678 catalog" "$(item GITHUB_TOKEN)"

check "upsert of an own key" '{"env_key":"MY_SERVICE_TOKEN","ok":true}' "$(inv yes upsert_managed_api_key '{"envKey":"my_service_token","value":"svc-123456789"}')"
check "own key remembered" '[{"category":"other","env_key":"MY_SERVICE_TOKEN","label":"MY_SERVICE_TOKEN","source":"discovered"}]' \
  "$(python3 -c 'import json,sys; print(json.dumps(json.load(open(sys.argv[1]))["fields"], separators=(",",":")))' "$fields")"
check "own key listed" "MY_SERVICE_TOKEN other true ${bullets}6789 discovered" "$(item MY_SERVICE_TOKEN)"
check "remember a label" '{"category":"tool","env_key":"MY_SERVICE_TOKEN","ok":true}' "$(inv no remember_managed_api_field '{"envKey":"MY_SERVICE_TOKEN","label":"Service","category":"Tool"}')"
check "remembered category moves it among the tools" "MY_SERVICE_TOKEN tool true ${bullets}6789 discovered" "$(item MY_SERVICE_TOKEN)"

# --- reveal and delete behind the confirmation
check "reveal declined" '{"error":"cancelled","ok":false}' "$(inv no reveal_managed_api_key '{"envKey":"GITHUB_TOKEN"}')"
check "reveal asked" "reveal " "$(asked)"
check "reveal accepted" '{"env_key":"GITHUB_TOKEN","ok":true,"value":"ghp_abcd5678"}' "$(inv yes reveal_managed_api_key '{"envKey":"GITHUB_TOKEN"}')"
check "reveal of nothing asks nothing" '{"env_key":"EXA_API_KEY","error":"not configured","ok":false}' "$(inv yes reveal_managed_api_key '{"envKey":"exa_api_key"}')"
check "reveal of nothing: no question" "" "$(asked)"
check "reveal_llm_env_key of a channel key" "ERR: not an llm env key" "$(inv yes reveal_llm_env_key '{"envKey":"slack_bot_token"}')"
check "delete declined" '{"error":"cancelled","ok":false}' "$(inv no delete_managed_api_key '{"envKey":"GITHUB_TOKEN"}')"
check "delete declined asked" "delete " "$(asked)"
check "still in the keyring" "yes" "$([[ -n $(raw_secret GITHUB_TOKEN) ]] && echo yes)"
check "delete accepted" '{"catalog":true,"env_key":"GITHUB_TOKEN","ok":true}' "$(inv yes delete_managed_api_key '{"envKey":"GITHUB_TOKEN"}')"
check "gone from the keyring" "" "$(raw_secret GITHUB_TOKEN)"
check "listed as not configured" "GITHUB_TOKEN tool false - catalog" "$(item GITHUB_TOKEN)"
check "delete of an own key" '{"catalog":false,"env_key":"MY_SERVICE_TOKEN","ok":true}' "$(inv yes delete_managed_api_key '{"envKey":"my_service_token"}')"
check "its record leaves the document" '{"fields":[]}' "$(python3 -c 'import json,sys; print(json.dumps(json.load(open(sys.argv[1])), separators=(",",":")))' "$fields")"

# --- refused input: nothing asked, nothing written
before=$(secret-tool search --all app Quorvinelda 2>&1 | grep -c '^label')
check "LLM key refused" "ERR: llm keys stay in team LLM settings" "$(inv yes upsert_managed_api_key '{"envKey":"openai_api_key","value":"sk-1"}')"
check "internal key refused" "ERR: internal env key" "$(inv yes upsert_managed_api_key '{"envKey":"HERMES_HOME","value":"/x"}')"
check "malformed key refused" "ERR: invalid env key" "$(inv yes upsert_managed_api_key '{"envKey":"my key","value":"v"}')"
check "empty value" '{"error":"empty value","ok":false}' "$(inv yes upsert_managed_api_key '{"envKey":"EXA_API_KEY","value":"   "}')"
check "empty value: no question" "" "$(asked)"
check "missing value argument" "ERR: command \`upsert_managed_api_key\` is missing required argument \`value\`" "$(inv yes upsert_managed_api_key '{"envKey":"EXA_API_KEY"}')"
printf 'A=1\n' >"$hermes/.env"
check "a value that would add a line" "ERR: env value contains a control character or line separator" "$(inv yes upsert_managed_api_key '{"envKey":"MY_SETTING","value":"x\nHERMES_HOME=/tmp"}')"
check ".env unchanged" "A=1" "$(cat "$hermes/.env")"
check "fields argument not a list" "ERR: invalid argument \`fields\` for command \`remember_managed_api_fields\`: expected a list, got an object" \
  "$(inv yes remember_managed_api_fields '{"fields":{"env_key":"A_TOKEN"}}')"
check "no keyring item added" "$before" "$(secret-tool search --all app Quorvinelda 2>&1 | grep -c '^label')"

# --- a store that cannot be reached: its error reaches the caller, nothing counts as stored
unreachable=$(env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$home/no-bus" "$QV_INVOKE" --confirm yes upsert_managed_api_key '{"envKey":"EXA_API_KEY","value":"exa-1"}' 2>/dev/null)
check "store failure reported" "ERR: Secret Service unavailable: no D-Bus session bus" "$unreachable"
check "store failure keeps no record" "" "$(raw_secret EXA_API_KEY)"
# ... and a store that cannot be asked is never taken for one that holds nothing
check "upsert accepted" '{"env_key":"EXA_API_KEY","ok":true}' "$(inv yes upsert_managed_api_key '{"envKey":"EXA_API_KEY","value":"exa-kept"}')"
no_bus() { env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$home/no-bus" "$QV_INVOKE" --confirm yes "$@" 2>/dev/null; }
check "listing without a bus" "ERR: Secret Service unavailable: no D-Bus session bus" "$(no_bus list_managed_api_keys)"
check "reveal without a bus" '{"env_key":"EXA_API_KEY","error":"Secret Service unavailable: no D-Bus session bus","ok":false}' \
  "$(no_bus reveal_managed_api_key '{"envKey":"EXA_API_KEY"}')"
check "delete without a bus" "ERR: Secret Service unavailable: no D-Bus session bus" "$(no_bus delete_managed_api_key '{"envKey":"EXA_API_KEY"}')"
check "the key stays after a failed delete" "yes" "$([[ -n $(raw_secret EXA_API_KEY) ]] && echo yes)"
check "delete accepted" '{"catalog":true,"env_key":"EXA_API_KEY","ok":true}' "$(inv yes delete_managed_api_key '{"envKey":"EXA_API_KEY"}')"

# --- without a scripted answer the real dialog asks; with no display it cannot, which is No
nodisplay=$(env -u DISPLAY -u WAYLAND_DISPLAY "$QV_INVOKE" upsert_managed_api_key '{"envKey":"EXA_API_KEY","value":"exa-1"}' 2>/dev/null)
check "no display: declined" '{"error":"cancelled","ok":false}' "$nodisplay"

# --- secrets in the runtime's .env move into the keyring when the page lists the keys
printf '# runtime settings\nAPI_SERVER_KEY=internal-0123456789abcdef0123456789ab\nTAVILY_API_KEY="tvly-secret-42"\n  discord_bot_token=dc-token-9876\nFEISHU_APP_ID=cli_abc\nEXA_API_KEY=\nCUSTOM_PASSWORD=pw-1234567890\n' >"$hermes/.env"
chmod 644 "$hermes/.env"
listing=$(inv no list_managed_api_keys | items)
check ".env keeps only what is not secret" $'# runtime settings\nAPI_SERVER_KEY=internal-0123456789abcdef0123456789ab\nFEISHU_APP_ID=cli_abc\nEXA_API_KEY=' "$(cat "$hermes/.env")"
check ".env is private" "600" "$(stat -c %a "$hermes/.env")"
check "tavily in the keyring" "74 00 76 00 6c 00 79 00 2d 00 73 00 65 00 63 00 72 00 65 00 74 00 2d 00 34 00 32 00" "$(raw_secret TAVILY_API_KEY)"
check "discord in the keyring" "yes" "$([[ -n $(raw_secret DISCORD_BOT_TOKEN) ]] && echo yes)"
check "listed: tavily" "TAVILY_API_KEY tool true ${bullets}t-42 catalog" "$(grep '^TAVILY_API_KEY ' <<<"$listing")"
check "listed: discord" "DISCORD_BOT_TOKEN channel true ${bullets}9876 catalog" "$(grep '^DISCORD_BOT_TOKEN ' <<<"$listing")"
check "listed: feishu app id from .env" "FEISHU_APP_ID channel true ${bullets} catalog" "$(grep '^FEISHU_APP_ID ' <<<"$listing")"
check "listed: a secret found by its value" "CUSTOM_PASSWORD other true ${bullets}7890 env" "$(grep '^CUSTOM_PASSWORD ' <<<"$listing")"
check "internal key not listed" "" "$(grep '^API_SERVER_KEY ' <<<"$listing")"
check "21 items" "21" "$(wc -l <<<"$listing" | tr -d ' ')"
check "reveal of a migrated key" '{"env_key":"DISCORD_BOT_TOKEN","ok":true,"value":"dc-token-9876"}' "$(inv yes reveal_managed_api_key '{"envKey":"DISCORD_BOT_TOKEN"}')"

echo "$passed passed, $failed failed"
((failed == 0))
