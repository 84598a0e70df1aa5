#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with its own unlocked gnome-keyring, so tests
# that use the Secret Service never touch the user's keyring and never wait on a prompt.
#
#   tests/tools/with_keyring.sh COMMAND [ARG...]
#
# The keyring's files live in a temporary folder removed afterwards. The daemon is started in the
# foreground by this script and ended by its pid when the command is done, together with the bus.
# The command's exit status is returned.
set -euo pipefail

if (($# == 0)); then
  echo "usage: $0 COMMAND [ARG...]" >&2
  exit 2
fi
for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null; then
    echo "with_keyring: $tool is not installed (scripts/bootstrap.sh installs it)" >&2
    exit 2
  fi
done

keyring_home=$(mktemp -d "${TMPDIR:-/tmp}/qv-keyring.XXXXXX")
mkdir -p "$keyring_home/data" "$keyring_home/runtime"
chmod 700 "$keyring_home/runtime"

status=0
QV_KEYRING_HOME="$keyring_home" dbus-run-session -- bash -c '
  home=$QV_KEYRING_HOME
  unset QV_KEYRING_HOME
  # Unlocking with a password up front creates and unlocks the login keyring, which then serves
  # as the default collection; without it every call waits on a prompt nobody can answer.
  printf %s pw | XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/runtime" \
    gnome-keyring-daemon --foreground --unlock --components=secrets \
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
  "$@"
' with_keyring "$@" || status=$?

rm -rf "$keyring_home"
exit "$status"
