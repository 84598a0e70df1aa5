#!/bin/sh
# Applies a downloaded, verified update once the program has ended, then starts the program again.
# Started by the program (in a session of its own) as:
#   sh apply_app_update.sh -PackagePath P -InstallDir I -WaitPid N -LaunchExe L -Kind K -StagedDir S
# -Kind payload: S holds the new installation, already unpacked beside I; I is swapped for it by
#   rename, the old one kept as I.previous and put back when the swap fails. I must be the
#   program's own folder (it holds the install's marker, .quorvinelda-install); any other folder
#   is left alone.
# -Kind installer: P is an installer script, run with sh.
# Once the program has ended it is started again (L) whatever happened: an update that could not
# be applied leaves the installation it found, and the user gets their program back.
# It reports that it runs by writing a line on descriptor 3 (the program waits for it before it
# ends itself), then waits at most two minutes for process N to end. Every step is logged to
# quorvinelda-update.log in the temporary folder.
set -u
log_file="${TMPDIR:-/tmp}/quorvinelda-update.log"
log() { printf 'unix=%s %s\n' "$(date +%s)" "$*" >>"$log_file" 2>/dev/null; }

package='' install='' wait_pid='' launch='' kind='' staged=''
while [ $# -gt 1 ]; do
  case "$1" in
    -PackagePath) package=$2 ;;
    -InstallDir) install=$2 ;;
    -WaitPid) wait_pid=$2 ;;
    -LaunchExe) launch=$2 ;;
    -Kind) kind=$2 ;;
    -StagedDir) staged=$2 ;;
    *) log "apply_app_update.sh: unknown parameter $1"; exit 2 ;;
  esac
  shift 2
done
case "$wait_pid" in '' | *[!0-9]*) log "apply_app_update.sh: bad -WaitPid"; exit 2 ;; esac
if [ -z "$install" ] || [ -z "$launch" ] || [ -z "$package" ]; then
  log "apply_app_update.sh: missing parameters"
  exit 2
fi

# Running: tell the program, which ends itself once it has read this.
{ echo ready >&3; } 2>/dev/null
exec 3>&-

tries=0
while kill -0 "$wait_pid" 2>/dev/null; do
  tries=$((tries + 1))
  if [ "$tries" -gt 1200 ]; then
    log "apply_app_update.sh: process $wait_pid still running after 120 s; nothing applied"
    exit 1
  fi
  sleep 0.1
done
log "apply_app_update.sh: process $wait_pid ended; applying kind=$kind"

start_again() {
  nohup "$launch" >/dev/null 2>&1 </dev/null &
  log "apply_app_update.sh: started $launch pid=$!"
  exit "$1"
}

case "$kind" in
  payload)
    if [ ! -d "$staged" ]; then
      log "apply_app_update.sh: staged folder missing: $staged"
      start_again 1
    fi
    if [ ! -f "$install/.quorvinelda-install" ] || [ -L "$install/.quorvinelda-install" ]; then
      log "apply_app_update.sh: $install is not an installation folder of its own; nothing applied"
      start_again 1
    fi
    rm -rf "$install.previous"
    if ! mv "$install" "$install.previous"; then
      log "apply_app_update.sh: cannot move the installation aside"
      start_again 1
    fi
    if ! mv "$staged" "$install"; then
      if mv "$install.previous" "$install"; then
        log "apply_app_update.sh: swap failed; previous installation restored"
        start_again 1
      fi
      log "apply_app_update.sh: swap failed and the previous installation is left in $install.previous"
      exit 1
    fi
    log "apply_app_update.sh: installation swapped (previous kept as $install.previous)"
    ;;
  installer)
    if ! sh "$package" >>"$log_file" 2>&1; then
      log "apply_app_update.sh: installer failed"
      start_again 1
    fi
    log "apply_app_update.sh: installer finished"
    ;;
  *)
    log "apply_app_update.sh: unknown kind $kind"
    start_again 2
    ;;
esac

start_again 0
