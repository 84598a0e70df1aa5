#!/bin/sh
# Installs the n8n workflow server with npm into the program's own npm prefix and reports
# through the status file that the program passes on to the interface (n8n_install_status):
#
#   prefix:  <local data>/npm, so the launcher is <local data>/npm/bin/n8n
#            (<local data> = $LOCALAPPDATA, else $XDG_DATA_HOME, else ~/.local/share)
#   status:  <local data>/Quorvinelda/n8n-install-status.json
#
# The status file holds "phase" ("running" while the script works, then "done" or "error") and
# "message", a short text for the user. The program starts this script hidden, without
# arguments, its output in n8n-install.log beside the status file.

set -u

local_data=${LOCALAPPDATA:-${XDG_DATA_HOME:-${HOME:-.}/.local/share}}
prefix="$local_data/npm"
status_dir="$local_data/Quorvinelda"
status_file="$status_dir/n8n-install-status.json"

# write_status PHASE MESSAGE  (both plain ASCII texts without quotes or back slashes)
write_status() {
    mkdir -p "$status_dir" || return 0
    tmp="$status_file.tmp.$$"
    printf '{\n  "message": "%s",\n  "phase": "%s"\n}' "$2" "$1" >"$tmp" &&
        mv -f "$tmp" "$status_file"
}

write_status running "Installing n8n with npm"

if ! command -v npm >/dev/null 2>&1; then
    echo "n8n install failed: npm was not found (install Node.js first)" >&2
    write_status error "npm was not found: install Node.js first"
    exit 1
fi

if ! mkdir -p "$prefix"; then
    write_status error "cannot create the npm folder"
    exit 1
fi

echo "== npm install -g --prefix $prefix n8n"
npm install -g --prefix "$prefix" n8n
code=$?
if [ "$code" -ne 0 ]; then
    echo "n8n install failed: npm exited with $code" >&2
    write_status error "npm install failed with exit code $code"
    exit 1
fi

if [ ! -f "$prefix/bin/n8n" ]; then
    write_status error "npm finished but the n8n launcher is missing"
    exit 1
fi

write_status done "n8n is installed"
exit 0
