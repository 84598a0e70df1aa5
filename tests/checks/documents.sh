#!/usr/bin/env bash
# The per-user documents as the page sees them, through qv_invoke in a private home: exact bytes
# of a saved document, the install identity, the cloud settings, the protected session (against
# a private keyring) and the first-run decision.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
: "${QV_INVOKE:?QV_INVOKE must name the qv_invoke program}"

# shellcheck source=../tools/check_lib.sh
source "$here/../tools/check_lib.sh"
inv() { "$QV_INVOKE" "$@" 2>/dev/null; }

# The session part runs inside a private D-Bus session with its own keyring (see the end).
if [[ "${1:-}" == "--session" ]]; then
  data="$APPDATA/com.quorvinelda.desktop"
  check "save_session" "null" "$(inv save_session '{"session":{"access_token":"tok-ACCESS-123","refresh_token":"tok-REFRESH-456"}}')"
  if grep -q -e 'tok-' -e 'access_token' "$data/supabase_session.json"; then
    check "no token text on disk" "none" "found"
  else
    check "no token text on disk" "none" "none"
  fi
  check "session file mode" "600" "$(stat -c %a "$data/supabase_session.json")"
  check "load_session reads back" '{"access_token":"tok-ACCESS-123","refresh_token":"tok-REFRESH-456"}' "$(inv load_session)"
  check "clear_session" "null" "$(inv clear_session)"
  check "load_session after clear" "{}" "$(inv load_session)"
  check "clear_session again" "null" "$(inv clear_session)"
  echo "$passed passed, $failed failed"
  ((failed == 0))
  exit
fi

private_home documents
unset QUORVINELDA_FORCE_SETUP
data="$APPDATA/com.quorvinelda.desktop"

# --- settings: exact bytes, reading rules
check "load_settings in a fresh home" "{}" "$(inv load_settings)"
check "data folder created by a load" "yes" "$([[ -d $data ]] && echo yes)"
check "save_settings" "null" "$(inv save_settings '{"settings":{"b":1,"a":{"d":[],"c":{}}}}')"
expected=$(printf '{\n  "a": {\n    "c": {},\n    "d": []\n  },\n  "b": 1\n}' | od -An -c)
check "saved settings bytes" "$expected" "$(od -An -c "$data/settings.json")"
check "load_settings after save" '{"a":{"c":{},"d":[]},"b":1}' "$(inv load_settings)"
check "save_settings list" "null" "$(inv save_settings '{"settings":[1,"x",null]}')"
check "load_settings list" '[1,"x",null]' "$(inv load_settings)"
printf '\xEF\xBB\xBF{"a":1}' >"$data/settings.json"
check "settings with a byte-order mark" "{}" "$(inv load_settings)"
printf '{"a":"\xC3\x28"}' >"$data/settings.json"
check "settings with invalid UTF-8" "{}" "$(inv load_settings)"
printf '{} x' >"$data/settings.json"
check "settings with text after the value" "{}" "$(inv load_settings)"
python3 -c 'print("[" * 129 + "]" * 129, end="")' >"$data/settings.json"
check "settings nested 129 levels" "{}" "$(inv load_settings)"
check "broken settings left in place" "$(printf '[%.0s' {1..129})" "$(head -c 129 "$data/settings.json")"

# --- install identity
first=$(inv ensure_install_id)
check "ensure_install_id twice" "$first" "$(inv ensure_install_id)"
[[ $first =~ ^\"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\"$ ]] && form=v4 || form="$first"
check "new id is a lower-case version 4 UUID" "v4" "$form"
rm "$data/install_id.json"
second=$(inv ensure_install_id)
[[ "$second" != "$first" ]] && changed=yes || changed=no
check "lost identity replaced" "yes" "$changed"
# Parallel first starts all answer the one identity stored.
for round in 1 2 3 4 5; do
  rm "$data/install_id.json"
  for i in 1 2 3 4 5 6 7 8; do inv ensure_install_id >"$home/id.$i" & done
  wait
  stored="\"$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["install_id"])' "$data/install_id.json")\""
  check "parallel first starts, round $round" "$stored" "$(sort -u "$home"/id.* | tr '\n' ' ' | sed 's/ $//')"
done
while IFS='|' read -r given answer; do
  check "replace_install_id $given" "$answer" "$(inv replace_install_id "{\"installId\":\"$given\"}")"
done <<'CASES'
0123ABCD456789EFABCD0123456789AB|"0123abcd456789efabcd0123456789ab"
 0123abcd-4567-89ef-abcd-0123456789ab |"0123abcd-4567-89ef-abcd-0123456789ab"
  {ABCDEF01-2345-6789-ABCD-EF0123456789}  |"{abcdef01-2345-6789-abcd-ef0123456789}"
urn:uuid:00000000-0000-0000-0000-000000000000|"urn:uuid:00000000-0000-0000-0000-000000000000"
CASES
kept=$(cat "$data/install_id.json")
for bad in "nope" "" "0123abcd-4567-89ef-abcd-0123456789a" "{0123abcd-4567-89ef-abcd-0123456789ab" \
  "uuid:0123abcd-4567-89ef-abcd-0123456789ab" "0123abcd_4567_89ef_abcd_0123456789ab"; do
  check "replace_install_id refuses '$bad'" "ERR: invalid install_id" "$(inv replace_install_id "{\"installId\":\"$bad\"}")"
done
check "refused id leaves the record" "$kept" "$(cat "$data/install_id.json")"
check "ensure_install_id keeps the replaced id" '"urn:uuid:00000000-0000-0000-0000-000000000000"' "$(inv ensure_install_id)"
printf '{"install_id":"0123ABCD-4567-89EF-ABCD-0123456789AB"}' >"$data/install_id.json"
check "stored upper-case id answered as stored" '"0123ABCD-4567-89EF-ABCD-0123456789AB"' "$(inv ensure_install_id)"

# --- cloud connection settings
check "load_cloud_config without a document" "{}" "$(inv load_cloud_config)"
check "save_cloud_config normalises" "null" \
  "$(inv save_cloud_config '{"supabaseUrl":"  https://project.example.test///  ","supabasePublishableKey":"  pk-123  "}')"
stored=$(printf '{\n  "supabase_publishable_key": "pk-123",\n  "supabase_url": "https://project.example.test"\n}')
check "cloud config stored" "$stored" "$(cat "$data/supabase_config.json")"
check "load_cloud_config" '{"supabase_publishable_key":"pk-123","supabase_url":"https://project.example.test"}' "$(inv load_cloud_config)"
while IFS='|' read -r url key; do
  check "save_cloud_config refuses '$url' '$key'" "ERR: invalid cloud config" \
    "$(inv save_cloud_config "{\"supabaseUrl\":\"$url\",\"supabasePublishableKey\":\"$key\"}")"
done <<'CASES'
http://project.example.test|pk
https://|pk
https:///|pk
HTTPS://project.example.test|pk
https://project.example.test|
https://project.example.test|   
CASES
check "refused cloud config leaves the record" "$stored" "$(cat "$data/supabase_config.json")"
printf '{' >"$data/supabase_config.json"
out=$(inv load_cloud_config)
[[ $out == "ERR: "* ]] && verdict=rejected || verdict="$out"
check "load_cloud_config rejects a broken document" "rejected" "$verdict"
printf '\xEF\xBB\xBF{}' >"$data/supabase_config.json"
out=$(inv load_cloud_config)
[[ $out == "ERR: "* ]] && verdict=rejected || verdict="$out"
check "load_cloud_config rejects a byte-order mark" "rejected" "$verdict"

# --- session without a Secret Service: refused, nothing written
out=$(DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/qv-no-bus inv save_session '{"session":{"access_token":"tok-ACCESS-123"}}')
[[ $out == "ERR: "*"Secret Service"* ]] && verdict=refused || verdict="$out"
check "save_session without a Secret Service" "refused" "$verdict"
check "no session file written" "absent" "$([[ -e $data/supabase_session.json ]] && echo present || echo absent)"
printf '{"access_token":"plain-earlier"}' >"$data/supabase_session.json"
check "plain session of an earlier version read" '{"access_token":"plain-earlier"}' \
  "$(DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/qv-no-bus inv load_session)"
rm "$data/supabase_session.json"

# --- session with a private keyring
if out=$(bash "$here/../tools/with_keyring.sh" bash "$0" --session 2>/dev/null); then
  passed=$((passed + $(sed -n 's/^\([0-9]*\) passed, .*/\1/p' <<<"$out")))
else
  printf '%s\n' "$out" | grep -v ' passed, '
  failed=$((failed + 1))
fi

# --- first run
hermes="$LOCALAPPDATA/hermes"
check "needs_first_run, fresh home" "true" "$(inv needs_first_run)"
mkdir -p "$hermes/hermes-agent/venv/bin"
printf 'model: x\n' >"$hermes/config.yaml"
: >"$hermes/hermes-agent/venv/bin/python"
check "needs_first_run, runtime ready but setup not done" "true" "$(inv needs_first_run)"
check "save_setup_state" "null" "$(inv save_setup_state '{"state":{"completed":"true"}}')"
check "needs_first_run, completed as text" "true" "$(inv needs_first_run)"
inv save_setup_state '{"state":{"completed":true,"completed_at":"2026-01-01T00:00:00.000Z","hermes_path":"","tos_accepted":true}}' >/dev/null
check "needs_first_run, completed and ready" "false" "$(inv needs_first_run)"
check "needs_first_run forced" "true" "$(QUORVINELDA_FORCE_SETUP=1 inv needs_first_run)"
check "needs_first_run, other force values" "false false false" \
  "$(QUORVINELDA_FORCE_SETUP=true inv needs_first_run) $(QUORVINELDA_FORCE_SETUP=' 1' inv needs_first_run) $(QUORVINELDA_FORCE_SETUP= inv needs_first_run)"
rm "$hermes/hermes-agent/venv/bin/python"
check "needs_first_run, interpreter missing" "true" "$(inv needs_first_run)"
: >"$hermes/hermes-agent/venv/bin/python3"
rm "$hermes/config.yaml"
check "needs_first_run, config.yaml missing" "true" "$(inv needs_first_run)"
mkdir "$hermes/config.yaml"
check "needs_first_run, config.yaml a folder" "true" "$(inv needs_first_run)"
rmdir "$hermes/config.yaml"
printf 'model: x\n' >"$hermes/config.yaml"
printf '{' >"$data/quorvinelda_setup.json"
check "needs_first_run, broken setup document" "true" "$(inv needs_first_run)"
check "load_setup_state, broken" "{}" "$(inv load_setup_state)"
inv save_setup_state '{"state":{"tos_accepted":true,"tos_version":"2026-08-22","tos_accepted_at":"2026-01-01T00:00:00.000Z"}}' >/dev/null
check "load_setup_state" '{"tos_accepted":true,"tos_accepted_at":"2026-01-01T00:00:00.000Z","tos_version":"2026-08-22"}' "$(inv load_setup_state)"
check "tos_version" '"2026-08-22"' "$(inv tos_version)"

# --- the other plain documents
check "load_chat_history, none" "{}" "$(inv load_chat_history)"
inv save_chat_history '{"history":{"agents":{"m":[{"role":"user","content":"hé"}]}}}' >/dev/null
check "chat history round trip" '{"agents":{"m":[{"content":"hé","role":"user"}]}}' "$(inv load_chat_history)"
inv save_task_skill_meta '{"meta":[{"id":"s1"}]}' >/dev/null
check "task skill meta round trip" '[{"id":"s1"}]' "$(inv load_task_skill_meta)"

echo "$passed passed, $failed failed"
((failed == 0))
