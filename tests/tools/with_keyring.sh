#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with its own gnome-keyring, so tests that use the
# Secret Service never touch the user's keyring.
#
#   tests/tools/with_keyring.sh [--locked | --activated] COMMAND [ARG...]
#
# By default the login keyring is unlocked (with the password "pw"), so no call ever waits on a
# prompt. With --locked the login keyring is created, given the items that the shell commands in
# $QV_KEYRING_SEED store (secret-tool is at hand), and then locked; a private X server runs for
# the session, so every call that needs the keyring open makes the keyring show its unlock
# prompt, which nobody answers. With --activated no daemon is started at all: as on a desktop
# whose keyring was not unlocked at login, the bus starts one on the first call, which finds the
# login keyring on disk and keeps it locked (an earlier run with the same $QV_KEYRING_DIR made
# it); a private X server runs for the prompt, which nobody answers.
#
# The keyring's files live in a temporary folder removed afterwards, or in $QV_KEYRING_DIR when
# that is set (kept, so that later runs see the same keyring), and the bus (with every service it
# starts on demand) sees only that folder. The daemon is started in the foreground by this script
# and ended by its pid when the command is done; the bus ends with the command, and with it what
# it started, and the X server is ended by its pid. The command's exit status is returned.
set -euo pipefail

locked=0
activated=0
case "${1:-}" in
  --locked) locked=1 && shift ;;
  --activated) activated=1 && shift ;;
esac
if (($# == 0)); then
  echo "usage: $0 [--locked | --activated] COMMAND [ARG...]" >&2
  exit 2
fi
tools=(dbus-run-session dbus-send gnome-keyring-daemon)
((locked)) && tools+=(Xvfb secret-tool)
((activated)) && tools+=(Xvfb)
for tool in "${tools[@]}"; do
  if ! command -v "$tool" >/dev/null; then
    echo "with_keyring: $tool is not installed (scripts/bootstrap.sh installs it)" >&2
    exit 2
  fi
done

if [[ -n "${QV_KEYRING_DIR:-}" ]]; then
  keyring_home=$QV_KEYRING_DIR
  keep_home=1
else
  keyring_home=$(mktemp -d "${TMPDIR:-/tmp}/qv-keyring.XXXXXX")
  keep_home=0
fi
mkdir -p "$keyring_home/data" "$keyring_home/runtime" "$keyring_home/home"
chmod 700 "$keyring_home/runtime"
xvfb_pid=""
cleanup() {
  # Not our child, so no `wait`: tail follows its end (bounded, should nobody reap it).
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null && timeout 10 tail --pid="$xvfb_pid" -f /dev/null
  ((keep_home)) || rm -rf "$keyring_home"
}
trap cleanup EXIT

display=${DISPLAY:-}
if ((locked || activated)); then
  # A display number of its own (see xvfb_display.py for why not -displayfd).
  if ! read -r number xvfb_pid < <(python3 "$(dirname "$0")/xvfb_display.py" 1024x768x24); then
    echo "with_keyring: the X server did not start" >&2
    exit 2
  fi
  display=:$number
fi

status=0
# The bus and every service it starts (a keyring daemon started again on demand, the prompt)
# see only the private folders and display; the command gets its own environment back.
env QV_KEYRING_HOME="$keyring_home" QV_KEYRING_LOCKED="$locked" QV_KEYRING_ACTIVATED="$activated" \
  QV_OUTER_HOME="${HOME:-}" QV_OUTER_XDG_DATA_HOME="${XDG_DATA_HOME-}" \
  QV_OUTER_XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR-}" QV_OUTER_DISPLAY="${DISPLAY-}" \
  HOME="$keyring_home/home" XDG_DATA_HOME="$keyring_home/data" \
  XDG_RUNTIME_DIR="$keyring_home/runtime" DISPLAY="$display" NO_AT_BRIDGE=1 GTK_A11Y=none \
  dbus-run-session -- bash -c '
  home=$QV_KEYRING_HOME
  start_daemon() {
    # Unlocking with a password up front creates and unlocks the login keyring, which then serves
    # as the default collection; without it every call waits on a prompt nobody can answer.
    printf %s pw | gnome-keyring-daemon --foreground --unlock --components=secrets \
      --control-directory="$home/runtime/keyring" >"$home/daemon.out" 2>"$home/daemon.err" &
    daemon=$!
    trap "kill $daemon 2>/dev/null; wait $daemon 2>/dev/null" EXIT
    ready=0
    for _ in $(seq 100); do
      if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
          org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null \
          | grep -q "boolean true"; then
        ready=1
        break
      fi
      kill -0 "$daemon" 2>/dev/null || break
      sleep 0.1
    done
    if ((!ready)); then
      echo "with_keyring: the keyring daemon did not come up" >&2
      cat "$home/daemon.err" >&2
      exit 2
    fi
  }
  ((QV_KEYRING_ACTIVATED)) || start_daemon
  if ((QV_KEYRING_LOCKED)); then
    bash -c "${QV_KEYRING_SEED:-}" || { echo "with_keyring: seeding failed" >&2; exit 2; }
    dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
      org.freedesktop.Secret.Service.Lock \
      array:objpath:/org/freedesktop/secrets/collection/login >/dev/null ||
      { echo "with_keyring: locking the keyring failed" >&2; exit 2; }
  fi
  restore() {  # restore NAME VALUE: set it back, or unset it when it was unset (empty)
    if [[ -n "$2" ]]; then export "$1=$2"; else unset "$1"; fi
  }
  restore HOME "$QV_OUTER_HOME"
  restore XDG_DATA_HOME "$QV_OUTER_XDG_DATA_HOME"
  restore XDG_RUNTIME_DIR "$QV_OUTER_XDG_RUNTIME_DIR"
  ((QV_KEYRING_LOCKED || QV_KEYRING_ACTIVATED)) || restore DISPLAY "$QV_OUTER_DISPLAY"
  activated=$QV_KEYRING_ACTIVATED
  unset QV_KEYRING_HOME QV_KEYRING_LOCKED QV_KEYRING_ACTIVATED QV_KEYRING_SEED QV_OUTER_HOME \
    QV_OUTER_XDG_DATA_HOME QV_OUTER_XDG_RUNTIME_DIR QV_OUTER_DISPLAY
  if ((!activated)); then
    "$@"
    exit  # with the status of the command; the trap ends the daemon
  fi
  status=0
  "$@" || status=$?
  # The daemon and the prompt that the bus started are ended by their pids before the folder
  # they use goes away (they would leave on their own once the bus is gone, but not at once).
  for name in org.freedesktop.secrets org.gnome.keyring.SystemPrompter \
      org.gnome.keyring.PrivatePrompter; do
    pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.GetConnectionUnixProcessID "string:$name" 2>/dev/null |
      sed -n "s/.*uint32 //p")
    [[ -n "$pid" ]] && kill "$pid" 2>/dev/null && timeout 10 tail --pid="$pid" -f /dev/null
  done
  exit "$status"
' with_keyring "$@" || status=$?

exit "$status"
