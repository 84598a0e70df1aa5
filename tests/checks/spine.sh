#!/usr/bin/env bash
# The command channel seen from outside, through qv_invoke: names, binding rules, replies.
set -uo pipefail
q=${QV_INVOKE:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work XDG_CONFIG_HOME=$work/.config XDG_DATA_HOME=$work/.local/share
unset APPDATA LOCALAPPDATA USERPROFILE
pass=0 fail=0

# expect "<expected output prefix>" <qv_invoke arguments...>
expect() {
  local want=$1; shift
  local got
  got=$("$q" "$@" 2>/dev/null)
  if [[ "$got" == "$want"* ]]; then
    pass=$((pass + 1))
  else
    fail=$((fail + 1))
    echo "FAIL: qv_invoke $* -> '$got' (wanted '$want...')"
  fi
}

expect '"2026-08-22"' tos_version
expect '"2026-08-22"' tos_version '{"unrelated": [1, 2]}'
expect '"2026-08-22"' --bytes tos_version 'raw bytes'
expect 'ERR: invalid argument `port` for command `probe_local_health`' probe_local_health '{"port": "8642"}'
expect 'ERR: invalid argument `port` for command `probe_local_health`' probe_local_health '{"port": 70000}'
expect 'ERR: invalid argument `port` for command `probe_local_health`' probe_local_health '{"port": 8642.5}'
expect 'ERR: command `save_settings` is missing required argument `settings`' save_settings '{}'
expect 'ERR: command `rename_agent` is missing required argument `agentId`' rename_agent '{"agent_id": "a", "name": "b"}'
expect 'ERR: command `save_settings` cannot read argument `settings`' --bytes save_settings '{"settings": 1}'
expect 'ERR: command `cloud_fetch` is missing required argument `headers`' cloud_fetch '{"url": "u", "method": "GET"}'
for name in load_Settings LOAD_SETTINGS load-settings no_such_command_xy; do
  expect "ERR: Command $name not allowed by ACL" "$name"
done
n8n=$(PATH=/usr/bin:/bin "$q" n8n_is_installed)
[[ "$n8n" == true || "$n8n" == false ]] && pass=$((pass + 1)) || { fail=$((fail + 1)); echo "FAIL: n8n_is_installed -> $n8n"; }

listing=$("$q" --list)
if [[ $(wc -l <<<"$listing") -eq 93 && $(grep -c ' async$' <<<"$listing") -eq 9 ]]; then
  pass=$((pass + 1))
else
  fail=$((fail + 1)); echo "FAIL: --list"
fi

echo "spine: $pass passed, $fail failed"
[[ $fail -eq 0 ]]
