#!/usr/bin/env bash
# The user's documents survive faults, through qv_invoke in a private home:
#  - a document the reader could not read back is never written (too deep), and the error names
#    the command and the limit;
#  - a save over a document that cannot be read keeps the old file beside it;
#  - a write that fails half-way (the file-size limit) or a save killed at any moment leaves the
#    old document or the new one, never a torn one, and a failure is reported as one;
#  - without a Secret Service every command that needs one fails with a clear error and no secret
#    is written anywhere in clear.
set -uo pipefail
export LC_ALL=C  # file names sort bytewise

here=$(cd "$(dirname "$0")" && pwd)
: "${QV_INVOKE:?QV_INVOKE must name the qv_invoke program}"

# shellcheck source=../tools/check_lib.sh
source "$here/../tools/check_lib.sh"
inv() { "$QV_INVOKE" --confirm yes "$@" 2>/dev/null; }
private_home document_faults
data="$APPDATA/com.quorvinelda.desktop"
mkdir -p "$data"
# Outside the reach of any real keyring: no session bus at all.
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/qv-no-bus
unset XDG_RUNTIME_DIR

# The plain documents: save command, load command, payload member, file.
documents='save_settings load_settings settings settings.json
save_chat_history load_chat_history history chat_history.json
save_task_skill_meta load_task_skill_meta meta task_skill_meta.json
save_setup_state load_setup_state state quorvinelda_setup.json'

# --- nothing is written that could not be read back
# Deeper than a document may be, within what a payload may carry: the writer refuses it.
python3 -c 'print("[" * 200 + "]" * 200, end="")' >"$home/deep.json"
while read -r save load member file; do
  inv "$save" "{\"$member\":{\"kept\":1}}" >/dev/null
  printf '{"%s":' "$member" >"$home/payload.json"
  cat "$home/deep.json" >>"$home/payload.json"
  printf '}' >>"$home/payload.json"
  out=$(inv "$save" "@$home/payload.json")
  [[ $out == "ERR: $save: "*"128 levels"* ]] && verdict=refused || verdict="$out"
  check "$save refuses 200 levels, naming itself and the limit" refused "${verdict:0:200}"
  check "$load still reads the earlier $file" '{"kept":1}' "$(inv "$load")"
done <<<"$documents"
# Far deeper: refused as the payload arrives, before a value is built (copying it would exhaust
# the stack).
python3 -c 'print("{\"settings\":" + "[" * 100000 + "]" * 100000 + "}", end="")' >"$home/payload.json"
out=$(inv save_settings "@$home/payload.json")
[[ $out == "ERR: save_settings: "*"256 levels"* ]] && verdict=refused || verdict="$out"
check "a payload of 100000 levels is refused, naming the command and the limit" refused "${verdict:0:200}"
check "load_settings still reads the earlier settings.json" '{"kept":1}' "$(inv load_settings)"

# --- a save over an unreadable document keeps it aside
while read -r save load member file; do
  printf '\xEF\xBB\xBF{"user":"edit"}' >"$data/$file"
  before=$(od -An -tx1 "$data/$file")
  check "$load of an unreadable $file" "{}" "$(inv "$load")"
  err=$("$QV_INVOKE" "$save" "{\"$member\":{\"patch\":1}}" 2>&1 >/dev/null)
  check "$save over it" '{"patch":1}' "$(inv "$load")"
  kept=("$data/$file".unreadable-*)
  check "$file kept once" 1 "${#kept[@]}"
  check "$file kept byte for byte" "$before" "$(od -An -tx1 "${kept[0]}" 2>/dev/null)"
  [[ $err == *"kept it as ${kept[0]}"* ]] && logged=yes || logged="$err"
  check "$file keeping logged" yes "$logged"
done <<<"$documents"
for round in 1 2 3 4 5; do
  printf 'broken %s' "$round" >"$data/settings.json"
  inv save_settings '{"settings":{}}' >/dev/null
done
kept=("$data"/settings.json.unreadable-*)
check "only the newest three kept" "3 broken 5" "${#kept[@]} $(cat "${kept[-1]}")"

# --- a write cut short by a full disk (the file-size limit) reports it and keeps the document
inv save_settings '{"settings":{"before":"the fault"}}' >/dev/null
python3 -c 'import json; print(json.dumps({"settings": {"big": "x" * 400000}}), end="")' >"$home/big.json"
# SIGXFSZ ignored: the write itself fails (EFBIG), as it would on a full disk.
out=$(trap '' XFSZ; ulimit -f 100; "$QV_INVOKE" save_settings "@$home/big.json" 2>/dev/null)
[[ $out == "ERR: save_settings: cannot write"* ]] && verdict=reported || verdict="$out"
check "a failed write is reported" reported "$verdict"
check "the document is intact after a failed write" '{"before":"the fault"}' "$(inv load_settings)"
check "no temporary file left by a failed write" "" "$(cd "$data" && ls | grep '\.tmp-')"

# --- a save killed at any moment leaves the old or the new document
for side in a b; do
  python3 -c 'import json,sys; print(json.dumps({"settings": {"side": sys.argv[1], "pad": sys.argv[1] * 3000000}}), end="")' \
    "$side" >"$home/$side.json"
done
inv save_settings "@$home/a.json" >/dev/null
torn=0
for round in $(seq 1 30); do
  side=$([[ $((round % 2)) == 0 ]] && echo a || echo b)
  "$QV_INVOKE" save_settings "@$home/$side.json" >/dev/null 2>&1 &
  pid=$!
  # The kill lands anywhere from before the start to after the rename.
  sleep "0.$(printf '%03d' $((RANDOM % 400)))"
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  rm -f "$data"/settings.json.tmp-*  # what a killed save leaves; the program removes it at start
  python3 - "$data/settings.json" <<'PY' || torn=$((torn + 1))
import json, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
side = doc["side"]
assert side in ("a", "b") and doc["pad"] == side * 3000000
PY
done
check "no torn document after 30 killed saves" 0 "$torn"

# --- no Secret Service: clear errors, nothing in clear
hermes="$LOCALAPPDATA/hermes"
mkdir -p "$hermes/hermes-agent"
secret=qv-fault-secret-7f3a9c
while IFS='|' read -r name payload; do
  out=$(inv "$name" "$payload")
  [[ $out == *"Secret Service"* ]] && verdict=clear || verdict="$out"
  check "$name without a Secret Service" clear "$verdict"
done <<EOF2
upsert_managed_api_key|{"envKey":"GITHUB_TOKEN","value":"$secret"}
reveal_managed_api_key|{"envKey":"GITHUB_TOKEN"}
delete_managed_api_key|{"envKey":"GITHUB_TOKEN"}
list_managed_api_keys|{}
save_session|{"session":{"access_token":"$secret"}}
EOF2
check "no secret in clear anywhere in the home" "" "$(grep -rl "$secret" "$home" 2>/dev/null)"

echo "$passed passed, $failed failed"
((failed == 0))
