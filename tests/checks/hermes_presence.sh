#!/usr/bin/env bash
# The agent runtime's presence through qv_invoke, in a private home with stand-in programs on
# PATH (no network): discovery order and reasons, import of ready and unready homes, the
# installer script and its status, and the browser tool's set-up with its background install.
set -Eeuo pipefail
: "${QV_INVOKE:?}" "${QV_SOURCE_DIR:?}"

REAL_PY=$(python3 -c 'import os, sys; print(os.path.realpath(sys.executable))')
STANDIN="$QV_SOURCE_DIR/tests/tools/standin_runtime.py"
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
trap 'echo "hermes_presence: failed at line $LINENO: $BASH_COMMAND" >&2' ERR

export HOME=$T/home APPDATA=$T/roaming LOCALAPPDATA=$T/local USERPROFILE=$T/profile
export XDG_CONFIG_HOME=$T/xdg-config XDG_DATA_HOME=$T/xdg-data TMPDIR=$T/tmp
unset HERMES_HOME QUORVINELDA_SOURCE_DIR QV_STANDIN_PIP || true
mkdir -p "$HOME" "$TMPDIR" "$USERPROFILE"
SETTINGS=$APPDATA/com.quorvinelda.desktop/settings.json
STATUS=$LOCALAPPDATA/Quorvinelda/browser-use-status.json

# A PATH of our own: the few system tools the scripts use, and the stand-ins.
SYSBIN=$T/sysbin BIN=$T/bin TERMBIN=$T/termbin
mkdir -p "$SYSBIN" "$BIN" "$TERMBIN"
for tool in sh bash mkdir sed mv rm cp cat sleep env chmod ls grep touch ln printf dirname wc od awk; do
    ln -s "$(command -v "$tool")" "$SYSBIN/$tool"
done
cat >"$BIN/python3" <<SH
#!/bin/sh
# stand-in python3: "-m venv DIR" makes a stand-in environment, anything else runs Python.
if [ "\$1" = "-m" ] && [ "\$2" = "venv" ]; then exec '$REAL_PY' '$STANDIN' venv "\$3"; fi
exec '$REAL_PY' "\$@"
SH
cat >"$BIN/git" <<SH
#!/bin/sh
# stand-in git: "clone ... SRC DEST" copies a runtime source with a hermes_cli package.
echo "git \$*" >>'$T/git-calls.log'
[ "\$1" = clone ] || exit 1
for dest; do :; done
[ -f '$T/git-fail' ] && { echo "fatal: stand-in clone refused" >&2; exit 128; }
mkdir -p "\$dest/hermes_cli" && printf '__version__ = "9.9.9"\n' >"\$dest/hermes_cli/__init__.py"
printf '[project]\nname = "hermes-agent"\n' >"\$dest/pyproject.toml"
SH
cat >"$BIN/uv" <<SH
#!/bin/sh
# stand-in uv: venv and pip install -e go to the stand-in runtime; a "tool install" is
# logged and does what \$T/uv-mode says.
case "\$1" in
venv) for d; do :; done; exec '$REAL_PY' '$STANDIN' venv "\$d" ;;
pip) exec "\$4" -m pip install -e "\$6" ;;   # pip install --python PY -e DIR
esac
echo "\$*" >>'$T/uv-calls.log'
mode=\$(cat '$T/uv-mode' 2>/dev/null || echo fail)
case "\$mode" in
gate)
    i=0; while [ ! -f '$T/uv-gate' ] && [ \$i -lt 600 ]; do sleep 0.1; i=\$((i+1)); done
    d='$XDG_DATA_HOME/uv/tools/browser-use/bin'
    [ -n "\${LOCALAPPDATA:-}" ] && d="\$LOCALAPPDATA/uv/tools/browser-use/bin"
    mkdir -p "\$d"
    printf '#!/bin/sh\necho "stand-in browser-use \$*" "cdp=\${BU_CDP_URL:-none}"\n' >"\$d/browser-use"
    chmod +x "\$d/browser-use"; echo "installed browser-use"; exit 0 ;;
*) echo "stand-in uv: failing on purpose" >&2; exit 1 ;;
esac
SH
cat >"$TERMBIN/x-terminal-emulator" <<SH
#!/bin/sh
# stand-in terminal: records how it was asked to run the installer, then stays a moment.
echo "\$*" >'$T/terminal-args'
sleep 2
SH
chmod +x "$BIN"/* "$TERMBIN"/*
export PATH=$BIN:$SYSBIN

q() { "$QV_INVOKE" "$@"; }
# holds JSON PYTHON-EXPRESSION: whether the expression over r (the parsed JSON) is true.
holds() {
    "$REAL_PY" - "$1" "$2" <<'PY'
import json, sys
r = json.loads(sys.argv[1])
sys.exit(0 if eval(sys.argv[2]) else 1)
PY
}
expect() { holds "$1" "$2" || { echo "FAILED: $2"; echo "  in: $1"; exit 1; }; }
build_home() { "$REAL_PY" "$STANDIN" build "$@" >/dev/null; }
wait_for() {  # wait_for SECONDS COMMAND...
    local n=$(( $1 * 10 )); shift
    until "$@"; do n=$((n - 1)); [ $n -gt 0 ] || return 1; sleep 0.1; done
}

echo "== discovery: order, reasons, readiness"
build_home "$T/hh"
mkdir -p "$T/stored" "$USERPROFILE/.hermes"
mkdir -p "$(dirname "$SETTINGS")"
printf '{"agent": {"name": "Ada"}, "paths": {"hermes_root": "%s"}, "theme": "dusk"}' "$T/stored" >"$SETTINGS"
r=$(HERMES_HOME="$T/hh" q discover_hermes)
expect "$r" "[c['reason'] for c in r['candidates']] == ['HERMES_HOME', 'settings', '%LOCALAPPDATA%/hermes', '%USERPROFILE%/.hermes', '%USERPROFILE%/hermes']"
expect "$r" "r['installed'] and r['path'] == '$T/hh' and r['suggested_path'] == '$T/hh' and r['tos_version'] == '2026-08-22'"
expect "$r" "[c['ok'] for c in r['candidates']] == [True, False, False, False, False]"
expect "$r" "r['candidates'][1]['details']['error'] == 'Hermes venv python is not ready' and r['candidates'][1]['details']['has_venv'] is False"
expect "$r" "r['candidates'][2]['details'] == {'error': '目錄不存在', 'ok': False, 'path': '$LOCALAPPDATA/hermes'}"
r=$(HERMES_HOME="   " q discover_hermes)
expect "$r" "r['candidates'][0]['reason'] == 'settings' and not r['installed'] and r['path'] == '$T/stored' and r['suggested_path'] == '$T/stored'"
r=$(HERMES_HOME="$T/stored/" q discover_hermes)
expect "$r" "[c['reason'] for c in r['candidates']][:2] == ['HERMES_HOME', 'settings']"

echo "== import: refusal of an unready home, acceptance of a ready one"
r=$(q import_hermes_path "{\"path\": \"$T/stored\"}")
expect "$r" "r['ok'] is False and r['error'] == 'That location is invalid or install is not finished' and r['details']['has_venv'] is False"
expect "$(cat "$SETTINGS")" "r['paths']['hermes_root'] == '$T/stored' and 'hermes_path' not in r['agent']"
r=$(q import_hermes_path "{\"path\": \"  $T/hh \"}")   # the background set-up runs before exit
expect "$r" "r['ok'] is True and r['path'] == '$T/hh' and r['details']['ok'] is True"
expect "$(cat "$SETTINGS")" "r == {'agent': {'name': 'Ada', 'hermes_path': '$T/hh'}, 'paths': {'hermes_root': '$T/hh'}, 'theme': 'dusk'}"
test -f "$T/hh/hermes-agent/skills/browser-use/SKILL.md" && test -f "$T/hh/skills/browser-use/SKILL.md"
test -f "$T/hh/bin/quorvinelda_browser_use.py"
# no uv, and pip cannot install it: the set-up's background install ends failed
expect "$(cat "$STATUS")" "r == {'error': 'browser-use CLI install failed', 'ok': False, 'ready': False, 'running': False}"
grep -q 'cannot install browser-use' "$LOCALAPPDATA/Quorvinelda/browser-use-install.log"
# a broken settings document is neither replaced nor reported as a stored home
printf '{"agent": ' >"$SETTINGS"
r=$(q import_hermes_path "{\"path\": \"$T/hh\"}")
expect "$r" "r['ok'] is False and 'cannot update' in r['error']"
[ "$(cat "$SETTINGS")" = '{"agent": ' ]
printf '{"paths": {"hermes_root": "%s"}}' "$T/hh" >"$SETTINGS"

echo "== installer: missing script, start in a terminal, status corrections"
mkdir -p "$T/nosource/tools"
r=$(QUORVINELDA_SOURCE_DIR="$T/nosource" q launch_hermes_installer || true)
[ "$r" = "ERR: missing install_hermes.sh" ]
test ! -e "$LOCALAPPDATA/Quorvinelda/hermes-install-status.json"
r=$(PATH="$TERMBIN:$PATH" QUORVINELDA_SOURCE_DIR="$QV_SOURCE_DIR" q launch_hermes_installer)
expect "$r" "r['ok'] is True and r['pid'] > 0 and r['status_path'] == '$LOCALAPPDATA/Quorvinelda/hermes-install-status.json'"
wait_for 5 test -f "$T/terminal-args"
[ "$(cat "$T/terminal-args")" = "-e /bin/sh $QV_SOURCE_DIR/tools/install_hermes.sh" ]
r=$(q hermes_install_status)
expect "$r" "r['running'] is True and r['ok'] is None and r['stage'] == 'starting' and r['title'] == 'Starting Hermes installer' and r['pid_alive'] is False and r['discover']['installed']"
ISTATUS=$LOCALAPPDATA/Quorvinelda/hermes-install-status.json
dead_pid() { sh -c 'echo $$'; }
for case in \
    "{\"running\": true, \"pid\": $(dead_pid)}|r['running'] is False and r['ok'] is False and r['error'] == 'Installer window closed before Hermes was ready'" \
    "{\"running\": true, \"ok\": true, \"pid\": $(dead_pid)}|r['running'] is False and r['ok'] is True and 'error' not in r" \
    "{\"running\": true, \"error\": \"uv failed\", \"pid\": $(dead_pid)}|r['ok'] is False and r['error'] == 'uv failed'" \
    "{\"running\": true, \"error\": \"\", \"pid\": $(dead_pid)}|r['error'] == 'Installer window closed before Hermes was ready'" \
    "{\"running\": true, \"pid\": \"$(dead_pid)\"}|r['running'] is True and r['pid_alive'] is False and 'ok' not in r" \
    "{\"running\": true, \"pid\": $$}|r['running'] is True and r['pid_alive'] is True"; do
    printf '%s' "${case%%|*}" >"$ISTATUS"
    expect "$(q hermes_install_status)" "${case#*|}"
done
expect "$(cat "$ISTATUS")" "r['running'] is True"   # corrections are in the reply only

echo "== installer script: installs into the default home with stand-ins, reports through its status"
rm -f "$ISTATUS"
r=$(HERMES_AGENT_REPO=https://example.invalid/hermes.git QUORVINELDA_SOURCE_DIR="$QV_SOURCE_DIR" q launch_hermes_installer)
expect "$r" "r['ok'] is True"
done_installing() { holds "$(q hermes_install_status)" "r.get('running') is False"; }
wait_for 60 done_installing
r=$(q hermes_install_status)
expect "$r" "r['ok'] is True and r['installed'] is True and r['stage'] == 'done' and r['error'] is None and isinstance(r['pid'], int)"
expect "$r" "[c for c in r['discover']['candidates'] if c['reason'] == '%LOCALAPPDATA%/hermes'][0]['ok'] is True"
grep -q 'clone --depth 1 -- https://example.invalid/hermes.git' "$T/git-calls.log"
test -f "$LOCALAPPDATA/hermes/config.yaml"
# a failing clone ends the script with its reason in the status
rm -rf "$LOCALAPPDATA/hermes"; touch "$T/git-fail"
if HERMES_AGENT_REPO=https://example.invalid/hermes.git sh "$QV_SOURCE_DIR/tools/install_hermes.sh" </dev/null >"$T/script.out" 2>&1; then
    echo "FAILED: the installer succeeded with a failing clone"; cat "$T/script.out"; exit 1
fi
expect "$(cat "$ISTATUS")" "r['running'] is False and r['ok'] is False and r['stage'] == 'source' and r['error'] == 'git clone failed' and r['installed'] is False"
rm -f "$T/git-fail"
if sh "$QV_SOURCE_DIR/tools/install_hermes.sh" </dev/null >"$T/script.out" 2>&1; then
    echo "FAILED: the installer succeeded without a source"; cat "$T/script.out"; exit 1
fi
expect "$(cat "$ISTATUS")" "r['ok'] is False and 'HERMES_AGENT_REPO' in r['error']"
# a local data path with a line break and bytes that are not UTF-8 still gives a status to read
odd="$T/odd
line$(printf '\377')"
mkdir -p "$odd"; printf x >"$odd/hermes"   # the home cannot be made: its name is taken by a file
if LOCALAPPDATA="$odd" sh "$QV_SOURCE_DIR/tools/install_hermes.sh" </dev/null >"$T/script.out" 2>&1; then
    echo "FAILED: the installer made a home over a file"; cat "$T/script.out"; exit 1
fi
expect "$(LOCALAPPDATA="$odd" q hermes_install_status)" "r['ok'] is False and r['running'] is False and r['stage'] == 'prepare' and r['installed'] is False and r['error'] == 'cannot create $T/odd\\nline\\ufffd/hermes'"
# a local data folder that cannot be made is named
printf x >"$T/local-file"
expect "$(LOCALAPPDATA="$T/local-file" QUORVINELDA_SOURCE_DIR="$QV_SOURCE_DIR" q launch_hermes_installer)" "r == {'error': 'cannot create $T/local-file/Quorvinelda: Not a directory', 'ok': False}"

echo "== ensure_browser_use: not ready"
printf '{"paths": {"hermes_root": "%s"}}' "$T/stored" >"$SETTINGS"
rm -f "$STATUS"
expect "$(q ensure_browser_use)" "r == {'error': 'Hermes 尚未安裝', 'ok': False, 'ready': False}"
test ! -e "$T/stored/bin" && test ! -e "$STATUS"

echo "== ensure_browser_use: one background install through uv, status states, shim"
build_home "$T/bu"
printf '{"paths": {"hermes_root": "%s"}}' "$T/bu" >"$SETTINGS"
echo gate >"$T/uv-mode"; rm -f "$T/uv-calls.log" "$T/uv-gate"
q ensure_browser_use >"$T/reply" &
qpid=$!
wait_for 30 test -s "$T/reply"
expect "$(cat "$T/reply")" "r == {'cdp_port': 18765, 'helper': '$T/bu/bin/quorvinelda_browser_use.py', 'installing': True, 'ok': True, 'ready': False, 'skill_written': True}"
expect "$(cat "$STATUS")" "r == {'error': None, 'ok': None, 'ready': False, 'running': True, 'stage': 'install'}"
wait_for 10 test -s "$T/uv-calls.log"
touch "$T/uv-gate"
wait "$qpid"
[ "$(wc -l <"$T/uv-calls.log")" -eq 1 ]
grep -qx "tool install --python $T/bu/hermes-agent/venv/bin/python3 --upgrade --force browser-use" "$T/uv-calls.log"
CLI=$LOCALAPPDATA/uv/tools/browser-use/bin/browser-use
expect "$(cat "$STATUS")" "r == {'cli': '$CLI', 'error': None, 'ok': True, 'ready': True, 'running': False, 'shim': '$T/bu/bin/browser-use'}"
# the shim runs the wrapper with the runtime's interpreter; no browser is prepared for --version
[ "$("$T/bu/bin/browser-use" --version)" = "stand-in browser-use --version cdp=none" ]
out=$("$T/bu/bin/browser-use" open 2>"$T/wrapper-err")
[ "$out" = "stand-in browser-use open cdp=http://127.0.0.1:18765" ]
grep -q 'Chrome or Edge not found' "$T/wrapper-err"
# a second pass finds the CLI: ready, nothing rewritten, no second install
r=$(q ensure_browser_use)
expect "$r" "r == {'cdp_port': 18765, 'cli': '$CLI', 'helper': '$T/bu/bin/quorvinelda_browser_use.py', 'ok': True, 'ready': True, 'shim': '$T/bu/bin/browser-use', 'skill_written': False}"
[ "$(wc -l <"$T/uv-calls.log")" -eq 1 ]

echo "== ensure_browser_use: every attempt fails"
build_home "$T/bu2"
printf '{"paths": {"hermes_root": "%s"}}' "$T/bu2" >"$SETTINGS"
rm -rf "$LOCALAPPDATA/uv"; echo fail >"$T/uv-mode"; rm -f "$T/uv-calls.log"
expect "$(q ensure_browser_use)" "r['installing'] is True"
[ "$(wc -l <"$T/uv-calls.log")" -eq 3 ]
expect "$(cat "$STATUS")" "r == {'error': 'browser-use CLI install failed', 'ok': False, 'ready': False, 'running': False}"
grep -q 'failing on purpose' "$LOCALAPPDATA/Quorvinelda/browser-use-install.log"

echo "hermes presence: all checks passed"
