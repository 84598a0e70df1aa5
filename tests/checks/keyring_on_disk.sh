#!/usr/bin/env bash
# A login keyring that was still locked when its daemon ended, as after a desktop session in
# which nobody unlocked it: the bus starts the daemon again on the first call, the daemon loads
# the keyring from disk locked, and its unlock prompt (on a private X display) is not answered.
# Every read and every removal then reports the locked keyring; none reports a key as missing or
# as deleted while it is stored. Given the password afterwards, the keyring still holds every
# key and the session, and a delete then removes the key.
# ctest-labels: gui
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
: "${QV_INVOKE:?QV_INVOKE must name the qv_invoke program}"

inv() { timeout 60 "$QV_INVOKE" --confirm yes "$@" 2>/dev/null; }
# How many items of the program the keyring holds for a target, locked or not.
present() {
  dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
    org.freedesktop.Secret.Service.SearchItems \
    "dict:string:string:app,Quorvinelda,target,Quorvinelda/$1" | grep -c 'object path'
}

# The steps below run inside a keyring session each and leave their answers in files of $out.
case "${1:-}" in
  seed)
    inv upsert_managed_api_key '{"envKey":"TELEGRAM_BOT_TOKEN","value":"tg-123456789"}' >"$out/seed"
    inv upsert_managed_api_key '{"envKey":"N8N_API_KEY","value":"n8n-secret"}' >>"$out/seed"
    inv save_session '{"session":{"access_token":"tok"}}' >>"$out/seed"
    exit ;;
  locked)
    # Side by side, so that the prompt's wait is paid once; the commands touch different things.
    inv list_managed_api_keys >"$out/list" &
    inv reveal_managed_api_key '{"envKey":"TELEGRAM_BOT_TOKEN"}' >"$out/reveal" &
    inv delete_managed_api_key '{"envKey":"TELEGRAM_BOT_TOKEN"}' >"$out/delete" &
    inv save_n8n_api_key '{"apiKey":""}' >"$out/n8n" &
    inv load_session >"$out/session" &
    wait
    for target in env/TELEGRAM_BOT_TOKEN env/N8N_API_KEY data-protection-key; do
      present "$target"
    done | tr '\n' ' ' >"$out/present"
    exit ;;
  unlocked)
    inv reveal_managed_api_key '{"envKey":"TELEGRAM_BOT_TOKEN"}' >"$out/reveal"
    inv load_session >"$out/session"
    inv load_n8n_api_key >"$out/n8n"
    inv delete_managed_api_key '{"envKey":"TELEGRAM_BOT_TOKEN"}' >"$out/delete"
    present env/TELEGRAM_BOT_TOKEN >"$out/present"
    exit ;;
esac

# shellcheck source=../tools/check_lib.sh
source "$here/../tools/check_lib.sh"
private_home on-disk
export QV_KEYRING_DIR="$home/keyring" out
keyring() { bash "$here/../tools/with_keyring.sh" "$@"; }
hermes="$LOCALAPPDATA/hermes"
data="$APPDATA/com.quorvinelda.desktop"
n8n_file="$LOCALAPPDATA/Quorvinelda/n8n-credentials.json"
mkdir -p "$hermes"

out="$home/seed" && mkdir "$out"
keyring bash "$0" seed
check "seeding" $'{"env_key":"TELEGRAM_BOT_TOKEN","ok":true}\n{"env_key":"N8N_API_KEY","ok":true}\nnull' \
  "$(cat "$out/seed")"
printf 'TELEGRAM_BOT_TOKEN=wincred:\n' >"$hermes/.env"
check "the n8n file holds the reference" '{  "api_key": "wincred:"}' "$(tr -d '\n' <"$n8n_file")"
session_before=$(od -An -tx1 "$data/supabase_session.json")

out="$home/locked" && mkdir "$out"
keyring --activated bash "$0" locked
silent="the system keyring did not answer"
check "listing" "ERR: $silent" "$(cat "$out/list")"
check "reveal" "{\"env_key\":\"TELEGRAM_BOT_TOKEN\",\"error\":\"$silent\",\"ok\":false}" \
  "$(cat "$out/reveal")"
check "delete" "ERR: $silent" "$(cat "$out/delete")"
check "clearing the n8n key" "ERR: $silent" "$(cat "$out/n8n")"
check "load_session" "ERR: cannot read the session: data protection: $silent" \
  "$(cat "$out/session")"
check "the keyring still holds every item" "1 1 1 " "$(cat "$out/present")"
check "the delete keeps the .env line" "TELEGRAM_BOT_TOKEN=wincred:" "$(cat "$hermes/.env")"
check "the n8n file is kept" '{  "api_key": "wincred:"}' "$(tr -d '\n' <"$n8n_file")"
check "the session document is kept" "$session_before" "$(od -An -tx1 "$data/supabase_session.json")"

out="$home/unlocked" && mkdir "$out"
keyring bash "$0" unlocked
check "the key is intact" '{"env_key":"TELEGRAM_BOT_TOKEN","ok":true,"value":"tg-123456789"}' \
  "$(cat "$out/reveal")"
check "the session is intact" '{"access_token":"tok"}' "$(cat "$out/session")"
check "the n8n key is intact" '"wincred:"' "$(cat "$out/n8n")"
check "an unlocked delete" '{"catalog":true,"env_key":"TELEGRAM_BOT_TOKEN","ok":true}' \
  "$(cat "$out/delete")"
check "removes the item" "0" "$(cat "$out/present")"

echo "$passed passed, $failed failed"
((failed == 0))
