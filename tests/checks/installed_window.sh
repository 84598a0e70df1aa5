#!/usr/bin/env bash
# The installed program under Xvfb, started as the desktop entry starts it (through the link
# <prefix>/bin/quorvinelda): its window opens with the desktop entry's StartupWMClass as its
# WM_CLASS class, so that docks and menus tie it to the entry, and closing it ends the program
# with code 0.
# ctest-labels: gui
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
: "${QV_SOURCE_DIR:?}" "${QV_BINARY_DIR:?}"
# shellcheck source=../tools/check_lib.sh
source "$here/../tools/check_lib.sh"
private_home installed-window
unset QUORVINELDA_SOURCE_DIR || true
mkdir -p "$HOME"

P=$home/prefix
cmake --install "$QV_BINARY_DIR" --prefix "$P" >"$home/install.log" 2>&1
check "installed" 0 "$?"
entry=$P/share/applications/com.quorvinelda.desktop.desktop
check "Exec starts the link" "Exec=\"$P/bin/quorvinelda\"" "$(grep '^Exec=' "$entry")"
wm_class=$(sed -n 's/^StartupWMClass=//p' "$entry")

xvfb-run -a -s "-screen 0 1400x900x24" bash -c '
  "$1" >"$2/app.log" 2>&1 & app=$!
  /usr/bin/python3 "$3/tests/tools/x11_close.py" --print-class Quorvinelda 60 >"$2/wm_class"
  echo "closed $?" >"$2/ended"
  # (timeout: a guard against a hang, not a measure)
  timeout 30 tail --pid="$app" -f /dev/null
  kill -9 "$app" 2>/dev/null
  wait "$app"
  echo "exit $?" >>"$2/ended"
' _ "$P/bin/quorvinelda" "$home" "$QV_SOURCE_DIR"
check "window class" "quorvinelda $wm_class" "$(cat "$home/wm_class")"
check "closed, exit 0" "closed 0|exit 0" "$(paste -sd'|' "$home/ended")"

echo "$passed passed, $failed failed"
((failed == 0))
