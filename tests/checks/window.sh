#!/usr/bin/env bash
# The program's window under Xvfb: it opens, closing it ends the process with code 0 after the
# bridge server processes are gone, and a start clears what saves cut short left behind; with no
# display it exits 101 with its message.
# ctest-labels: gui
set -euo pipefail
app=${QV_APP:?}
src=${QV_SOURCE_DIR:?}
work=$(mktemp -d)
bridge_pid=""
cleanup() {
  [[ -n "$bridge_pid" ]] && kill -9 "$bridge_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
unset APPDATA LOCALAPPDATA USERPROFILE
# No session bus: none is started on demand for the X display (its portals would outlive the
# program and keep a mount in the private home), and the data folder's lock alone keeps one copy.
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus
mkdir -p "$HOME"

# 1. No display.
set +e
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$app" 2>&1)
code=$?
set -e
[[ $code -eq 101 ]] || { echo "FAIL: no display gave exit $code"; exit 1; }
[[ "$out" == "error while running Quorvinelda: "* ]] || { echo "FAIL: message was: $out"; exit 1; }

# 2. A bridge server left running by an earlier run is stopped when the window goes away.
mkdir -p "$work/tools"
printf 'import time\ntime.sleep(600)\n' > "$work/tools/quorvinelda_bridge_server.py"
/usr/bin/python3 "$work/tools/quorvinelda_bridge_server.py" &
bridge_pid=$!
disown "$bridge_pid"

# 3. A save that a kill cut short left its temporary file beside the document: gone after a start,
# in the folders below that the program writes too; what the runtime keeps in an agent's
# workspace is not the program's and stays.
data=$XDG_CONFIG_HOME/com.quorvinelda.desktop
runtime=$XDG_DATA_HOME/hermes
mkdir -p "$data"
printf '{"a":' >"$data/settings.json.tmp-999999999-0"
printf 'x' >"$data/notes.tmp-999999999"
stale=("$data/skins/night/theme.json.tmp-999999999-1" "$data/agents/bo/AGENT.md.tmp-999999999-2"
  "$data/chat-attachments/a.png.tmp-999999999-3" "$data/appearances/male/meta.json.tmp-999999999-4"
  "$runtime/profiles/bo/memories/MEMORY.md.tmp-999999999-5"
  "$runtime/profiles/bo/config.yaml.tmp-999999999-6"
  "$runtime/gateway-service/Hermes_Gateway_master.sh.tmp-999999999-7")
kept=$runtime/profiles/bo/workspace/build.tmp-999999999-8
for f in "${stale[@]}" "$kept"; do mkdir -p "$(dirname "$f")" && printf 'x' >"$f"; done

xvfb-run -a -s "-screen 0 1400x900x24" bash -c '
  "$1" & app=$!
  if ! /usr/bin/python3 "$2/tests/tools/x11_close.py" Quorvinelda 30; then
    echo "FAIL: the window did not appear or did not go away"; kill -9 $app; exit 1
  fi
  for i in $(seq 1 100); do kill -0 $app 2>/dev/null || break; sleep 0.1; done
  if kill -0 $app 2>/dev/null; then echo "FAIL: still running after close"; kill -9 $app; exit 1; fi
  wait $app; code=$?
  [[ $code -eq 0 ]] || { echo "FAIL: exit code $code after close"; exit 1; }
' _ "$app" "$src"

for i in $(seq 1 50); do kill -0 "$bridge_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$bridge_pid" 2>/dev/null && [[ "$(ps -o stat= -p "$bridge_pid")" != Z* ]]; then
  echo "FAIL: the bridge server survived the window"; exit 1
fi
bridge_pid=""
[[ ! -e "$data/settings.json.tmp-999999999-0" ]] || { echo "FAIL: a stale temporary file stayed"; exit 1; }
[[ -e "$data/notes.tmp-999999999" ]] || { echo "FAIL: a file not of our naming was removed"; exit 1; }
for f in "${stale[@]}"; do
  [[ ! -e "$f" ]] || { echo "FAIL: a stale temporary file stayed: $f"; exit 1; }
done
[[ -e "$kept" ]] || { echo "FAIL: a file in an agent's workspace was removed"; exit 1; }
echo "window: 1 passed, 0 failed"
