#!/usr/bin/env bash
# The commands that need the keyring, against a login keyring that is locked and whose unlock
# prompt (on a private X display) nobody answers: each answers within its deadline with "the
# system keyring did not answer" in the form its page expects, reports nothing as done that was
# not, and leaves every stored secret and document as it was.
# ctest-labels: gui
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
: "${QV_INVOKE:?QV_INVOKE must name the qv_invoke program}"

if [[ "${QV_LOCKED_KEYRING:-}" != 1 ]]; then
  # The keyring holds a key of the API-keys page and the session's protection key.
  seed='printf ghp_locked_away | secret-tool store --label=key xdg:schema org.quorvinelda.Secret app Quorvinelda target Quorvinelda/env/GITHUB_TOKEN
head -c 32 /dev/urandom | secret-tool store --label=protection xdg:schema org.quorvinelda.Secret app Quorvinelda target Quorvinelda/data-protection-key'
  exec env QV_LOCKED_KEYRING=1 QV_KEYRING_SEED="$seed" \
    bash "$here/../tools/with_keyring.sh" --locked bash "$0" "$@"
fi

# shellcheck source=../tools/check_lib.sh
source "$here/../tools/check_lib.sh"
inv() { timeout 60 "$QV_INVOKE" --confirm yes "$@" 2>/dev/null; }
# The object paths of the program's items, locked or not, as the keyring lists them.
items() {
  dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
    org.freedesktop.Secret.Service.SearchItems dict:string:string:app,Quorvinelda |
    sed -n 's/.*object path "\(.*\)"/\1/p' | sort | tr '\n' ' '
}

private_home locked
data="$APPDATA/com.quorvinelda.desktop"
hermes="$LOCALAPPDATA/hermes"
mkdir -p "$hermes" "$data"
printf 'GITHUB_TOKEN=wincred:\n' >"$hermes/.env"
printf '{"fields": [{"env_key": "MY_TOKEN"}]}' >"$data/managed_api_fields.json"
printf 'QVDP\001%s' "$(head -c 40 /dev/zero | tr '\0' x)" >"$data/supabase_session.json"
session_before=$(od -An -tx1 "$data/supabase_session.json")
stored_before=$(items)
silent="the system keyring did not answer"

check "the seeded items are there" 2 "$(wc -w <<<"$stored_before")"
check "listing" "ERR: $silent" "$(inv list_managed_api_keys)"
check "listing prunes nothing" '{"fields": [{"env_key": "MY_TOKEN"}]}' "$(cat "$data/managed_api_fields.json")"
check "reveal" "{\"env_key\":\"GITHUB_TOKEN\",\"error\":\"$silent\",\"ok\":false}" \
  "$(inv reveal_managed_api_key '{"envKey":"GITHUB_TOKEN"}')"
check "delete" "ERR: $silent" "$(inv delete_managed_api_key '{"envKey":"GITHUB_TOKEN"}')"
check "delete keeps the .env line" "GITHUB_TOKEN=wincred:" "$(cat "$hermes/.env")"
check "load_session" "ERR: cannot read the session: data protection: $silent" "$(inv load_session)"
check "save_session" "ERR: cannot save the session securely: data protection: $silent" \
  "$(inv save_session '{"session":{"access_token":"tok"}}')"
check "the session document is kept" "$session_before" "$(od -An -tx1 "$data/supabase_session.json")"
check "every stored item is still there" "$stored_before" "$(items)"

echo "$passed passed, $failed failed"
((failed == 0))
